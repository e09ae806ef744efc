#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the program asks of the system about itself: where its own files go, and who a process is.

// The catalogue's cache folder: $XDG_CACHE_HOME/ondavox on Linux, %LOCALAPPDATA%\ondavox\cache
// on Windows.
QString carpeta_de_cache();
// The state folder (the list of files in progress): $XDG_STATE_HOME/ondavox on Linux,
// %LOCALAPPDATA%\ondavox\estado on Windows.
QString carpeta_de_estado();

// This process's id.
qint64 id_de_este_proceso();
// When a running process started, which tells it from a later one given the same id: clock ticks
// since boot on Linux, its creation time on Windows. -1 when there is no such process.
qint64 inicio_de_proceso(qint64 pid);
// What tells this boot of the system, and this process namespace, from others: ids and start
// times say nothing across them. "?" when unknown; Windows' creation times hold across boots and
// it has one namespace: "-" for both there.
QByteArray arranque_del_sistema();
QByteArray espacio_de_procesos();

// The program's command line, word by word, from main's argc and argv: as the system's locale
// encodes them on Linux; on Windows from the wide command line, since argv holds only what the
// ANSI code page can (a folder named in Japanese or with an emoji would come as "?").
QStringList argumentos_del_programa(int argc, char **argv);

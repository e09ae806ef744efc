#pragma once
#include <QString>
#include <QStringList>

#include "intake/youtube.h"

// Names in the folder (one level) ending in ".mp3" in any letter case, in the listing's order,
// but for the program's own hidden files. Names that are not valid UTF-8 are left out and counted
// in `ilegibles`.
QStringList listar_mp3(const QString &carpeta, int *ilegibles = nullptr);

// The search term: every lower-case ".mp3" removed and "_" read as a space.
QString termino_de_archivo(const QString &archivo);
// The title when nothing better is known: ".mp3" removed, underscores kept.
QString titulo_de_respaldo(const QString &archivo);

// One scanned file as a work item: the catalogue first, then the file's tag, then its name.
// `cancelado` ends a long reading of the tag (the item then takes its name).
ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar,
                       const std::function<bool()> &cancelado = {});

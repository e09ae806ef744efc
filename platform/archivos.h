#pragma once
#include <QString>

// ---- Folders and files trusted as the user's own ----
// What the program runs, or reads back as its own, is trusted only where nobody but this user
// can have put it.

enum class ClaseDeRuta { carpeta, archivo };

// Whether anything is at `ruta`, a dangling symbolic link included.
bool hay_algo_en(const QString &ruta);

// Empty when `ruta` is a real folder or regular file (looked at with lstat: a symbolic link is
// refused) owned by this user; otherwise why not, for a console line.
QString motivo_no_es_del_usuario(const QString &ruta, ClaseDeRuta clase);

// The same, and writable by no one else.
QString motivo_no_propia(const QString &ruta, ClaseDeRuta clase);

// The same for `ruta` and each folder from `base` down to it. `base`, a folder the user chose
// (such as the data folder), may be reached through a symbolic link, but where it leads must
// pass too. A `ruta` outside `base` is refused.
QString motivo_camino_no_propio(const QString &base, const QString &ruta, ClaseDeRuta clase);

// Opens a regular file for reading, never through a symbolic link at its end (O_NOFOLLOW);
// -1 otherwise. The caller closes it.
int abrir_para_leer(const QString &ruta);

// Makes `ruta` with mode 0700 when it is missing (the folders above it as usual), then checks that
// it is a real folder of this user's and closes it to everyone else; empty when it is, else why not.
QString preparar_carpeta_privada(const QString &ruta);

// What a failed write (its errno) means, for a console line: "disco lleno" first when the disk
// or the user's quota is full.
QString motivo_de_escritura(int error);

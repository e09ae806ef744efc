#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <functional>
#include <optional>

#include "platform/resultado.h"

#ifdef _WIN32
// MinGW's C runtime has neither: ESTALE, which the calls below answer with, takes Linux's value;
// Windows reports a full quota as a full disk.
#ifndef ESTALE
#define ESTALE 116
#endif
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif
#endif

// The operating system's file calls, in one place: every file this program makes in a user's
// folder is made here.

// A file as the file system knows it, whatever name reaches it.
struct Identidad {
  quint64 dispositivo = 0;
  quint64 inodo = 0;
  bool operator==(const Identidad &o) const { return dispositivo == o.dispositivo && inodo == o.inodo; }
  bool operator<(const Identidad &o) const {
    return dispositivo != o.dispositivo ? dispositivo < o.dispositivo : inodo < o.inodo;
  }
};

std::optional<Identidad> identidad_de(const QString &ruta);  // follows a link
std::optional<Identidad> identidad_de(int fd);
bool existe_entrada(const QString &ruta);  // anything at that name, a dangling link included
// What the file system says of the name itself (a link is looked at, never followed).
struct InfoEntrada {
  Identidad identidad;
  qint64 tamano = 0;
  bool archivo_normal = false;  // a regular file, not a link to one
  bool del_usuario = false;     // owned by this user
  qint64 cambio_s = 0;          // when its status last changed (ctime)
  qint64 cambio_ns = 0;
};
std::optional<InfoEntrada> examinar_entrada(const QString &ruta);
// A file and how it stands now, to the nanosecond: a rename over it, an append or a truncation
// each change one of these, so two looks that compare equal saw the same file, untouched between.
struct EstadoArchivo {
  Identidad identidad;
  qint64 tamano = 0;
  qint64 modificado_ns = 0;  // mtime
  qint64 cambiado_ns = 0;    // ctime
  bool archivo_normal = false;
  bool enlace = false;
  bool operator==(const EstadoArchivo &o) const {
    return identidad == o.identidad && tamano == o.tamano && modificado_ns == o.modificado_ns &&
           cambiado_ns == o.cambiado_ns && archivo_normal == o.archivo_normal && enlace == o.enlace;
  }
  bool operator!=(const EstadoArchivo &o) const { return !(*this == o); }
};
std::optional<EstadoArchivo> estado_de(int fd);                       // fstat
std::optional<EstadoArchivo> estado_de_entrada(const QString &ruta);  // lstat: a link is the link
std::optional<EstadoArchivo> estado_de_destino(const QString &ruta);  // stat: where a link leads
// A regular file, or a link to one: a FIFO or a device would block whoever reads it.
bool es_archivo_normal(const QString &ruta);
QString texto_errno(int e);
// A failed call's errno, as a failure: its text, and the errno beside it.
Fallo fallo_errno(int e);

// Failures below carry the errno of the call that failed (fallo_errno) unless they say otherwise.

// Opens a regular file to read, close-on-exec, without ever waiting on a FIFO; its descriptor.
// The code NO_ES_ARCHIVO_NORMAL when something else is at the name.
Resultado<int> abrir_para_leer(const QString &ruta);
extern const int NO_ES_ARCHIVO_NORMAL;
Resultado<void> cerrar_archivo(int fd);  // nothing to do for -1
// A folder's descriptor, for a lock or a flush; a failure when it is not a folder that can be opened.
Resultado<int> abrir_carpeta(const QString &ruta);
int abrir_nulo();  // the null device, to read and write; -1 when it cannot
// A new file made exclusively (never an existing name, never through a link), to read and write,
// close-on-exec, with `modo` less the umask; its descriptor.
Resultado<int> crear_nuevo(const QString &ruta, int modo);
// Made or emptied to write, never through a link at its end, close-on-exec; its descriptor.
Resultado<int> abrir_para_escribir(const QString &ruta, int modo);
Resultado<void> cambiar_modo(int fd, int modo);  // fchmod

// The names in a folder as the raw bytes the file system holds, "." and ".." left out; empty
// when it cannot be listed.
QList<QByteArray> nombres_en(const QString &carpeta);

// An exclusive advisory lock (flock) taken without waiting, held until the file is closed.
enum class Bloqueo { tomado, ocupado, imposible };
Bloqueo bloquear(int fd);

// The one way this program makes a file in a user's folder: ".ondavox-" and 8 lower-case hexadecimal
// digits, created exclusively (never a file or a link that someone else placed there), mode 0666
// less the umask; the failure of the last try when it cannot.
struct ArchivoOculto {
  QString ruta;
  int fd = -1;
};
// `avisos` hears of each name before a file is tried under it, and again when none was made
// there: the list of files in progress then holds whatever a crash could leave.
struct AvisosOculto {
  std::function<void(const QString &)> antes;
  std::function<void(const QString &)> sin_crear;
};
Resultado<ArchivoOculto> crear_oculto(const QString &carpeta, const AvisosOculto &avisos = {});

// Reads up to `n` bytes at `pos`, fewer only at the end of the file; how many it read.
Resultado<qint64> leer_en(int fd, char *destino, qint64 n, qint64 pos);
// Writes all `n` bytes at the file's current position (ENOSPC for a write that takes nothing, as a
// full device may answer).
Resultado<void> escribir_todo(int fd, const char *datos, qint64 n);
// The same at `pos`, leaving the file's position where it was.
Resultado<void> escribir_en(int fd, const char *datos, qint64 n, qint64 pos);
qint64 tamano_de(int fd);  // -1 when unknown

// fsync of an open file, or of a folder by name (where the file system can flush folders at all).
Resultado<void> sincronizar(int fd);
Resultado<void> sincronizar_carpeta(const QString &carpeta);
Resultado<void> sincronizar_datos(int fd);  // fdatasync: the contents, not every time stamp; not counted below
// The time spent in those two since the program started, for the benchmarks.
qint64 nanosegundos_sincronizando();

// A rename inside one file system. With `reemplazar` false an existing name is never replaced
// (EEXIST).
Resultado<void> renombrar(const QString &desde, const QString &hasta, bool reemplazar);
Resultado<void> borrar(const QString &ruta);  // unlink

// Renames `desde` (open as `fd_desde`) over `hasta`, a file this program holds open as `*abierto`,
// in one step, and only while `intacto()` says that `hasta` is still the file that was read: it is
// asked just before. Windows replaces a file that is open only with POSIX semantics (NTFS since
// Windows 10 1809); elsewhere (FAT, older systems, Wine) `*abierto` is closed first and set to -1,
// and `intacto()` is asked again, of the name alone. `cambiado` when `intacto()` says no.
enum class SobreAbierto { renombrado, cambiado };
Resultado<SobreAbierto> renombrar_sobre_abierto(const QString &desde, int fd_desde, const QString &hasta, int *abierto,
                                                const std::function<bool()> &intacto);

// The longest file name, in bytes, the folder's file system takes (255 when it does not say). On
// Windows in UTF-16 units, and no longer than keeps the whole path within MAX_PATH.
int nombre_max(const QString &carpeta);

// ---- Folders and files trusted as the user's own ----
// What the program runs, or reads back as its own, is trusted only where nobody but this user
// can have put it.

enum class ClaseDeRuta { carpeta, archivo };

// Empty when `ruta` is a real folder or regular file (looked at with lstat: a symbolic link is
// refused) owned by this user; otherwise why not, for a console line.
QString motivo_no_es_del_usuario(const QString &ruta, ClaseDeRuta clase);

// The same, and writable by no one else.
QString motivo_no_propia(const QString &ruta, ClaseDeRuta clase);

// The same for `ruta` and each folder from `base` down to it. `base`, a folder the user chose
// (such as the data folder), may be reached through a symbolic link, but where it leads must
// pass too. A `ruta` outside `base` is refused.
QString motivo_camino_no_propio(const QString &base, const QString &ruta, ClaseDeRuta clase);

// A folder owned by this user, reached through a symbolic link or not.
bool es_carpeta_del_usuario(const QString &ruta);

// Opens a regular file for reading, never through a symbolic link at its end (O_NOFOLLOW);
// -1 otherwise. The caller closes it.
int abrir_propio_para_leer(const QString &ruta);

// Opens a file of this user's to read, as a list the program keeps: never through a link at its
// end, never waiting on a FIFO, and only when it is a regular file of this user's that nobody else
// may write and no larger than `max_bytes`. The descriptor, or -1 when there is nothing at the
// name; a failure saying why when something else is there.
Resultado<int> abrir_lista_propia(const QString &ruta, qint64 max_bytes);

// Makes `ruta` with mode 0700 when it is missing (the folders above it as usual), then checks that
// it is a real folder of this user's and closes it to everyone else; a failure saying why when it
// is not.
Resultado<void> preparar_carpeta_privada(const QString &ruta);

// This user's own folder in `base`, a folder others share (the temporary folder): "ondavox-<uid>",
// made and checked as above; one already there is taken only while nobody else may write into it.
// When someone else holds that name, a new folder with a random suffix is made beside it instead,
// so the name can be neither planted nor kept from us. A failure when neither is made.
Resultado<QString> carpeta_privada_en(const QString &base);

// What a failed write (its errno) means, for a console line: "disco lleno" first when the disk
// or the user's quota is full.
QString motivo_de_escritura(int error);

// ---- Removing and trashing only the file that was looked at ----

// Removes `ruta` only while it is still the file `visto` describes (lstat compared to the
// nanosecond). The code ESTALE when something else is there now, or it no longer is a regular
// file; else the errno of the look or of the removal.
Resultado<void> borrar_si_es(const QString &ruta, const EstadoArchivo &visto);

// Moves `ruta` into this user's trash as the desktop's trash does (freedesktop.org's trash: the
// ".trashinfo" written first, then a rename into "files"), only while it is the file `visto`
// describes: what was renamed in is compared, and put back when it was something else. A failure
// when it cannot be moved there.
enum class EnPapelera { movido, cambiado };
Resultado<EnPapelera> mover_a_la_papelera(const QString &ruta, const EstadoArchivo &visto);

// ---- Held open while trusted ----
// A name is checked and then used, and between the two someone may change what it leads to: what
// is to run is opened once, checked on its descriptor, and used through that descriptor.

// A folder or file opened for looking at and running only (O_PATH, close-on-exec); the caller
// closes `fd` (cerrar_archivo).
struct AbiertoPropio {
  int fd = -1;     // -1 when refused or missing
  QString motivo;  // why it is refused; empty when opened, and when there is nothing at the name
  InfoEntrada info;
  qint64 enlaces = 0;       // its names (hard links)
  bool ejecutable = false;  // its owner may run it
};

// `ruta` reached from `base` one name at a time (openat, never following a symbolic link below
// `base`), each folder and `ruta` itself checked on its descriptor as motivo_camino_no_propio
// checks them by name. `base` may be reached through links, as the user chose it.
AbiertoPropio abrir_camino_propio(const QString &base, const QString &ruta, ClaseDeRuta clase);
// A program in a folder opened so (`ruta_carpeta` names it for messages), checked on its
// descriptor: a regular file of this user's, writable by no one else, with no name but this one
// (another name could stand in a folder someone else may change).
AbiertoPropio abrir_programa_en(const AbiertoPropio &carpeta, const QString &ruta_carpeta, const QString &nombre);

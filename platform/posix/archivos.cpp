/*
 * Wraps the POSIX calls behind the program's file work: opening, reading, writing, syncing,
 * locking, renaming, ownership checks, private folders and the trash. Low-level functions turn
 * errno into a Fallo right where a call fails, and the larger operations are built from them. The
 * ownership checks meet in motivo_de, where an empty string means accepted and any other text is
 * the reason for refusal. Descriptors handed out belong to the caller, while those opened on a
 * path that then fails are closed here. The one changing global is a running total of time spent
 * in fsync.
 */
#include "platform/archivos.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// The returned array is a temporary, so its constData() is good only until the end of the full
// expression; that is why callers convert inside the system call itself.
QByteArray bytes(const QString &ruta) { return QFile::encodeName(ruta); }

// Atomic because syncs in several threads may add to it at once.
std::atomic<qint64> sincronizando_ns{0};

// Adds the time f took to the total whether it succeeded or failed. steady_clock keeps wall clock
// adjustments out of the measure.
template <class F>
Resultado<void> medir_sincronizacion(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  Resultado<void> r = f();
  sincronizando_ns +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

}  // namespace

// Follows links, so a link and its target give the same identity. Device and inode go together
// because an inode number is unique only within one file system.
std::optional<Identidad> identidad_de(const QString &ruta) {
  struct stat st {};
  if (::stat(bytes(ruta).constData(), &st) != 0) return std::nullopt;
  return Identidad{quint64(st.st_dev), quint64(st.st_ino)};
}

// Asks the open file rather than a name, so the answer holds even after the name was moved or
// replaced.
std::optional<Identidad> identidad_de(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identidad{quint64(st.st_dev), quint64(st.st_ino)};
}

// lstat makes a dangling link count as an existing entry. Any failure of the call reads as absent.
bool existe_entrada(const QString &ruta) {
  struct stat st {};
  return ::lstat(bytes(ruta).constData(), &st) == 0;
}

// Describes the entry itself: for a symbolic link, archivo_normal is false whatever it points to.
std::optional<InfoEntrada> examinar_entrada(const QString &ruta) {
  struct stat st {};
  if (::lstat(bytes(ruta).constData(), &st) != 0) return std::nullopt;
  InfoEntrada e;
  e.identidad = Identidad{quint64(st.st_dev), quint64(st.st_ino)};
  e.tamano = qint64(st.st_size);
  e.archivo_normal = S_ISREG(st.st_mode);
  e.del_usuario = st.st_uid == ::geteuid();
  e.cambio_s = qint64(st.st_ctim.tv_sec);
  e.cambio_ns = qint64(st.st_ctim.tv_nsec);
  return e;
}

namespace {
EstadoArchivo estado(const struct stat &st) {
  EstadoArchivo e;
  e.identidad = Identidad{quint64(st.st_dev), quint64(st.st_ino)};
  e.tamano = qint64(st.st_size);
  // The cast comes before the product, so the sum is done in 64 bits: 2 s and 5 ns become
  // 2000000005.
  e.modificado_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  e.cambiado_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  e.archivo_normal = S_ISREG(st.st_mode);
  // After stat this is false, since stat describes the target; lstat can make it true.
  e.enlace = S_ISLNK(st.st_mode);
  return e;
}
}  // namespace

std::optional<EstadoArchivo> estado_de(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return estado(st);
}

// Looks at the name itself without following a link. borrar_si_es reads errno after a nullopt, so
// nothing that could change errno belongs between the failed lstat and the return.
std::optional<EstadoArchivo> estado_de_entrada(const QString &ruta) {
  struct stat st {};
  if (::lstat(bytes(ruta).constData(), &st) != 0) return std::nullopt;
  return estado(st);
}

std::optional<EstadoArchivo> estado_de_destino(const QString &ruta) {
  struct stat st {};
  if (::stat(bytes(ruta).constData(), &st) != 0) return std::nullopt;
  return estado(st);
}

bool es_archivo_normal(const QString &ruta) {
  struct stat st {};
  return ::stat(bytes(ruta).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
// strerror shares one buffer between threads; strerror_r comes in two shapes, GNU's and POSIX's.
[[maybe_unused]] const char *texto_de(const char *gnu, const char *) { return gnu; }
// The return type of strerror_r selects the overload at compile time, leaving the other unused.
// The GNU call may return a string outside the buffer, so its pointer must be used; the POSIX one
// only tells whether the buffer was filled.
[[maybe_unused]] const char *texto_de(int posix, const char *buffer) { return posix == 0 ? buffer : ""; }
}  // namespace

QString texto_errno(int e) {
  char buffer[256] = {};
  return QString::fromLocal8Bit(texto_de(::strerror_r(e, buffer, sizeof buffer), buffer));
}

// Takes errno by value, so the calls made to build the text cannot disturb the code stored beside
// it. Callers branch on that code, for example on EEXIST.
Fallo fallo_errno(int e) { return {texto_errno(e), e}; }

namespace {
// A call's success, or its errno.
Resultado<void> hecho_o_errno(bool hecho) { return hecho ? Resultado<void>() : fallo_errno(errno); }
}  // namespace

// The code reported when the open itself worked but found something other than a regular file.
const int NO_ES_ARCHIVO_NORMAL = EINVAL;

namespace {

// Opens first and checks the type on the descriptor, so what was checked is what gets read.
// O_NONBLOCK serves only the open and is removed before the descriptor is returned. banderas adds
// open flags, such as O_NOFOLLOW.
Resultado<int> abrir_normal_para_leer(const QString &ruta, int banderas) {
  // O_NONBLOCK: a FIFO put there since the last look opens at once instead of waiting for a writer.
  const int fd = ::open(bytes(ruta).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | banderas);
  if (fd < 0) return fallo_errno(errno);
  struct stat st {};
  const bool visto = ::fstat(fd, &st) == 0;
  if (!visto || !S_ISREG(st.st_mode)) {
    // Saved before close, which may overwrite errno.
    const int e = visto ? NO_ES_ARCHIVO_NORMAL : errno;
    ::close(fd);
    return fallo_errno(e);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Resultado<int> abrir_para_leer(const QString &ruta) { return abrir_normal_para_leer(ruta, 0); }

// A negative descriptor counts as success, so a caller may pass one that was never opened.
Resultado<void> cerrar_archivo(int fd) { return hecho_o_errno(fd < 0 || ::close(fd) == 0); }

Resultado<int> abrir_carpeta(const QString &ruta) {
  const int fd = ::open(bytes(ruta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fallo_errno(errno);
  return fd;
}

// Gives the raw descriptor, with -1 and errno on failure, not a Resultado.
int abrir_nulo() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

// O_EXCL joins the check and the creation in one step: an existing name, even a dangling link,
// fails with EEXIST. crear_oculto and mover_a_la_papelera rely on this to claim a name. The umask
// still reduces modo.
Resultado<int> crear_nuevo(const QString &ruta, int modo) {
  const int fd = ::open(bytes(ruta).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(modo));
  if (fd < 0) return fallo_errno(errno);
  return fd;
}

// An existing file is emptied by the open itself and keeps its permissions; modo counts only for a
// new one. A symbolic link as the last part of the path is refused.
Resultado<int> abrir_para_escribir(const QString &ruta, int modo) {
  const int fd = ::open(bytes(ruta).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_t(modo));
  if (fd < 0) return fallo_errno(errno);
  return fd;
}

// Unlike the mode given at creation, this one is not reduced by the umask.
Resultado<void> cambiar_modo(int fd, int modo) { return hecho_o_errno(::fchmod(fd, mode_t(modo)) == 0); }

// Names stay as raw bytes because a file name need not be valid text in any encoding. The order is
// whatever readdir gives, and a folder that cannot be opened yields the same empty list as an
// empty one.
QList<QByteArray> nombres_en(const QString &carpeta) {
  QList<QByteArray> nombres;
  std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(bytes(carpeta).constData()), ::closedir);
  if (!dir) return nombres;
  while (const dirent *e = ::readdir(dir.get())) {
    const QByteArray crudo(e->d_name);
    if (crudo != "." && crudo != "..") nombres << crudo;
  }
  return nombres;
}

// Never waits for the holder. A flock lock belongs to the open file description, so a second open
// of the same file conflicts even within this process, and the lock lasts until it is released or
// the last copy of the descriptor closes.
Bloqueo bloquear(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Bloqueo::tomado;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Bloqueo::ocupado : Bloqueo::imposible;
  }
}

// Tries up to 100 random names; a generated value of 0xab12 gives ".ondavox-0000ab12".
// avisos.antes hears each name before the file can exist, and sin_crear hears it again if the
// creation failed, so a caller can keep a record with no gap. The caller owns both the file and
// its descriptor.
Resultado<ArchivoOculto> crear_oculto(const QString &carpeta, const AvisosOculto &avisos) {
  Fallo ultimo;
  for (int intento = 0; intento < 100; ++intento) {
    const QString ruta = QDir(carpeta).filePath(
        QStringLiteral(".ondavox-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    if (avisos.antes) avisos.antes(ruta);
    const auto fd = crear_nuevo(ruta, 0666);
    if (fd) return ArchivoOculto{ruta, *fd};
    if (avisos.sin_crear) avisos.sin_crear(ruta);
    ultimo = fd.fallo();
    // Only a taken name is worth another try; a missing folder or a full disk would fail under
    // every name.
    if (ultimo.codigo != EEXIST) break;
  }
  return ultimo;
}

// Leaves the file offset alone. A result below n means the end of the file was reached: 100 bytes
// asked at position 950 of a 1000-byte file read 50, then 0, and return 50.
Resultado<qint64> leer_en(int fd, char *destino, qint64 n, qint64 pos) {
  qint64 hecho = 0;
  while (hecho < n) {
    const ssize_t r = ::pread(fd, destino + hecho, size_t(n - hecho), off_t(pos + hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fallo_errno(errno);
    if (r == 0) break;
    hecho += r;
  }
  return hecho;
}

// Continues after partial writes: if 4 of 10 bytes are taken, the next call writes 6 from datos +
// 4. On failure, part of the data may already be in the file.
Resultado<void> escribir_todo(int fd, const char *datos, qint64 n) {
  for (qint64 hecho = 0; hecho < n;) {
    const ssize_t r = ::write(fd, datos + hecho, size_t(n - hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fallo_errno(errno);
    // Nothing written and no error would repeat forever, so it is reported as a full disk.
    if (r == 0) return fallo_errno(ENOSPC);
    hecho += r;
  }
  return {};
}

// The counterpart of escribir_todo at a fixed position, without moving the file offset.
Resultado<void> escribir_en(int fd, const char *datos, qint64 n, qint64 pos) {
  for (qint64 hecho = 0; hecho < n;) {
    const ssize_t r = ::pwrite(fd, datos + hecho, size_t(n - hecho), off_t(pos + hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fallo_errno(errno);
    if (r == 0) return fallo_errno(ENOSPC);
    hecho += r;
  }
  return {};
}

qint64 tamano_de(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// The only step that is timed, so the total covers files and folders synced through here but not
// sincronizar_datos.
Resultado<void> sincronizar(int fd) {
  return medir_sincronizacion([fd] { return hecho_o_errno(::fsync(fd) == 0); });
}

// Flushing a file does not necessarily flush its entry in the folder, so a new or renamed name
// needs this to last through a crash.
Resultado<void> sincronizar_carpeta(const QString &carpeta) {
  const auto fd = abrir_carpeta(carpeta);
  if (!fd) return fd.fallo();
  const auto r = sincronizar(*fd);
  ::close(*fd);
  // Some file systems cannot flush a folder; the files in it were flushed before.
  if (!r && r.codigo() == EINVAL) return {};
  return r;
}

// Leaves out metadata not needed to read the contents back, such as the times, which can spare a
// disk write.
Resultado<void> sincronizar_datos(int fd) { return hecho_o_errno(::fdatasync(fd) == 0); }

// The total only grows; to time one operation, take the difference between two readings, which
// also includes syncs by other threads.
qint64 nanosegundos_sincronizando() { return sincronizando_ns.load(); }

// With reemplazar, a file at hasta is replaced in one step. Without it, three methods are tried in
// turn, from the strongest guarantee to the weakest, and a taken name is reported as EEXIST.
Resultado<void> renombrar(const QString &desde, const QString &hasta, bool reemplazar) {
  if (reemplazar) return hecho_o_errno(::rename(bytes(desde).constData(), bytes(hasta).constData()) == 0);
  if (::renameat2(AT_FDCWD, bytes(desde).constData(), AT_FDCWD, bytes(hasta).constData(), RENAME_NOREPLACE) == 0)
    return {};
  // EINVAL is taken as the flag being unsupported and leads to the fallbacks; any other error,
  // EEXIST included, is final.
  if (errno != EINVAL) return fallo_errno(errno);
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(bytes(desde).constData(), bytes(hasta).constData()) == 0) {
    ::unlink(bytes(desde).constData());
    return {};
  }
  // These two codes are taken as hard links being unavailable here; the rest, such as EEXIST from
  // link, end the attempt.
  if (errno != EPERM && errno != EOPNOTSUPP) return fallo_errno(errno);
  // Nor hard links (FAT): the name was checked free a moment ago, so a plain rename it is.
  if (existe_entrada(hasta)) return fallo_errno(EEXIST);
  return hecho_o_errno(::rename(bytes(desde).constData(), bytes(hasta).constData()) == 0);
}

// Linux renames over a file that is open: it stays open as the file it was, under no name.
Resultado<SobreAbierto> renombrar_sobre_abierto(const QString &desde, int, const QString &hasta, int *,
                                                const std::function<bool()> &intacto) {
  // Asked immediately before the rename to keep the gap between check and replacement short.
  // intacto must hold a callable, as it is called without a test. The two descriptors are not
  // needed here.
  if (!intacto()) return SobreAbierto::cambiado;
  if (const auto r = renombrar(desde, hasta, true); !r) return r.fallo();
  return SobreAbierto::renombrado;
}

// Removes a symbolic link itself, never its target.
Resultado<void> borrar(const QString &ruta) { return hecho_o_errno(::unlink(bytes(ruta).constData()) == 0); }

// pathconf gives -1 both on failure and for no limit; that, or a value of 4096 or more, becomes
// 255.
int nombre_max(const QString &carpeta) {
  const long n = ::pathconf(bytes(carpeta).constData(), _PC_NAME_MAX);
  return n > 0 && n < 4096 ? int(n) : 255;
}

// ---- Folders and files trusted as the user's own ----

namespace {

// lstat (or stat, where a link may lead the way), with the reason when it fails.
QString examinar(const QString &ruta, bool seguir, struct stat *st) {
  const QByteArray r = QFile::encodeName(ruta);
  if ((seguir ? ::stat(r.constData(), st) : ::lstat(r.constData(), st)) == 0) return {};
  if (errno == ENOENT) return QStringLiteral("%1 no existe").arg(ruta);
  return QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno));
}

// The link test comes first, since a link would also fail the type tests and get a less exact
// reason. With escritura, write permission for group or others is refused too: 0755 passes, while
// 0664 fails and is shown as "0664".
QString motivo_de(const QString &ruta, const struct stat &st, ClaseDeRuta clase, bool escritura) {
  if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 es un enlace simbólico").arg(ruta);
  if (clase == ClaseDeRuta::carpeta && !S_ISDIR(st.st_mode)) return QStringLiteral("%1 no es una carpeta").arg(ruta);
  if (clase == ClaseDeRuta::archivo && !S_ISREG(st.st_mode))
    return QStringLiteral("%1 no es un archivo normal").arg(ruta);
  if (st.st_uid != ::geteuid()) return QStringLiteral("%1 es de otro usuario (uid %2)").arg(ruta).arg(st.st_uid);
  if (escritura && (st.st_mode & (S_IWGRP | S_IWOTH)))
    return QStringLiteral("otros usuarios pueden escribir en %1 (permisos %2)")
        .arg(ruta)
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
  return {};
}

// motivo_de runs only when examinar returned no reason, because only then is st filled in.
QString motivo(const QString &ruta, ClaseDeRuta clase, bool seguir, bool escritura) {
  struct stat st {};
  const QString fallo = examinar(ruta, seguir, &st);
  return fallo.isEmpty() ? motivo_de(ruta, st, clase, escritura) : fallo;
}

}  // namespace

// Refuses a link but accepts a folder or file that others may write to; motivo_no_propia refuses
// both.
QString motivo_no_es_del_usuario(const QString &ruta, ClaseDeRuta clase) { return motivo(ruta, clase, false, false); }

// Follows a link, so a link to one of the user's folders is accepted.
bool es_carpeta_del_usuario(const QString &ruta) { return motivo(ruta, ClaseDeRuta::carpeta, true, false).isEmpty(); }

QString motivo_no_propia(const QString &ruta, ClaseDeRuta clase) { return motivo(ruta, clase, false, true); }

// Checks each step from base down to ruta: for /home/a and /home/a/x/y, the first two levels must
// be folders and y must be of clase. base may be reached through a link, but nothing below it may
// be one. Returns the first reason found, or an empty string.
QString motivo_camino_no_propio(const QString &base, const QString &ruta, ClaseDeRuta clase) {
  const QString b = QDir::cleanPath(base);
  const QString r = QDir::cleanPath(ruta);
  // The closing slash keeps /home/ab from counting as inside /home/a; a base of "/" already has
  // it.
  const QString prefijo = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
  if (r != b && !r.startsWith(prefijo)) return QStringLiteral("%1 no está dentro de %2").arg(r, b);
  // When ruta is base itself this list is empty, and base is then checked against clase instead of
  // as a folder.
  const QStringList partes = r.mid(prefijo.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (QString m = motivo(b, partes.isEmpty() ? clase : ClaseDeRuta::carpeta, true, true); !m.isEmpty()) return m;
  QString actual = b;
  for (qsizetype i = 0; i < partes.size(); ++i) {
    actual = QDir(actual).filePath(partes[i]);
    if (QString m = motivo(actual, i + 1 == partes.size() ? clase : ClaseDeRuta::carpeta, false, true); !m.isEmpty())
      return m;
  }
  return {};
}

// Differs from abrir_para_leer in refusing a link as the last part of the path and in reducing
// every failure to -1.
int abrir_propio_para_leer(const QString &ruta) { return abrir_normal_para_leer(ruta, O_NOFOLLOW).valor_o(-1); }

// Has three outcomes: a descriptor, a successful -1 when the file does not exist, and a Fallo when
// it exists but is refused. Callers must test for -1 before using the value. The checks run on the
// open descriptor, so they concern the very file that will be read.
Resultado<int> abrir_lista_propia(const QString &ruta, qint64 max_bytes) {
  const int fd = ::open(bytes(ruta).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    const int e = errno;
    // With O_NOFOLLOW, a link at the end of the path makes open fail with ELOOP.
    return Fallo{e == ELOOP ? QStringLiteral("%1 es un enlace simbólico").arg(ruta)
                            : QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(e)),
                 e};
  }
  QString motivo;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    motivo = QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno));
  else
    motivo = motivo_de(ruta, st, ClaseDeRuta::archivo, true);
  // A file of exactly max_bytes is accepted. The size is the one at this moment and may grow
  // later.
  if (motivo.isEmpty() && qint64(st.st_size) > max_bytes)
    motivo = QStringLiteral("%1 mide %2 bytes, más de los %3 que puede medir").arg(ruta).arg(st.st_size).arg(max_bytes);
  if (!motivo.isEmpty()) {
    ::close(fd);
    return Fallo{motivo};
  }
  return fd;
}

// Creates the folder, or adopts one the user already owns, and leaves it without access for
// others. Parent folders are made with ordinary permissions; only the last one gets 0700.
Resultado<void> preparar_carpeta_privada(const QString &ruta) {
  const QByteArray r = QFile::encodeName(ruta);
  if (!existe_entrada(ruta)) {
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    // EEXIST is fine: another process may have made the folder since the look above, and the
    // checks below judge whatever is there.
    if (::mkdir(r.constData(), 0700) != 0 && errno != EEXIST) {
      const int e = errno;
      return Fallo{QStringLiteral("no se pudo crear %1 (%2)").arg(ruta, texto_errno(e)), e};
    }
  }
  // Opened without following a link, so the folder checked is the folder tightened.
  const int fd = ::open(r.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Kept because motivo makes system calls of its own. Its reason, such as a link at the name,
    // says more than the open error, which is used only when motivo finds nothing.
    const int e = errno;
    const QString m = motivo(ruta, ClaseDeRuta::carpeta, false, false);
    return Fallo{m.isEmpty() ? QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(e)) : m};
  }
  struct stat st {};
  // Write permission for others is not refused here, because the next step removes it: 0755 & 0700
  // gives 0700.
  QString m = ::fstat(fd, &st) == 0 ? motivo_de(ruta, st, ClaseDeRuta::carpeta, false)
                                    : QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno));
  if (m.isEmpty() && (st.st_mode & 077) && ::fchmod(fd, st.st_mode & 0700) != 0)
    m = QStringLiteral("no se pudo cerrar %1 a otros usuarios (%2)").arg(ruta, texto_errno(errno));
  ::close(fd);
  if (!m.isEmpty()) return Fallo{m};
  return {};
}

// Prefers a fixed name per user, so that later calls find the same folder, and otherwise makes a
// new one with a random ending on each call.
Resultado<QString> carpeta_privada_en(const QString &base) {
  const QString fija = QDir(base).filePath(QStringLiteral("ondavox-%1").arg(::getuid()));
  // Only inside a folder that is there: the temporary folder is never made here. A folder at the
  // name that others could write into may hold what they put there: it is never adopted.
  const bool usable = !existe_entrada(fija) || motivo_no_propia(fija, ClaseDeRuta::carpeta).isEmpty();
  // usable has to be worked out before this call, since preparar_carpeta_privada tightens the
  // permissions and would erase the sign that others could write there.
  if (usable && QFileInfo(base).isDir() && preparar_carpeta_privada(fija)) return fija;
  // mkdtemp replaces the six X in place, so it needs this modifiable buffer, which then holds the
  // real name.
  QByteArray nueva = bytes(fija) + "-XXXXXX";
  if (::mkdtemp(nueva.data())) return QFile::decodeName(nueva);  // made 0700, ours alone
  const int e = errno;
  return Fallo{QStringLiteral("no se pudo crear una carpeta propia en %1: %2").arg(base, texto_errno(e)), e};
}

QString motivo_de_escritura(int error) {
  if (error == ENOSPC || error == EDQUOT) return QStringLiteral("disco lleno (%1)").arg(texto_errno(error));
  return QStringLiteral("no se pudo escribir (%1)").arg(texto_errno(error));
}

// ---- Removing and trashing only the file that was looked at ----

Resultado<void> borrar_si_es(const QString &ruta, const EstadoArchivo &visto) {
  const auto ahora = estado_de_entrada(ruta);
  if (!ahora) return fallo_errno(errno);
  // ESTALE tells the caller that the entry is no longer the one it looked at. A folder or link is
  // refused even when its state matches.
  if (*ahora != visto || !ahora->archivo_normal) return fallo_errno(ESTALE);
  // No call removes a name only while it names a given inode: between the look above and the
  // unlink below lie two system calls, microseconds in which another program would have to rename
  // a file over this name. Nothing else of this program runs between them.
  return borrar(ruta);
}

namespace {

// An unset, empty or relative XDG_DATA_HOME is ignored in favour of the folder under the home.
QString carpeta_de_datos() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/share");
}

// A folder of this user's at `ruta`, made 0700 when missing; empty when it is one, else why not.
QString carpeta_de_papelera(const QString &ruta) {
  if (::mkdir(bytes(ruta).constData(), 0700) != 0 && errno != EEXIST)
    return QStringLiteral("no se pudo crear %1 (%2)").arg(ruta, texto_errno(errno));
  return motivo_no_es_del_usuario(ruta, ClaseDeRuta::carpeta);
}

// The trash for a file of device `dispositivo`: the user's own when it is on that device, else the
// one at the top of the file's volume ($topdir/.Trash/$uid, or $topdir/.Trash-$uid). Its "files"
// and "info" made as needed; a failure when none can be had.
Resultado<QString> papelera_para(const QString &ruta, quint64 dispositivo, QString *cima) {
  const QString datos = carpeta_de_datos();
  QDir().mkpath(datos);
  struct stat st {};
  QString carpeta;
  // Devices are compared because a rename cannot cross file systems, and trashing is done by
  // renaming alone.
  if (::stat(bytes(datos).constData(), &st) == 0 && quint64(st.st_dev) == dispositivo) {
    carpeta = datos + QStringLiteral("/Trash");
    // An empty cima tells mover_a_la_papelera to record an absolute path.
    cima->clear();
    if (QString m = carpeta_de_papelera(carpeta); !m.isEmpty()) {
      return Fallo{m};
    }
  } else {
    // The volume's top: the highest folder above the file still on its device.
    QString tope = QFileInfo(ruta).absolutePath();
    // With a volume mounted at /mnt/usb, a file in /mnt/usb/a moves tope from /mnt/usb/a to
    // /mnt/usb and stops there, as /mnt is on another device. At "/" the parent is the folder
    // itself, which ends the loop.
    for (QString arriba = QFileInfo(tope).path(); arriba != tope; arriba = QFileInfo(tope).path()) {
      if (::stat(bytes(arriba).constData(), &st) != 0 || quint64(st.st_dev) != dispositivo) break;
      tope = arriba;
    }
    *cima = tope;
    const QString comun = QDir(tope).filePath(QStringLiteral(".Trash"));
    const QString propia = QDir(tope).filePath(QStringLiteral(".Trash-%1").arg(::getuid()));
    // A shared .Trash is used only as the desktop's trash allows: a real folder with the sticky bit.
    if (::lstat(bytes(comun).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        carpeta_de_papelera(QDir(comun).filePath(QString::number(::getuid()))).isEmpty()) {
      carpeta = QDir(comun).filePath(QString::number(::getuid()));
    } else if (QString m = carpeta_de_papelera(propia); m.isEmpty()) {
      carpeta = propia;
    } else {
      return Fallo{m};
    }
  }
  for (const char *sub : {"/files", "/info"})
    if (QString m = carpeta_de_papelera(carpeta + QLatin1String(sub)); !m.isEmpty()) {
      return Fallo{m};
    }
  return carpeta;
}

}  // namespace

// The order matters: creating the info file claims a name, the source is looked at again, it is
// moved without replacing anything, and the result is checked. Failures before the move remove the
// info file again, so no record is left for a file that never arrived.
Resultado<EnPapelera> mover_a_la_papelera(const QString &ruta, const EstadoArchivo &visto) {
  QString cima;
  const auto papelera = papelera_para(ruta, visto.identidad.dispositivo, &cima);
  if (!papelera) return papelera.fallo();
  const QFileInfo fi(QFileInfo(ruta).absoluteFilePath());
  // A volume's own trash names its files from the volume's top, the user's from the root.
  const QString camino = cima.isEmpty() ? fi.absoluteFilePath() : QDir(cima).relativeFilePath(fi.absoluteFilePath());
  const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(camino, "/") + "\nDeletionDate=" +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() + '\n';
  for (int n = 1; n < 10000; ++n) {
    // Later attempts put the number before the last suffix: the second "a.tar.gz" becomes
    // "a.tar.2.gz".
    const QString nombre = n == 1 ? fi.fileName()
                                  : QStringLiteral("%1.%2%3")
                                        .arg(fi.completeBaseName())
                                        .arg(n)
                                        .arg(fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix());
    const QString en_info = *papelera + QStringLiteral("/info/") + nombre + QStringLiteral(".trashinfo");
    const QString en_files = *papelera + QStringLiteral("/files/") + nombre;
    const auto fd = crear_nuevo(en_info, 0600);
    if (!fd && fd.codigo() == EEXIST) continue;
    if (!fd) return Fallo{QStringLiteral("no se pudo escribir %1 (%2)").arg(en_info, fd.error()), fd.codigo()};
    auto escrito = escribir_todo(*fd, info.constData(), info.size());
    // Flushed before the move, so that a file in the trash has its original path on disk even
    // after a crash.
    if (escrito) escrito = sincronizar_datos(*fd);
    ::close(*fd);
    if (!escrito) {
      borrar(en_info);
      return Fallo{QStringLiteral("no se pudo escribir %1 (%2)").arg(en_info, escrito.error()), escrito.codigo()};
    }
    // Compared after the slow flush, as close to the move as possible. The full state can be used
    // here because the rename has not yet altered the change time.
    const auto antes = estado_de_entrada(ruta);
    if (!antes || *antes != visto) {
      borrar(en_info);
      return EnPapelera::cambiado;
    }
    if (const auto r = renombrar(ruta, en_files, false); !r) {
      borrar(en_info);
      // The name was free in info but taken in files, so the next number is tried.
      if (r.codigo() == EEXIST) continue;
      return Fallo{QStringLiteral("no se pudo mover %1 a %2 (%3)").arg(ruta, en_files, r.error()), r.codigo()};
    }
    // A rename gives the file a new change time: what is compared now is which file it is and
    // its contents' size and time. Another file renamed over the name in the moment between the
    // look and the move is put back where it was.
    const auto movido = estado_de_entrada(en_files);
    if (movido && movido->identidad == visto.identidad && movido->tamano == visto.tamano &&
        movido->modificado_ns == visto.modificado_ns && movido->archivo_normal)
      return EnPapelera::movido;
    // The way back does not replace anything either. If it fails, the file stays in the trash and
    // keeps its info file, so its origin is still recorded.
    if (renombrar(en_files, ruta, false)) borrar(en_info);
    return EnPapelera::cambiado;
  }
  return Fallo{QStringLiteral("la papelera ya tiene demasiados archivos llamados ") + fi.fileName()};
}

namespace {

// Takes over fd: it is either returned in r.fd or closed. For a negative fd, errno must still be
// that of the failed open. A missing entry leaves motivo empty, which tells it apart from a
// refused one.
AbiertoPropio abierto_de(int fd, const QString &ruta, ClaseDeRuta clase) {
  AbiertoPropio r;
  if (fd < 0) {
    if (errno != ENOENT) r.motivo = QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(errno));
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.motivo = QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno));
  } else {
    r.motivo = motivo_de(ruta, st, clase, true);
    // Filled in even when the entry is refused, so the caller can see what was found.
    r.info.identidad = Identidad{quint64(st.st_dev), quint64(st.st_ino)};
    r.info.tamano = qint64(st.st_size);
    r.info.archivo_normal = S_ISREG(st.st_mode);
    r.info.del_usuario = st.st_uid == ::geteuid();
    r.info.cambio_s = qint64(st.st_ctim.tv_sec);
    r.info.cambio_ns = qint64(st.st_ctim.tv_nsec);
    r.enlaces = qint64(st.st_nlink);
    r.ejecutable = (st.st_mode & S_IXUSR) != 0;
  }
  if (r.motivo.isEmpty()) {
    r.fd = fd;
  } else {
    ::close(fd);
  }
  return r;
}

}  // namespace

// Applies the rules of motivo_camino_no_propio, but opens each part from the descriptor of the
// folder just checked, so renaming a folder meanwhile cannot lead the walk elsewhere. It stops at
// the first part missing or refused and returns that result. The final descriptor is O_PATH: it
// serves for fstat or openat, not for reading.
AbiertoPropio abrir_camino_propio(const QString &base, const QString &ruta, ClaseDeRuta clase) {
  const QString b = QDir::cleanPath(base);
  const QString r = QDir::cleanPath(ruta);
  const QString prefijo = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
  if (r != b && !r.startsWith(prefijo)) return {-1, QStringLiteral("%1 no está dentro de %2").arg(r, b), {}, 0, false};
  const QStringList partes = r.mid(prefijo.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  AbiertoPropio actual =
      abierto_de(::open(bytes(b).constData(), O_PATH | O_CLOEXEC), b, partes.isEmpty() ? clase : ClaseDeRuta::carpeta);
  QString nombre = b;
  for (qsizetype i = 0; i < partes.size() && actual.fd >= 0; ++i) {
    nombre = QDir(nombre).filePath(partes[i]);
    // O_PATH with O_NOFOLLOW opens a symbolic link itself, which the check then refuses.
    const int siguiente = ::openat(actual.fd, bytes(partes[i]).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // abierto_de reads errno when the openat failed, and the close in between could change it.
    const int e = errno;
    ::close(actual.fd);
    errno = e;
    actual = abierto_de(siguiente, nombre, i + 1 == partes.size() ? clase : ClaseDeRuta::carpeta);
  }
  return actual;
}

// Looks nombre up from the open folder; ruta_carpeta only builds the path shown in messages.
// carpeta.fd stays open and remains the caller's. The execute bit is reported in ejecutable, not
// required.
AbiertoPropio abrir_programa_en(const AbiertoPropio &carpeta, const QString &ruta_carpeta, const QString &nombre) {
  const QString ruta = QDir(ruta_carpeta).filePath(nombre);
  if (carpeta.fd < 0) return {};
  AbiertoPropio r = abierto_de(::openat(carpeta.fd, bytes(nombre).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC), ruta,
                               ClaseDeRuta::archivo);
  // A second hard link is another name for the same contents, possibly in a folder that was never
  // checked, so only a file with exactly one name is accepted.
  if (r.fd >= 0 && r.enlaces != 1) {
    ::close(r.fd);
    r.fd = -1;
    r.motivo = QStringLiteral("%1 tiene %2 nombres (enlaces duros)").arg(ruta).arg(r.enlaces);
  }
  return r;
}

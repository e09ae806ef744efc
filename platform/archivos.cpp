/*
 * Thin layer over the Linux file calls: identity, opening, locking, hidden temporary files, whole
 * reads and writes, flushing and renaming. Failures come back as values, mostly errno codes,
 * instead of exceptions. Descriptors handed out belong to the caller. The only shared state is an
 * atomic total of the time spent flushing.
 */
#include "platform/archivos.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

QByteArray bytes(const QString &ruta) { return QFile::encodeName(ruta); }

// Atomic because flushes on several threads may add to it at once.
std::atomic<qint64> sincronizando_ns{0};

template <class F>
int medir_sincronizacion(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  // `f` must return its error code as a value: errno itself could change before the caller looks
  // at it.
  const int r = f();
  sincronizando_ns +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

}  // namespace

std::optional<Identidad> identidad_de(const QString &ruta) {
  struct stat st {};
  // stat follows symbolic links, so a link and its target give the same identity.
  if (::stat(bytes(ruta).constData(), &st) != 0) return std::nullopt;
  return Identidad{quint64(st.st_dev), quint64(st.st_ino)};
}

std::optional<Identidad> identidad_de(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identidad{quint64(st.st_dev), quint64(st.st_ino)};
}

bool existe_entrada(const QString &ruta) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as an
  // existing entry.
  return ::lstat(bytes(ruta).constData(), &st) == 0;
}

bool es_archivo_normal(const QString &ruta) {
  struct stat st {};
  return ::stat(bytes(ruta).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString texto_errno(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

int abrir_para_leer(const QString &ruta, int *error) {
  // O_NONBLOCK: a FIFO put there since the last look opens at once instead of waiting for a writer.
  const int fd = ::open(bytes(ruta).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so it speaks of the very file that
  // will be read even if the name is replaced meanwhile.
  const bool visto = ::fstat(fd, &st) == 0;
  if (!visto || !S_ISREG(st.st_mode)) {
    *error = visto ? EINVAL : errno;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void cerrar_archivo(int fd) {
  // Accepts the -1 of a failed open, so callers need no test of their own.
  if (fd >= 0) ::close(fd);
}

Bloqueo bloquear(int fd) {
  for (;;) {
    // LOCK_NB makes a held lock answer `ocupado` at once instead of waiting. The lock belongs to
    // the open file and goes when its last descriptor is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Bloqueo::tomado;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Bloqueo::ocupado : Bloqueo::imposible;
  }
}

std::optional<ArchivoOculto> crear_oculto(const QString &carpeta, int *error) {
  for (int intento = 0; intento < 100; ++intento) {
    // Eight hexadecimal digits padded with zeros: 255 gives ".ondavox-000000ff".
    const QString ruta = QDir(carpeta).filePath(
        QStringLiteral(".ondavox-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    // O_EXCL makes the creation fail if the name is taken, even by a symbolic link, so an existing
    // file is never opened here. Only that clash is worth another random name; other errors end
    // the loop.
    const int fd = ::open(bytes(ruta).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return ArchivoOculto{ruta, fd};
    if (errno != EEXIST) break;
  }
  *error = errno;
  return std::nullopt;
}

qint64 leer_en(int fd, char *destino, qint64 n, qint64 pos, int *error) {
  qint64 hecho = 0;
  while (hecho < n) {
    // pread leaves the descriptor's own position alone. A call may bring fewer bytes than asked,
    // so the loop goes on; a total below `n` means the file ended there.
    const ssize_t r = ::pread(fd, destino + hecho, size_t(n - hecho), off_t(pos + hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = errno;
      return -1;
    }
    if (r == 0) break;
    hecho += r;
  }
  return hecho;
}

int escribir_todo(int fd, const char *datos, qint64 n) {
  for (qint64 hecho = 0; hecho < n;) {
    // A write may accept only part of the data; the next round continues from `hecho`.
    const ssize_t r = ::write(fd, datos + hecho, size_t(n - hecho));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    hecho += r;
  }
  return 0;
}

qint64 tamano_de(int fd) {
  struct stat st {};
  // -1 tells a failed query from an empty file, whose size is 0.
  return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

int sincronizar(int fd) {
  return medir_sincronizacion([fd] { return ::fsync(fd) == 0 ? 0 : errno; });
}

// Flushing a file does not by itself secure its name: a new or renamed entry lives in the folder,
// which needs its own flush.
int sincronizar_carpeta(const QString &carpeta) {
  const int fd = ::open(bytes(carpeta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = sincronizar(fd);
  ::close(fd);
  // Some file systems cannot flush a folder; the files in it were flushed before.
  return e == EINVAL ? 0 : e;
}

// Adds up all threads, so flushes that overlap can total more than the time elapsed.
qint64 nanosegundos_sincronizando() { return sincronizando_ns.load(); }

int renombrar(const QString &desde, const QString &hasta, bool reemplazar) {
  if (reemplazar) return ::rename(bytes(desde).constData(), bytes(hasta).constData()) == 0 ? 0 : errno;
  // The kernel tests and renames in one step, so no other process can slip a file in under
  // `hasta`. Only EINVAL leads on to the fallbacks; an occupied name returns EEXIST from here.
  if (::renameat2(AT_FDCWD, bytes(desde).constData(), AT_FDCWD, bytes(hasta).constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(bytes(desde).constData(), bytes(hasta).constData()) == 0) {
    ::unlink(bytes(desde).constData());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor hard links (FAT): the name was checked free a moment ago, so a plain rename it is.
  if (existe_entrada(hasta)) return EEXIST;
  return ::rename(bytes(desde).constData(), bytes(hasta).constData()) == 0 ? 0 : errno;
}

int borrar(const QString &ruta) { return ::unlink(bytes(ruta).constData()) == 0 ? 0 : errno; }

int nombre_max(const QString &carpeta) {
  const long n = ::pathconf(bytes(carpeta).constData(), _PC_NAME_MAX);
  // pathconf gives -1 on failure or when there is no limit, and 255 then stands in. The limit
  // counts bytes, not characters: "ñ" takes two in UTF-8.
  return n > 0 && n < 4096 ? int(n) : 255;
}

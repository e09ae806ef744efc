#include "platform/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace {

QString texto_errno(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// lstat (or stat, where a link may lead the way), with the reason when it fails.
QString examinar(const QString &ruta, bool seguir, struct stat *st) {
  const QByteArray r = QFile::encodeName(ruta);
  if ((seguir ? ::stat(r.constData(), st) : ::lstat(r.constData(), st)) == 0) return {};
  if (errno == ENOENT) return QStringLiteral("%1 no existe").arg(ruta);
  return QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno));
}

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

QString motivo(const QString &ruta, ClaseDeRuta clase, bool seguir, bool escritura) {
  struct stat st {};
  const QString fallo = examinar(ruta, seguir, &st);
  return fallo.isEmpty() ? motivo_de(ruta, st, clase, escritura) : fallo;
}

}  // namespace

bool hay_algo_en(const QString &ruta) {
  struct stat st {};
  return ::lstat(QFile::encodeName(ruta).constData(), &st) == 0;
}

QString motivo_no_es_del_usuario(const QString &ruta, ClaseDeRuta clase) { return motivo(ruta, clase, false, false); }

QString motivo_no_propia(const QString &ruta, ClaseDeRuta clase) { return motivo(ruta, clase, false, true); }

QString motivo_camino_no_propio(const QString &base, const QString &ruta, ClaseDeRuta clase) {
  const QString b = QDir::cleanPath(base);
  const QString r = QDir::cleanPath(ruta);
  const QString prefijo = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
  if (r != b && !r.startsWith(prefijo)) return QStringLiteral("%1 no está dentro de %2").arg(r, b);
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

int abrir_para_leer(const QString &ruta) {
  // O_NONBLOCK: a FIFO planted at the name must not hold the open.
  const int fd = ::open(QFile::encodeName(ruta).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

QString preparar_carpeta_privada(const QString &ruta) {
  const QByteArray r = QFile::encodeName(ruta);
  if (!hay_algo_en(ruta)) {
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    if (::mkdir(r.constData(), 0700) != 0 && errno != EEXIST)
      return QStringLiteral("no se pudo crear %1 (%2)").arg(ruta, texto_errno(errno));
  }
  // Opened without following a link, so the folder checked is the folder tightened.
  const int fd = ::open(r.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    const QString m = motivo(ruta, ClaseDeRuta::carpeta, false, false);
    return m.isEmpty() ? QStringLiteral("no se pudo abrir %1 (%2)").arg(ruta, texto_errno(e)) : m;
  }
  struct stat st {};
  QString m = ::fstat(fd, &st) == 0 ? motivo_de(ruta, st, ClaseDeRuta::carpeta, false)
                                    : QStringLiteral("no se pudo examinar %1 (%2)").arg(ruta, texto_errno(errno));
  if (m.isEmpty() && (st.st_mode & 077) && ::fchmod(fd, st.st_mode & 0700) != 0)
    m = QStringLiteral("no se pudo cerrar %1 a otros usuarios (%2)").arg(ruta, texto_errno(errno));
  ::close(fd);
  return m;
}

QString motivo_de_escritura(int error) {
  if (error == ENOSPC || error == EDQUOT) return QStringLiteral("disco lleno (%1)").arg(texto_errno(error));
  return QStringLiteral("no se pudo escribir (%1)").arg(texto_errno(error));
}

/*
 * Works out the program's cache and state folders, and reads from /proc what tells one process,
 * boot or process namespace from another. A process id can be reused, so it identifies a process
 * only together with its start time, the boot and the namespace.
 */
#include "platform/sistema.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "platform/archivos.h"

namespace {
QByteArray leer_pequeno(const QString &ruta) {
  QFile f(ruta);
  // A file that cannot be opened gives the same empty result as an empty one.
  return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}
}  // namespace

QString carpeta_de_cache() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/ondavox");
}

QString carpeta_de_estado() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  // An unset, empty or relative XDG_STATE_HOME falls back to ~/.local/state.
  const QString base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/ondavox");
}

qint64 id_de_este_proceso() { return qint64(::getpid()); }

// Field 22 of /proc/PID/stat, after the command's closing parenthesis.
qint64 inicio_de_proceso(qint64 pid) {
  const QByteArray stat = leer_pequeno(QStringLiteral("/proc/%1/stat").arg(pid));
  // The command name may itself hold spaces and parentheses, so only the last one ends it.
  const qsizetype cierre = stat.lastIndexOf(')');
  if (cierre < 0) return -1;
  const QList<QByteArray> campos = stat.mid(cierre + 2).split(' ');
  bool ok = false;
  // The split starts at field 3, past the parenthesis and a space, so index 19 is field 22; a
  // missing field fails the conversion and gives -1.
  const qint64 inicio = campos.value(19).toLongLong(&ok);
  return ok ? inicio : -1;
}

QByteArray arranque_del_sistema() {
  const QByteArray id = leer_pequeno(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
  // Without /proc nothing can tell a record's writer; these never match another's.
  return id.isEmpty() || id.contains(' ') ? QByteArray("?") : id;
}

QByteArray espacio_de_procesos() {
  const auto ns = identidad_de(QStringLiteral("/proc/self/ns/pid"));
  return ns ? QByteArray::number(ns->dispositivo) + ':' + QByteArray::number(ns->inodo) : QByteArray("?");
}

QStringList argumentos_del_programa(int argc, char **argv) {
  QStringList argumentos;
  for (int i = 0; i < argc; ++i) argumentos << QString::fromLocal8Bit(argv[i]);
  return argumentos;
}

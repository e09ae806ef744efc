#include "platform/programas.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString comando_ffmpeg() {
  if (!QStandardPaths::findExecutable(NOMBRE_FFMPEG).isEmpty()) return NOMBRE_FFMPEG;
  const QString local = QDir::current().absoluteFilePath(NOMBRE_FFMPEG);
  if (QFileInfo(local).isFile()) return local;
  return NOMBRE_FFMPEG;
}

ResultadoPrograma ejecutar(const QString &programa, const QStringList &argumentos, bool descartar_salida) {
  ResultadoPrograma r;
  QProcess p;
  if (descartar_salida) {
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
  }
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(programa, argumentos);
  if (!p.waitForStarted(-1)) {
    r.mensaje = QStringLiteral("no se pudo iniciar %1: %2").arg(programa, p.errorString());
    return r;
  }
  p.waitForFinished(-1);
  r.iniciado = true;
  if (!descartar_salida) {
    r.salida = p.readAllStandardOutput();
    r.errores = p.readAllStandardError();
  }
  r.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  if (r.codigo != 0) {
    const QList<QByteArray> lineas = r.errores.trimmed().split('\n');
    r.mensaje = !lineas.isEmpty() && !lineas.last().isEmpty()
                    ? QString::fromUtf8(lineas.last().trimmed())
                    : QStringLiteral("%1 terminó con el código %2").arg(programa).arg(r.codigo);
  }
  return r;
}

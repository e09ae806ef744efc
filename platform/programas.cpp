#include "platform/programas.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
constexpr qint64 MAX_ERRORES = 64 * 1024;
}

QString comando_ffmpeg() {
  if (!QStandardPaths::findExecutable(NOMBRE_FFMPEG).isEmpty()) return NOMBRE_FFMPEG;
  const QString local = QDir::current().absoluteFilePath(NOMBRE_FFMPEG);
  if (QFileInfo(local).isFile()) return local;
  return NOMBRE_FFMPEG;
}

ResultadoPrograma ejecutar(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op) {
  ResultadoPrograma r;
  QProcess p;
  if (op.descartar_salida) p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(programa, argumentos);
  if (!p.waitForStarted(-1)) {
    r.mensaje = QStringLiteral("no se pudo iniciar %1: %2").arg(programa, p.errorString());
    return r;
  }
  r.iniciado = true;
  QElapsedTimer reloj;
  reloj.start();
  auto recoger = [&] {
    if (!op.descartar_salida) r.salida += p.readAllStandardOutput();
    r.errores += p.readAllStandardError();
    if (r.errores.size() > MAX_ERRORES) r.errores = r.errores.right(MAX_ERRORES);
  };
  while (!p.waitForFinished(100)) {
    if (p.state() == QProcess::NotRunning) break;
    recoger();
    QString motivo;
    if (op.cancelado && op.cancelado())
      motivo = QStringLiteral("%1 se detuvo al cerrar la ventana").arg(programa);
    else if (op.limite_s > 0 && reloj.elapsed() > qint64(op.limite_s) * 1000)
      motivo = QStringLiteral("%1 no terminó en %2 s").arg(programa).arg(op.limite_s);
    else if (op.max_salida > 0 && r.salida.size() > op.max_salida)
      motivo = QStringLiteral("%1 escribió más de %2 MiB").arg(programa).arg(op.max_salida >> 20);
    if (motivo.isEmpty()) continue;
    p.terminate();
    if (!p.waitForFinished(1000)) {
      p.kill();
      p.waitForFinished(1000);
    }
    r.interrumpido = true;
    r.mensaje = motivo;
    recoger();
    return r;
  }
  recoger();
  r.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  if (r.codigo != 0) {
    const QList<QByteArray> lineas = r.errores.trimmed().split('\n');
    r.mensaje = !lineas.isEmpty() && !lineas.last().isEmpty()
                    ? QString::fromUtf8(lineas.last().trimmed())
                    : QStringLiteral("%1 terminó con el código %2").arg(programa).arg(r.codigo);
  }
  return r;
}

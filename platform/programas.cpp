// What is the same on every system: a child run from start to end, through the three steps each
// system implements.
#include "platform/programas.h"

#include <QByteArray>
#include <QList>

namespace {
// What is kept of a child's standard error: its end, where the reason is.
constexpr qint64 MAX_ERRORES = 64 * 1024;
}  // namespace

void HijaEnMarcha::leer_disponible(ResultadoPrograma &r, const std::function<void()> &al_recibir,
                                   const std::function<void(const QByteArray &)> &al_recibir_salida) {
  auto recibir = [&](int &fd, QByteArray &destino) {
    if (fd < 0) return;
    const qsizetype antes = destino.size();
    if (!leer_tuberia(fd, destino)) cerrar_tuberia(fd);
    if (destino.size() == antes) return;
    if (al_recibir) al_recibir();
    if (&destino == &r.salida && al_recibir_salida) al_recibir_salida(destino.mid(antes));
  };
  recibir(salida_, r.salida);
  recibir(errores_, r.errores);
  if (r.errores.size() > MAX_ERRORES) r.errores = r.errores.right(MAX_ERRORES);
}

ResultadoPrograma ejecutar(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op) {
  ResultadoPrograma r;
  // A worker that goes on after the close would otherwise start child after child, each given
  // its grace to end: the close would wait for them all.
  if (op.cancelado && op.cancelado()) {
    r.interrumpido = true;
    r.mensaje = QStringLiteral("%1 se detuvo al cerrar la ventana").arg(programa);
    return r;
  }
  HijaEnMarcha hija = iniciar_programa(programa, argumentos, op, &r.mensaje);
  if (!hija.en_marcha()) return r;
  r.iniciado = true;
  if (const QString motivo = bombear_salida(hija, op, r); !motivo.isEmpty()) {
    terminar_programa(hija);
    r.interrumpido = true;
    r.mensaje = motivo;
    hija.leer_disponible(r, op.al_recibir, op.al_recibir_salida);
    return r;
  }
  r.codigo = terminar_programa(hija);
  if (r.codigo != 0) {
    const QList<QByteArray> lineas = r.errores.trimmed().split('\n');
    r.mensaje = !lineas.isEmpty() && !lineas.last().isEmpty()
                    ? QString::fromUtf8(lineas.last().trimmed())
                    : QStringLiteral("%1 terminó con el código %2").arg(programa).arg(r.codigo);
  }
  return r;
}

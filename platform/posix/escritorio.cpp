/*
 * Hands a path or address to xdg-open, detached; true means only that it started.
 */
#include "platform/escritorio.h"

#include <QProcess>

bool abrir_con_el_sistema(const QString &ruta_o_direccion) {
  return QProcess::startDetached(QStringLiteral("xdg-open"), {ruta_o_direccion});
}

#include "app/mi_app.h"

void AppDescargas::iniciar_procesamiento_global() {}
void AppDescargas::motor_procesamiento() {}
std::optional<QString> AppDescargas::procesar_item_youtube(const std::optional<QString> &, const QString &,
                                                           const QString &, const QString &, const QString &) {
  return std::nullopt;
}
std::optional<QString> AppDescargas::procesar_item_local(const QString &, const QString &, const QString &,
                                                         const QString &, const QString &) {
  return std::nullopt;
}

#include "processing/magia.h"

#include "app/mi_app.h"

std::optional<QString> AppDescargas::aplicar_magia_final(const QString &, const QString &, const QString &,
                                                         const QString &, const QString &, bool) {
  return std::nullopt;
}

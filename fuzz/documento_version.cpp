// The update server's version document.
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "fuzz/exigir.h"
#include "update/actualizacion.h"

// A document read gives a finite version whose shown text is the same number, and reads the
// same once written back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const auto leido = leer_documento_version(bytes_de(datos, tamano));
  if (!leido) return 0;
  EXIGIR(std::isfinite(leido->version));
  bool ok = false;
  EXIGIR(texto_version(leido->version).toDouble(&ok) == leido->version && ok);

  const QJsonObject documento{{QStringLiteral("version"), leido->version},
                              {QStringLiteral("url"), leido->url.isNull() ? QJsonValue() : QJsonValue(leido->url)},
                              {QStringLiteral("mensaje"), leido->mensaje}};
  const auto releido = leer_documento_version(QJsonDocument(documento).toJson(QJsonDocument::Compact));
  EXIGIR(releido);
  EXIGIR(releido->version == leido->version && releido->url == leido->url &&
         releido->url.isNull() == leido->url.isNull() && releido->mensaje == leido->mensaje);
  return 0;
}

// The catalogue's answer to a search, as its server sends it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fuzz/exigir.h"
#include "intake/itunes.h"

namespace {

QJsonValue como_json(const std::optional<QString> &campo) { return campo ? QJsonValue(*campo) : QJsonValue(); }

}  // namespace

// What was read must read the same once written back as an answer: no field lost, made up or changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const auto leido = leer_respuesta_itunes(bytes_de(datos, tamano));
  if (!leido) return 0;
  QJsonObject primero;
  if (leido->artist) primero.insert(QStringLiteral("artistName"), como_json(leido->artist));
  if (leido->title) primero.insert(QStringLiteral("trackName"), como_json(leido->title));
  if (leido->album) primero.insert(QStringLiteral("collectionName"), como_json(leido->album));
  const QJsonObject respuesta{{QStringLiteral("resultCount"), 1}, {QStringLiteral("results"), QJsonArray{primero}}};
  const auto releido = leer_respuesta_itunes(QJsonDocument(respuesta).toJson(QJsonDocument::Compact));
  EXIGIR(releido);
  EXIGIR(releido->artist == leido->artist && releido->title == leido->title && releido->album == leido->album);
  return 0;
}

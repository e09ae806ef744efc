// The catalogue's answer to a search, as its server sends it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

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
  const DetallesCatalogo &d = leido->detalles;
  // A detail kept is one that passed its check: it passes again, and a cut one never comes back.
  if (d.portada) primero.insert(QStringLiteral("artworkUrl100"), *d.portada);
  if (d.fecha) primero.insert(QStringLiteral("releaseDate"), *d.fecha + QStringLiteral("T00:00:00Z"));
  if (d.genero) primero.insert(QStringLiteral("primaryGenreName"), *d.genero);
  if (d.artista_coleccion) primero.insert(QStringLiteral("collectionArtistName"), *d.artista_coleccion);
  for (const auto &[clave, valor] : {std::pair{"trackNumber", d.pista}, std::pair{"trackCount", d.pistas},
                                     std::pair{"discNumber", d.disco}, std::pair{"discCount", d.discos}})
    if (valor) primero.insert(QLatin1String(clave), *valor);
  for (const auto &texto : {d.portada, d.genero, d.artista_coleccion})
    EXIGIR(!texto || (!texto->isEmpty() && texto->size() <= LARGO_MAX_DETALLE));
  EXIGIR(!d.pistas || (d.pista && *d.pistas >= *d.pista));
  EXIGIR(!d.discos || (d.disco && *d.discos >= *d.disco));
  const QJsonObject respuesta{{QStringLiteral("resultCount"), 1}, {QStringLiteral("results"), QJsonArray{primero}}};
  const auto releido = leer_respuesta_itunes(QJsonDocument(respuesta).toJson(QJsonDocument::Compact));
  EXIGIR(releido);
  EXIGIR(releido->artist == leido->artist && releido->title == leido->title && releido->album == leido->album);
  EXIGIR(releido->detalles == leido->detalles);
  return 0;
}

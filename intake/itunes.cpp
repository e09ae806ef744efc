/*
 * Turns a search term into catalogue data: the term is cleaned, looked up in the cache, and only
 * then sent over HTTP, unless the address is under a pause. The reply goes through one JSON
 * reader, which separates "no result for this term" from "not a usable answer"; that difference
 * decides what is cached. Details are checked one by one, so a bad detail is dropped while the
 * rest of the result survives.
 */
#include "intake/itunes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include "intake/catalogo.h"
#include "platform/http.h"
#include "platform/reloj.h"

// Because the match is greedy, it runs from the first opening bracket to the last closing one on
// the line: "A (x) B (y) C" loses "(x) B (y)" and becomes "A  C", with both spaces left. An
// opening bracket with no closing one after it stays.
QString limpiar_termino(const QString &texto) {
  // "." stops only at a line feed; a carriage return is an ordinary character.
  static const QRegularExpression corchetes(QStringLiteral("(\\([^\\n]*\\)|\\[[^\\n]*\\])"));
  QString s = texto;
  return s.remove(corchetes);
}

// A missing member, a null and a number all end as no value; nothing is converted to text.
std::optional<QString> texto_de_catalogo(const QJsonValue &valor) {
  if (valor.isString()) return valor.toString();
  return std::nullopt;
}

namespace {
std::optional<QString> texto_acotado(const QJsonObject &o, const char *nombre) {
  const auto v = texto_de_catalogo(o.value(QLatin1String(nombre)));
  if (!v) return std::nullopt;
  const QString t = v->trimmed();
  if (t.isEmpty() || t.size() > LARGO_MAX_DETALLE) return std::nullopt;
  return t;
}

std::optional<int> entero_entre(const QJsonObject &o, const char *nombre, int max) {
  const QJsonValue v = o.value(QLatin1String(nombre));
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined. The cast back then refuses fractions: 2.5 becomes 2, which differs from 2.5.
  if (!(d >= 1 && d <= max) || d != double(int(d))) return std::nullopt;
  return int(d);
}

// Only the day: the time of a release says nothing of the recording.
std::optional<QString> dia_de_salida(const QJsonObject &o) {
  const auto t = texto_acotado(o, "releaseDate");
  static const QRegularExpression forma(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T\\d{2}:\\d{2}:\\d{2}Z$"));
  const auto m = t ? forma.match(*t) : QRegularExpressionMatch();
  if (!m.hasMatch()) return std::nullopt;
  // The pattern checks only the shape, so "2011-02-30T08:00:00Z" gets this far; parsing it as a
  // date is what refuses the day that does not exist.
  const QDateTime cuando = QDateTime::fromString(*t, Qt::ISODate);
  if (!cuando.isValid()) return std::nullopt;
  return m.captured(1);
}

std::optional<QString> portada_de(const QJsonObject &o) {
  const auto t = texto_acotado(o, "artworkUrl100");
  if (!t || !t->contains(QLatin1String("100x100bb"))) return std::nullopt;
  const QUrl url(*t, QUrl::StrictMode);
  const QString esquema = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (esquema != QLatin1String("https") && esquema != QLatin1String("http")))
    return std::nullopt;
  // The text is returned as it came, not as QUrl would rewrite it, so the "100x100bb" tested above
  // is still in it.
  return t;
}

DetallesCatalogo detalles_de(const QJsonObject &o) {
  DetallesCatalogo d;
  d.portada = portada_de(o);
  d.fecha = dia_de_salida(o);
  d.genero = texto_acotado(o, "primaryGenreName");
  d.artista_coleccion = texto_acotado(o, "collectionArtistName");
  d.pista = entero_entre(o, "trackNumber", 9999);
  // A count means nothing without its number, so it is read only when the number passed. Track 5
  // of 3 keeps the 5 and loses the 3; discs follow the same rule.
  d.pistas = d.pista ? entero_entre(o, "trackCount", 9999) : std::nullopt;
  if (d.pistas && *d.pistas < *d.pista) d.pistas.reset();
  d.disco = entero_entre(o, "discNumber", 999);
  d.discos = d.disco ? entero_entre(o, "discCount", 999) : std::nullopt;
  if (d.discos && *d.discos < *d.disco) d.discos.reset();
  return d;
}

// A catalogue answer read once: its first result, and whether it says anything about the term
// (it names a result or says there is none).
struct Lectura {
  std::optional<DatosItunes> datos;
  bool sobre_el_termino = false;
};

Lectura leer(const QByteArray &cuerpo) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(cuerpo, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  const QJsonObject raiz = doc.object();
  const QJsonValue cuenta = raiz.value(QStringLiteral("resultCount"));
  const QJsonValue resultados = raiz.value(QStringLiteral("results"));
  // A count of exactly 0 is a real answer: no data, but about the term. A missing, non-numeric or
  // negative count, or a positive one without a results array, says nothing about it.
  if (!cuenta.isDouble() || cuenta.toDouble() <= 0 || !resultados.isArray())
    return {std::nullopt, cuenta.isDouble() && cuenta.toDouble() == 0};
  const QJsonArray lista = resultados.toArray();
  if (lista.isEmpty() || !lista.first().isObject()) return {};
  const QJsonObject primero = lista.first().toObject();
  // These three fields are neither trimmed nor limited in length, unlike the details, and an
  // absent one stays empty without spoiling the result.
  auto campo = [&](const char *nombre) { return texto_de_catalogo(primero.value(QLatin1String(nombre))); };
  DatosItunes datos{campo("artistName"), campo("trackName"), campo("collectionName")};
  datos.detalles = detalles_de(primero);
  return {datos, true};
}
}  // namespace

std::optional<DatosItunes> leer_respuesta_itunes(const QByteArray &cuerpo) { return leer(cuerpo).datos; }

std::optional<DatosItunes> buscar_en_itunes(const QString &url_busqueda, const QString &termino_busqueda,
                                            const std::function<bool()> &cancelado, const AjustesCatalogo &ajustes,
                                            FalloHttp *fallo) {
  // The same cleaned text serves as cache key and as query, so titles that differ only in their
  // bracketed parts can share one stored answer.
  const QString termino_limpio = limpiar_termino(termino_busqueda).trimmed();
  if (const auto guardada = leer_cache_catalogo(url_busqueda, termino_limpio, ajustes)) return *guardada;
  // While the catalogue has asked us to wait, the caller's own guesses are the answer.
  if (!puerta_abierta(url_busqueda)) return std::nullopt;
  const auto r = http_get(url_busqueda,
                          {{QStringLiteral("term"), termino_limpio},
                           {QStringLiteral("media"), QStringLiteral("music")},
                           {QStringLiteral("limit"), QStringLiteral("1")}},
                          LimitesHttp{3, 10, UN_MIB, cancelado, {}}, fallo);
  if (!r) return std::nullopt;
  // The pause is noted whatever the status, before the body is read, so an answer that arrives
  // together with a pause is still used.
  if (const auto pausa = pausa_pedida_ms(r->estado, r->cabeceras, ajustes, Reloj::ahora_ms()); pausa && *pausa > 0)
    cerrar_puerta(url_busqueda, *pausa);
  // `datos` may be empty here and still be stored, which spares asking again for a term the
  // catalogue does not know.
  Lectura lectura = leer(r->cuerpo);
  // Time-outs, refusals and broken answers are not answers about the term: only a 200 is kept.
  if (r->estado == 200 && lectura.sobre_el_termino)
    guardar_en_cache_catalogo(url_busqueda, termino_limpio, lectura.datos, ajustes);
  return std::move(lectura.datos);
}

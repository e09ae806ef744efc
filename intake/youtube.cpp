/*
 * Judges pasted links and turns an extractor's JSON record into work items. A record first becomes
 * a list of entries, where one unreadable title fails the whole record; each entry is then looked
 * up through the given search function, and its own title is split when the lookup finds nothing.
 * No state is kept between calls.
 */
#include "intake/youtube.h"

#include <QJsonArray>

namespace {
bool control_de_direccion(char16_t u) {
  // These values all lie below the surrogate range, so testing one UTF-16 unit at a time cannot
  // mistake half of a pair for one of them.
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}
}  // namespace

QString motivo_rechazo_enlace(const QString &enlace) {
  qsizetype caracteres = 0;
  bool prohibido = false;
  for (const QChar c : enlace) {
    // A pair of surrogates is one character.
    if (!c.isLowSurrogate()) ++caracteres;
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || control_de_direccion(u)) prohibido = true;
  }
  // Length is judged first: a link that is both too long and holds a forbidden character gets the
  // length message.
  if (caracteres > MAX_CARACTERES_ENLACE)
    return QStringLiteral("El enlace es demasiado largo (máximo 8.192 caracteres).");
  if (prohibido)
    return QStringLiteral(
        "El enlace tiene caracteres que un enlace no puede llevar (de control o de dirección "
        "del texto).");
  return {};
}

TituloPartido partir_titulo(const QString &titulo) {
  // Brackets go before the split, so a " - " inside them does not count. "Artista - Tema (Video)"
  // is cut at index 7, and the title starts at 7 + 3 = 10. In "A - B - C" the title is "B - C".
  const QString clean = limpiar_termino(titulo);
  const qsizetype corte = clean.indexOf(QStringLiteral(" - "));
  if (corte < 0) return {QStringLiteral("Desconocido"), clean.trimmed()};
  return {clean.left(corte).trimmed(), clean.mid(corte + 3).trimmed()};
}

namespace {

// Must see the title as listed: limpiar_termino would delete these bracketed marks.
bool es_omitido(const QString &titulo) {
  return titulo.contains(QStringLiteral("[Deleted video]")) || titulo.contains(QStringLiteral("[Private video]"));
}

std::optional<QString> enlace_propio(const QJsonObject &entrada, const char *miembro, const QString &pegado) {
  // An absent member and an unusable one differ: the first falls back to the pasted link, the
  // second leaves the entry without a link.
  if (!entrada.contains(QLatin1String(miembro))) return pegado;
  const QJsonValue v = entrada.value(QLatin1String(miembro));
  if (v.isString()) return v.toString();
  return std::nullopt;  // a null link: the item's download fails later
}

}  // namespace

Resultado<std::vector<EntradaListada>> entradas_de_registro(const QJsonObject &registro, const QString &enlace) {
  // The presence of "entries" alone decides, so a null "entries" is a failure and not a single
  // video.
  const bool es_lista = registro.contains(QStringLiteral("entries"));
  QJsonArray entradas;
  if (es_lista) {
    const QJsonValue v = registro.value(QStringLiteral("entries"));
    if (!v.isArray()) return Fallo{QStringLiteral("la lista del enlace no tiene entradas legibles")};
    entradas = v.toArray();
  } else {
    entradas.append(registro);
  }
  std::vector<EntradaListada> listadas;
  for (const QJsonValue &valor : entradas) {
    if (!valor.isObject()) continue;  // an unavailable entry
    const QJsonObject entrada = valor.toObject();
    // An entry without a title member keeps this name and becomes a row; only a title that is
    // present but not text fails the record.
    QString titulo = QStringLiteral("Desconocido");
    if (entrada.contains(QStringLiteral("title"))) {
      const QJsonValue t = entrada.value(QStringLiteral("title"));
      if (!t.isString()) return Fallo{QStringLiteral("una entrada del enlace tiene un título nulo")};
      titulo = t.toString();
    }
    if (es_omitido(titulo)) continue;
    // A single video's own link is its page, never a stream address that expires.
    listadas.push_back({titulo, enlace_propio(entrada, es_lista ? "url" : "webpage_url", enlace)});
  }
  return listadas;
}

ItemTrabajo item_de_video(const EntradaListada &entrada, const Buscador &buscar) {
  ItemTrabajo item;
  item.source = Enlace{entrada.url};
  item.original_title = entrada.titulo;
  if (const auto datos = buscar(entrada.titulo)) {
    item.artist = datos->artist;
    item.title = datos->title;
    item.album = datos->album;
    item.catalogo = datos->detalles;
  } else {
    const TituloPartido p = partir_titulo(entrada.titulo);
    item.artist = p.artist;
    item.title = p.title;
    // A fixed album marks the guess, as a title carries none; the status is `pendiente` whichever
    // way the fields were filled.
    item.album = QStringLiteral("YouTube Rip");
  }
  item.status = EstadoItem::pendiente;
  return item;
}

Resultado<std::vector<ItemTrabajo>> items_de_registro(const QJsonObject &registro, const QString &enlace,
                                                      const Buscador &buscar) {
  const auto entradas = entradas_de_registro(registro, enlace);
  // Leaving here means no search has been made for a record that fails. A record with no usable
  // entries is no failure: it gives an empty batch.
  if (!entradas) return entradas.fallo();
  std::vector<ItemTrabajo> lote;
  for (const EntradaListada &e : *entradas) lote.push_back(item_de_video(e, buscar));
  return lote;
}

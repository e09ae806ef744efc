#include "intake/youtube.h"

#include <QJsonArray>
#include <stdexcept>

bool enlace_demasiado_largo(const QString &enlace) {
  // UTF-16 units are never fewer than code points: only a long text needs counting.
  return enlace.size() > MAX_CARACTERES_ENLACE && enlace.toUcs4().size() > MAX_CARACTERES_ENLACE;
}

TituloPartido partir_titulo(const QString &titulo) {
  const QString clean = limpiar_termino(titulo);
  const qsizetype corte = clean.indexOf(QStringLiteral(" - "));
  if (corte < 0) return {QStringLiteral("Desconocido"), clean.trimmed()};
  return {clean.left(corte).trimmed(), clean.mid(corte + 3).trimmed()};
}

namespace {

bool es_omitido(const QString &titulo) {
  return titulo.contains(QStringLiteral("[Deleted video]")) || titulo.contains(QStringLiteral("[Private video]"));
}

std::optional<QString> enlace_propio(const QJsonObject &entrada, const char *miembro, const QString &pegado) {
  if (!entrada.contains(QLatin1String(miembro))) return pegado;
  const QJsonValue v = entrada.value(QLatin1String(miembro));
  if (v.isString()) return v.toString();
  return std::nullopt;  // a null link: the item's download fails later
}

}  // namespace

std::vector<ItemTrabajo> items_de_registro(const QJsonObject &registro, const QString &enlace, const Buscador &buscar) {
  const bool es_lista = registro.contains(QStringLiteral("entries"));
  QJsonArray entradas;
  if (es_lista) {
    const QJsonValue v = registro.value(QStringLiteral("entries"));
    if (!v.isArray()) throw std::runtime_error("la lista del enlace no tiene entradas legibles");
    entradas = v.toArray();
  } else {
    entradas.append(registro);
  }
  std::vector<ItemTrabajo> lote;
  for (const QJsonValue &valor : entradas) {
    if (!valor.isObject()) continue;  // an unavailable entry
    const QJsonObject entrada = valor.toObject();
    QString titulo = QStringLiteral("Desconocido");
    if (entrada.contains(QStringLiteral("title"))) {
      const QJsonValue t = entrada.value(QStringLiteral("title"));
      if (!t.isString()) throw std::runtime_error("una entrada del enlace tiene un título nulo");
      titulo = t.toString();
    }
    if (es_omitido(titulo)) continue;

    ItemTrabajo item;
    // A single video's own link is its page, never a stream address that expires.
    item.source = Enlace{enlace_propio(entrada, es_lista ? "url" : "webpage_url", enlace)};
    item.original_title = titulo;
    if (const auto datos = buscar(titulo)) {
      item.artist = datos->artist;
      item.title = datos->title;
      item.album = datos->album;
      item.catalogo = datos->detalles;
    } else {
      const TituloPartido p = partir_titulo(titulo);
      item.artist = p.artist;
      item.title = p.title;
      item.album = QStringLiteral("YouTube Rip");
    }
    item.status = EstadoItem::pendiente;
    lote.push_back(std::move(item));
  }
  return lote;
}

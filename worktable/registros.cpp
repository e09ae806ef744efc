/*
 * Turns a row's state, source and catalogue data into the texts, colours and backgrounds shown for
 * it. Label and background come from one constant table indexed by the state, so the two stay in
 * step. The details text first goes through detalles_vigentes, so it disappears once an entry
 * differs from the guess.
 */
#include "worktable/registros.h"

#include <QStringList>
#include <iterator>

#include "ui/tema.h"

namespace {
struct AspectoEstado {
  const char *texto;
  // Held by address so that the table can be constexpr; the text is copied when a label is made.
  const QString *color;
  FondoFila fondo;
};

// One line per state, in the order of EstadoItem.
constexpr FondoFila PREDETERMINADO = FondoFila::predeterminado, OSCURO = FondoFila::oscuro;
constexpr AspectoEstado ASPECTOS[] = {
    {"Pendiente", &tema::plata, PREDETERMINADO},
    {"Corregido Online", &tema::plata, PREDETERMINADO},
    {"Original (Disco)", &tema::plata, PREDETERMINADO},
    {"Sin Datos", &tema::plata, PREDETERMINADO},
    {"Procesando...", &tema::naranja_aviso, OSCURO},
    {"¡LISTO!", &tema::verde_listo, FondoFila::transparente},
    {"ERROR", &tema::rojo, OSCURO},  // the background stays as the engine left it
};
// Relies on error being the last state: a state added before it without a line here stops the
// build. Swapped lines go unnoticed.
static_assert(std::size(ASPECTOS) == size_t(EstadoItem::error) + 1);

const AspectoEstado &aspecto(EstadoItem e) { return ASPECTOS[size_t(e)]; }
}  // namespace

EtiquetaEstado insignia_de_tipo(TipoItem type) {
  switch (type) {
    case TipoItem::youtube: return {QStringLiteral("🔴 YT"), tema::rojo_youtube};
    case TipoItem::local: break;
  }
  return {QStringLiteral("💾 PC"), tema::naranja};
}

EtiquetaEstado etiqueta_de_estado(EstadoItem estado) {
  return {QString::fromUtf8(aspecto(estado).texto), *aspecto(estado).color};
}

FondoFila fondo_de_estado(EstadoItem estado) { return aspecto(estado).fondo; }

TipoItem tipo_de(const ItemTrabajo &item) {
  return std::holds_alternative<Enlace>(item.source) ? TipoItem::youtube : TipoItem::local;
}

const DetallesCatalogo *detalles_vigentes(const ItemTrabajo &item) {
  if (!item.catalogo) return nullptr;
  const WidgetsFila &w = item.widgets;
  // An absent guess counts as empty text, so a blank entry matches it. Typing the guess back makes
  // the details valid again.
  const bool igual = w.artist_entry == item.artist.value_or(QString()) &&
                     w.title_entry == item.title.value_or(QString()) && w.album_entry == item.album.value_or(QString());
  // Points into the item, so it must not outlive it.
  return igual ? &*item.catalogo : nullptr;
}

QString texto_detalles(const ItemTrabajo &item) {
  const DetallesCatalogo *d = detalles_vigentes(item);
  if (!d) return {};
  QStringList partes;
  if (d->fecha) partes << QStringLiteral("año ") + d->fecha->left(4);
  if (d->genero) partes << QStringLiteral("género ") + *d->genero;
  // Number 3 of 12 gives "pista 3/12", and without a count "pista 3"; a count alone shows nothing.
  if (d->pista)
    partes << QStringLiteral("pista ") + QString::number(*d->pista) +
                  (d->pistas ? QLatin1Char('/') + QString::number(*d->pistas) : QString());
  if (d->disco)
    partes << QStringLiteral("disco ") + QString::number(*d->disco) +
                  (d->discos ? QLatin1Char('/') + QString::number(*d->discos) : QString());
  if (d->portada) partes << QStringLiteral("portada");
  // Reached when the catalogue gave, say, only artista_coleccion, which is not listed here.
  if (partes.isEmpty()) return {};
  return QStringLiteral("Se escribirá: ") + partes.join(QStringLiteral(" · "));
}

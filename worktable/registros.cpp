#include "worktable/registros.h"

#include <iterator>

#include "ui/tema.h"

namespace {
struct AspectoEstado {
  const char *texto;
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

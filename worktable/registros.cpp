#include "worktable/registros.h"

#include <iterator>

namespace {
struct AspectoEstado {
  const char *texto;
  const char *color;
  const char *fondo;
};

// One line per state, in the order of EstadoItem.
constexpr AspectoEstado ASPECTOS[] = {
    {"Pendiente", "silver", ""}, {"Corregido Online", "silver", ""},  {"Original (Disco)", "silver", ""},
    {"Sin Datos", "silver", ""}, {"Procesando...", "orange", "#333"}, {"¡LISTO!", "#2CC985", "transparent"},
    {"ERROR", "red", "#333"},  // the background stays as the engine left it
};
static_assert(std::size(ASPECTOS) == size_t(EstadoItem::error) + 1);

const AspectoEstado &aspecto(EstadoItem e) { return ASPECTOS[size_t(e)]; }
}  // namespace

EtiquetaEstado insignia_de_tipo(TipoItem type) {
  if (type == TipoItem::youtube) return {QStringLiteral("🔴 YT"), QStringLiteral("#C4302B")};
  return {QStringLiteral("💾 PC"), QStringLiteral("#D97821")};
}

EtiquetaEstado etiqueta_de_estado(EstadoItem estado) {
  return {QString::fromUtf8(aspecto(estado).texto), QString::fromUtf8(aspecto(estado).color)};
}

QString fondo_de_estado(EstadoItem estado) { return QString::fromUtf8(aspecto(estado).fondo); }

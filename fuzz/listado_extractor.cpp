// What the extractor prints for a link (its flat JSON listing), turned into rows of the table.
#include <QJsonArray>

#include "fuzz/exigir.h"
#include "intake/youtube.h"
#include "platform/extractor.h"

// A listing is refused whole or gives at most one row per entry: each a pending video, asked
// of the catalogue once, never a deleted or private one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const auto registro = registro_de_listado(bytes_de(datos, tamano));
  if (!registro) return 0;
  int consultas = 0;
  // Every other title is "found", so both ways of filling a row are walked.
  const Buscador buscar = [&consultas](const QString &titulo) -> std::optional<DatosItunes> {
    if (++consultas % 2) return std::nullopt;
    return DatosItunes{titulo, titulo, std::nullopt};
  };
  const auto listados = items_de_registro(*registro, QStringLiteral("https://pegado.invalid/v"), buscar);
  if (!listados) return 0;  // the analysis fails with a message
  const std::vector<ItemTrabajo> &items = *listados;
  const qsizetype entradas =
      registro->contains(QStringLiteral("entries")) ? registro->value(QStringLiteral("entries")).toArray().size() : 1;
  EXIGIR(qsizetype(items.size()) <= entradas);
  EXIGIR(consultas == int(items.size()));
  for (const ItemTrabajo &item : items) {
    EXIGIR(std::holds_alternative<Enlace>(item.source) && item.status == EstadoItem::pendiente);
    EXIGIR(!item.original_title.contains(QStringLiteral("[Deleted video]")) &&
           !item.original_title.contains(QStringLiteral("[Private video]")));
  }
  return 0;
}

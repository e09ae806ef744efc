#pragma once
#include <QString>
#include <optional>
#include <variant>

// Where a row's recording comes from: a video of the site or a file on this computer. An item's
// source (Enlace or Archivo, below) is what decides it.
enum class TipoItem { youtube, local };

// The visible states of a row, from the moment it is added to the end of its processing.
enum class EstadoItem { pendiente, corregido_online, original_disco, sin_datos, procesando, listo, error };

// A row's background: the table's own row colour, the darker one of a row being worked on, or none
// (the panel shows through).
enum class FondoFila { predeterminado, oscuro, transparente };

// A text and the colour it is painted in.
struct EtiquetaEstado {
  QString text;
  QString color;
};

// The source badge of a row.
EtiquetaEstado insignia_de_tipo(TipoItem type);
// A row's status label in a state, and the row's background that goes with it.
EtiquetaEstado etiqueta_de_estado(EstadoItem estado);
FondoFila fondo_de_estado(EstadoItem estado);

// The three texts a recording is named and tagged with.
struct Metadatos {
  QString artist;
  QString title;
  QString album;
};

// Where the item being processed is: its download (a video), then its finishing step.
enum class FaseItem { ninguna, descargando, terminando };

struct WidgetsFila {
  FondoFila frame = FondoFila::predeterminado;
  QString artist_entry;
  QString title_entry;
  QString album_entry;
  EstadoItem status_lbl = EstadoItem::pendiente;
  // A failed row's reason; a finished row's file.
  QString motivo;
  QString archivo_final;
  // While processing: how far, 0 to 1 of the item's whole work.
  FaseItem fase = FaseItem::ninguna;
  double fraccion = 0;
};

// A video of the site: its own link, else the link the user pasted. A listed entry may have
// neither; its download then fails.
struct Enlace {
  std::optional<QString> url;
};
// A recording already on this computer.
struct Archivo {
  QString path;
};

struct ItemTrabajo {
  std::variant<Enlace, Archivo> source = Archivo{};
  QString original_title;
  std::optional<QString> artist;
  std::optional<QString> title;
  std::optional<QString> album;
  EstadoItem status = EstadoItem::pendiente;
  WidgetsFila widgets;
};

// The kind of an item's source.
TipoItem tipo_de(const ItemTrabajo &item);

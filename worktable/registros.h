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

// What the catalogue's answer holds of a track beyond its three names, each part already checked
// (see leer_respuesta_itunes) or absent.
struct DetallesCatalogo {
  std::optional<QString> portada;  // the 100×100 cover's address
  std::optional<QString> fecha;    // the release day, "yyyy-MM-dd"
  std::optional<QString> genero;
  std::optional<int> pista, pistas;  // the track's number and the album's count
  std::optional<int> disco, discos;
  std::optional<QString> artista_coleccion;  // a compilation's own artist
  bool operator==(const DetallesCatalogo &o) const {
    return portada == o.portada && fecha == o.fecha && genero == o.genero && pista == o.pista && pistas == o.pistas &&
           disco == o.disco && discos == o.discos && artista_coleccion == o.artista_coleccion;
  }
};

// The three texts a recording is named and tagged with, and the catalogue's details when the
// row still holds the catalogue's answer.
struct Metadatos {
  QString artist;
  QString title;
  QString album;
  std::optional<DetallesCatalogo> detalles{};
};

struct WidgetsFila {
  FondoFila frame = FondoFila::predeterminado;
  QString artist_entry;
  QString title_entry;
  QString album_entry;
  EstadoItem status_lbl = EstadoItem::pendiente;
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
  // When the catalogue gave the guess: its details, written into the finished tag only while
  // the entries still hold the guess (artist, title, album above).
  std::optional<DetallesCatalogo> catalogo{};
};

// The kind of an item's source.
TipoItem tipo_de(const ItemTrabajo &item);

// The catalogue's details a run would write for this row now: only while its entries are still
// the catalogue's answer; a row the user changed gets none.
const DetallesCatalogo *detalles_vigentes(const ItemTrabajo &item);

// What the status cell says of them before the run ("Se escribirá: año 2011 · género Pop ·
// pista 3/12"), or an empty text when nothing would be written.
QString texto_detalles(const ItemTrabajo &item);

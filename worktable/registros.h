#pragma once
#include <QString>
#include <optional>

// What one row shows: the view paints exactly these values.
struct EtiquetaEstado {
  QString text;
  QString color;
};

struct WidgetsFila {
  QString frame;  // row background: empty (default look), "#333" or "transparent"
  QString artist_entry;
  QString title_entry;
  QString album_entry;
  EtiquetaEstado status_lbl;
};

struct ItemTrabajo {
  QString type;  // "youtube" or "local"
  std::optional<QString> url;
  QString original_title;
  std::optional<QString> artist;
  std::optional<QString> title;
  std::optional<QString> album;
  QString status;
  std::optional<QString> path;
  WidgetsFila widgets;
};

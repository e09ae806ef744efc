#pragma once
#include <QString>
#include <optional>

struct CamposEtiqueta {
  std::optional<QString> artist;
  std::optional<QString> title;
  std::optional<QString> album;
};

// The ID3 tag's first artist, title and album values: ID3v2 first, ID3v1 filling the gaps.
// Empty when the file has neither tag or cannot be read.
std::optional<CamposEtiqueta> leer_etiqueta(const QString &ruta);

// Opens or creates the ID3v2 tag, sets the three fields (an empty text leaves its frame out),
// keeps every other frame and saves as ID3v2.4.
bool escribir_etiqueta(const QString &ruta, const QString &artist, const QString &title, const QString &album,
                       QString *error);

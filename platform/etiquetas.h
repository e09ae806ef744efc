#pragma once
#include <QByteArray>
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

// The finished file's ID3v2.4 tag, rendered: the source's tag with the row's three fields set (an
// empty text leaves its frame out) and, when the source had a TLEN, `duracion_ms` in it.
// Empty with `error` set when the source's tag cannot be read.
std::optional<QByteArray> etiqueta_terminada(const QString &origen, const QString &artist, const QString &title,
                                             const QString &album, qint64 duracion_ms, QString *error);

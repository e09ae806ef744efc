#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "platform/resultado.h"

struct CamposEtiqueta {
  std::optional<QString> artist;
  std::optional<QString> title;
  std::optional<QString> album;
};

// The tags' first artist, title and album values: ID3v2 first, then APEv2, then ID3v1, each
// filling the gaps of those before. Empty when the file has none of them or cannot be read.
// Only the tags are read, never the audio. `cancelado`, asked while it reads, ends the reading
// (nothing is returned).
std::optional<CamposEtiqueta> leer_etiqueta(const QString &ruta, const std::function<bool()> &cancelado = {});
// The same, for a whole file held in memory.
std::optional<CamposEtiqueta> leer_etiqueta_de_bytes(const QByteArray &bytes);

// The finished file's ID3v2.4 tag, rendered: the source's tag with the row's three fields set (an
// empty text leaves its frame out) and, when the source had a TLEN, `duracion_ms` in it. Frames
// read as encrypted or with a group byte are left out: TagLib cannot write them back as they were.
// A failure when the source's tag cannot be read, or `cancelado` ended the reading.
Resultado<QByteArray> etiqueta_terminada(const QString &origen, const QString &artist, const QString &title,
                                         const QString &album, qint64 duracion_ms,
                                         const std::function<bool()> &cancelado = {});
// The same, for a whole source held in memory.
Resultado<QByteArray> etiqueta_terminada_de_bytes(const QByteArray &bytes, const QString &artist, const QString &title,
                                                  const QString &album, qint64 duracion_ms);

// What a catalogue knows of a track beyond its three names, for a finished tag. Each frame is
// added only when the tag has none of its kind: the file's own value always wins. An empty text
// adds nothing.
struct DetallesEtiqueta {
  QString fecha;          // TDRC, "yyyy-MM-dd"
  QString genero;         // TCON
  QString pista;          // TRCK, "n/m"
  QString disco;          // TPOS, "d/D"
  QString artista_album;  // TPE2
  // Asked only when the tag holds no picture: the front cover's bytes and MIME type, or nothing.
  std::function<std::optional<std::pair<QByteArray, QString>>()> portada;
};

// The finished tag `etiqueta` (as etiqueta_terminada renders it) with the details it lacks; the
// same bytes when it lacks none. Empty when `etiqueta` is not such a tag.
std::optional<QByteArray> etiqueta_con_detalles(const QByteArray &etiqueta, const DetallesEtiqueta &detalles);

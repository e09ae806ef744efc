#pragma once
#include <QString>
#include <functional>
#include <optional>

#include "ajustes.h"  // AjustesCatalogo
#include "worktable/registros.h"

struct DatosItunes {
  std::optional<QString> artist;
  std::optional<QString> title;
  std::optional<QString> album;
  // artworkUrl100, releaseDate, primaryGenreName, trackNumber/trackCount, discNumber/discCount
  // and collectionArtistName, each kept only when it passes its check.
  DetallesCatalogo detalles{};
};

// Deletes every "(...)" and "[...]" part, greedy and within one line; nothing is trimmed.
QString limpiar_termino(const QString &texto);

// The longest text kept of a detail of the answer; a longer one is left out.
inline constexpr int LARGO_MAX_DETALLE = 1000;

// Reads a catalogue answer: the first result's three fields and its details, or nothing. A detail
// is kept only when it is what it claims: a text of at most LARGO_MAX_DETALLE characters, a
// track number 1-9999 (disc 1-999) with a count not below it, a release date
// "yyyy-MM-ddTHH:mm:ssZ" of a real day, a cover address over HTTP(S) that holds "100x100bb".
std::optional<DatosItunes> leer_respuesta_itunes(const QByteArray &cuerpo);

// One catalogue lookup at url_busqueda; never throws, every failure gives nothing. The request
// is bounded (10 s in all, 1 MiB of answer) and ends as soon as `cancelado` answers true.
// A valid cached answer is given without asking; while the catalogue has asked for a pause,
// every lookup gives nothing at once.
std::optional<DatosItunes> buscar_en_itunes(const QString &url_busqueda, const QString &termino_busqueda,
                                            const std::function<bool()> &cancelado = {},
                                            const AjustesCatalogo &ajustes = AjustesCatalogo());

#pragma once
#include <QString>
#include <functional>
#include <optional>

struct DatosItunes {
  std::optional<QString> artist;
  std::optional<QString> title;
  std::optional<QString> album;
};

// How the lookup spares the catalogue: a cache of its final answers and a pause after a refusal.
// Fixed in the program; tests shorten the durations.
struct AjustesCatalogo {
  QString archivo_cache;  // empty: catalogo.sqlite in the user's cache folder, under "ondavox"
  qint64 vida_resultado_ms = 30LL * 24 * 3600 * 1000;
  qint64 vida_sin_resultado_ms = 24LL * 3600 * 1000;
  int max_entradas = 50000;
  qint64 pausa_ms = 60 * 1000;           // after a refusal without Retry-After
  qint64 pausa_max_ms = 10 * 60 * 1000;  // the longest Retry-After honoured
};

// Deletes every "(...)" and "[...]" part, greedy and within one line; nothing is trimmed.
QString limpiar_termino(const QString &texto);

// Reads a catalogue answer: the first result's three fields, or nothing.
std::optional<DatosItunes> leer_respuesta_itunes(const QByteArray &cuerpo);

// One catalogue lookup at url_busqueda; never throws, every failure gives nothing. The request
// is bounded (10 s in all, 1 MiB of answer) and ends as soon as `cancelado` answers true.
// A valid cached answer is given without asking; while the catalogue has asked for a pause,
// every lookup gives nothing at once.
std::optional<DatosItunes> buscar_en_itunes(const QString &url_busqueda, const QString &termino_busqueda,
                                            const std::function<bool()> &cancelado = {},
                                            const AjustesCatalogo &ajustes = AjustesCatalogo());

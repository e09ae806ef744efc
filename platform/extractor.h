#pragma once
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/archivos.h"
#include "platform/resultado.h"

// The program's own tools folder: $XDG_DATA_HOME/ondavox/herramientas (not created here).
QString carpeta_herramientas();

// Why the tools folder, or a file in it, must not be run or read, or empty when it may: it and
// every folder above it up to the user's data folder must be real, the user's, and writable by
// no one else (a planted program would otherwise run with the user's rights).
QString motivo_desconfianza(const QString &ruta, ClaseDeRuta clase);

// The release date a yt-dlp prints for --version ("2026.08.19", or with a build suffix).
std::optional<QDate> fecha_de_version(const QString &texto);
// The major number of a version text such as "v20.1.0" or "deno 2.1.4 (stable, ...)".
std::optional<int> version_mayor(const QString &texto);

// yt-dlp learned --js-runtimes (and began to need a runtime for the video site) on this date.
inline const QDate FECHA_RUNTIME_JS(2025, 11, 12);

// A program of the tools folder, opened and checked (abrir_programa_en): what runs is this file,
// whatever its name leads to by then. Closed when the last holder lets go.
struct HerramientaAbierta {
  HerramientaAbierta(QString r, const AbiertoPropio &a) : ruta(std::move(r)), fd(a.fd), abierto(a) {}
  ~HerramientaAbierta() { cerrar_archivo(fd); }
  HerramientaAbierta(const HerramientaAbierta &) = delete;
  HerramientaAbierta &operator=(const HerramientaAbierta &) = delete;
  // A path that leads to this very file from any process of this user's while it is held (for
  // the runtime that yt-dlp starts itself).
  QString ruta_segura() const;
  const QString ruta;  // its name, for messages
  const int fd;
  const AbiertoPropio abierto;
};
// The tools folder's file at `ruta`, opened through every folder from the data folder and checked;
// null with `motivo` set when it is refused, and with `motivo` empty when there is none.
std::shared_ptr<const HerramientaAbierta> abrir_herramienta(const QString &ruta, QString *motivo = nullptr);

// What the runtime rule looks at, gathered once.
struct RuntimesVistos {
  QString deno_gestionado;  // full path of the tools folder's deno; empty when there is none
  QString deno_a_ejecutar;  // the path yt-dlp is given for it (that very file); deno_gestionado when empty
  bool deno_en_path = false;
  std::optional<int> node_mayor;  // the search path's node, when it answered --version
};

// The options that name a JavaScript runtime for a yt-dlp of this version: only for one that
// knows the option; the tools folder's deno first, then a deno on the search path (yt-dlp's
// default, so nothing is added), then node 20 or newer.
QStringList opciones_runtime(const std::optional<QDate> &version_extractor, const RuntimesVistos &vistos);
// Whether any of the above gives yt-dlp a runtime it can use.
bool hay_runtime_utilizable(const RuntimesVistos &vistos);

// The yt-dlp that runs: the tools folder's copy when it is trusted and answers --version, else the
// search path's. A copy passed over for want of trust is named in one console line (once for
// each reason in a row: a queue of downloads does not repeat it).
struct ExtractorElegido {
  QString programa;  // a full path, or the bare name for the search path
  QString ruta;      // where it was found; empty when it is nowhere
  QString version;   // what it printed for --version; empty when it did not answer
  bool gestionado = false;
  RuntimesVistos runtimes;
  QStringList opciones;  // placed before every other argument
  // The tools folder's files chosen, held open while the choice is used; null for none.
  std::shared_ptr<const HerramientaAbierta> ytdlp_abierto, deno_abierto;
};

// The tools folder's copies are opened and checked again at every call, and the one that runs is
// the one checked. What programs answered for --version is kept: for a tools folder's file while
// it is the same file unchanged, for the search path's per search path, until releer_extractor().
// `cancelado` cuts the look-up short, and an answer cut short is not kept.
ExtractorElegido extractor_elegido(const std::function<bool()> &cancelado = {});
// Forgets the versions and the refusals said: the next call asks and says again (after an install).
void releer_extractor();
// Asks one program for its version: the first line it prints for --version within 5 s, or empty.
// With a `descriptor` (of a file checked by the caller), that very file runs.
QString version_de_programa(const QString &programa, const std::function<bool()> &cancelado = {}, int descriptor = -1);
// The same for a file of the tools folder, opened and checked first (empty when refused).
QString version_de_herramienta(const QString &ruta, const std::function<bool()> &cancelado = {});

// The record that a flat listing printed: one JSON object, else nothing.
std::optional<QJsonObject> registro_de_listado(const QByteArray &salida);
// Flat listing of a video or playlist link; a failure telling why when the link could not be read
// as a whole. `cancelado` ends the listing early (the child is stopped).
Resultado<QJsonObject> listar_enlace(const QString &enlace, const std::function<bool()> &cancelado = {});

// How a download is watched. `cancelado` ends it at once; while `vigilar` answers true it also
// ends after `sin_avance_s` without progress: `avance` (looked at once a second) changed, or the
// extractor wrote something.
struct VigiaDescarga {
  std::function<bool()> cancelado;
  std::function<bool()> vigilar;
  std::function<qint64()> avance;
  int sin_avance_s = 60;
  // The share of the download done, as the extractor reports it (1 once it is whole).
  std::function<void(double)> fraccion;
};

// The share of a download that one of the extractor's progress lines tells ("[ondavox] bytes
// total", as descargar_audio asks for them), or none when the line is no such line.
std::optional<double> fraccion_de_progreso(const QByteArray &linea);

// Downloads a link's best audio as DEST/temp_download_<id>.mp3; returns the file name that the
// output template gave, or empty with `error` set, and `detenida` true when it was the watch that
// ended the download.
std::optional<QString> descargar_audio(const QString &enlace, const QString &carpeta, QString *error,
                                       const VigiaDescarga &vigia = {}, bool *detenida = nullptr);

#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/archivos.h"
#include "platform/mpeg.h"
#include "platform/resultado.h"
#include "processing/corte.h"

// Removes \ / * ? : " < > |, every control character (U+0000-U+001F, U+007F: a NUL would cut
// the name short where the file system reads it), and dots and white space at both ends (a name
// that begins with "." is hidden); nothing else changes.
QString limpiar_nombre_archivo(const QString &texto);

// What the trash adds to a name it keeps: ".trashinfo", and a counter for a name already in it.
inline constexpr int RESERVA_PAPELERA = 16;

// "artist - title - album.mp3" (album "Single" when empty), cleaned: the artist without leading
// dots and spaces, the album without trailing ones ("Single" when nothing is left of it). With `max_bytes` positive it
// is made to fit that many bytes of the file system's encoding: the title is shortened first,
// down to 40 bytes, then the artist down to 40, then the album, each at a character boundary; it
// always ends with " - ", the album and ".mp3".
QString nombre_final(const QString &artist, const QString &title, const QString &album, int max_bytes = 0);

// The last "out_time_us" of FFmpeg's "-progress" report, in seconds.
std::optional<double> tiempo_alcanzado(const QByteArray &progreso);

// The first line of FFmpeg's error output that tells of a fault in what it wrote, or empty.
QString error_de_escritura(const QByteArray &errores);

// FFmpeg's road, for input that is not MPEG layer III: its first audio stream, whole, encoded
// with FFmpeg's default MP3 settings into `salida`, with no tag of FFmpeg's own.
QStringList argumentos_codificar(const QString &entrada, const QString &salida);

// What is kept of an MPEG layer III recording: a byte range of it, led by a new header frame
// when an end was cut, and how long that plays.
struct Conservado {
  FlujoMpeg flujo;
  Sonido sonido;  // what decoding heard of the stream
  Corte corte;
  qint64 desde = 0;
  qint64 hasta = 0;
  QByteArray cabecera;  // the new header frame, its CRCs not yet written; empty when nothing was cut
  QByteArray entrada;   // a made lead-in frame after it (entrada_corta), or empty
  Recorte recorte;      // what a gapless decoder trims of the kept frames, as that frame says
  qint64 marcos = 0;    // audio frames kept
  qint64 muestras = 0;  // samples per channel they play, less the encoder's delay and padding
};

// Finds the stream of an open file (free format included), hears its two ends and chooses the
// cut. Empty when the file is no MPEG layer III of one sample rate and channel count: FFmpeg's
// road. A failure on a read error, with under a second of sound, and when `cancelado` answers true.
Resultado<std::optional<Conservado>> planear_conservado(Lector &l, const std::function<bool()> &cancelado);
Resultado<std::optional<Conservado>> planear_conservado(int fd, const std::function<bool()> &cancelado);

// Whether two paths name the same file, the way the file system resolves them.
bool mismo_archivo(const QString &a, const QString &b);

// A hidden file of the destination that is removed when it goes, unless it was kept: nothing of a
// failed item stays in the user's folder.
class Temporal {
 public:
  explicit Temporal(ArchivoOculto a);
  ~Temporal();
  Temporal(const Temporal &) = delete;
  Temporal &operator=(const Temporal &) = delete;
  int fd() const { return a_.fd; }
  const QString &ruta() const { return a_.ruta; }
  void conservar() { conservado_ = true; }

 private:
  ArchivoOculto a_;
  bool conservado_ = false;
};

// What building and proving leaves for placing: the source, still open and locked, as it was
// when opened, and the finished file, whole and on disk under a hidden name in the destination.
struct ObraTerminada {
  ObraTerminada() = default;
  ~ObraTerminada();
  ObraTerminada(const ObraTerminada &) = delete;
  ObraTerminada &operator=(const ObraTerminada &) = delete;
  // True while the source is still the file that was read, as it was read, under its name.
  bool fuente_intacta() const;

  QString entrada;              // the source's absolute path
  int fuente = -1;              // its descriptor, closed with this
  EstadoArchivo leido;          // fstat of the descriptor when it was opened
  EstadoArchivo entrada_vista;  // lstat of the name then (the same, unless the name is a link)
  QString destino;
  QString ruta_final;
  std::unique_ptr<Temporal> terminado;
};

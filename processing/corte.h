#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

#include "platform/mpeg.h"
#include "platform/resultado.h"

// Silence is every sample of every channel below -50 dBFS in absolute value for at least one
// second (what FFmpeg's silencedetect=noise=-50dB:d=1 decides).
inline constexpr float UMBRAL_SILENCIO = 0.0031622776f;  // -50 dBFS

// Where the sound of a decoded recording lies, in samples per channel.
struct Sonido {
  qint64 total = 0;
  qint64 primero = -1;  // the first sample at or above the threshold; -1 when there is none
  qint64 ultimo = -1;
  qint64 pausas = 0;          // samples in silences of a second or more between the two
  qint64 marco_primero = -1;  // byte offsets of the frames that hold those two samples
  qint64 marco_ultimo = -1;
  int en_marco_primero = 0;  // where in those frames the two samples lie
  int en_marco_ultimo = 0;
};

// Fed with the decoded frames in order; streams, so that no recording is ever held whole.
class DetectorSilencio {
 public:
  DetectorSilencio(int hz, int canales) : minimo_(hz), canales_(canales) {}
  void agregar(qint64 marco, const float *muestras, int n);  // n samples per channel, interleaved
  const Sonido &sonido() const { return s_; }

 private:
  qint64 minimo_;
  int canales_;
  Sonido s_;
};

// What the decoder hears of a stream's two ends: the head from its start until a second of sound
// after the first sound sample, and the tail from its last few seconds (decoded from where the
// bit reservoir and the decoder's overlap of the first frame counted reach back), more of it while
// it holds no sound. The whole stream, as one walk, when the head never hears that second or the
// tail meets it; so the ends are where decoding it whole puts them, and the pauses between them
// count only where the second of sound was not heard (they decide nothing otherwise).
Decodificado escuchar_extremos(Lector &l, const FlujoMpeg &f, const std::function<bool()> &cancelado, Sonido *s);

// The frames kept of a stream: indices into its frames, both included.
struct Corte {
  size_t primero = 0;
  size_t ultimo = 0;
  bool recortado = false;       // an end was cut: a new header frame leads the kept frames
  bool inicio_cortado = false;  // a second of silence or more lay there
  bool fin_cortado = false;
  double sonido_s = 0;
};

// Where to cut `marcos` (a stream at `hz`) around its sound. A silence of a second or more at an
// end goes: the kept frames start where the bytes hold the whole bit reservoir of the first sound
// frame, plus one frame for the decoder's overlap (that frame's own reservoir included), and end
// one frame after the last sound frame. A failure when under a second of sound is left.
Resultado<Corte> elegir_corte(const std::vector<MarcoMpeg> &marcos, const Sonido &s, int hz);

// What a gapless decoder should trim of the kept frames (`muestras` samples each): at a cut end,
// up to the first sound sample and after the last one; at an end not cut, what the source's own
// LAME tag said (`fuente`). A start that needs more than the tag holds keeps its excess.
Recorte recorte_sin_huecos(const std::vector<MarcoMpeg> &marcos, const Corte &c, const Sonido &s, int muestras,
                           const Recorte &fuente);

// A shorter start, where the trim it needs exceeds what the LAME tag holds (the frames kept
// before the sound for the bit reservoir being many small silent ones): from `primero`, the last
// real frames before the first sound frame that the decoder's overlap needs (one of MPEG-1's two
// granules, two of MPEG-2's one), led by a made silent frame that carries `reserva`, the bytes of
// main data that they and the frames after them take from before them. Empty where no start is
// shorter, or for free format.
struct EntradaCorta {
  size_t primero = 0;
  QByteArray reserva;
};
std::optional<EntradaCorta> entrada_corta(Lector &l, const FlujoMpeg &f, const Corte &c, const Sonido &s);

// The earliest frame whose main data, up to frame k, holds frame k's whole bit reservoir.
size_t inicio_de_reserva(const std::vector<MarcoMpeg> &marcos, size_t k);

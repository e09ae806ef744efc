#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

// MPEG audio as this program reads and writes it: frame headers, the frames of a stream and the
// tags around them, the Xing/Info header frame, and decoding with libmpg123.

struct CabeceraMpeg {
  quint32 palabra = 0;  // the four header bytes, big-endian
  int version = 0;      // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5
  int capa = 0;         // 1, 2 or 3
  int kbps = 0;
  int hz = 0;
  int modo = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  bool crc = false;
  int bytes = 0;     // the whole frame, header included
  int muestras = 0;  // per channel
  int lado = 0;      // side information bytes (layer III)
  int libre = 0;     // free format (bitrate index 0): the frames' length without padding; kbps is then 0

  int canales() const { return modo == 3 ? 1 : 2; }
  // Same version, layer, sample rate and channel count: frames of one stream.
  bool mismo_flujo(const CabeceraMpeg &o) const {
    return version == o.version && capa == o.capa && hz == o.hz && canales() == o.canales();
  }
};

// The header at p (4 bytes); empty when they are no valid header. A free-format frame (bitrate
// index 0), whose length no header tells, counts as one only with its stream's `libre` length.
std::optional<CabeceraMpeg> leer_cabecera(const uchar *p, int libre = 0);

// Reads a file in large blocks, for walks that look at a few bytes here and there; or bytes
// already in memory, which are then one block read whole.
class Lector {
 public:
  Lector(int fd, qint64 fin);
  // `datos` must outlive the reader; nothing is copied.
  Lector(const uchar *datos, qint64 tamano);
  // The `n` bytes (at most 64 KiB) at `pos`; nullptr past `fin` or when reading failed (error()).
  const uchar *en(qint64 pos, int n);
  int error() const { return error_; }
  qint64 fin() const { return fin_; }

 private:
  int fd_ = -1;
  qint64 fin_;
  std::vector<uchar> bloque_;
  const uchar *datos_ = nullptr;  // the block's bytes
  qint64 base_ = 0;
  qint64 lleno_ = 0;
  int error_ = 0;
};

// Where the audio lies between the tags: after every ID3v2 tag at the start, before ID3v1,
// APEv2, Lyrics3 and appended ID3v2 tags at the end.
struct TramoAudio {
  qint64 inicio = 0;
  qint64 fin = 0;
};
TramoAudio tramo_sin_etiquetas(Lector &l, qint64 tamano);

// 16 bytes: a walk keeps one for every frame of a recording.
struct MarcoMpeg {
  qint64 pos = 0;
  quint16 bytes = 0;
  quint16 datos = 0;    // main data bytes: the frame less its header, CRC and side information
  quint16 reserva = 0;  // main_data_begin: bytes of main data taken from the frames before
  quint16 kbps = 0;
};

struct FlujoMpeg {
  CabeceraMpeg formato;            // of the first frame
  qint64 inicio = 0;               // the first frame, the header frame if there is one
  qint64 fin = 0;                  // the end of the audio: the end tags start there
  bool con_informacion = false;    // a Xing, Info or VBRI frame leads the stream
  bool cambia_de_formato = false;  // frames of another sample rate or channel count follow (the walk ends there)
  int retraso = 0;                 // the encoder's delay and padding, in samples, from a LAME header
  int relleno = 0;
  QByteArray lame;                // that LAME tag (36 bytes from its encoder string), when its writer is one
                                  // whose delay and padding gapless decoders read: LAME, Lavf or Lavc
  std::vector<MarcoMpeg> marcos;  // the audio frames, in order, unless the walk was told to count them only
  qint64 cuantos = 0;             // how many there are
};

// The first frame in [desde, desde + 1 MiB): the first header followed by two more valid
// headers of the same stream. A free-format stream's length is the distance from its first header
// to the next of its kind. Empty when there is none.
std::optional<MarcoMpeg> primer_marco(Lector &l, qint64 desde, qint64 hasta);

// The frames of a stream from its first frame to `hasta`. Bytes that are no frame of the stream
// (damage) are stepped over to the next header followed by another; three frames in a row of
// another sample rate or channel count end the walk as a change of format.
// False on a read error (l.error()) or when `cancelado` answers true, which it is asked every few
// thousand frames.
// With `guardar` false the frames are only counted, in memory that does not grow with the file.
bool recorrer_marcos(Lector &l, const MarcoMpeg &primero, qint64 hasta, const std::function<bool()> &cancelado,
                     FlujoMpeg *flujo, bool guardar = true);

// A frame that carries no audio but describes the stream: Xing, Info or VBRI.
bool es_marco_de_informacion(const uchar *marco, const CabeceraMpeg &c);

// The samples a decoder's output runs behind its input (528 of the synthesis filter, plus one):
// gapless decoders skip them beyond the encoder's delay.
inline constexpr int RETRASO_DECODIFICADOR = 529;
// The largest delay or padding a LAME tag holds (12 bits each).
inline constexpr int MAXIMO_LAME = 4095;

// What a gapless decoder trims of the kept frames, in samples: the encoder's delay at the start
// and its padding at the end, and the source's own LAME tag (FlujoMpeg::lame) whose other fields
// the new tag keeps, or empty.
struct Recorte {
  int retraso = 0;
  int relleno = 0;
  QByteArray lame;
};

// The new header frame of a cut stream: one silent frame of the stream's version, sample rate
// and channel mode, without CRC, carrying the frame count, the byte count (this frame's
// included), a 100-entry seek table and a LAME tag with `recorte`'s delay and padding. "Info" at
// the frames' own bitrate when they all have one that holds it, else "Xing" at the smallest
// bitrate that does; a free-format stream's at its own length, or none (empty) when that is too
// short. The LAME tag's two CRCs are left for sellar_cabecera.
// A lead-in frame (`entrada`, from marco_de_entrada) counts as one frame before marcos[primero].
QByteArray marco_de_cabecera(const CabeceraMpeg &formato, const std::vector<MarcoMpeg> &marcos, size_t primero,
                             size_t ultimo, const Recorte &recorte = {}, const QByteArray &entrada = {});

// A frame of the stream whose granules decode to silence (no bits, main_data_begin 0) and whose
// main data ends with `reserva`, the bytes that the frames after it take from before them: at
// `kbps` when that holds them, else at the smallest bitrate that does; no CRC. Empty for free
// format, whose one length cannot be chosen.
QByteArray marco_de_entrada(const CabeceraMpeg &formato, int kbps, const QByteArray &reserva);

// LAME's CRC-16 (polynomial 0x8005, reflected, as CRC-16/ARC) of `n` bytes, continued from `crc`.
quint16 crc16(quint16 crc, const char *datos, qint64 n);

// Writes into a header frame made by marco_de_cabecera the CRC of the audio it leads
// (`crc_musica`, crc16 of every byte of the kept frames) and then the LAME tag's own, over the
// frame's bytes before it.
void sellar_cabecera(QByteArray *marco, quint16 crc_musica);

// One decoded frame: its byte offset in the file and its samples, interleaved floats. Damage can
// pass for a frame of another format, so each tells its own.
struct MarcoDecodificado {
  qint64 pos = 0;
  const float *muestras = nullptr;
  int n = 0;  // samples per channel
  int canales = 0;
  int hz = 0;
};

// Decodes [desde, hasta) with libmpg123 (no gapless trimming, unlimited resync), handing over
// every decoded frame, until `marco` answers false. Asks `cancelado` every few hundred frames.
enum class Decodificacion { bien, error, cancelada };
struct Decodificado {
  Decodificacion estado = Decodificacion::error;
  QString mensaje;
};
Decodificado decodificar_mpeg(Lector &l, qint64 desde, qint64 hasta, const std::function<bool()> &cancelado,
                              const std::function<bool(const MarcoDecodificado &)> &marco);

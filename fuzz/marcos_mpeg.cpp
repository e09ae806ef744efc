// An MP3 file as a user's folder may hold it, read from memory: the tags around its audio, its
// first frame, the walk over its frames and damage, a header frame written for them, and the cut
// chosen over the silence the decoder hears in it.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fuzz/exigir.h"
#include "platform/mpeg.h"
#include "processing/corte.h"
#include "processing/magia.h"

namespace {

quint32 leer32(const uchar *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

bool empieza(const uchar *d, qint64 tamano, qint64 pos, const char *marca) {
  const auto n = qint64(std::strlen(marca));
  return pos >= 0 && pos + n <= tamano && std::memcmp(d + pos, marca, size_t(n)) == 0;
}

// The tags around the audio lie inside the input, and each end cut off is marked as a tag.
void exigir_tramo(const uchar *d, qint64 tamano, const TramoAudio &t) {
  EXIGIR(0 <= t.inicio && t.inicio <= t.fin && t.fin <= tamano);
  if (t.inicio > 0) EXIGIR(empieza(d, tamano, 0, "ID3"));
  if (t.fin < tamano)
    EXIGIR(empieza(d, tamano, tamano - 128, "TAG") || empieza(d, tamano, tamano - 32, "APETAGEX") ||
           empieza(d, tamano, tamano - 9, "LYRICS200") || empieza(d, tamano, tamano - 9, "LYRICSEND") ||
           empieza(d, tamano, tamano - 10, "3DI"));
}

// A header of the stream's version, layer and sample rate whose frame ends by `hasta`.
std::optional<CabeceraMpeg> cabecera_en(const uchar *d, qint64 pos, qint64 hasta, int libre = 0) {
  if (pos < 0 || pos + 4 > hasta) return std::nullopt;
  const auto c = leer_cabecera(d + pos, libre);
  if (!c || pos + c->bytes > hasta) return std::nullopt;
  return c;
}

// The first frame: in the audio, and followed there by two more headers of its stream.
// A free-format stream's length without padding, from its first frame's; 0 for any other.
int libre_de(const uchar *h, int bytes) {
  return (h[2] >> 4) == 0 ? bytes - ((h[2] >> 1) & 1) * (((h[1] >> 1) & 3) == 3 ? 4 : 1) : 0;
}

void exigir_primero(const uchar *d, const TramoAudio &t, const MarcoMpeg &p) {
  EXIGIR(p.pos >= t.inicio);
  const int libre = libre_de(d + p.pos, p.bytes);
  const auto a = cabecera_en(d, p.pos, t.fin, libre);
  EXIGIR(a && a->bytes == p.bytes && a->kbps == p.kbps);
  const auto b = cabecera_en(d, p.pos + a->bytes, t.fin, libre);
  EXIGIR(b && b->version == a->version && b->capa == a->capa && b->hz == a->hz);
  const qint64 tercera = p.pos + a->bytes + b->bytes;
  const auto c = tercera + 4 <= t.fin ? leer_cabecera(d + tercera, libre) : std::nullopt;
  EXIGIR(c && c->version == a->version && c->capa == a->capa && c->hz == a->hz);
}

// Three whole frames in a row at `pos`, before `hasta`, of one stream other than `formato`'s.
bool otro_flujo_en(const uchar *d, qint64 pos, qint64 hasta, const CabeceraMpeg &formato) {
  const auto a = cabecera_en(d, pos, hasta, formato.libre);
  if (!a || a->mismo_flujo(formato)) return false;
  const auto b = cabecera_en(d, pos + a->bytes, hasta, formato.libre);
  if (!b || !b->mismo_flujo(*a)) return false;
  const auto c = cabecera_en(d, pos + a->bytes + b->bytes, hasta, formato.libre);
  return c && c->mismo_flujo(*a);
}

// Damage the walk stepped over, [desde, hasta_dano): where three frames of another stream start
// in it, the walk ends there as a change of format.
bool cambia_en(const uchar *d, qint64 desde, qint64 hasta_dano, qint64 hasta, const CabeceraMpeg &formato) {
  for (qint64 q = desde; q < hasta_dano; ++q)
    if (otro_flujo_en(d, q, hasta, formato)) return true;
  return false;
}

// The walk's frames: inside the audio, in order and apart, each one's header a header of the
// stream that tells its length again; after damage, only where another frame follows; and a
// change of format where, and only where, damage holds three frames of another stream.
void exigir_marcos(const uchar *d, const TramoAudio &t, const MarcoMpeg &primero, const FlujoMpeg &f) {
  EXIGIR(f.inicio == primero.pos && f.fin == t.fin);
  qint64 fin_anterior = f.inicio + (f.con_informacion ? f.formato.bytes : 0);
  for (const MarcoMpeg &m : f.marcos) {
    EXIGIR(m.pos >= fin_anterior && m.pos + m.bytes <= t.fin);
    EXIGIR(!cambia_en(d, fin_anterior, m.pos, t.fin, f.formato));
    const auto c = cabecera_en(d, m.pos, t.fin, f.formato.libre);
    EXIGIR(c && c->bytes == m.bytes && c->kbps == m.kbps && c->mismo_flujo(f.formato));
    EXIGIR(m.datos == m.bytes - 4 - (c->crc ? 2 : 0) - c->lado && m.datos >= 0);
    EXIGIR(m.reserva >= 0 && m.reserva < (c->version == 10 ? 512 : 256));
    if (m.pos > fin_anterior && m.pos + m.bytes < t.fin) {
      const auto siguiente = cabecera_en(d, m.pos + m.bytes, t.fin, f.formato.libre);
      EXIGIR(siguiente && siguiente->mismo_flujo(f.formato));
    }
    fin_anterior = m.pos + m.bytes;
  }
  EXIGIR(f.cambia_de_formato == cambia_en(d, fin_anterior, t.fin, t.fin, f.formato));
}

// The finished file's audio walked as its proof walks it: led by a header frame when one was
// meant to lead, with as many frames as were kept, within one.
void exigir_prueba(const QByteArray &hecho, bool informacion, qint64 marcos, int libre) {
  const auto *u = reinterpret_cast<const uchar *>(hecho.constData());
  const auto c = hecho.size() >= 4 ? leer_cabecera(u, libre) : std::nullopt;
  EXIGIR(c);
  Lector l(u, hecho.size());
  FlujoMpeg f;
  EXIGIR(recorrer_marcos(l, MarcoMpeg{0, quint16(c->bytes), 0, 0, quint16(c->kbps)}, hecho.size(), {}, &f));
  EXIGIR(f.con_informacion == informacion);
  EXIGIR(std::abs(qint64(f.marcos.size()) - marcos) <= 1);
}

// The header frame written for frames [primero, ultimo] of `f`, when `audio` (their bytes,
// from the first's start to the last's end) follows it: one frame of the stream without CRC that
// holds its tag and tells those frames and bytes, and leads them in the proof's walk.
// A made lead-in frame (`entrada`) leads `audio` and counts as one frame more.
void exigir_cabecera(const FlujoMpeg &f, size_t primero, size_t ultimo, const QByteArray &marco,
                     const QByteArray &audio, const QByteArray &entrada = {}) {
  const qint64 contados = qint64(ultimo - primero + 1) + (entrada.isEmpty() ? 0 : 1);
  const auto *u = reinterpret_cast<const uchar *>(marco.constData());
  EXIGIR(marco.size() >= 4);
  const auto c = leer_cabecera(u, f.formato.libre);
  EXIGIR(c && c->bytes == marco.size() && c->capa == 3 && !c->crc && c->mismo_flujo(f.formato));
  EXIGIR(c->bytes >= 4 + c->lado + 116);
  EXIGIR(es_marco_de_informacion(u, *c));
  const uchar *x = u + 4 + c->lado;
  const bool info = std::memcmp(x, "Info", 4) == 0;
  EXIGIR(info || std::memcmp(x, "Xing", 4) == 0);
  if (info)
    for (size_t i = primero; i <= ultimo; ++i) EXIGIR(f.marcos[i].kbps == c->kbps);
  if (info && !entrada.isEmpty())
    EXIGIR(leer_cabecera(reinterpret_cast<const uchar *>(entrada.constData()))->kbps == c->kbps);
  EXIGIR(leer32(x + 4) == 0xF);
  EXIGIR(leer32(x + 8) == quint32(contados));
  EXIGIR(leer32(x + 12) == quint32(marco.size() + entrada.size() + audio.size()));
  for (int i = 1; i < 100; ++i) EXIGIR(x[16 + i] >= x[15 + i]);
  exigir_prueba(marco + entrada + audio, true, contados, f.formato.libre);
}

// The frame of the walk at a byte offset, as the cut counts it: the last one starting there or before.
size_t indice_en(const std::vector<MarcoMpeg> &m, qint64 pos) {
  const auto it = std::upper_bound(m.begin(), m.end(), pos, [](qint64 p, const MarcoMpeg &x) { return p < x.pos; });
  return it == m.begin() ? 0 : size_t(it - m.begin() - 1);
}

// Frames [desde, k) hold frame k's bit reservoir, or nothing before `desde` is left to hold it.
bool reserva_guardada(const std::vector<MarcoMpeg> &m, size_t desde, size_t k) {
  qint64 datos = 0;
  for (size_t j = desde; j < k; ++j) datos += m[j].datos;
  return desde == 0 || datos >= m[k].reserva;
}

// The plan: a byte range of the audio on frame boundaries that keeps every frame of the sound,
// the first sound frame's bit reservoir and the frame before it with its own; nothing is cut at
// an end without a second of silence there.
void exigir_plan(const uchar *d, const TramoAudio &t, const FlujoMpeg &recorrido, const Conservado &c) {
  const std::vector<MarcoMpeg> &m = c.flujo.marcos;
  EXIGIR(m.size() == recorrido.marcos.size());
  for (size_t i = 0; i < m.size(); ++i) EXIGIR(m[i].pos == recorrido.marcos[i].pos);
  const Corte &k = c.corte;
  EXIGIR(!m.empty() && k.primero <= k.ultimo && k.ultimo < m.size());
  EXIGIR(t.inicio <= c.desde && c.desde < c.hasta && c.hasta <= t.fin);
  EXIGIR(k.recortado == (k.primero > 0 || k.ultimo + 1 < m.size()));
  const QByteArray audio(reinterpret_cast<const char *>(d + c.desde), qsizetype(c.hasta - c.desde));
  if (k.recortado) {
    EXIGIR(c.desde == m[k.primero].pos && c.hasta == m[k.ultimo].pos + m[k.ultimo].bytes);
    EXIGIR(c.marcos == qint64(k.ultimo - k.primero + 1) + (c.entrada.isEmpty() ? 0 : 1));
    exigir_cabecera(c.flujo, k.primero, k.ultimo, c.cabecera, audio, c.entrada);
  } else {
    // Nothing cut: the stream byte for byte, its own header frame included.
    EXIGIR(c.desde == c.flujo.inicio && c.hasta == c.flujo.fin && c.cabecera.isEmpty());
    EXIGIR(c.marcos == qint64(m.size()));
    exigir_prueba(audio, c.flujo.con_informacion, c.marcos, c.flujo.formato.libre);
  }

  const Sonido &s = c.sonido;
  const int hz = c.flujo.formato.hz;
  EXIGIR(0 <= s.primero && s.primero <= s.ultimo && s.ultimo < s.total);
  const size_t primero = indice_en(m, s.marco_primero), ultimo = indice_en(m, s.marco_ultimo);
  EXIGIR(k.primero <= primero && ultimo <= k.ultimo);
  if (s.primero >= hz && !c.entrada.isEmpty()) {
    // A made frame leads the last frames before the sound: silent side information, and the
    // main data those frames take from before them at its end.
    EXIGIR(c.corte.inicio_cortado && k.primero < primero && !c.flujo.formato.libre);
    const auto e = leer_cabecera(reinterpret_cast<const uchar *>(c.entrada.constData()));
    EXIGIR(e && e->bytes == c.entrada.size() && !e->crc && e->mismo_flujo(c.flujo.formato));
    for (int i = 4; i < 4 + e->lado; ++i) EXIGIR(c.entrada[i] == 0);
    qint64 datos = e->bytes - 4 - e->lado;
    for (size_t j = k.primero; j < m.size(); ++j) {
      EXIGIR(datos >= m[j].reserva);
      datos += m[j].datos;
    }
  } else if (s.primero >= hz) {
    EXIGIR(primero == 0 || k.primero < primero);
    EXIGIR(reserva_guardada(m, k.primero, primero));
    if (primero > 0) EXIGIR(reserva_guardada(m, k.primero, primero - 1));
  } else {
    EXIGIR(k.primero == 0);
  }
  if (s.total - 1 - s.ultimo >= hz)
    EXIGIR(k.ultimo >= std::min(ultimo + 1, m.size() - 1));
  else
    EXIGIR(k.ultimo == m.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const auto *d = reinterpret_cast<const uchar *>(datos);
  const auto n = qint64(tamano);
  Lector l(d, n);
  const TramoAudio t = tramo_sin_etiquetas(l, n);
  exigir_tramo(d, n, t);
  const auto primero = primer_marco(l, t.inicio, t.fin);
  if (!primero) return 0;
  exigir_primero(d, t, *primero);
  FlujoMpeg f;
  EXIGIR(recorrer_marcos(l, *primero, t.fin, {}, &f));
  exigir_marcos(d, t, *primero, f);

  // A header frame for all the walk's frames: the plan below reaches one only with a second of
  // sound, this every stream of layer III frames.
  if (f.formato.capa == 3 && !f.marcos.empty()) {
    const MarcoMpeg &ultimo = f.marcos.back();
    const qint64 desde = f.marcos.front().pos, hasta = ultimo.pos + ultimo.bytes;
    const QByteArray cabecera = marco_de_cabecera(f.formato, f.marcos, 0, f.marcos.size() - 1);
    // Only free-format frames can be too short for it.
    if (cabecera.isEmpty())
      EXIGIR(f.formato.libre > 0);
    else
      exigir_cabecera(f, 0, f.marcos.size() - 1, cabecera,
                      QByteArray(reinterpret_cast<const char *>(d + desde), qsizetype(hasta - desde)));
  }

  Lector otro(d, n);
  const auto c = planear_conservado(otro, {});
  // The item fails (under a second of sound, say): nothing was planned.
  if (!c) return 0;
  if (*c) exigir_plan(d, t, f, **c);
  return 0;
}

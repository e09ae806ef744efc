#include "processing/corte.h"

#include <algorithm>
#include <cmath>

void DetectorSilencio::agregar(qint64 marco, const float *muestras, int n) {
  const float *p = muestras;
  for (int j = 0; j < n; ++j, p += canales_) {
    float a = std::fabs(p[0]);
    for (int c = 1; c < canales_; ++c) a = std::max(a, std::fabs(p[c]));
    if (a < UMBRAL_SILENCIO) continue;
    const qint64 t = s_.total + j;
    if (s_.primero < 0) {
      s_.primero = t;
      s_.marco_primero = marco;
      s_.en_marco_primero = j;
    } else if (t - s_.ultimo - 1 >= minimo_) {
      s_.pausas += t - s_.ultimo - 1;
    }
    s_.ultimo = t;
    s_.marco_ultimo = marco;
    s_.en_marco_ultimo = j;
  }
  s_.total += n;
}

size_t inicio_de_reserva(const std::vector<MarcoMpeg> &marcos, size_t k) {
  qint64 falta = marcos[k].reserva;
  size_t j = k;
  while (falta > 0 && j > 0) falta -= marcos[--j].datos;
  return j;
}

namespace {
// The frame at a byte offset; a frame the decoder found where the walk saw damage counts as the
// walk's frame before it.
size_t marco_en(const std::vector<MarcoMpeg> &marcos, qint64 pos) {
  const auto it =
      std::upper_bound(marcos.begin(), marcos.end(), pos, [](qint64 p, const MarcoMpeg &m) { return p < m.pos; });
  return it == marcos.begin() ? 0 : size_t(it - marcos.begin() - 1);
}
}  // namespace

Resultado<Corte> elegir_corte(const std::vector<MarcoMpeg> &marcos, const Sonido &s, int hz) {
  const bool cortar_inicio = s.primero >= hz;
  const bool cortar_fin = s.primero >= 0 && s.total - 1 - s.ultimo >= hz;
  const qint64 desde = cortar_inicio ? s.primero : 0;
  const qint64 hasta = cortar_fin ? s.ultimo + 1 : s.total;
  const qint64 sonido = s.primero < 0 ? 0 : hasta - desde - s.pausas;
  if (sonido < hz || marcos.empty()) return Fallo{QStringLiteral("la grabación tiene menos de un segundo de sonido")};
  Corte c;
  c.sonido_s = double(sonido) / hz;
  c.ultimo = marcos.size() - 1;
  if (cortar_inicio) {
    const size_t f = marco_en(marcos, s.marco_primero);
    if (f > 0) {
      const size_t r = inicio_de_reserva(marcos, f);
      c.primero = std::min(r > 0 ? r - 1 : 0, inicio_de_reserva(marcos, f - 1));
    }
  }
  if (cortar_fin) c.ultimo = std::min(c.ultimo, marco_en(marcos, s.marco_ultimo) + 1);
  c.ultimo = std::max(c.ultimo, c.primero);
  c.inicio_cortado = cortar_inicio;
  c.fin_cortado = cortar_fin;
  c.recortado = c.primero > 0 || c.ultimo + 1 < marcos.size();
  return c;
}

Recorte recorte_sin_huecos(const std::vector<MarcoMpeg> &marcos, const Corte &c, const Sonido &s, int muestras,
                           const Recorte &fuente) {
  Recorte r = fuente;
  // Decoded without trimming, sample i of the kept frames is what a gapless decoder calls sample
  // i - RETRASO_DECODIFICADOR of the encoder's input.
  const qint64 n = muestras;
  if (c.inicio_cortado) {
    const qint64 a = qint64(marco_en(marcos, s.marco_primero) - c.primero) * n + s.en_marco_primero;
    r.retraso = int(std::clamp<qint64>(a - RETRASO_DECODIFICADOR, 0, MAXIMO_LAME));
  }
  if (c.fin_cortado) {
    const qint64 b = qint64(marco_en(marcos, s.marco_ultimo) - c.primero) * n + s.en_marco_ultimo + 1;
    const qint64 todo = qint64(c.ultimo - c.primero + 1) * n;
    r.relleno = int(std::clamp<qint64>(todo + RETRASO_DECODIFICADOR - b, 0, MAXIMO_LAME));
  }
  return r;
}

namespace {
// The tail first decoded, in seconds, and how much longer each further try is.
constexpr int COLA_INICIAL_S = 3;
constexpr int CRECIMIENTO_COLA = 4;
}  // namespace

Decodificado escuchar_extremos(Lector &l, const FlujoMpeg &f, const std::function<bool()> &cancelado, Sonido *s) {
  const int hz = f.formato.hz, canales = f.formato.canales(), n = f.formato.muestras;
  const std::vector<MarcoMpeg> &m = f.marcos;
  // What the decoder made of damage in another format is no sound of this stream.
  auto del_flujo = [&](const MarcoDecodificado &d) { return d.canales == canales && d.hz == hz; };
  auto todo = [&] {
    DetectorSilencio detector(hz, canales);
    const Decodificado d = decodificar_mpeg(l, f.inicio, f.fin, cancelado, [&](const MarcoDecodificado &x) {
      if (del_flujo(x)) detector.agregar(x.pos, x.muestras, x.n);
      return true;
    });
    *s = detector.sonido();
    return d;
  };

  DetectorSilencio cabeza(hz, canales);
  qint64 fin_cabeza = f.inicio;
  bool oido = false;
  Decodificado d = decodificar_mpeg(l, f.inicio, f.fin, cancelado, [&](const MarcoDecodificado &x) {
    if (del_flujo(x)) cabeza.agregar(x.pos, x.muestras, x.n);
    fin_cabeza = x.pos;
    const Sonido &c = cabeza.sonido();
    oido = c.primero >= 0 && c.ultimo + 1 - c.primero - c.pausas >= hz;
    return !oido;
  });
  if (d.estado != Decodificacion::bien || !oido) {
    *s = cabeza.sonido();  // decoded to its end: the whole stream
    return d;
  }

  for (size_t cuantos = size_t(COLA_INICIAL_S) * size_t(hz) / size_t(n) + 1;; cuantos *= CRECIMIENTO_COLA) {
    if (cuantos + 3 >= m.size()) return todo();
    // Frames from k on are heard as a whole decode hears them: each granule needs the two before
    // it (the overlap of the transform and of the synthesis filter), and each of those frames its
    // bit reservoir.
    const size_t k = m.size() - cuantos;
    size_t desde = k;
    for (size_t j = k - 2; j <= k; ++j) desde = std::min(desde, inicio_de_reserva(m, j));
    if (m[desde].pos <= fin_cabeza) return todo();
    DetectorSilencio cola(hz, canales);
    d = decodificar_mpeg(l, m[desde].pos, f.fin, cancelado, [&](const MarcoDecodificado &x) {
      if (x.pos >= m[k].pos && del_flujo(x)) cola.agregar(x.pos, x.muestras, x.n);
      return true;
    });
    if (d.estado != Decodificacion::bien) return d;
    const Sonido &t = cola.sonido();
    if (t.primero < 0) continue;
    Sonido r = cabeza.sonido();
    const qint64 antes = qint64(k) * n;  // the samples of the frames before, as the walk counts them
    r.total = antes + t.total;
    r.ultimo = antes + t.ultimo;
    r.marco_ultimo = t.marco_ultimo;
    r.en_marco_ultimo = t.en_marco_ultimo;
    r.pausas = 0;
    if (r.ultimo < r.primero) return todo();  // damage the decoder counted otherwise than the walk
    *s = r;
    return d;
  }
}

std::optional<EntradaCorta> entrada_corta(Lector &l, const FlujoMpeg &f, const Corte &c, const Sonido &s) {
  const std::vector<MarcoMpeg> &m = f.marcos;
  if (!c.inicio_cortado || f.formato.libre || m.empty()) return std::nullopt;
  const size_t k = marco_en(m, s.marco_primero);
  const qint64 a = qint64(k - c.primero) * f.formato.muestras + s.en_marco_primero;
  if (a - RETRASO_DECODIFICADOR <= MAXIMO_LAME) return std::nullopt;
  const size_t reales = f.formato.version == 10 ? 1 : 2;
  if (k < reales + 1 || k - reales <= c.primero) return std::nullopt;
  const size_t p = k - reales;
  // What frames from p take from the main data before p: those of the sound as much as the ones
  // before it, as far on as a reservoir (at most 511 bytes) can reach back past p.
  qint64 falta = 0, datos = 0;
  for (size_t j = p; j < m.size() && (j <= k || datos < 512); ++j) {
    falta = std::max<qint64>(falta, m[j].reserva - datos);
    datos += m[j].datos;
  }
  EntradaCorta e{p, {}};
  for (size_t j = p; falta > 0 && j > 0;) {
    --j;
    const int toma = int(std::min<qint64>(falta, m[j].datos));
    const uchar *b = l.en(m[j].pos + m[j].bytes - toma, toma);
    if (!b) return std::nullopt;
    e.reserva.prepend(reinterpret_cast<const char *>(b), toma);
    falta -= toma;
  }
  if (falta > 0) return std::nullopt;
  return e;
}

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

std::optional<Corte> elegir_corte(const std::vector<MarcoMpeg> &marcos, const Sonido &s, int hz, QString *motivo) {
  const bool cortar_inicio = s.primero >= hz;
  const bool cortar_fin = s.primero >= 0 && s.total - 1 - s.ultimo >= hz;
  const qint64 desde = cortar_inicio ? s.primero : 0;
  const qint64 hasta = cortar_fin ? s.ultimo + 1 : s.total;
  const qint64 sonido = s.primero < 0 ? 0 : hasta - desde - s.pausas;
  if (sonido < hz || marcos.empty()) {
    *motivo = QStringLiteral("la grabación tiene menos de un segundo de sonido");
    return std::nullopt;
  }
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

#include "platform/imagen.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// The largest picture whose data is inflated: a cover is far smaller, and the check must stay
// cheap whatever the header claims.
constexpr quint64 LADO_MAX = 16384;
constexpr quint64 CRUDO_MAX = quint64(64) << 20;

quint32 be32(const unsigned char *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
unsigned be16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

// Bits per pixel of a PNG colour type and depth, or 0 when the pair is not allowed.
unsigned bits_por_pixel(unsigned tipo, unsigned profundidad) {
  auto una_de = [&](std::initializer_list<unsigned> v) {
    for (unsigned p : v)
      if (p == profundidad) return true;
    return false;
  };
  switch (tipo) {
    case 0: return una_de({1, 2, 4, 8, 16}) ? profundidad : 0;  // grey
    case 2: return una_de({8, 16}) ? 3 * profundidad : 0;       // RGB
    case 3: return una_de({1, 2, 4, 8}) ? profundidad : 0;      // palette
    case 4: return una_de({8, 16}) ? 2 * profundidad : 0;       // grey and alpha
    case 6: return una_de({8, 16}) ? 4 * profundidad : 0;       // RGBA
    default: return 0;
  }
}

// The size of the filtered rows, every pass of Adam7 included when interlaced.
quint64 tamano_crudo(quint64 ancho, quint64 alto, unsigned bpp, bool entrelazada) {
  auto filas = [&](quint64 w, quint64 h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bpp + 7) / 8); };
  if (!entrelazada) return filas(ancho, alto);
  static constexpr std::array<std::array<unsigned, 4>, 7> pasadas{
      {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
  quint64 total = 0;
  for (const auto &[x0, y0, dx, dy] : pasadas) {
    const quint64 w = ancho > x0 ? (ancho - x0 + dx - 1) / dx : 0;
    const quint64 h = alto > y0 ? (alto - y0 + dy - 1) / dy : 0;
    total += filas(w, h);
  }
  return total;
}

// Inflates the image data, counting what it gives and keeping none of it: it must end its zlib
// stream exactly at `esperado` bytes and at the end of its input.
class Inflado {
 public:
  Inflado() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflado() {
    if (ok_) inflateEnd(&z_);
  }
  bool anadir(const unsigned char *datos, quint32 n, quint64 esperado) {
    if (!ok_ || fin_) return n == 0 && ok_;
    z_.next_in = const_cast<unsigned char *>(datos);
    z_.avail_in = n;
    unsigned char salida[16384];
    while (z_.avail_in > 0 && !fin_) {
      z_.next_out = salida;
      z_.avail_out = sizeof salida;
      const int r = inflate(&z_, Z_NO_FLUSH);
      salidos_ += sizeof salida - z_.avail_out;
      if (salidos_ > esperado) return false;
      if (r == Z_STREAM_END) {
        fin_ = true;
      } else if (r != Z_OK) {
        return false;
      }
    }
    // Bytes after the end of the stream are not image data.
    return z_.avail_in == 0;
  }
  bool completo(quint64 esperado) const { return ok_ && fin_ && salidos_ == esperado; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool fin_ = false;
  quint64 salidos_ = 0;
};

bool es_png(const unsigned char *p, size_t n) {
  static const unsigned char firma[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n < 8 || std::memcmp(p, firma, 8) != 0) return false;
  size_t en = 8;
  bool cabecera = false, paleta = false, datos = false, datos_cerrados = false;
  unsigned tipo_color = 0;
  quint64 esperado = 0;
  Inflado inflado;
  while (true) {
    if (n - en < 12) return false;
    const quint32 largo = be32(p + en);
    if (largo > 0x7fffffffu || quint64(largo) > n - en - 12) return false;
    const unsigned char *tipo = p + en + 4;
    const unsigned char *cuerpo = tipo + 4;
    for (int i = 0; i < 4; ++i)
      if (!((tipo[i] >= 'A' && tipo[i] <= 'Z') || (tipo[i] >= 'a' && tipo[i] <= 'z'))) return false;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), tipo, uInt(largo + 4));
    if (crc != be32(cuerpo + largo)) return false;
    en += 12 + size_t(largo);
    const auto es = [&](const char *t) { return std::memcmp(tipo, t, 4) == 0; };
    if (!cabecera) {
      // The header comes first and alone says what the data must inflate to.
      if (!es("IHDR") || largo != 13) return false;
      const quint64 ancho = be32(cuerpo), alto = be32(cuerpo + 4);
      tipo_color = cuerpo[9];
      const unsigned bpp = bits_por_pixel(tipo_color, cuerpo[8]);
      if (ancho == 0 || alto == 0 || ancho > LADO_MAX || alto > LADO_MAX || bpp == 0) return false;
      if (cuerpo[10] != 0 || cuerpo[11] != 0 || cuerpo[12] > 1) return false;
      esperado = tamano_crudo(ancho, alto, bpp, cuerpo[12] == 1);
      if (esperado > CRUDO_MAX) return false;
      cabecera = true;
      continue;
    }
    if (es("IHDR")) return false;
    if (es("PLTE")) {
      if (paleta || datos || largo == 0 || largo % 3 != 0 || largo > 768) return false;
      paleta = true;
    } else if (es("IDAT")) {
      // The data chunks follow one another: one after any other chunk is a second picture.
      if (datos_cerrados || (tipo_color == 3 && !paleta)) return false;
      datos = true;
      if (!inflado.anadir(cuerpo, largo, esperado)) return false;
    } else if (es("IEND")) {
      return largo == 0 && en == n && datos && inflado.completo(esperado);
    } else {
      // A chunk a reader cannot skip (its first letter upper case) and that is none of these is
      // one no reader of ours knows.
      if (tipo[0] >= 'A' && tipo[0] <= 'Z') return false;
      if (datos) datos_cerrados = true;
    }
  }
}

bool es_sof(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

bool es_jpeg(const unsigned char *p, size_t n) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  size_t en = 2;
  bool marco = false, escaneo = false;
  unsigned componentes = 0;
  while (true) {
    if (en >= n || p[en] != 0xFF) return false;
    while (en < n && p[en] == 0xFF) ++en;  // fill bytes
    if (en >= n) return false;
    const unsigned m = p[en++];
    if (m == 0xD9) return en == n && escaneo;
    if (m == 0x00 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) return false;
    if (n - en < 2) return false;
    const unsigned largo = be16(p + en);
    if (largo < 2 || largo > n - en) return false;
    const unsigned char *s = p + en + 2;
    const unsigned cuerpo = largo - 2;
    en += largo;
    if (es_sof(m)) {
      if (marco || cuerpo < 6) return false;
      const unsigned alto = be16(s + 1), ancho = be16(s + 3);
      componentes = s[5];
      if ((s[0] != 8 && s[0] != 12 && s[0] != 16) || alto == 0 || ancho == 0 || componentes == 0 || componentes > 4 ||
          cuerpo != 6 + 3 * componentes)
        return false;
      marco = true;
    } else if (m == 0xDA) {
      if (!marco || cuerpo < 1) return false;
      const unsigned en_escaneo = s[0];
      if (en_escaneo == 0 || en_escaneo > componentes || cuerpo != 4 + 2 * en_escaneo) return false;
      // The entropy-coded data: any byte but a 0xFF that is not a stuffed zero or a restart.
      size_t i = en;
      while (i < n) {
        if (p[i] != 0xFF) {
          ++i;
          continue;
        }
        if (i + 1 >= n) return false;
        const unsigned sig = p[i + 1];
        if (sig == 0x00 || (sig >= 0xD0 && sig <= 0xD7)) {
          i += 2;
          continue;
        }
        break;
      }
      if (i == en || i >= n) return false;  // a scan holds data and ends at a marker
      en = i;
      escaneo = true;
    }
  }
}

}  // namespace

std::optional<TipoImagen> comprobar_imagen(const QByteArray &bytes) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
  const auto n = size_t(bytes.size());
  if (es_png(p, n)) return TipoImagen::png;
  if (es_jpeg(p, n)) return TipoImagen::jpeg;
  return std::nullopt;
}

QString tipo_mime(TipoImagen tipo) {
  return tipo == TipoImagen::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
}

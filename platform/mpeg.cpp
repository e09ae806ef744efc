#include "platform/mpeg.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <iterator>
#include <tuple>

#include "platform/archivos.h"

namespace {

constexpr qint64 BLOQUE = qint64(1) << 20;
constexpr int MAX_PEDIDO = 64 * 1024;
constexpr qint64 BUSQUEDA_PRIMER_MARCO = qint64(1) << 20;
constexpr int TAMANO_LAME = 36;

// kbps by bitrate index: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I; MPEG-2 and 2.5 layers II and III.
constexpr int KBPS[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int HZ_MPEG1[3] = {44100, 48000, 32000};

int tabla_kbps(int version, int capa) { return version == 10 ? capa - 1 : capa == 1 ? 3 : 4; }

quint32 leer32(const uchar *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

void escribir32(uchar *p, quint32 v) {
  p[0] = uchar(v >> 24);
  p[1] = uchar(v >> 16);
  p[2] = uchar(v >> 8);
  p[3] = uchar(v);
}

// The size of an ID3v2 tag whose header is at p (10 bytes), footer included; 0 when it is none.
qint64 tamano_id3v2(const uchar *p) {
  if (std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return 0;
  for (int i = 6; i < 10; ++i)
    if (p[i] & 0x80) return 0;
  const qint64 cuerpo = qint64(p[6]) << 21 | qint64(p[7]) << 14 | qint64(p[8]) << 7 | p[9];
  return 10 + cuerpo + ((p[5] & 0x10) ? 10 : 0);
}

// Where the main data of a layer III frame starts, in bytes before its header.
int inicio_datos_principales(const uchar *marco, const CabeceraMpeg &c) {
  const uchar *lado = marco + 4 + (c.crc ? 2 : 0);
  return c.version == 10 ? (lado[0] << 1 | lado[1] >> 7) : lado[0];
}

// Offset of the Xing/Info tag inside a layer III frame.
int posicion_xing(const CabeceraMpeg &c) { return 4 + (c.crc ? 2 : 0) + c.lado; }

// Where the LAME tag after a Xing/Info tag begins (its encoder's name), when the frame holds one.
std::optional<int> posicion_lame(const uchar *marco, const CabeceraMpeg &c) {
  const int x = posicion_xing(c);
  if (x + 8 > c.bytes) return std::nullopt;
  const quint32 banderas = leer32(marco + x + 4);
  int lame = x + 8;
  // Frame count, byte count, seek table and quality, each there when its flag says so.
  static constexpr std::pair<quint32, int> CAMPOS[] = {{1, 4}, {2, 4}, {4, 100}, {8, 4}};
  for (const auto &[bit, largo] : CAMPOS)
    if (banderas & bit) lame += largo;
  if (lame + TAMANO_LAME > c.bytes) return std::nullopt;
  // An encoder's name begins it: "LAME3.100", "Lavc59.37"...
  for (int i = 0; i < 4; ++i)
    if (!std::isalnum(marco[lame + i]) && marco[lame + i] != '.') return std::nullopt;
  return lame;
}

// The offsets inside a LAME tag of what the new header frame writes.
constexpr int LAME_RETRASOS = 21, LAME_LARGO = 28, LAME_CRC_MUSICA = 32, LAME_CRC = 34;
// Where marco_de_cabecera puts the LAME tag: after "Info", its flags, the two counts, the seek
// table and the quality, as LAME lays it out.
constexpr int LAME_EN_CABECERA = 4 + 4 + 4 + 4 + 100 + 4;

// The longest free-format frame: 640 kbps at 8 kHz.
constexpr int MAX_LIBRE = 72 * 640000 / 8000 + 1;

}  // namespace

// A free-format header at `pos`, its length the distance to the next header of its version,
// layer, sample rate and channel mode with bitrate index 0, less its padding.
static std::optional<CabeceraMpeg> cabecera_libre(Lector &l, qint64 pos, qint64 hasta) {
  const uchar *p = l.en(pos, 4);
  if (!p || (p[2] >> 4) != 0 || !leer_cabecera(p, MAX_LIBRE)) return std::nullopt;
  const quint32 w = leer32(p);
  // Sync, version, layer, CRC, bitrate, sample rate; channel mode.
  constexpr quint32 MASCARA = 0xFFFFFC00u | 0xC0u;
  const int relleno = (p[2] >> 1) & 1;
  const int minimo = 4 + 32 + relleno;
  const qint64 tope = std::min(hasta - 4, pos + MAX_LIBRE + 1);
  for (qint64 q = pos + minimo; q <= tope; ++q) {
    const uchar *h = l.en(q, 4);
    if (!h) return std::nullopt;
    if (h[0] == 0xFF && (leer32(h) & MASCARA) == (w & MASCARA)) return leer_cabecera(p, int(q - pos) - relleno);
  }
  return std::nullopt;
}

std::optional<CabeceraMpeg> leer_cabecera(const uchar *p, int libre) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int bits_version = (p[1] >> 3) & 3, bits_capa = (p[1] >> 1) & 3;
  const int indice_kbps = p[2] >> 4, indice_hz = (p[2] >> 2) & 3;
  if (bits_version == 1 || bits_capa == 0 || (indice_kbps == 0 && libre <= 0) || indice_kbps == 15 || indice_hz == 3 ||
      (p[3] & 3) == 2)
    return std::nullopt;
  CabeceraMpeg c;
  c.palabra = leer32(p);
  c.version = bits_version == 3 ? 10 : bits_version == 2 ? 20 : 25;
  c.capa = 4 - bits_capa;
  c.kbps = KBPS[tabla_kbps(c.version, c.capa)][indice_kbps];
  c.hz = HZ_MPEG1[indice_hz] / (c.version == 10 ? 1 : c.version == 20 ? 2 : 4);
  c.modo = p[3] >> 6;
  c.crc = !(p[1] & 1);
  const int relleno = (p[2] >> 1) & 1;
  const int bits = c.kbps * 1000;
  if (indice_kbps == 0) {
    c.libre = libre;
    c.bytes = libre + (c.capa == 1 ? 4 : 1) * relleno;
    c.muestras = c.capa == 1 ? 384 : c.capa == 2 || c.version == 10 ? 1152 : 576;
  } else if (c.capa == 1) {
    c.bytes = (12 * bits / c.hz + relleno) * 4;
    c.muestras = 384;
  } else if (c.capa == 2 || c.version == 10) {
    c.bytes = 144 * bits / c.hz + relleno;
    c.muestras = 1152;
  } else {
    c.bytes = 72 * bits / c.hz + relleno;
    c.muestras = 576;
  }
  if (c.capa == 3) c.lado = c.version == 10 ? (c.modo == 3 ? 17 : 32) : (c.modo == 3 ? 9 : 17);
  // Too short to hold its own side information: no real frame.
  if (c.bytes < 4 + (c.crc ? 2 : 0) + c.lado) return std::nullopt;
  return c;
}

Lector::Lector(int fd, qint64 fin) : fd_(fd), fin_(fin) {}

Lector::Lector(const uchar *datos, qint64 tamano) : fin_(tamano), datos_(datos), lleno_(tamano) {}

const uchar *Lector::en(qint64 pos, int n) {
  if (pos < 0 || n < 0 || n > MAX_PEDIDO || pos + n > fin_) return nullptr;
  if (pos < base_ || pos + n > base_ + lleno_) {
    if (fd_ < 0 || error_) return nullptr;
    bloque_.resize(size_t(BLOQUE));
    datos_ = bloque_.data();
    const auto leidos = leer_en(fd_, reinterpret_cast<char *>(bloque_.data()), std::min(BLOQUE, fin_ - pos), pos);
    error_ = leidos.codigo();
    base_ = pos;
    lleno_ = std::max<qint64>(0, leidos.valor_o(-1));
    if (lleno_ < n) return nullptr;
  }
  return datos_ + (pos - base_);
}

TramoAudio tramo_sin_etiquetas(Lector &l, qint64 tamano) {
  TramoAudio t{0, tamano};
  // One ID3v2 tag after another at the start (some writers add a second one).
  while (const uchar *p = l.en(t.inicio, 10)) {
    const qint64 n = tamano_id3v2(p);
    if (n == 0 || t.inicio + n > tamano) break;
    t.inicio += n;
  }
  // At the end, in any order: ID3v1, APEv2, Lyrics3 and an appended ID3v2 tag.
  for (bool otra = true; otra && t.fin > t.inicio;) {
    otra = false;
    if (const uchar *p = t.fin - 128 >= t.inicio ? l.en(t.fin - 128, 3) : nullptr; p && std::memcmp(p, "TAG", 3) == 0) {
      t.fin -= 128;
      otra = true;
      continue;
    }
    if (const uchar *p = t.fin - 32 >= t.inicio ? l.en(t.fin - 32, 32) : nullptr;
        p && std::memcmp(p, "APETAGEX", 8) == 0) {
      const qint64 cuerpo = qint64(p[12]) | qint64(p[13]) << 8 | qint64(p[14]) << 16 | qint64(p[15]) << 24;
      const qint64 n = cuerpo + ((p[23] & 0x80) ? 32 : 0);  // items and footer, plus the header if any
      if (n >= 32 && t.fin - n >= t.inicio) {
        t.fin -= n;
        otra = true;
        continue;
      }
    }
    if (const uchar *p = t.fin - 15 >= t.inicio ? l.en(t.fin - 15, 15) : nullptr;
        p && std::memcmp(p + 6, "LYRICS200", 9) == 0) {
      bool ok = true;
      qint64 n = 0;
      for (int i = 0; i < 6; ++i) {
        ok = ok && std::isdigit(p[i]);
        n = n * 10 + (p[i] - '0');
      }
      const qint64 inicio = t.fin - 15 - n;
      const uchar *q = ok && inicio >= t.inicio ? l.en(inicio, 11) : nullptr;
      if (q && std::memcmp(q, "LYRICSBEGIN", 11) == 0) {
        t.fin = inicio;
        otra = true;
        continue;
      }
    }
    if (const uchar *p = t.fin - 9 >= t.inicio ? l.en(t.fin - 9, 9) : nullptr;
        p && std::memcmp(p, "LYRICSEND", 9) == 0) {
      // Lyrics3 v1: its start is found by looking back at most 5100 bytes.
      const qint64 desde = std::max(t.inicio, t.fin - 9 - 5100);
      if (const uchar *q = l.en(desde, int(t.fin - 9 - desde))) {
        for (qint64 i = t.fin - 9 - 11; i >= desde; --i)
          if (std::memcmp(q + (i - desde), "LYRICSBEGIN", 11) == 0) {
            t.fin = i;
            otra = true;
            break;
          }
        if (otra) continue;
      }
    }
    if (const uchar *p = t.fin - 10 >= t.inicio ? l.en(t.fin - 10, 10) : nullptr; p && std::memcmp(p, "3DI", 3) == 0) {
      uchar cabecera[10];
      std::memcpy(cabecera, p, 10);
      std::memcpy(cabecera, "ID3", 3);
      const qint64 n = tamano_id3v2(cabecera);
      if (n > 0 && t.fin - n >= t.inicio) {
        t.fin -= n;
        otra = true;
      }
    }
  }
  return t;
}

std::optional<MarcoMpeg> primer_marco(Lector &l, qint64 desde, qint64 hasta) {
  const qint64 limite = std::min(hasta, desde + BUSQUEDA_PRIMER_MARCO);
  // The headers that confirm a frame are the audio's too, never bytes of the tags after it.
  std::optional<CabeceraMpeg> a;
  auto cabecera = [&](qint64 en) -> std::optional<CabeceraMpeg> {
    const uchar *h = en + 4 <= hasta ? l.en(en, 4) : nullptr;
    return h ? leer_cabecera(h, a ? a->libre : 0) : std::nullopt;
  };
  for (qint64 pos = desde; pos + 4 <= limite; ++pos) {
    const uchar *p = l.en(pos, 4);
    if (!p) return std::nullopt;
    if (p[0] != 0xFF) continue;
    a = leer_cabecera(p);
    if (!a) a = cabecera_libre(l, pos, hasta);
    if (!a) continue;
    const auto b = cabecera(pos + a->bytes);
    if (!b || b->version != a->version || b->capa != a->capa || b->hz != a->hz) continue;
    const auto c = cabecera(pos + a->bytes + b->bytes);
    if (!c || c->version != a->version || c->capa != a->capa || c->hz != a->hz) continue;
    if (a->libre && (b->libre != a->libre || c->libre != a->libre)) continue;
    return MarcoMpeg{pos, quint16(a->bytes), 0, 0, quint16(a->kbps)};
  }
  return std::nullopt;
}

bool es_marco_de_informacion(const uchar *marco, const CabeceraMpeg &c) {
  if (c.capa != 3) return false;
  const int x = posicion_xing(c);
  if (x + 4 <= c.bytes && (std::memcmp(marco + x, "Xing", 4) == 0 || std::memcmp(marco + x, "Info", 4) == 0))
    return true;
  return 36 + 4 <= c.bytes && std::memcmp(marco + 36, "VBRI", 4) == 0;
}

bool recorrer_marcos(Lector &l, const MarcoMpeg &primero, qint64 hasta, const std::function<bool()> &cancelado,
                     FlujoMpeg *flujo, bool guardar) {
  const uchar *p = l.en(primero.pos, primero.bytes);
  if (!p) return false;
  const int libre = (p[2] >> 4) == 0 ? primero.bytes - ((p[2] >> 1) & 1) * (((p[1] >> 1) & 3) == 3 ? 4 : 1) : 0;
  const auto primera = leer_cabecera(p, libre);
  if (!primera) return false;
  flujo->formato = *primera;
  flujo->inicio = primero.pos;
  flujo->fin = hasta;
  flujo->marcos.clear();
  flujo->cuantos = 0;
  // Room for as many frames as the bytes could hold at the stream's lowest bitrate: pages never
  // written take no memory, and the vector never grows by copying itself.
  if (guardar) {
    uchar menor[4];
    std::memcpy(menor, p, 4);
    menor[2] = uchar((menor[2] & 0x0F) | 0x10);  // bitrate index 1
    if (const auto c = leer_cabecera(menor)) flujo->marcos.reserve(size_t((hasta - primero.pos) / c->bytes + 1));
  }
  const CabeceraMpeg &formato = flujo->formato;
  qint64 pos = primero.pos;
  if (es_marco_de_informacion(p, formato)) {
    flujo->con_informacion = true;
    if (const auto lame = posicion_lame(p, formato)) {
      const uchar *d = p + *lame + LAME_RETRASOS;
      flujo->retraso = d[0] << 4 | d[1] >> 4;
      flujo->relleno = (d[1] & 0x0F) << 8 | d[2];
      static constexpr const char *LEIDOS[] = {"LAME", "Lavf", "Lavc"};
      for (const char *nombre : LEIDOS)
        if (std::memcmp(p + *lame, nombre, 4) == 0)
          flujo->lame = QByteArray(reinterpret_cast<const char *>(p + *lame), TAMANO_LAME);
    }
    pos += formato.bytes;
  }
  // A header of the stream whose frame ends by `hasta`.
  auto del_flujo = [&](qint64 en) -> std::optional<CabeceraMpeg> {
    const uchar *h = l.en(en, 4);
    const auto c = h ? leer_cabecera(h, formato.libre) : std::nullopt;
    if (!c || !c->mismo_flujo(formato) || en + c->bytes > hasta) return std::nullopt;
    return c;
  };
  // Three frames in a row, from `en`, of one other sample rate or channel count.
  auto otro_flujo = [&](qint64 en) {
    const uchar *h = l.en(en, 4);
    const auto a = h ? leer_cabecera(h, formato.libre) : std::nullopt;
    if (!a || a->mismo_flujo(formato)) return false;
    // Each frame where the one before it ends: padding makes neighbours differ by a byte.
    en += a->bytes;
    for (int i = 0; i < 2; ++i) {
      const uchar *q = l.en(en, 4);
      const auto b = q ? leer_cabecera(q, formato.libre) : std::nullopt;
      if (!b || !b->mismo_flujo(*a)) return false;
      en += b->bytes;
    }
    return en <= hasta;
  };
  for (size_t vuelta = 0; pos + 4 <= hasta; ++vuelta) {
    if (vuelta % 4096 == 0 && cancelado && cancelado()) return false;
    auto c = del_flujo(pos);
    if (!c) {
      // Damage: on to the next header that another header of the stream follows. A header whose
      // frame ends the audio is its last frame only when no such pair starts inside it: a false
      // one would swallow real frames, and only where the audio happened to end.
      qint64 q = pos, ultimo = -1;
      std::optional<CabeceraMpeg> de_ultimo;
      for (; q + 4 <= hasta; ++q) {
        const uchar *h = l.en(q, 1);
        if (!h) break;
        if (*h != 0xFF) continue;
        if (otro_flujo(q)) {
          flujo->cambia_de_formato = true;
          return l.error() == 0;
        }
        c = del_flujo(q);
        if (c && del_flujo(q + c->bytes)) break;
        if (c && q + c->bytes == hasta && !de_ultimo) std::tie(ultimo, de_ultimo) = std::pair{q, c};
        c.reset();
      }
      if (!c && de_ultimo) std::tie(q, c) = std::pair{ultimo, de_ultimo};
      if (!c) break;
      pos = q;
    }
    const uchar *m = l.en(pos, 4 + (c->crc ? 2 : 0) + 2);
    if (!m) break;
    if (guardar)
      flujo->marcos.push_back(MarcoMpeg{pos, quint16(c->bytes), quint16(c->bytes - 4 - (c->crc ? 2 : 0) - c->lado),
                                        quint16(inicio_datos_principales(m, *c)), quint16(c->kbps)});
    ++flujo->cuantos;
    pos += c->bytes;
  }
  return l.error() == 0;
}

QByteArray marco_de_entrada(const CabeceraMpeg &formato, int kbps, const QByteArray &reserva) {
  if (formato.libre || formato.capa != 3) return {};
  const int tabla = tabla_kbps(formato.version, 3);
  const int factor = formato.version == 10 ? 144 : 72;
  auto bytes_a = [&](int i) { return factor * KBPS[tabla][i] * 1000 / formato.hz; };
  const int necesario = 4 + formato.lado + int(reserva.size());
  int indice = int(std::find(std::begin(KBPS[tabla]), std::end(KBPS[tabla]), kbps) - std::begin(KBPS[tabla]));
  if (indice <= 0 || indice >= 15 || bytes_a(indice) < necesario) {
    indice = 1;
    while (indice < 15 && bytes_a(indice) < necesario) ++indice;
    if (indice == 15) return {};
  }
  QByteArray marco(bytes_a(indice), '\0');
  auto *m = reinterpret_cast<uchar *>(marco.data());
  const quint32 w = formato.palabra;
  // As the header frame's: no CRC, no padding, the channel mode without its extension.
  escribir32(m, (w & 0xFFFE0000u) | 0x00010000u | quint32(indice) << 12 | (w & 0x00000D00u) | (w & 0x000000CFu));
  // Side information all zero: main_data_begin 0, and every granule of every channel 0 bits long.
  std::memcpy(marco.data() + marco.size() - reserva.size(), reserva.constData(), size_t(reserva.size()));
  return marco;
}

QByteArray marco_de_cabecera(const CabeceraMpeg &formato, const std::vector<MarcoMpeg> &marcos, size_t primero,
                             size_t ultimo, const Recorte &recorte, const QByteArray &entrada) {
  const int tabla = tabla_kbps(formato.version, 3);
  const int necesario = 4 + formato.lado + LAME_EN_CABECERA + TAMANO_LAME;
  const int factor = formato.version == 10 ? 144 : 72;
  auto bytes_a = [&](int i) { return factor * KBPS[tabla][i] * 1000 / formato.hz; };
  int indice = 1;
  while (indice < 14 && bytes_a(indice) < necesario) ++indice;
  bool un_bitrate = true;
  for (size_t i = primero; i <= ultimo && un_bitrate; ++i) un_bitrate = marcos[i].kbps == marcos[primero].kbps;
  if (!entrada.isEmpty()) {
    const auto e = leer_cabecera(reinterpret_cast<const uchar *>(entrada.constData()));
    un_bitrate = un_bitrate && e && e->kbps == marcos[primero].kbps;
  }
  // "Info" says the whole file has one bitrate, and readers that trust it take the length from
  // the first frame's: so it has the stream's own, when that holds it.
  if (un_bitrate) {
    const int propio =
        int(std::find(std::begin(KBPS[tabla]), std::end(KBPS[tabla]), marcos[primero].kbps) - std::begin(KBPS[tabla]));
    un_bitrate = propio >= indice && propio < 15;
    if (un_bitrate) indice = propio;
  }
  if (formato.libre) {
    // Free format has no bitrate to choose: its frames' own length, when that holds the tag.
    if (formato.libre < necesario) return {};
    indice = 0;
    un_bitrate = true;
    for (size_t i = primero; i <= ultimo && un_bitrate; ++i) un_bitrate = marcos[i].kbps == 0;
  }
  const int bytes = formato.libre ? formato.libre : bytes_a(indice);
  QByteArray marco(bytes, '\0');
  auto *m = reinterpret_cast<uchar *>(marco.data());
  const quint32 w = formato.palabra;
  // Version and layer kept, no CRC; the bitrate chosen, sample rate and private bit kept, no
  // padding; channel mode kept without its extension; copyright, original and emphasis kept.
  escribir32(m, (w & 0xFFFE0000u) | 0x00010000u | quint32(indice) << 12 | (w & 0x00000D00u) | (w & 0x000000CFu));
  const size_t delante = entrada.isEmpty() ? 0 : 1;
  const size_t n = ultimo - primero + 1 + delante;
  const qint64 audio = entrada.size() + marcos[ultimo].pos + marcos[ultimo].bytes - marcos[primero].pos;
  const qint64 total = bytes + audio;
  uchar *x = m + 4 + formato.lado;
  std::memcpy(x, un_bitrate ? "Info" : "Xing", 4);
  escribir32(x + 4, 0xF);  // frames, bytes, seek table and quality (0: none said)
  escribir32(x + 8, quint32(n));
  escribir32(x + 12, quint32(std::min<qint64>(total, 0xFFFFFFFF)));
  for (size_t i = 0; i < 100; ++i) {
    const size_t j = i * n / 100;
    const qint64 en =
        j < delante ? bytes : bytes + entrada.size() + marcos[primero + j - delante].pos - marcos[primero].pos;
    x[16 + i] = uchar(std::min<qint64>(255, en * 256 / total));
  }
  uchar *lame = x + LAME_EN_CABECERA;
  if (recorte.lame.size() == TAMANO_LAME) {
    // The source's encoder, method, lowpass and gain stay true of the frames it wrote.
    std::memcpy(lame, recorte.lame.constData(), TAMANO_LAME);
  } else {
    // FFmpeg takes the delay and padding after "LAME", "Lavf" or "Lavc", mpg123 after any name,
    // mutagen only after "LAME" and a version: LAME's own name is the one all of them read, and
    // the tag is laid out as LAME lays it. Revision 0; method 1 (constant bitrate) for "Info".
    std::memcpy(lame, "LAME3.100", 9);
    lame[9] = un_bitrate ? 1 : 0;
  }
  const int retraso = std::clamp(recorte.retraso, 0, MAXIMO_LAME),
            relleno = std::clamp(recorte.relleno, 0, MAXIMO_LAME);
  lame[LAME_RETRASOS] = uchar(retraso >> 4);
  lame[LAME_RETRASOS + 1] = uchar((retraso & 0x0F) << 4 | relleno >> 8);
  lame[LAME_RETRASOS + 2] = uchar(relleno);
  escribir32(lame + LAME_LARGO, quint32(std::min<qint64>(total, 0xFFFFFFFF)));
  lame[LAME_CRC_MUSICA] = lame[LAME_CRC_MUSICA + 1] = lame[LAME_CRC] = lame[LAME_CRC + 1] = 0;
  return marco;
}

quint16 crc16(quint16 crc, const char *datos, qint64 n) {
  static const auto TABLA = [] {
    std::array<quint16, 256> t{};
    for (int i = 0; i < 256; ++i) {
      quint16 v = quint16(i);
      for (int b = 0; b < 8; ++b) v = (v & 1) ? quint16((v >> 1) ^ 0xA001) : quint16(v >> 1);
      t[size_t(i)] = v;
    }
    return t;
  }();
  const auto *p = reinterpret_cast<const uchar *>(datos);
  for (qint64 i = 0; i < n; ++i) crc = quint16((crc >> 8) ^ TABLA[(crc ^ p[i]) & 0xFF]);
  return crc;
}

void sellar_cabecera(QByteArray *marco, quint16 crc_musica) {
  auto *m = reinterpret_cast<uchar *>(marco->data());
  const auto c = leer_cabecera(m, int(marco->size()));
  if (!c || c->bytes != marco->size()) return;
  uchar *lame = m + posicion_xing(*c) + LAME_EN_CABECERA;
  lame[LAME_CRC_MUSICA] = uchar(crc_musica >> 8);
  lame[LAME_CRC_MUSICA + 1] = uchar(crc_musica);
  const quint16 propio = crc16(0, marco->constData(), qint64(lame - m) + LAME_CRC);
  lame[LAME_CRC] = uchar(propio >> 8);
  lame[LAME_CRC + 1] = uchar(propio);
}

Decodificado decodificar_mpeg(Lector &l, qint64 desde, qint64 hasta, const std::function<bool()> &cancelado,
                              const std::function<bool(const MarcoDecodificado &)> &marco) {
  Decodificado d;
  // Needed once by libmpg123 before 1.27, harmless since.
  [[maybe_unused]] static const int iniciada = mpg123_init();
  int e = MPG123_OK;
  mpg123_handle *mh = mpg123_new(nullptr, &e);
  if (!mh) {
    d.mensaje = QString::fromUtf8(mpg123_plain_strerror(e));
    return d;
  }
  struct Fin {
    mpg123_handle *h;
    ~Fin() { mpg123_delete(h); }
  } fin{mh};
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0);
  // Every sample rate and channel count as the stream has them, as floats.
  mpg123_format_none(mh);
  const long *tasas = nullptr;
  size_t n_tasas = 0;
  mpg123_rates(&tasas, &n_tasas);
  for (size_t i = 0; i < n_tasas; ++i) mpg123_format(mh, tasas[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  if (mpg123_open_feed(mh) != MPG123_OK) {
    d.mensaje = QString::fromUtf8(mpg123_strerror(mh));
    return d;
  }
  qint64 pos = desde;
  size_t marcos = 0;
  int hz = 0, canales = 0;
  for (bool entrada = true; entrada;) {
    const int n = int(std::min<qint64>(MAX_PEDIDO, hasta - pos));
    const uchar *bloque = n > 0 ? l.en(pos, n) : nullptr;
    if (l.error()) {
      d.mensaje = texto_errno(l.error());
      return d;
    }
    // The end, or a file that was shortened meanwhile: what was fed is decoded to its end.
    entrada = bloque != nullptr;
    if (entrada && mpg123_feed(mh, bloque, size_t(n)) != MPG123_OK) {
      d.mensaje = QString::fromUtf8(mpg123_strerror(mh));
      return d;
    }
    if (entrada) pos += n;
    for (;;) {
      off_t numero = 0;
      unsigned char *audio = nullptr;
      size_t bytes = 0;
      const int r = mpg123_decode_frame(mh, &numero, &audio, &bytes);
      if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
      if (r == MPG123_NEW_FORMAT) {
        long tasa = 0;
        int codificacion = 0;
        mpg123_getformat(mh, &tasa, &canales, &codificacion);
        hz = int(tasa);
        continue;
      }
      if (r != MPG123_OK) {
        d.mensaje = QString::fromUtf8(mpg123_strerror(mh));
        return d;
      }
      if (++marcos % 256 == 0 && cancelado && cancelado()) {
        d.estado = Decodificacion::cancelada;
        return d;
      }
      if (bytes > 0 && canales > 0 &&
          !marco({desde + qint64(mpg123_framepos(mh)), reinterpret_cast<const float *>(audio),
                  int(bytes / sizeof(float) / size_t(canales)), canales, hz})) {
        d.estado = Decodificacion::bien;
        return d;
      }
    }
  }
  d.estado = Decodificacion::bien;
  return d;
}

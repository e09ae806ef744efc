// Mends of TagLib 1.13's reading of ID3v2 tags. Each answers one behaviour of that series (its
// comment's first line names it); configure refuses any other series until they are reviewed.
#include "platform/enmiendas_taglib.h"

#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/mpegheader.h>
#include <taglib/tfile.h>
#include <zlib.h>

#include <QChar>
#include <algorithm>

// TagLib 1.13's UTF-8 of a text gives up on the whole text for one lone surrogate, which a
// damaged UTF-16 frame easily holds (a value so rendered comes out empty): such a unit becomes
// U+FFFD and the rest stays.
TagLib::String sin_sustitutos_sueltos(TagLib::String s) {
  const int n = int(s.size());
  for (int i = 0; i < n; ++i) {
    const auto c = char16_t(s[i]);
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(char16_t(s[i + 1])))
      ++i;
    else if (QChar::isSurrogate(c))
      s[i] = QChar::ReplacementCharacter;
  }
  return s;
}

// TagLib 1.13 keeps a NUL inside a value it decoded, and its next reading of the frame parts the
// value there (ID3v2 parts a frame's values with NUL): the non-empty pieces between them.
TagLib::StringList sin_nulos(const TagLib::String &s) {
  TagLib::StringList r;
  unsigned desde = 0;
  for (unsigned i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[int(i)] != 0) continue;
    if (i > desde) r.append(s.substr(desde, i - desde));
    desde = i + 1;
  }
  return r;
}

namespace {

using TagLib::ByteVector;

constexpr unsigned CABECERA_ID3V2 = 10;
constexpr unsigned CABECERA_MARCO = 10;  // of a v2.3 or v2.4 frame
// The largest size an ID3v2 header can state.
constexpr unsigned long MAX_ETIQUETA = 0x0FFFFFFF;
// A chapter or table of contents holds frames, and may hold another: TagLib 1.13 reads them by
// recursion, and a deep enough nesting in a file of a few hundred kilobytes overflows the stack.
// Writers put text and pictures in a chapter, never a chapter: one nested further is left out.
constexpr int MAX_ANIDADOS = 4;

bool es_id_de_marco(const ByteVector &b, unsigned en) {
  if (en + 4 > b.size()) return false;
  for (unsigned i = en; i < en + 4; ++i)
    if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= '0' && b[i] <= '9'))) return false;
  return true;
}

// From `en` to the end, nothing but the zeros of the padding (or nothing at all).
bool solo_relleno(const ByteVector &b, unsigned en) {
  for (unsigned i = en; i < b.size(); ++i)
    if (b[i] != 0) return false;
  return true;
}

// TagLib 1.13 reads a v2.3 extended header's size the v2.4 way (sync-safe, counting itself) and
// so finds no frame after it. The copy has the header removed: the tag is resynchronised first
// (the extended header is inside the unsynchronised part), then the 4 size bytes and the plain
// size they give are cut. Empty when no reading of the size lands on a frame or on the bare padding.
std::optional<ByteVector> sin_cabecera_extendida(const ByteVector &etiqueta) {
  const unsigned char banderas = static_cast<unsigned char>(etiqueta[5]);
  ByteVector cuerpo = etiqueta.mid(CABECERA_ID3V2);
  if (banderas & 0x80) cuerpo = TagLib::ID3v2::SynchData::decode(cuerpo);
  if (cuerpo.size() < 4) return std::nullopt;
  const unsigned plano = cuerpo.toUInt(0, 4, true);
  // Some writers put a v2.4-style extended header into a v2.3 tag.
  const unsigned sincronizado = TagLib::ID3v2::SynchData::toUInt(cuerpo.mid(0, 4));
  for (const unsigned long long corte : {4ULL + plano, static_cast<unsigned long long>(sincronizado)}) {
    if (corte < 4 || corte > cuerpo.size()) continue;
    const unsigned c = static_cast<unsigned>(corte);
    if (!es_id_de_marco(cuerpo, c) && !solo_relleno(cuerpo, c)) continue;
    ByteVector copia = etiqueta.mid(0, 5);
    copia.append(static_cast<char>(banderas & ~0xC0));
    copia.append(TagLib::ID3v2::SynchData::fromUInt(cuerpo.size() - c));
    copia.append(cuerpo.mid(c));
    return copia;
  }
  return std::nullopt;
}

// The zlib stream `comprimido` inflated; empty when it is not one whole stream or gives more than
// `quedan` bytes. What it gave counts against `quedan` either way, so that the work of all the
// frames of a tag together stays within it.
std::optional<ByteVector> inflar(const ByteVector &comprimido, unsigned long &quedan) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(comprimido.data()));
  z.avail_in = comprimido.size();
  ByteVector salida;
  unsigned long dado = 0;
  int r = Z_OK;
  while (r == Z_OK && dado <= quedan) {
    // One byte beyond what is left tells that the stream gives too much.
    const unsigned long hueco = std::min<unsigned long>(64 * 1024, quedan + 1 - dado);
    salida.resize(static_cast<unsigned>(dado + hueco));
    z.next_out = reinterpret_cast<Bytef *>(salida.data() + dado);
    z.avail_out = static_cast<uInt>(hueco);
    r = inflate(&z, Z_NO_FLUSH);
    dado += hueco - z.avail_out;
  }
  inflateEnd(&z);
  const bool de_mas = dado > quedan;
  quedan -= std::min(dado, quedan);
  if (r != Z_STREAM_END || de_mas) return std::nullopt;
  salida.resize(static_cast<unsigned>(dado));
  return salida;
}

// TagLib 1.13 drops the zero after each 0xFF when it resynchronises: with one after every 0xFF
// the bytes read back as they were.
ByteVector desincronizar(const ByteVector &b) {
  ByteVector r;
  for (const char c : b) {
    r.append(c);
    if (static_cast<unsigned char>(c) == 0xFF) r.append('\0');
  }
  return r;
}

// The mending of one tag's frames, which walks them as TagLib 1.13 does: where a frame begins,
// its size and flags (read by TagLib's own header class), where TagLib stops, and the frames that
// a chapter or table of contents holds.
struct Enmienda {
  unsigned version;                    // the tag's: 3, or 4 and above as TagLib reads them
  bool desincronizada;                 // a v2.4 tag's unsynchronisation, which TagLib undoes frame by frame
  unsigned long quedan;                // what inflating may still give
  bool cambio = false;                 // a frame was inflated or left out
  SinLugarEnV24 *sin_lugar = nullptr;  // where the top level's frames that v2.4 has no place for go
};

// A frame as TagLib's frame factory finds it at the start of `datos` (what follows it included).
struct Marco {
  unsigned tamano;  // as its header says: TagLib goes on after it
  bool comprimido;
  bool cifrado;
  bool contenedor;  // a chapter or table of contents
  bool capitulo;
  bool longitud;      // a v2.4 data length indicator
  ByteVector datos;   // what TagLib hands the frame: its header, then its bytes or all that follows
  ByteVector cuerpo;  // its own bytes after the header, resynchronised where TagLib does
};

// Empty where TagLib stops reading frames.
std::optional<Marco> analizar(const Enmienda &e, const ByteVector &datos) {
  const CabeceraDeMarco::Cabecera h(datos, e.version);
  ByteVector id = h.frameID();
  if (id.size() != 4 || h.frameSize() <= (h.dataLengthIndicator() ? 4u : 0u) || h.frameSize() > datos.size())
    return std::nullopt;
  if (e.version == 3 && id[3] == '\0') id = id.mid(0, 3);  // iTunes puts v2.2 ids in v2.3 tags
  for (const char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  Marco m{h.frameSize(), h.compression(),         h.encryption(), !h.encryption() && (id == "CHAP" || id == "CTOC"),
          id == "CHAP",  h.dataLengthIndicator(), datos,          datos.mid(CABECERA_MARCO, h.frameSize())};
  if (e.version > 3 && (e.desincronizada || h.unsynchronisation())) {
    m.cuerpo = TagLib::ID3v2::SynchData::decode(m.cuerpo);
    m.datos = datos.mid(0, CABECERA_MARCO) + m.cuerpo;
  }
  return m;
}

ByteVector enmendar_marcos(Enmienda &e, const ByteVector &datos, unsigned desde, unsigned long long hasta,
                           bool con_relleno, int nivel);

// The frames a chapter (its id, then four times) or a table of contents (its id, flags, the
// count of its entries and their ids) holds after its own fields, mended.
ByteVector enmendar_anidados(Enmienda &e, const ByteVector &campos, bool capitulo, int nivel) {
  const unsigned n = campos.size();
  if (n < (capitulo ? 18u : 6u)) return campos;
  const ByteVector nul(1, '\0');
  const int fin_id = campos.find(nul);
  unsigned pos = fin_id >= 0 ? unsigned(fin_id) + 1 : 0;
  if (capitulo) {
    pos += 16;
  } else {
    if (pos + 2 > n) return campos;
    const unsigned entradas = static_cast<unsigned char>(campos[pos + 1]);
    pos += 2;
    for (unsigned i = 0; i < entradas; ++i) {
      const int fin = campos.find(nul, pos);
      if (fin >= 0) pos = unsigned(fin) + 1;
    }
  }
  if (pos > n || n - pos < CABECERA_MARCO) return campos;
  return enmendar_marcos(e, campos, pos, n - CABECERA_MARCO, false, nivel);
}

// A frame of the same id and flags holding `campos` plain, or empty when its size cannot be
// written.
std::optional<ByteVector> marco_plano(const Enmienda &e, const ByteVector &original, const ByteVector &campos) {
  // TagLib resynchronises every frame of an unsynchronised v2.4 tag.
  const ByteVector cuerpo = e.desincronizada ? desincronizar(campos) : campos;
  if (cuerpo.size() > MAX_ETIQUETA) return std::nullopt;
  ByteVector r = original.mid(0, 4);
  r.append(e.version == 3 ? ByteVector::fromUInt(cuerpo.size()) : TagLib::ID3v2::SynchData::fromUInt(cuerpo.size()));
  r.append(original[8]);
  const auto banderas = static_cast<unsigned char>(original[9]);
  // v2.3: compression is 0x80. v2.4: compression 0x08, unsynchronisation 0x02, data length 0x01.
  r.append(static_cast<char>(e.version == 3 ? banderas & ~0x80 : (banderas & ~0x0B) | (e.desincronizada ? 0x02 : 0)));
  r.append(cuerpo);
  return r;
}

// TagLib 1.13 inflates a compressed frame without bound (a small tag can fill the memory) and
// reads nested chapters by unbounded recursion. The frame as it goes into the mended tag
// (`original`: its bytes in the tag): a compressed one inflated and made plain, a chapter with
// its frames mended; empty when left out.
std::optional<ByteVector> enmendar_marco(Enmienda &e, const Marco &m, const ByteVector &original, int nivel) {
  // TagLib keeps an encrypted frame's bytes as they are, and inflates nothing of it.
  if (m.cifrado || (!m.comprimido && !m.contenedor)) return original;
  if (m.contenedor && nivel >= MAX_ANIDADOS) {
    e.cambio = true;
    return std::nullopt;
  }
  ByteVector campos;
  if (m.comprimido) {
    // The 4 bytes of the inflated size first, then the zlib stream.
    auto inflado = inflar(m.cuerpo.mid(4), e.quedan);
    // An empty frame would end TagLib's reading of the tag.
    if (!inflado || inflado->isEmpty()) {
      e.cambio = true;
      return std::nullopt;
    }
    campos = std::move(*inflado);
  } else {
    // A data length indicator gives the length of the fields, which TagLib takes as it is.
    unsigned desde = CABECERA_MARCO, largo = m.tamano;
    if (m.longitud) {
      largo = TagLib::ID3v2::SynchData::toUInt(m.datos.mid(CABECERA_MARCO, 4));
      desde += 4;
    }
    campos = m.datos.mid(desde, largo);
  }
  const bool antes = e.cambio;
  e.cambio = false;
  if (m.contenedor) campos = enmendar_anidados(e, campos, m.capitulo, nivel + 1);
  const bool dentro = e.cambio;
  e.cambio = antes || dentro || m.comprimido;
  if (!m.comprimido && !dentro) return original;
  return marco_plano(e, original, campos);
}

void anotar_sin_lugar(SinLugarEnV24 &s, const Marco &m) {
  const ByteVector id = m.datos.mid(0, 4);
  if (id != "RVAD" && id != "EQUA" && id != "TRDA") return;
  const QString nombre = QString::fromLatin1(id.data(), 4);
  if (!s.ids.contains(nombre)) s.ids << nombre;
  if (id != "TRDA" || !s.trda.isEmpty() || m.cuerpo.isEmpty()) return;
  static constexpr TagLib::String::Type TIPOS[] = {TagLib::String::Latin1, TagLib::String::UTF16,
                                                   TagLib::String::UTF16BE, TagLib::String::UTF8};
  const auto codificacion = static_cast<unsigned char>(m.cuerpo[0]);
  if (codificacion < 4) s.trda = TagLib::String(m.cuerpo.mid(1), TIPOS[codificacion]);
}

// The frames TagLib reads in `datos` from `desde`, each starting before `hasta`, mended; the
// bytes before and after them as they were. At the top level a zero byte where a frame would
// start is the padding.
ByteVector enmendar_marcos(Enmienda &e, const ByteVector &datos, unsigned desde, unsigned long long hasta,
                           bool con_relleno, int nivel) {
  ByteVector r = datos.mid(0, desde);
  unsigned long long pos = desde;
  while (pos < hasta && pos < datos.size()) {
    if (con_relleno && datos[unsigned(pos)] == 0) break;
    const auto m = analizar(e, datos.mid(unsigned(pos)));
    if (!m) break;
    if (e.sin_lugar && nivel == 0 && e.version == 3) anotar_sin_lugar(*e.sin_lugar, *m);
    // A frame may claim up to its header's length more than there is.
    const unsigned long long fin = std::min<unsigned long long>(pos + CABECERA_MARCO + m->tamano, datos.size());
    const auto nuevo = enmendar_marco(e, *m, datos.mid(unsigned(pos), unsigned(fin - pos)), nivel);
    if (nuevo) {
      r.append(*nuevo);
    } else {
      e.cambio = true;
    }
    pos += CABECERA_MARCO + m->tamano;
  }
  if (pos < datos.size()) r.append(datos.mid(unsigned(pos)));
  return r;
}

// The tag (its header, then what its size covers) with its frames mended; the same bytes when
// none needed it.
std::optional<ByteVector> enmendar_etiqueta(const ByteVector &etiqueta, unsigned long &quedan, bool &cambio,
                                            SinLugarEnV24 *sin_lugar) {
  const TagLib::ID3v2::Header h(etiqueta.mid(0, CABECERA_ID3V2));
  // Only v2.3 and v2.4 frames have flags.
  if (h.majorVersion() < 3) return etiqueta;
  ByteVector datos = etiqueta.mid(CABECERA_ID3V2);
  // Up to v2.3 the tag is resynchronised whole, and the copy keeps it so.
  const bool resincronizada = h.unsynchronisation() && h.majorVersion() <= 3;
  if (resincronizada) datos = TagLib::ID3v2::SynchData::decode(datos);
  unsigned desde = 0;
  if (h.extendedHeader()) {
    TagLib::ID3v2::ExtendedHeader x;
    x.setData(datos);
    if (x.size() <= datos.size()) desde = x.size();
  }
  unsigned largo = datos.size();
  if (h.footerPresent() && largo >= 10) largo -= 10;
  // TagLib's bound, taken unsigned: below a frame header's length it bounds nothing.
  const unsigned long long hasta = largo >= CABECERA_MARCO ? largo - CABECERA_MARCO : ~0ULL;
  Enmienda e{h.majorVersion(), h.majorVersion() > 3 && h.unsynchronisation(), quedan};
  e.sin_lugar = sin_lugar;
  const ByteVector marcos = enmendar_marcos(e, datos, desde, hasta, true, 0);
  quedan = e.quedan;
  if (!e.cambio) return etiqueta;
  cambio = true;
  if (marcos.size() > MAX_ETIQUETA) return std::nullopt;
  ByteVector r = etiqueta.mid(0, 5);
  r.append(static_cast<char>(resincronizada ? etiqueta[5] & ~0x80 : etiqueta[5]));
  r.append(TagLib::ID3v2::SynchData::fromUInt(marcos.size()));
  r.append(marcos);
  return r;
}

// A file TagLib's MPEG frame header can be read from, and nothing else.
class Crudo : public TagLib::File {
 public:
  explicit Crudo(TagLib::IOStream *flujo) : TagLib::File(flujo) {}
  TagLib::Tag *tag() const override { return nullptr; }
  TagLib::AudioProperties *audioProperties() const override { return nullptr; }
  bool save() override { return false; }
  static unsigned trozo() { return bufferSize(); }  // what TagLib reads at a time
};

// TagLib 1.13's own search for the ID3v2 tag, as donde_id3v2 says.
long donde_id3v2_de(TagLib::IOStream &flujo) {
  Crudo f(&flujo);
  if (!f.isValid()) return -1;
  f.seek(0);
  if (f.readBlock(3) == "ID3") return 0;
  if (TagLib::MPEG::Header(&f, 0, true).isValid()) return -1;
  unsigned char antes = 0, antes_aun = 0;
  for (long pos = 0;; pos += long(Crudo::trozo())) {
    f.seek(pos);
    const ByteVector trozo = f.readBlock(Crudo::trozo());
    if (trozo.isEmpty()) return -1;
    for (unsigned i = 0; i < trozo.size(); ++i) {
      const auto c = static_cast<unsigned char>(trozo[i]);
      if (antes == 0xFF && c != 0xFF && (c & 0xE0) == 0xE0 && TagLib::MPEG::Header(&f, pos + i - 1, true).isValid())
        return -1;
      if (antes_aun == 'I' && antes == 'D' && c == '3') return pos + long(i) - 2;
      antes_aun = antes;
      antes = c;
    }
  }
}

// A file as TagLib reads it, but for the bytes [desde, desde + largo), which read as `nuevo`.
class Vista : public TagLib::IOStream {
 public:
  Vista(TagLib::IOStream *base, long desde, long largo, ByteVector nuevo)
      : base_(base),
        desde_(desde),
        largo_(largo),
        nuevo_(std::move(nuevo)),
        // Asked at every read; a file stream asks the system each time.
        largo_total_(base->length() - largo + long(nuevo_.size())) {}
  TagLib::FileName name() const override { return base_->name(); }
  ByteVector readBlock(unsigned long n) override {
    ByteVector r;
    const long fin = length();
    while (n > 0 && pos_ >= 0 && pos_ < fin) {
      const long nuevo_fin = desde_ + long(nuevo_.size());
      long k;
      if (pos_ >= desde_ && pos_ < nuevo_fin) {
        k = std::min<long>(long(n), nuevo_fin - pos_);
        r.append(nuevo_.mid(unsigned(pos_ - desde_), unsigned(k)));
      } else {
        k = std::min<long>(long(n), (pos_ < desde_ ? desde_ : fin) - pos_);
        base_->seek(pos_ < desde_ ? pos_ : pos_ - long(nuevo_.size()) + largo_);
        const ByteVector b = base_->readBlock(static_cast<unsigned long>(k));
        r.append(b);
        if (long(b.size()) < k) {
          pos_ += long(b.size());
          break;
        }
      }
      pos_ += k;
      n -= static_cast<unsigned long>(k);
    }
    return r;
  }
  void writeBlock(const ByteVector &) override {}
  void insert(const ByteVector &, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return base_->isOpen(); }
  void seek(long desplazamiento, Position desde) override {
    // Before the start, as for TagLib's stream in memory, reads give nothing.
    pos_ = (desde == Beginning ? 0 : desde == Current ? pos_ : length()) + desplazamiento;
  }
  long tell() const override { return pos_; }
  long length() override { return largo_total_; }
  void truncate(long) override {}

 private:
  TagLib::IOStream *base_;
  long desde_, largo_;
  ByteVector nuevo_;
  long largo_total_;
  long pos_ = 0;
};

}  // namespace

std::unique_ptr<TagLib::IOStream> vista_enmendada(TagLib::IOStream &flujo, QString *error, SinLugarEnV24 *sin_lugar) {
  const long donde = donde_id3v2_de(flujo);
  if (donde < 0) return nullptr;
  flujo.seek(donde);
  const ByteVector cabecera = flujo.readBlock(CABECERA_ID3V2);
  const TagLib::ID3v2::Header h(cabecera);
  if (cabecera.size() < CABECERA_ID3V2 || h.tagSize() == 0) return nullptr;
  const ByteVector original = cabecera + flujo.readBlock(h.tagSize());
  ByteVector etiqueta = original;
  if (h.majorVersion() == 3 && h.extendedHeader()) {
    if (const auto copia = sin_cabecera_extendida(original))
      etiqueta = *copia;
    else
      *error = QStringLiteral("la cabecera extendida de la etiqueta ID3v2.3 no se puede leer");
  }
  const unsigned long tope =
      std::min<unsigned long>(MAX_ETIQUETA, static_cast<unsigned long>(std::max(0L, flujo.length())));
  unsigned long quedan = tope - std::min<unsigned long>(tope, original.size());
  // A second walk over the mended tag finds nothing left to mend; a tag that keeps changing is
  // not read at all, and TagLib gets an empty one in its place.
  std::optional<ByteVector> enmendada = etiqueta;
  for (int vuelta = 0; enmendada && vuelta < 3; ++vuelta) {
    bool cambio = false;
    enmendada = enmendar_etiqueta(*enmendada, quedan, cambio, vuelta == 0 ? sin_lugar : nullptr);
    if (!cambio) break;
    if (vuelta == 2) enmendada.reset();
  }
  if (!enmendada) {
    if (error->isEmpty()) *error = QStringLiteral("la etiqueta ID3v2 no se puede leer");
    enmendada = original.mid(0, 6) + ByteVector(4, '\0');
  }
  return std::make_unique<Vista>(&flujo, donde, long(original.size()), *enmendada);
}

long donde_id3v2(TagLib::IOStream &flujo) { return donde_id3v2_de(flujo); }

long fin_de_id3v2(TagLib::IOStream &flujo, long pos) {
  flujo.seek(pos);
  const ByteVector cabecera = flujo.readBlock(CABECERA_ID3V2);
  if (cabecera.size() < CABECERA_ID3V2 || !cabecera.startsWith("ID3")) return -1;
  for (unsigned i = 6; i < CABECERA_ID3V2; ++i)
    if (static_cast<unsigned char>(cabecera[i]) & 0x80) return -1;
  const TagLib::ID3v2::Header h(cabecera);
  return pos + long(h.completeTagSize());
}

std::unique_ptr<TagLib::IOStream> desde_byte(TagLib::IOStream &flujo, long desde) {
  return std::make_unique<Vista>(&flujo, 0, desde, ByteVector());
}

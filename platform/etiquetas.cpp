#include "platform/etiquetas.h"

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/ownershipframe.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <zlib.h>

#include <QFile>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/archivos.h"

namespace {

using TagLib::ByteVector;

TagLib::String a_taglib(const QString &s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }

// TagLib holds UTF-16 code units, and its UTF-8 gives up on the whole text for one lone surrogate,
// which a damaged UTF-16 frame easily holds (a value so rendered comes out empty): such a unit
// becomes U+FFFD and the rest stays.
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

QString de_taglib(const TagLib::String &s) {
  const TagLib::String limpio = sin_sustitutos_sueltos(s);
  QString r(qsizetype(limpio.size()), Qt::Uninitialized);
  for (int i = 0; i < int(limpio.size()); ++i) r[i] = QChar(char16_t(limpio[i]));
  return r;
}

// The non-empty pieces of a value between NUL characters. ID3v2 parts a frame's values with NUL,
// yet TagLib keeps one inside a value it decoded, and its next reading of the frame parts it there.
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

// A file that reads as ended once `cancelado` answers true. In a file that holds no MPEG audio
// (a WAV named .mp3) TagLib looks for a tag through every byte, seconds for a long recording,
// and nothing else could cut that short when the window closes.
class FlujoCancelable : public TagLib::FileStream {
 public:
  FlujoCancelable(int fd, std::function<bool()> cancelado) : FileStream(fd, true), cancelado_(std::move(cancelado)) {}
  ByteVector readBlock(unsigned long largo) override {
    // Asked once in many reads: TagLib reads a few bytes at a time while it looks.
    if (cancelado_ && (interrumpido_ || (++lecturas_ % 64 == 0 && cancelado_()))) {
      interrumpido_ = true;
      return {};
    }
    return FileStream::readBlock(largo);
  }
  bool interrumpido() const { return interrumpido_; }

 private:
  std::function<bool()> cancelado_;
  unsigned lecturas_ = 0;
  bool interrumpido_ = false;
};

// What TagLib reads of one source, kept together because each tag lives inside its file object.
// TagLib reads the file through a view in which the ID3v2 tag is the mended copy held in memory.
struct Lectura {
  std::unique_ptr<TagLib::IOStream> flujo;
  std::unique_ptr<TagLib::IOStream> vista;
  std::unique_ptr<TagLib::MPEG::File> archivo;
  TagLib::ID3v2::Tag *id3v2 = nullptr;  // each null when the source has no such tag
  TagLib::APE::Tag *ape = nullptr;
  TagLib::ID3v1::Tag *id3v1 = nullptr;
  QString error;  // an ID3v2 tag that is there but cannot be read
};

constexpr unsigned CABECERA_ID3V2 = 10;
constexpr unsigned CABECERA_MARCO = 10;  // of a v2.3 or v2.4 frame
// The largest size an ID3v2 header can state.
constexpr unsigned long MAX_ETIQUETA = 0x0FFFFFFF;
// A chapter or table of contents holds frames, and may hold another: TagLib reads them by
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

// TagLib drops the zero after each 0xFF when it resynchronises: with one after every 0xFF the
// bytes read back as they were.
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
  unsigned version;      // the tag's: 3, or 4 and above as TagLib reads them
  bool desincronizada;   // a v2.4 tag's unsynchronisation, which TagLib undoes frame by frame
  unsigned long quedan;  // what inflating may still give
  bool cambio = false;   // a frame was inflated or left out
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

// TagLib's reading of a frame header, which it keeps protected: named through a derived class.
struct DeMarco : TagLib::ID3v2::Frame {
  using Cabecera = TagLib::ID3v2::Frame::Header;
};

// Empty where TagLib stops reading frames.
std::optional<Marco> analizar(const Enmienda &e, const ByteVector &datos) {
  const DeMarco::Cabecera h(datos, e.version);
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

// The frame as it goes into the mended tag (`original`: its bytes in the tag): a compressed one
// inflated and made plain, a chapter with its frames mended; empty when left out.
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
std::optional<ByteVector> enmendar_etiqueta(const ByteVector &etiqueta, unsigned long &quedan, bool &cambio) {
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

// Where TagLib 1.13 takes the ID3v2 tag to be: at the start, or else the first "ID3" before
// the first valid MPEG frame; -1 for none.
long donde_id3v2(TagLib::IOStream &flujo) {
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

// The view of `flujo` in which TagLib reads the ID3v2 tag from a copy, mended before TagLib sees
// a frame of it: a v2.3 extended header removed, every compressed frame (in a chapter or table
// of contents too) inflated with a bound and written plain, or left out when it is no zlib
// stream or inflates beyond the bound. A plain tag holds no more than its file, and at most
// 256 MiB by its format: the mended one is held to the same, so its frames together inflate to
// no more than what the file holds besides the tag. Every other frame is kept byte for byte.
// Null when the file has no ID3v2 tag TagLib would read.
std::unique_ptr<Vista> vista_enmendada(TagLib::IOStream &flujo, QString *error) {
  const long donde = donde_id3v2(flujo);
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
    enmendada = enmendar_etiqueta(*enmendada, quedan, cambio);
    if (!cambio) break;
    if (vuelta == 2) enmendada.reset();
  }
  if (!enmendada) {
    if (error->isEmpty()) *error = QStringLiteral("la etiqueta ID3v2 no se puede leer");
    enmendada = original.mid(0, 6) + ByteVector(4, '\0');
  }
  return std::make_unique<Vista>(&flujo, donde, long(original.size()), *enmendada);
}

void leer(Lectura &l) {
  l.vista = vista_enmendada(*l.flujo, &l.error);
  TagLib::IOStream *flujo = l.vista ? l.vista.get() : l.flujo.get();
  l.archivo = std::make_unique<TagLib::MPEG::File>(flujo, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!l.archivo->isValid()) return;
  if (l.archivo->hasAPETag()) l.ape = l.archivo->APETag();
  if (l.archivo->hasID3v1Tag()) l.id3v1 = l.archivo->ID3v1Tag();
  if (l.archivo->hasID3v2Tag() && l.error.isEmpty()) l.id3v2 = l.archivo->ID3v2Tag();
}

// Reads the file's tags; false with `error` set when it cannot be opened as a regular file, or
// when `cancelado` answered true before the reading was done.
bool leer_archivo(const QString &ruta, Lectura &l, QString *error, const std::function<bool()> &cancelado) {
  // Opened without waiting, then checked: a FIFO or a device would block the reader forever.
  int e = 0;
  const int fd = abrir_para_leer(ruta, &e);
  if (fd < 0) {
    *error = e == NO_ES_ARCHIVO_NORMAL ? QStringLiteral("no es un archivo normal: ") + ruta
                                       : QStringLiteral("no se pudo abrir %1: %2").arg(ruta, texto_errno(e));
    return false;
  }
  auto flujo = std::make_unique<FlujoCancelable>(fd, cancelado);  // owns the descriptor once open
  if (!flujo->isOpen()) {
    cerrar_archivo(fd);
    *error = QStringLiteral("no se pudo abrir ") + ruta;
    return false;
  }
  const FlujoCancelable &leido = *flujo;
  l.flujo = std::move(flujo);
  leer(l);
  if (leido.interrumpido()) {
    *error = QStringLiteral("se interrumpió la lectura de la etiqueta de ") + ruta;
    return false;
  }
  if (!l.archivo->isValid()) {
    *error = QStringLiteral("no se pudo leer ") + ruta;
    return false;
  }
  return true;
}

std::optional<QString> primero(const std::initializer_list<TagLib::PropertyMap> &mapas, const char *clave) {
  for (const TagLib::PropertyMap &m : mapas) {
    const auto it = m.find(clave);
    if (it == m.end()) continue;
    for (const TagLib::String &v : it->second) {
      const TagLib::StringList partes = sin_nulos(v);
      if (!partes.isEmpty()) return de_taglib(partes.front());
    }
  }
  return std::nullopt;
}

std::optional<CamposEtiqueta> campos(const Lectura &l) {
  if (!l.id3v2 && !l.ape && !l.id3v1) return std::nullopt;
  const TagLib::PropertyMap v2 = l.id3v2 ? l.id3v2->properties() : TagLib::PropertyMap();
  const TagLib::PropertyMap ape = l.ape ? l.ape->properties() : TagLib::PropertyMap();
  const TagLib::PropertyMap v1 = l.id3v1 ? l.id3v1->properties() : TagLib::PropertyMap();
  return CamposEtiqueta{primero({v2, ape, v1}, "ARTIST"), primero({v2, ape, v1}, "TITLE"),
                        primero({v2, ape, v1}, "ALBUM")};
}

// Adds the values of another tag that the ID3v2 tag lacks. The three fields come from the row
// and the length from the finished audio, so the other tags never give those.
void completar(TagLib::ID3v2::Tag &tag, const TagLib::PropertyMap &otra) {
  TagLib::PropertyMap tiene = tag.properties();
  for (const auto &[clave, valores] : otra) {
    if (clave.isEmpty() || clave == "ARTIST" || clave == "TITLE" || clave == "ALBUM" || clave == "LENGTH") continue;
    // An empty value carries nothing, and TagLib's reading of a frame drops one among others.
    TagLib::StringList llenos;
    for (const TagLib::String &v : valores)
      if (!v.isEmpty()) llenos.append(v);
    if (tiene.contains(clave) || llenos.isEmpty()) continue;
    tag.addFrame(TagLib::ID3v2::Frame::createTextualFrame(clave, llenos));
    tiene.insert(clave, llenos);
  }
}

// APEv2's picture items, in the order of ID3v2's picture types.
const char *const PORTADAS_APE[] = {"COVER ART (OTHER)",
                                    "COVER ART (ICON)",
                                    "COVER ART (OTHER ICON)",
                                    "COVER ART (FRONT)",
                                    "COVER ART (BACK)",
                                    "COVER ART (LEAFLET)",
                                    "COVER ART (MEDIA)",
                                    "COVER ART (LEAD ARTIST)",
                                    "COVER ART (ARTIST)",
                                    "COVER ART (CONDUCTOR)",
                                    "COVER ART (BAND)",
                                    "COVER ART (COMPOSER)",
                                    "COVER ART (LYRICIST)",
                                    "COVER ART (RECORDING LOCATION)",
                                    "COVER ART (DURING RECORDING)",
                                    "COVER ART (DURING PERFORMANCE)",
                                    "COVER ART (VIDEO CAPTURE)",
                                    "COVER ART (FISH)",
                                    "COVER ART (ILLUSTRATION)",
                                    "COVER ART (BAND LOGOTYPE)",
                                    "COVER ART (PUBLISHER LOGOTYPE)"};

TagLib::String tipo_de_imagen(const ByteVector &imagen) {
  if (imagen.startsWith("\xFF\xD8\xFF")) return "image/jpeg";
  if (imagen.startsWith("\x89PNG")) return "image/png";
  if (imagen.startsWith("GIF8")) return "image/gif";
  if (imagen.startsWith("BM")) return "image/bmp";
  if (imagen.startsWith("RIFF") && imagen.containsAt("WEBP", 8)) return "image/webp";
  return "application/octet-stream";
}

// Adds APEv2's pictures of the kinds the ID3v2 tag has none of. An item holds a file name, a
// NUL and the picture's bytes.
void completar_imagenes(TagLib::ID3v2::Tag &tag, const TagLib::APE::Tag &ape) {
  std::set<int> tiene;
  for (const TagLib::ID3v2::Frame *f : tag.frameList("APIC"))
    tiene.insert(static_cast<const TagLib::ID3v2::AttachedPictureFrame *>(f)->type());
  const TagLib::APE::ItemListMap &items = ape.itemListMap();
  for (int tipo = 0; tipo < int(std::size(PORTADAS_APE)); ++tipo) {
    const auto it = items.find(PORTADAS_APE[tipo]);
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary || tiene.count(tipo)) continue;
    const ByteVector datos = it->second.binaryData();
    const int nul = datos.find(ByteVector(1, '\0'));
    const ByteVector imagen = nul < 0 ? datos : datos.mid(unsigned(nul) + 1);
    if (imagen.isEmpty()) continue;
    auto *f = new TagLib::ID3v2::AttachedPictureFrame;
    f->setTextEncoding(TagLib::String::UTF8);
    f->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(tipo));
    f->setMimeType(tipo_de_imagen(imagen));
    if (nul > 0) f->setDescription(TagLib::String(datos.mid(0, unsigned(nul)), TagLib::String::UTF8));
    f->setPicture(imagen);
    tag.addFrame(f);
  }
}

// Whether TagLib read the frame as encrypted or with a group byte. It keeps a frame's header
// protected; a pointer to the member, named through a class derived from Frame, reaches it.
struct Banderas : TagLib::ID3v2::Frame {
  static bool intraducible(const TagLib::ID3v2::Frame *f) {
    const auto *h = (f->*(&Banderas::header))();
    return h->encryption() || h->groupingIdentity();
  }
};

void poner_texto(TagLib::ID3v2::Tag &tag, const char *id, const QString &texto) {
  tag.removeFrames(id);
  if (texto.isEmpty()) return;
  auto *f = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  f->setText(a_taglib(texto));
  tag.addFrame(f);
}

// TagLib 1.13 keeps a frame's header, and so its flags, protected; a pointer to the member taken
// through a derived class reaches it.
struct Cabecera : TagLib::ID3v2::Frame {
  static const TagLib::ID3v2::Frame::Header *de(const TagLib::ID3v2::Frame &f) { return (f.*&Cabecera::header)(); }
};

template <typename Marco>
bool a_utf8_si_desconocida(TagLib::ID3v2::Frame *f) {
  auto *m = dynamic_cast<Marco *>(f);
  if (!m) return false;
  // As an int: the byte, which TagLib takes as a signed char, may be no value of the enum.
  const int codificacion = m->textEncoding();
  if (codificacion < TagLib::String::Latin1 || codificacion > TagLib::String::UTF8)
    m->setTextEncoding(TagLib::String::UTF8);
  return true;
}

// A text frame's values as TagLib's next reading of the frame would find them: a TXXX's
// description left out, each renderable, parted at NULs, without empty ones.
TagLib::StringList valores_de(const TagLib::ID3v2::TextIdentificationFrame &t, bool usuario) {
  const TagLib::StringList campos = t.fieldList();
  TagLib::StringList r;
  for (auto it = campos.begin(); it != campos.end(); ++it)
    if (!(usuario && it == campos.begin())) r.append(sin_nulos(sin_sustitutos_sueltos(*it)));
  return r;
}

// A comment or lyrics made renderable; true when it holds no text.
template <typename Marco>
bool sin_letra(TagLib::ID3v2::Frame *f) {
  auto *m = dynamic_cast<Marco *>(f);
  if (!m) return false;
  m->setDescription(sin_sustitutos_sueltos(m->description()));
  m->setText(sin_sustitutos_sueltos(m->text()));
  return m->text().isEmpty();
}

// A tag's frames, or those a chapter or table of contents holds.
class Marcos {
 public:
  explicit Marcos(TagLib::ID3v2::Tag &t) : tag_(&t) {}
  explicit Marcos(TagLib::ID3v2::ChapterFrame &c) : capitulo_(&c) {}
  explicit Marcos(TagLib::ID3v2::TableOfContentsFrame &i) : indice_(&i) {}
  const TagLib::ID3v2::FrameList &lista() const {
    return tag_ ? tag_->frameList() : capitulo_ ? capitulo_->embeddedFrameList() : indice_->embeddedFrameList();
  }
  void quitar(TagLib::ID3v2::Frame *f) {
    if (tag_)
      tag_->removeFrame(f);
    else if (capitulo_)
      capitulo_->removeEmbeddedFrame(f);
    else
      indice_->removeEmbeddedFrame(f);
  }

 private:
  TagLib::ID3v2::Tag *tag_ = nullptr;
  TagLib::ID3v2::ChapterFrame *capitulo_ = nullptr;
  TagLib::ID3v2::TableOfContentsFrame *indice_ = nullptr;
};

// What TagLib read of the source's frames, made a valid ID3v2.4 tag that reads back the same.
// TagLib renders every frame plain: an encrypted one, which it keeps as it found it, would pass
// its ciphered bytes off as the frame's fields, and one with a group byte comes out cut, so both
// are left out. A text encoding byte ID3v2 does
// not define is kept as well, and the text TagLib read under it would be lost: it becomes UTF-8.
// ID3v2.4 has one frame of each text kind and one TXXX of each description: the values of
// repeated ones go into the first, in their order. A frame of text that holds none (what TagLib
// makes of text it cannot decode, or a comment or lyrics with at most a description, which the
// next reading would lose) is left out, and so is a TXXX whose value has no name.
// The frames a chapter or a table of contents holds are rendered as the tag's are, with their
// flags cleared, and so go by the same rules.
void para_renderizar(Marcos marcos) {
  using namespace TagLib::ID3v2;
  std::map<std::pair<ByteVector, TagLib::String>, std::pair<TextIdentificationFrame *, TagLib::StringList>> textos;
  // Gathered first: a copy of TagLib's list would share the ownership of the frames.
  std::vector<Frame *> fuera;
  for (Frame *f : marcos.lista()) {
    if (Banderas::intraducible(f)) {
      fuera.push_back(f);
      continue;
    }
    a_utf8_si_desconocida<TextIdentificationFrame>(f) || a_utf8_si_desconocida<CommentsFrame>(f) ||
        a_utf8_si_desconocida<UnsynchronizedLyricsFrame>(f) || a_utf8_si_desconocida<SynchronizedLyricsFrame>(f) ||
        a_utf8_si_desconocida<AttachedPictureFrame>(f) || a_utf8_si_desconocida<GeneralEncapsulatedObjectFrame>(f) ||
        a_utf8_si_desconocida<UserUrlLinkFrame>(f) || a_utf8_si_desconocida<OwnershipFrame>(f);
    if (sin_letra<CommentsFrame>(f) || sin_letra<UnsynchronizedLyricsFrame>(f)) fuera.push_back(f);
    auto *t = dynamic_cast<TextIdentificationFrame *>(f);
    if (!t) continue;
    const bool usuario = t->frameID() == "TXXX";
    const TagLib::StringList campos = t->fieldList();
    const TagLib::String descripcion = usuario && !campos.isEmpty() ? campos.front() : TagLib::String();
    auto &[primero, valores] = textos[{t->frameID(), descripcion}];
    if (primero)
      fuera.push_back(f);
    else
      primero = t;
    valores.append(valores_de(*t, usuario));
  }
  for (auto &[clave, marco] : textos) {
    auto &[t, valores] = marco;
    // TagLib reads a TXXX without a description back as one without a value.
    if (valores.isEmpty() || (clave.first == "TXXX" && clave.second.isEmpty()))
      fuera.push_back(t);
    else if (clave.first == "TXXX")
      static_cast<UserTextIdentificationFrame *>(t)->setText(valores);
    else
      t->setText(valores);
  }
  for (Frame *f : fuera) marcos.quitar(f);
  for (Frame *f : marcos.lista()) {
    if (auto *c = dynamic_cast<ChapterFrame *>(f)) para_renderizar(Marcos(*c));
    if (auto *i = dynamic_cast<TableOfContentsFrame *>(f)) para_renderizar(Marcos(*i));
  }
}

// TagLib's reading of a v2.4 tag still changes some of what it rendered (a TRDC, which it keeps
// in a v2.3 tag, becomes a second TDRC): the tag is rendered again from that reading, which every
// later reading then finds the same.
ByteVector de_su_lectura(const ByteVector &etiqueta) {
  TagLib::ByteVectorStream flujo(etiqueta);
  TagLib::MPEG::File leida(&flujo, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!leida.isValid() || !leida.hasID3v2Tag()) return etiqueta;
  para_renderizar(Marcos(*leida.ID3v2Tag()));
  return leida.ID3v2Tag()->render(TagLib::ID3v2::v4);
}

void leer_bytes(const QByteArray &bytes, Lectura &l) {
  l.flujo = std::make_unique<TagLib::ByteVectorStream>(ByteVector(bytes.constData(), unsigned(bytes.size())));
  leer(l);
}

// The finished tag from what was read of the source; `fuente` names it in the error.
std::optional<QByteArray> terminar(Lectura &l, const QString &fuente, const QString &artist, const QString &title,
                                   const QString &album, qint64 duracion_ms, QString *error) {
  if (!l.error.isEmpty()) {
    *error = l.error + QStringLiteral(": ") + fuente;
    return std::nullopt;
  }
  // TagLib's reading already holds the tag as v2.4: older frames renamed, the dates merged, the
  // frames v2.4 retired dropped; every other frame is rendered again from what it read.
  TagLib::ID3v2::Tag nueva;
  TagLib::ID3v2::Tag &tag = l.id3v2 ? *l.id3v2 : nueva;
  // TagLib renders no frame's flags: an encrypted frame would come out as if in the clear, and
  // one with a group byte, which TagLib takes for its first field, comes out cut. Neither can be
  // carried as it was, so neither is carried.
  std::vector<TagLib::ID3v2::Frame *> intraducibles;
  for (TagLib::ID3v2::Frame *f : tag.frameList())
    if (Banderas::intraducible(f)) intraducibles.push_back(f);
  for (TagLib::ID3v2::Frame *f : intraducibles) tag.removeFrame(f);
  const bool tenia_duracion = !tag.frameList("TLEN").isEmpty();
  para_renderizar(Marcos(tag));
  // TagLib's own order for an MPEG file: APEv2 before ID3v1, which cuts its texts at 30 bytes.
  if (l.ape) completar(tag, l.ape->properties());
  if (l.ape) completar_imagenes(tag, *l.ape);
  if (l.id3v1) completar(tag, l.id3v1->properties());

  poner_texto(tag, "TPE1", artist);
  poner_texto(tag, "TIT2", title);
  poner_texto(tag, "TALB", album);
  // The source's length no longer holds once its silences are cut; an unknown one is left out.
  poner_texto(tag, "TLEN", tenia_duracion && duracion_ms > 0 ? QString::number(duracion_ms) : QString());

  const ByteVector r = de_su_lectura(tag.render(TagLib::ID3v2::v4));
  return QByteArray(r.data(), int(r.size()));
}

}  // namespace

std::optional<CamposEtiqueta> leer_etiqueta(const QString &ruta, const std::function<bool()> &cancelado) {
  Lectura l;
  QString error;
  if (!leer_archivo(ruta, l, &error, cancelado)) return std::nullopt;
  return campos(l);
}

std::optional<CamposEtiqueta> leer_etiqueta_de_bytes(const QByteArray &bytes) {
  Lectura l;
  leer_bytes(bytes, l);
  return campos(l);
}

std::optional<QByteArray> etiqueta_terminada(const QString &origen, const QString &artist, const QString &title,
                                             const QString &album, qint64 duracion_ms, QString *error,
                                             const std::function<bool()> &cancelado) {
  Lectura l;
  if (!leer_archivo(origen, l, error, cancelado)) return std::nullopt;
  return terminar(l, origen, artist, title, album, duracion_ms, error);
}

std::optional<QByteArray> etiqueta_terminada_de_bytes(const QByteArray &bytes, const QString &artist,
                                                      const QString &title, const QString &album, qint64 duracion_ms,
                                                      QString *error) {
  Lectura l;
  leer_bytes(bytes, l);
  if (!l.archivo->isValid()) {
    *error = QStringLiteral("no se pudo leer el archivo en memoria");
    return std::nullopt;
  }
  return terminar(l, QStringLiteral("el archivo en memoria"), artist, title, album, duracion_ms, error);
}

std::optional<QByteArray> etiqueta_con_detalles(const QByteArray &etiqueta, const DetallesEtiqueta &detalles) {
  TagLib::ByteVectorStream flujo(ByteVector(etiqueta.constData(), unsigned(etiqueta.size())));
  TagLib::MPEG::File leida(&flujo, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!leida.isValid() || !leida.hasID3v2Tag()) return std::nullopt;
  TagLib::ID3v2::Tag &tag = *leida.ID3v2Tag();
  bool cambio = false;
  const std::pair<const char *, const QString *> textos[] = {{"TDRC", &detalles.fecha},
                                                             {"TCON", &detalles.genero},
                                                             {"TRCK", &detalles.pista},
                                                             {"TPOS", &detalles.disco},
                                                             {"TPE2", &detalles.artista_album}};
  for (const auto &[id, texto] : textos) {
    if (texto->isEmpty() || !tag.frameList(id).isEmpty()) continue;
    poner_texto(tag, id, *texto);
    cambio = true;
  }
  if (detalles.portada && tag.frameList("APIC").isEmpty()) {
    if (const auto imagen = detalles.portada(); imagen && !imagen->first.isEmpty()) {
      auto *f = new TagLib::ID3v2::AttachedPictureFrame;
      f->setTextEncoding(TagLib::String::UTF8);
      f->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
      f->setMimeType(a_taglib(imagen->second));
      f->setPicture(ByteVector(imagen->first.constData(), unsigned(imagen->first.size())));
      tag.addFrame(f);
      cambio = true;
    }
  }
  if (!cambio) return etiqueta;
  const ByteVector r = de_su_lectura(tag.render(TagLib::ID3v2::v4));
  return QByteArray(r.data(), int(r.size()));
}

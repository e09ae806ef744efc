#include "platform/etiquetas.h"

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/ownershipframe.h>
#include <taglib/popularimeterframe.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "platform/archivos.h"
#include "platform/consola.h"
#include "platform/enmiendas_taglib.h"

namespace {

using TagLib::ByteVector;

TagLib::String a_taglib(const QString &s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }

QString de_taglib(const TagLib::String &s) {
  const TagLib::String limpio = sin_sustitutos_sueltos(s);
  QString r(qsizetype(limpio.size()), Qt::Uninitialized);
  for (int i = 0; i < int(limpio.size()); ++i) r[i] = QChar(char16_t(limpio[i]));
  return r;
}

#ifdef Q_OS_WIN
// TagLib cannot open a stream on a descriptor on Windows (its FileStream takes only names there),
// and a name could be another file by the time it is opened again: a read-only stream of our own
// on the descriptor already checked, which it owns.
class FlujoDeDescriptor : public TagLib::IOStream {
 public:
  FlujoDeDescriptor(int fd, bool) : fd_(fd) {}
  ~FlujoDeDescriptor() override { cerrar_archivo(fd_); }
  TagLib::FileName name() const override { return TagLib::FileName(L""); }
  ByteVector readBlock(unsigned long largo) override {
    const qint64 total = tamano_de(fd_);
    if (pos_ < 0 || total < 0 || pos_ >= total) return {};
    const qint64 n = std::min<qint64>(qint64(largo), total - pos_);
    ByteVector r(static_cast<unsigned int>(n), 0);
    const qint64 leidos = leer_en(fd_, r.data(), n, pos_).valor_o(-1);
    if (leidos <= 0) return {};
    r.resize(static_cast<unsigned int>(leidos));
    pos_ += leidos;
    return r;
  }
  void writeBlock(const ByteVector &) override {}
  void insert(const ByteVector &, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long desplazamiento, Position desde) override {
    pos_ = (desde == Beginning ? 0 : desde == Current ? pos_ : length()) + desplazamiento;
  }
  void clear() override {}
  long tell() const override { return long(pos_); }
  long length() override { return long(std::max<qint64>(0, tamano_de(fd_))); }
  void truncate(long) override {}

 private:
  int fd_;
  qint64 pos_ = 0;
};
using FlujoBase = FlujoDeDescriptor;
#else
using FlujoBase = TagLib::FileStream;
#endif

// A file that reads as ended once `cancelado` answers true. In a file that holds no MPEG audio
// (a WAV named .mp3) TagLib looks for a tag through every byte, seconds for a long recording,
// and nothing else could cut that short when the window closes.
class FlujoCancelable : public FlujoBase {
 public:
  FlujoCancelable(int fd, std::function<bool()> cancelado) : FlujoBase(fd, true), cancelado_(std::move(cancelado)) {}
  ByteVector readBlock(unsigned long largo) override {
    // Asked once in many reads: TagLib reads a few bytes at a time while it looks.
    if (cancelado_ && (interrumpido_ || (++lecturas_ % 64 == 0 && cancelado_()))) {
      interrumpido_ = true;
      return {};
    }
    return FlujoBase::readBlock(largo);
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
  // The ID3v2 tags that follow the first one before the audio (some writers add one), each read
  // as a file that starts with it.
  struct Otra {
    std::unique_ptr<TagLib::IOStream> flujo;
    std::unique_ptr<TagLib::IOStream> vista;
    std::unique_ptr<TagLib::MPEG::File> archivo;
  };
  std::vector<Otra> otras;
  SinLugarEnV24 sin_lugar;
};

// More ID3v2 tags in a row than any writer leaves are no tags.
constexpr int MAX_ETIQUETAS_ID3V2 = 16;

void leer(Lectura &l) {
  l.vista = vista_enmendada(*l.flujo, &l.error, &l.sin_lugar);
  TagLib::IOStream *flujo = l.vista ? l.vista.get() : l.flujo.get();
  l.archivo = std::make_unique<TagLib::MPEG::File>(flujo, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!l.archivo->isValid()) return;
  if (l.archivo->hasAPETag()) l.ape = l.archivo->APETag();
  if (l.archivo->hasID3v1Tag()) l.id3v1 = l.archivo->ID3v1Tag();
  if (!l.archivo->hasID3v2Tag() || !l.error.isEmpty()) return;
  l.id3v2 = l.archivo->ID3v2Tag();
  // TagLib reads the first tag alone; each one right after it is read the same way on its own.
  long pos = donde_id3v2(*l.flujo);
  for (int n = 1; n < MAX_ETIQUETAS_ID3V2 && (pos = fin_de_id3v2(*l.flujo, pos)) > 0; ++n) {
    if (fin_de_id3v2(*l.flujo, pos) < 0) break;
    Lectura::Otra o;
    o.flujo = desde_byte(*l.flujo, pos);
    QString error;
    o.vista = vista_enmendada(*o.flujo, &error, &l.sin_lugar);
    o.archivo = std::make_unique<TagLib::MPEG::File>(o.vista ? o.vista.get() : o.flujo.get(),
                                                     TagLib::ID3v2::FrameFactory::instance(), false);
    // One that cannot be read adds nothing; the first one's frames are all there.
    if (!error.isEmpty() || !o.archivo->hasID3v2Tag()) break;
    l.otras.push_back(std::move(o));
  }
}

// Reads the file's tags; a failure when it cannot be opened as a regular file, or when
// `cancelado` answered true before the reading was done.
Resultado<void> leer_archivo(const QString &ruta, Lectura &l, const std::function<bool()> &cancelado) {
  // Opened without waiting, then checked: a FIFO or a device would block the reader forever.
  const auto abierto = abrir_para_leer(ruta);
  if (!abierto)
    return Fallo{abierto.codigo() == NO_ES_ARCHIVO_NORMAL
                     ? QStringLiteral("no es un archivo normal: ") + ruta
                     : QStringLiteral("no se pudo abrir %1: %2").arg(ruta, abierto.error())};
  const int fd = *abierto;
  auto flujo = std::make_unique<FlujoCancelable>(fd, cancelado);  // owns the descriptor once open
  if (!flujo->isOpen()) {
    cerrar_archivo(fd);
    return Fallo{QStringLiteral("no se pudo abrir ") + ruta};
  }
  const FlujoCancelable &leido = *flujo;
  l.flujo = std::move(flujo);
  leer(l);
  if (leido.interrumpido()) return Fallo{QStringLiteral("se interrumpió la lectura de la etiqueta de ") + ruta};
  if (!l.archivo->isValid()) return Fallo{QStringLiteral("no se pudo leer ") + ruta};
  return {};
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

// The part of a property's name before a description ("COMMENT" of "COMMENT:notas").
TagLib::String base_de(const TagLib::String &clave) {
  const int dos_puntos = clave.find(":");
  return dos_puntos < 0 ? clave : clave.substr(0, unsigned(dos_puntos));
}

// Adds the values of another tag that the ID3v2 tag lacks. The three fields come from the row
// and the length from the finished audio, so the other tags never give those. A value the tag
// already holds under a name of the same kind (a comment under any description) is not added
// again; with `cortado` (ID3v1, which keeps 30 bytes of a text) neither is the start of one.
void completar(TagLib::ID3v2::Tag &tag, const TagLib::PropertyMap &otra, bool cortado = false) {
  TagLib::PropertyMap tiene = tag.properties();
  auto presente = [&](const TagLib::String &clave, const TagLib::String &v) {
    for (const auto &[k, valores] : tiene) {
      if (base_de(k) != base_de(clave)) continue;
      for (const TagLib::String &w : valores)
        if (w == v || (cortado && w.startsWith(v))) return true;
    }
    return false;
  };
  for (const auto &[clave, valores] : otra) {
    if (clave.isEmpty() || clave == "ARTIST" || clave == "TITLE" || clave == "ALBUM" || clave == "LENGTH") continue;
    // An empty value carries nothing, and TagLib's reading of a frame drops one among others.
    TagLib::StringList llenos;
    for (const TagLib::String &v : valores)
      if (!v.isEmpty() && !presente(clave, v)) llenos.append(v);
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

// Whether TagLib read the frame as encrypted or with a group byte.
bool intraducible(const TagLib::ID3v2::Frame *f) {
  const auto *h = CabeceraDeMarco::de(*f);
  return h->encryption() || h->groupingIdentity();
}

void poner_texto(TagLib::ID3v2::Tag &tag, const char *id, const QString &texto) {
  tag.removeFrames(id);
  if (texto.isEmpty()) return;
  auto *f = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  f->setText(a_taglib(texto));
  tag.addFrame(f);
}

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

// ID3v2.4 allows one comment (or lyrics) of a language and description: of two such, an identical
// one goes (true), and one of another text takes a description of its own, "notas (2)".
using Letras = std::map<std::tuple<ByteVector, ByteVector, TagLib::String>, TagLib::String>;
template <typename Marco>
bool repetida(TagLib::ID3v2::Frame *f, Letras &vistas) {
  auto *m = dynamic_cast<Marco *>(f);
  if (!m) return false;
  const TagLib::String descripcion = m->description();
  for (int n = 1;; ++n) {
    const TagLib::String d = n == 1 ? descripcion : descripcion + " (" + TagLib::String::number(n) + ")";
    const auto [it, nueva] = vistas.try_emplace({m->frameID(), m->language(), d}, m->text());
    if (!nueva && it->second != m->text()) continue;
    if (nueva && n > 1) m->setDescription(d);
    return !nueva;
  }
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
  Letras letras;
  for (Frame *f : marcos.lista()) {
    if (intraducible(f)) {
      fuera.push_back(f);
      continue;
    }
    a_utf8_si_desconocida<TextIdentificationFrame>(f) || a_utf8_si_desconocida<CommentsFrame>(f) ||
        a_utf8_si_desconocida<UnsynchronizedLyricsFrame>(f) || a_utf8_si_desconocida<SynchronizedLyricsFrame>(f) ||
        a_utf8_si_desconocida<AttachedPictureFrame>(f) || a_utf8_si_desconocida<GeneralEncapsulatedObjectFrame>(f) ||
        a_utf8_si_desconocida<UserUrlLinkFrame>(f) || a_utf8_si_desconocida<OwnershipFrame>(f);
    if (sin_letra<CommentsFrame>(f) || sin_letra<UnsynchronizedLyricsFrame>(f) || repetida<CommentsFrame>(f, letras) ||
        repetida<UnsynchronizedLyricsFrame>(f, letras))
      fuera.push_back(f);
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

// What tells a frame from another of its id for v2.4: nothing more for the kinds a tag holds once,
// the field that sets one apart for those it may hold several of, all of it for any other.
ByteVector identidad(TagLib::ID3v2::Frame *f) {
  using namespace TagLib::ID3v2;
  const ByteVector k = f->frameID() + ByteVector(1, '\0');
  auto texto = [](const TagLib::String &t) { return t.data(TagLib::String::UTF8); };
  if (auto *t = dynamic_cast<UserTextIdentificationFrame *>(f)) return k + texto(t->description());
  if (dynamic_cast<TextIdentificationFrame *>(f)) return k;
  if (auto *c = dynamic_cast<CommentsFrame *>(f)) return k + c->language() + texto(c->description());
  if (auto *u = dynamic_cast<UnsynchronizedLyricsFrame *>(f)) return k + u->language() + texto(u->description());
  if (auto *a = dynamic_cast<AttachedPictureFrame *>(f))
    return k + ByteVector(1, char(a->type())) + texto(a->description());
  if (auto *w = dynamic_cast<UserUrlLinkFrame *>(f)) return k + texto(w->description());
  if (dynamic_cast<UrlLinkFrame *>(f)) return k;
  if (auto *u = dynamic_cast<UniqueFileIdentifierFrame *>(f)) return k + texto(u->owner());
  if (auto *p = dynamic_cast<PopularimeterFrame *>(f)) return k + texto(p->email());
  if (auto *g = dynamic_cast<GeneralEncapsulatedObjectFrame *>(f)) return k + texto(g->description());
  if (auto *c = dynamic_cast<ChapterFrame *>(f)) return k + c->elementID();
  if (auto *i = dynamic_cast<TableOfContentsFrame *>(f)) return k + i->elementID();
  return k + f->render();
}

// The frames of `otra` that `tag` has none like, moved into it: the first tag's values win.
void fusionar(TagLib::ID3v2::Tag &tag, TagLib::ID3v2::Tag &otra) {
  std::set<ByteVector> tiene;
  for (TagLib::ID3v2::Frame *f : tag.frameList()) tiene.insert(identidad(f));
  std::vector<TagLib::ID3v2::Frame *> nuevos;
  for (TagLib::ID3v2::Frame *f : otra.frameList())
    if (!intraducible(f) && tiene.insert(identidad(f)).second) nuevos.push_back(f);
  for (TagLib::ID3v2::Frame *f : nuevos) {
    otra.removeFrame(f, false);
    tag.addFrame(f);
  }
}

// The date a TRDA begins with, as yyyy-MM-dd, yyyy-MM or yyyy; empty when it begins with none.
QString fecha_de_trda(const QString &trda) {
  static const QRegularExpression fecha(QStringLiteral("^\\d{4}(-(0[1-9]|1[0-2])(-(0[1-9]|[12]\\d|3[01]))?)?"));
  return fecha.match(trda.trimmed()).captured(0);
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
Resultado<QByteArray> terminar(Lectura &l, const QString &fuente, const QString &artist, const QString &title,
                               const QString &album, qint64 duracion_ms) {
  if (!l.error.isEmpty()) return Fallo{l.error + QStringLiteral(": ") + fuente};
  // TagLib's reading already holds the tag as v2.4: older frames renamed, the dates merged, the
  // frames v2.4 retired dropped; every other frame is rendered again from what it read.
  TagLib::ID3v2::Tag nueva;
  TagLib::ID3v2::Tag &tag = l.id3v2 ? *l.id3v2 : nueva;
  // TagLib renders no frame's flags: an encrypted frame would come out as if in the clear, and
  // one with a group byte, which TagLib takes for its first field, comes out cut. Neither can be
  // carried as it was, so neither is carried.
  std::vector<TagLib::ID3v2::Frame *> intraducibles;
  for (TagLib::ID3v2::Frame *f : tag.frameList())
    if (intraducible(f)) intraducibles.push_back(f);
  for (TagLib::ID3v2::Frame *f : intraducibles) tag.removeFrame(f);
  for (Lectura::Otra &o : l.otras) fusionar(tag, *o.archivo->ID3v2Tag());
  const bool tenia_duracion = !tag.frameList("TLEN").isEmpty();
  para_renderizar(Marcos(tag));
  if (tag.frameList("TDRC").isEmpty())
    if (const QString fecha = fecha_de_trda(de_taglib(l.sin_lugar.trda)); !fecha.isEmpty())
      poner_texto(tag, "TDRC", fecha);
  QStringList sin_lugar = l.sin_lugar.ids;
  sin_lugar.removeAll(QStringLiteral("TRDA"));
  if (!sin_lugar.isEmpty())
    linea_consola(QStringLiteral("Etiqueta de %1: %2 de ID3v2.3 no %3 equivalente en ID3v2.4 y se %4 fuera")
                      .arg(fuente, sin_lugar.join(QStringLiteral(" y ")),
                           sin_lugar.size() > 1 ? QStringLiteral("tienen") : QStringLiteral("tiene"),
                           sin_lugar.size() > 1 ? QStringLiteral("dejan") : QStringLiteral("deja")));
  // TagLib's own order for an MPEG file: APEv2 before ID3v1, which cuts its texts at 30 bytes.
  if (l.ape) completar(tag, l.ape->properties());
  if (l.ape) completar_imagenes(tag, *l.ape);
  if (l.id3v1) completar(tag, l.id3v1->properties(), true);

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
  if (!leer_archivo(ruta, l, cancelado)) return std::nullopt;
  return campos(l);
}

std::optional<CamposEtiqueta> leer_etiqueta_de_bytes(const QByteArray &bytes) {
  Lectura l;
  leer_bytes(bytes, l);
  return campos(l);
}

Resultado<QByteArray> etiqueta_terminada(const QString &origen, const QString &artist, const QString &title,
                                         const QString &album, qint64 duracion_ms,
                                         const std::function<bool()> &cancelado) {
  Lectura l;
  if (const auto leida = leer_archivo(origen, l, cancelado); !leida) return leida.fallo();
  return terminar(l, origen, artist, title, album, duracion_ms);
}

Resultado<QByteArray> etiqueta_terminada_de_bytes(const QByteArray &bytes, const QString &artist, const QString &title,
                                                  const QString &album, qint64 duracion_ms) {
  Lectura l;
  leer_bytes(bytes, l);
  if (!l.archivo->isValid()) return Fallo{QStringLiteral("no se pudo leer el archivo en memoria")};
  return terminar(l, QStringLiteral("el archivo en memoria"), artist, title, album, duracion_ms);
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

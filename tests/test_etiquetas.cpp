#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <zlib.h>

#include <QDir>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>
#include <cmath>
#include <functional>

#include "ayuda.h"
#include "intake/local.h"
#include "platform/etiquetas.h"
#include "platform/imagen.h"

using TagLib::ByteVector;
using TagLib::ID3v2::Tag;

namespace {

ByteVector bv(const QByteArray &b) { return ByteVector(b.constData(), unsigned(b.size())); }
QByteArray qb(const ByteVector &b) { return QByteArray(b.data(), int(b.size())); }
TagLib::String tl(const char *s) { return TagLib::String(s, TagLib::String::UTF8); }
QString qs(const TagLib::String &s) { return QString::fromStdString(s.to8Bit(true)); }

// Bytes that look like a picture of the given kind and hold every byte value, runs of 0xFF
// before sync-like bytes among them: what unsynchronisation must give back unchanged.
QByteArray imagen(const QByteArray &firma, int tamano, quint32 semilla) {
  QRandomGenerator g(semilla);
  QByteArray b = firma;
  while (b.size() < tamano) {
    b += char(g.bounded(256));
    if (g.bounded(8) == 0) b += QByteArray("\xFF\xE3\xFF\x00\xFF", 5);
  }
  return b;
}
const QByteArray JPEG = imagen("\xFF\xD8\xFF\xE0", 6000, 1);
const QByteArray PNG = imagen("\x89PNG\r\n\x1A\n", 3000, 2);

void texto(Tag &t, const char *id, const char *valor, TagLib::String::Type cod = TagLib::String::Latin1) {
  auto *f = new TagLib::ID3v2::TextIdentificationFrame(id, cod);
  f->setText(tl(valor));
  t.addFrame(f);
}

void tres(Tag &t, const char *artista, const char *titulo, const char *album,
          TagLib::String::Type cod = TagLib::String::Latin1) {
  texto(t, "TPE1", artista, cod);
  texto(t, "TIT2", titulo, cod);
  texto(t, "TALB", album, cod);
}

TagLib::ID3v2::AttachedPictureFrame *portada(const QByteArray &datos, const char *tipo_mime,
                                             TagLib::ID3v2::AttachedPictureFrame::Type tipo) {
  auto *f = new TagLib::ID3v2::AttachedPictureFrame;
  f->setMimeType(tipo_mime);
  f->setType(tipo);
  f->setDescription(tl("tapa"));
  f->setPicture(bv(datos));
  return f;
}

QByteArray render(Tag &t, TagLib::ID3v2::Version v) { return qb(t.render(v)); }

QByteArray id3v1(const char *artista, const char *titulo, const char *album, unsigned anio, unsigned pista,
                 const char *genero, const char *comentario) {
  TagLib::ID3v1::Tag t;
  t.setArtist(artista);
  t.setTitle(titulo);
  t.setAlbum(album);
  t.setYear(anio);
  t.setTrack(pista);
  t.setGenre(genero);
  t.setComment(comentario);
  return qb(t.render());
}

QByteArray a_be32(quint32 v) {
  const char b[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(b, 4);
}
quint32 sincronizado(const QByteArray &b, int en) {
  return quint32(b[en]) << 21 | quint32(b[en + 1]) << 14 | quint32(b[en + 2]) << 7 | quint32(b[en + 3]);
}
QByteArray a_sincronizado(quint32 v) {
  const char b[] = {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
  return QByteArray(b, 4);
}

// A tag's header with its flags and the size of a new body, followed by that body.
QByteArray con_cuerpo(const QByteArray &etiqueta, char banderas, const QByteArray &cuerpo) {
  return etiqueta.left(5) + banderas + a_sincronizado(quint32(cuerpo.size())) + cuerpo;
}
QByteArray cuerpo(const QByteArray &etiqueta) { return etiqueta.mid(10, int(sincronizado(etiqueta, 6))); }

// The tag with an extended header in front of its frames, made as v2.3 says (a plain size that
// leaves itself out) unless given whole.
QByteArray con_cabecera_extendida(const QByteArray &etiqueta, const QByteArray &extendida) {
  return con_cuerpo(etiqueta, char(etiqueta[5] | 0x40), extendida + cuerpo(etiqueta));
}
const QByteArray EXTENDIDA_V23 = a_be32(6) + QByteArray(2, 0) + a_be32(0);

// Unsynchronisation: a zero after every 0xFF that a sync-like byte or a zero follows, and after
// a last 0xFF.
QByteArray desincronizada(const QByteArray &etiqueta) {
  const QByteArray c = cuerpo(etiqueta);
  QByteArray d;
  for (int i = 0; i < c.size(); ++i) {
    d += c[i];
    if (uchar(c[i]) == 0xFF && (i + 1 == c.size() || uchar(c[i + 1]) >= 0xE0 || c[i + 1] == 0)) d += '\0';
  }
  return con_cuerpo(etiqueta, char(etiqueta[5] | 0x80), d);
}

// An ID3v2.2 tag, which TagLib can read but not write.
QByteArray marco_v22(const char *id, const QByteArray &datos) {
  const int n = datos.size();
  return QByteArray(id) + char(n >> 16) + char(n >> 8) + char(n) + datos;
}
QByteArray texto_v22(const char *id, const char *valor) { return marco_v22(id, '\0' + QByteArray(valor)); }
QByteArray etiqueta_v22(const QByteArray &marcos) {
  return QByteArray("ID3\x02\x00\x00", 6) + a_sincronizado(quint32(marcos.size())) + marcos;
}

// An ID3v2.3 frame as a writer lays it out, with its two flag bytes.
QByteArray marco_v23(const char *id, const QByteArray &datos, const QByteArray &banderas = QByteArray(2, 0)) {
  return QByteArray(id) + a_be32(quint32(datos.size())) + banderas + datos;
}
QByteArray etiqueta_v23(const QByteArray &marcos) {
  return QByteArray("ID3\x03\x00\x00", 6) + a_sincronizado(quint32(marcos.size())) + marcos;
}
// The zlib stream of `datos`, as a writer compresses a frame.
QByteArray zlib(const QByteArray &datos) {
  uLongf n = compressBound(uLong(datos.size()));
  QByteArray r(int(n), '\0');
  if (compress2(reinterpret_cast<Bytef *>(r.data()), &n, reinterpret_cast<const Bytef *>(datos.constData()),
                uLong(datos.size()), 9) != Z_OK)
    qFatal("zlib");
  r.resize(int(n));
  return r;
}
// A compressed v2.3 frame: its inflated size, then the stream.
QByteArray comprimido_v23(const char *id, const QByteArray &datos) {
  return marco_v23(id, a_be32(quint32(datos.size())) + zlib(datos), QByteArray("\0\x80", 2));
}
QByteArray marco_v24(const char *id, const QByteArray &datos, char banderas = 0) {
  return QByteArray(id) + a_sincronizado(quint32(datos.size())) + '\0' + banderas + datos;
}
// A compressed v2.4 frame, which carries its inflated size as a data length indicator.
QByteArray comprimido_v24(const char *id, const QByteArray &datos) {
  return marco_v24(id, a_sincronizado(quint32(datos.size())) + zlib(datos), '\x09');
}
QByteArray etiqueta_v24(const QByteArray &marcos, char banderas = 0) {
  return QByteArray("ID3\x04\x00", 5) + banderas + a_sincronizado(quint32(marcos.size())) + marcos;
}
// A v2.4 frame of an unsynchronised tag: a zero after every 0xFF of its bytes.
QByteArray desincronizado_v24(const QByteArray &marco) {
  QByteArray d;
  for (const char c : marco.mid(10)) {
    d += c;
    if (uchar(c) == 0xFF) d += '\0';
  }
  return marco.left(4) + a_sincronizado(quint32(d.size())) + marco[8] + char(marco[9] | 0x02) + d;
}
// A chapter's fields (its id, start and end time, no byte offsets), then the frames it holds.
QByteArray capitulo(const QByteArray &marcos) {
  return QByteArray("c1\0", 3) + a_be32(0) + a_be32(1000) + a_be32(0xFFFFFFFF) + a_be32(0xFFFFFFFF) + marcos;
}
// Chapters each inside the one before, `niveles` deep, the innermost holding `marcos`.
QByteArray anidados(int niveles, const QByteArray &marcos) {
  QByteArray r = marcos;
  for (int i = 0; i < niveles; ++i) r = marco_v23("CHAP", capitulo(r));
  return r;
}
// UTF-16 with its byte order mark, as v2.3 writes it.
QByteArray utf16(const QList<char16_t> &unidades) {
  QByteArray b("\xFF\xFE", 2);
  for (const char16_t u : unidades) {
    b += char(u & 0xFF);
    b += char(u >> 8);
  }
  return b;
}

QByteArray ape(const QList<QPair<const char *, const char *>> &textos, const QByteArray &portada_frontal) {
  TagLib::APE::Tag t;
  for (const auto &[clave, valor] : textos) t.addValue(clave, tl(valor));
  if (!portada_frontal.isEmpty()) t.setData("Cover Art (Front)", bv(QByteArray("tapa.jpg", 9) + portada_frontal));
  return qb(t.render());
}

QStringList ids_sin_fila = {"TPE1", "TIT2", "TALB", "TLEN"};

// Each frame of the tag as v2.4 renders it, but for the three fields and the length.
QList<QByteArray> marcos_v24(const Tag &t) {
  QList<QByteArray> r;
  for (TagLib::ID3v2::Frame *f : t.frameList()) {
    if (ids_sin_fila.contains(QString::fromLatin1(f->frameID().data(), 4))) continue;
    r << qb(f->render());
  }
  return r;
}

// TagLib's reading of an ID3v2 tag, rendered as v2.4 and read again: what a finished tag must hold.
struct Lectura24 {
  ByteVector bytes;
  TagLib::ByteVectorStream flujo;
  TagLib::MPEG::File archivo;
  explicit Lectura24(const QByteArray &etiqueta)
      : bytes(renderizar(etiqueta)), flujo(bytes), archivo(&flujo, TagLib::ID3v2::FrameFactory::instance(), false) {}
  static ByteVector renderizar(const QByteArray &etiqueta) {
    TagLib::ByteVectorStream s(bv(etiqueta));
    TagLib::MPEG::File f(&s, TagLib::ID3v2::FrameFactory::instance(), false);
    return f.hasID3v2Tag() ? f.ID3v2Tag()->render(TagLib::ID3v2::v4) : ByteVector();
  }
  Tag *tag() { return archivo.hasID3v2Tag() ? archivo.ID3v2Tag() : nullptr; }
};

QStringList textos(const Tag &t, const char *id) {
  QStringList r;
  for (TagLib::ID3v2::Frame *f : t.frameList(id)) r << qs(f->toString());
  return r;
}

QString propiedad(const TagLib::PropertyMap &m, const QString &clave) {
  const auto it = m.find(TagLib::String(clave.toUtf8().constData(), TagLib::String::UTF8));
  return it == m.end() ? QStringLiteral("<ausente>") : qs(it->second.toString(";"));
}

// A v2.3 text frame in Latin-1.
QByteArray texto_v23(const char *id, const char *valor) { return marco_v23(id, '\0' + QByteArray(valor)); }

TagLib::ID3v2::CommentsFrame *comentario(const char *descripcion, const char *valor) {
  auto *c = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
  c->setLanguage("spa");
  c->setDescription(tl(descripcion));
  c->setText(tl(valor));
  return c;
}

// The frames of a tag but for the row's three and the length, each "ID=text" ("COMM:description=
// text" for a comment), in the tag's order.
QStringList resumen(const Tag &t) {
  QStringList r;
  for (TagLib::ID3v2::Frame *f : t.frameList()) {
    const QString id = QString::fromLatin1(f->frameID().data(), 4);
    if (ids_sin_fila.contains(id)) continue;
    const auto *c = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(f);
    r << id + (c ? ":" + qs(c->description()) : QString()) + "=" + qs(f->toString());
  }
  return r;
}

QByteArray fixture(const char *nombre) {
  QFile f(QStringLiteral(ONDAVOX_FIXTURES "/") + QLatin1String(nombre));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A PNG with the body of its first chunk of `tipo` changed by `cambio` and the CRC made right
// again, so that only the rule under test can refuse it.
QByteArray png_cambiado(QByteArray png, const char *tipo, const std::function<void(QByteArray &)> &cambio) {
  const qsizetype en = png.indexOf(tipo) - 4;
  const auto largo = qsizetype(qFromBigEndian<quint32>(png.constData() + en));
  QByteArray cuerpo = png.mid(en + 8, largo);
  cambio(cuerpo);
  const QByteArray marco = QByteArray(tipo) + cuerpo;
  const quint32 crc =
      qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(marco.constData()), uInt(marco.size()))));
  const quint32 nuevo_largo = qToBigEndian(quint32(cuerpo.size()));
  return png.left(en) + QByteArray(reinterpret_cast<const char *>(&nuevo_largo), 4) + marco +
         QByteArray(reinterpret_cast<const char *>(&crc), 4) + png.mid(en + 12 + largo);
}

}  // namespace

Q_DECLARE_METATYPE(EstadoItem)

class PruebaEtiquetas : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QByteArray audio_;  // MPEG frames with no tag, made by ffmpeg

 private slots:
  // A cover passes only as a whole PNG or JPEG; every way of being less than that fails.
  void imagenes_enteras_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tipo");  // empty: refused
    const QByteArray png = fixture("portada.png"), jpeg = fixture("portada.jpg");
    QVERIFY(!png.isEmpty() && !jpeg.isEmpty());
    QTest::newRow("png entero") << png << "image/png";
    QTest::newRow("jpeg entero") << jpeg << "image/jpeg";
    QTest::newRow("png con un byte más") << png + '\0' << "";
    QTest::newRow("jpeg con un byte más") << jpeg + '\0' << "";
    QTest::newRow("png sin su último byte") << png.chopped(1) << "";
    QTest::newRow("jpeg sin su marca de fin") << jpeg.chopped(2) << "";
    QByteArray crc_roto = png;
    crc_roto[16] = char(crc_roto[16] ^ 1);  // the header's width, its CRC left as it was
    QTest::newRow("png con un CRC roto") << crc_roto << "";
    QTest::newRow("png más ancho que sus datos")
        << png_cambiado(png, "IHDR", [](QByteArray &c) { c[3] = char(c[3] + 1); }) << "";
    QTest::newRow("png cuyos datos no inflan") << png_cambiado(png, "IDAT", [](QByteArray &c) { c[0] = 0x70; }) << "";
    QTest::newRow("png con datos de más") << png_cambiado(png, "IDAT", [](QByteArray &c) { c += "x"; }) << "";
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    QByteArray sin_ancho = jpeg;
    sin_ancho[sof + 7] = 0;
    sin_ancho[sof + 8] = 0;
    QTest::newRow("jpeg de ancho 0") << sin_ancho << "";
    QTest::newRow("jpeg sin escaneo") << jpeg.left(jpeg.indexOf("\xFF\xDA")) + "\xFF\xD9"
                                      << "";
    QTest::newRow("html llamado .jpg") << QByteArray("<html><body>404</body></html>") << "";
    QTest::newRow("vacío") << QByteArray() << "";
  }
  void imagenes_enteras() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tipo);
    const auto leida = comprobar_imagen(bytes);
    QCOMPARE(leida ? tipo_mime(*leida) : QString(), tipo);
  }

  void initTestCase() {
    crear_audio(dir_.filePath("audio.mp3"), QStringLiteral("sine=frequency=440:duration=1"));
    audio_ = leer_archivo(dir_.filePath("audio.mp3"));
    QVERIFY(audio_.size() > 1000);
  }

  void toda_la_etiqueta_data() {
    QTest::addColumn<QByteArray>("delante");     // tags before the audio
    QTest::addColumn<QByteArray>("detras");      // tags after it
    QTest::addColumn<QByteArray>("referencia");  // the ID3v2 tag the finished one carries, read by TagLib
    QTest::addColumn<QStringList>("fila");       // artist, title and album the scan shows
    QTest::addColumn<EstadoItem>("estado");
    QTest::addColumn<QString>("album_de_la_fila");
    QTest::addColumn<QStringList>("anadidos");  // values of the other tags the finished tag takes, KEY=value
    QTest::addColumn<QList<QByteArray>>("imagenes");
    QTest::addColumn<bool>("con_duracion");
    const auto original = EstadoItem::original_disco;

    QTest::newRow("solo ID3v1") << QByteArray()
                                << id3v1("Uno Artista", "Uno T\xEDtulo", "Uno \xC1lbum", 1999, 7, "Rock", "nota v1")
                                << QByteArray() << QStringList{"Uno Artista", "Uno Título", "Uno Álbum"} << original
                                << "Fila Álbum"
                                << QStringList{"DATE=1999", "TRACKNUMBER=7", "GENRE=Rock", "COMMENT=nota v1"}
                                << QList<QByteArray>() << false;

    QByteArray pic = '\0' + QByteArray("JPG") + char(3) + QByteArray("tapa", 5) + JPEG;
    const QByteArray v22 = etiqueta_v22(texto_v22("TT2", "Dos T\xEDtulo") + texto_v22("TP1", "Dos Artista") +
                                        texto_v22("TAL", "Dos \xC1lbum") + texto_v22("TYE", "1985") +
                                        texto_v22("TRK", "4/9") + marco_v22("PIC", pic));
    QTest::newRow("v2.2 con imagen") << v22 << QByteArray() << v22
                                     << QStringList{"Dos Artista", "Dos Título", "Dos Álbum"} << original
                                     << "Fila Álbum" << QStringList() << QList<QByteArray>{JPEG} << false;

    Tag utf16;
    tres(utf16, "Ñandú 東京", "Canción ♫", "Álbum ☂", TagLib::String::UTF16);
    texto(utf16, "TCOM", "Compositora ü", TagLib::String::UTF16);
    texto(utf16, "TPE2", "Artista del álbum", TagLib::String::UTF16);
    texto(utf16, "TRCK", "3/12");
    texto(utf16, "TPOS", "1/2");
    texto(utf16, "TCON", "Pop");
    texto(utf16, "TDRC", "2004-05-06");
    const QByteArray v23 = render(utf16, TagLib::ID3v2::v3);
    QTest::newRow("v2.3 UTF-16") << v23 << QByteArray() << v23 << QStringList{"Ñandú 東京", "Canción ♫", "Álbum ☂"}
                                 << original << "Fila Álbum" << QStringList() << QList<QByteArray>() << false;

    QTest::newRow("v2.3 con cabecera extendida") << con_cabecera_extendida(v23, EXTENDIDA_V23) << QByteArray() << v23
                                                 << QStringList{"Ñandú 東京", "Canción ♫", "Álbum ☂"} << original
                                                 << "Fila Álbum" << QStringList() << QList<QByteArray>() << false;

    Tag con_imagen;
    tres(con_imagen, "Cinco Artista", "Cinco", "Cinco Álbum", TagLib::String::UTF16);
    con_imagen.addFrame(portada(JPEG, "image/jpeg", TagLib::ID3v2::AttachedPictureFrame::FrontCover));
    const QByteArray v23_imagen = render(con_imagen, TagLib::ID3v2::v3);
    QVERIFY(desincronizada(v23_imagen).size() > v23_imagen.size());
    QTest::newRow("v2.3 desincronizada con imagen")
        << desincronizada(v23_imagen) << QByteArray() << v23_imagen
        << QStringList{"Cinco Artista", "Cinco", "Cinco Álbum"} << original << "Fila Álbum" << QStringList()
        << QList<QByteArray>{JPEG} << false;

    Tag rica;
    tres(rica, "Seis Artista", "Seis", "Seis Álbum", TagLib::String::UTF8);
    auto *comentario = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    comentario->setLanguage("spa");
    comentario->setText(tl("Un comentario"));
    rica.addFrame(comentario);
    auto *letra = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    letra->setLanguage("spa");
    letra->setText(tl("Primera línea\nSegunda línea"));
    rica.addFrame(letra);
    auto *valoracion = new TagLib::ID3v2::PopularimeterFrame;
    valoracion->setEmail("usuario@ejemplo");
    valoracion->setRating(196);
    valoracion->setCounter(12);
    rica.addFrame(valoracion);
    rica.addFrame(portada(JPEG, "image/jpeg", TagLib::ID3v2::AttachedPictureFrame::FrontCover));
    rica.addFrame(portada(PNG, "image/png", TagLib::ID3v2::AttachedPictureFrame::BackCover));
    auto *privado = new TagLib::ID3v2::PrivateFrame;
    privado->setOwner("com.ejemplo");
    privado->setData(ByteVector("\x00\x01\xFF\x00", 4));
    rica.addFrame(privado);
    auto *usuario = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    usuario->setDescription("MOOD");
    usuario->setText(tl("Alegre"));
    rica.addFrame(usuario);
    texto(rica, "TCMP", "1");
    const QByteArray v24 = render(rica, TagLib::ID3v2::v4);
    QTest::newRow("v2.4 con COMM, USLT, POPM, APIC, PRIV y TXXX")
        << v24 << QByteArray() << v24 << QStringList{"Seis Artista", "Seis", "Seis Álbum"} << original << "Fila Álbum"
        << QStringList() << QList<QByteArray>{JPEG, PNG} << false;

    QTest::newRow("APEv2 con REPLAYGAIN_*")
        << QByteArray()
        << ape({{"Artist", "Ape Artista"},
                {"Title", "Ape Título"},
                {"Album", "Ape Álbum"},
                {"Year", "2003"},
                {"Genre", "Jazz"},
                {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
                {"REPLAYGAIN_TRACK_PEAK", "0.988130"},
                {"REPLAYGAIN_ALBUM_GAIN", "-7.01 dB"},
                {"REPLAYGAIN_ALBUM_PEAK", "1.000000"}},
               JPEG)
        << QByteArray() << QStringList{"Ape Artista", "Ape Título", "Ape Álbum"} << original << "Fila Álbum"
        << QStringList{"DATE=2003",
                       "GENRE=Jazz",
                       "REPLAYGAIN_TRACK_GAIN=-6.50 dB",
                       "REPLAYGAIN_TRACK_PEAK=0.988130",
                       "REPLAYGAIN_ALBUM_GAIN=-7.01 dB",
                       "REPLAYGAIN_ALBUM_PEAK=1.000000"}
        << QList<QByteArray>{JPEG} << false;

    Tag lame;
    tres(lame, "Lame Artista", "Lame", "Lame Álbum");
    texto(lame, "TSSE", "LAME 64bits version 3.100 (http://lame.sf.net)");
    texto(lame, "TLEN", "7000");
    const QByteArray v23_lame = render(lame, TagLib::ID3v2::v3);
    QTest::newRow("TLEN de LAME") << v23_lame << QByteArray() << v23_lame
                                  << QStringList{"Lame Artista", "Lame", "Lame Álbum"} << original << "Fila Álbum"
                                  << QStringList() << QList<QByteArray>() << true;

    Tag v2;
    texto(v2, "TPE1", "V2 artista");
    texto(v2, "TIT2", "V2 título", TagLib::String::UTF8);
    texto(v2, "TDRC", "2001");
    const QByteArray v24_corta = render(v2, TagLib::ID3v2::v4);
    QTest::newRow("ID3v1 y v2 con valores distintos")
        << v24_corta << id3v1("V1 artista", "V1 titulo", "V1 album", 1999, 5, "Blues", "de v1") << v24_corta
        << QStringList{"V2 artista", "V2 título", "V1 album"} << original << "Fila Álbum"
        << QStringList{"GENRE=Blues", "TRACKNUMBER=5", "COMMENT=de v1"} << QList<QByteArray>() << false;

    // Frames that TagLib reads but cannot write back as they were, since it renders no frame's
    // flags: an encrypted one, and one with a group byte (which it takes for the first field).
    auto marco_v23 = [](const char *id, const QByteArray &datos, const QByteArray &banderas = QByteArray(2, 0)) {
      return QByteArray(id) + a_be32(quint32(datos.size())) + banderas + datos;
    };
    auto etiqueta_v23 = [](const QByteArray &marcos) {
      return QByteArray("ID3\x03\0\0", 6) + a_sincronizado(quint32(marcos.size())) + marcos;
    };
    const QByteArray legibles =
        marco_v23("TPE1", QByteArray("\0Siete Artista", 14)) + marco_v23("TIT2", QByteArray("\0Siete", 6)) +
        marco_v23("TALB", QByteArray("\0Siete \xC1lbum", 13)) + marco_v23("TPE2", QByteArray("\0La banda", 10));
    const QByteArray intraducibles = marco_v23("COMM",
                                               QByteArray("\x80\x13\x37"
                                                          "cifrado",
                                                          10),
                                               QByteArray("\0\x40", 2)) +
                                     marco_v23("TXXX", QByteArray("\x81\0clave\0valor", 13), QByteArray("\0\x20", 2));
    QTest::newRow("v2.3 con marcos cifrados y agrupados")
        << etiqueta_v23(legibles + intraducibles) << QByteArray() << etiqueta_v23(legibles)
        << QStringList{"Siete Artista", "Siete", "Siete Álbum"} << original << "Fila Álbum" << QStringList()
        << QList<QByteArray>() << false;

    QTest::newRow("sin etiqueta") << QByteArray() << QByteArray() << QByteArray() << QStringList{"", "pista", ""}
                                  << EstadoItem::sin_datos << "" << QStringList() << QList<QByteArray>() << false;
  }
  void toda_la_etiqueta() {
    QFETCH(QByteArray, delante);
    QFETCH(QByteArray, detras);
    QFETCH(QByteArray, referencia);
    QFETCH(QStringList, fila);
    QFETCH(EstadoItem, estado);
    QFETCH(QString, album_de_la_fila);
    QFETCH(QStringList, anadidos);
    QFETCH(QList<QByteArray>, imagenes);
    QFETCH(bool, con_duracion);
    QTemporaryDir carpeta;
    const QString fuente = carpeta.filePath("pista.mp3");
    const QByteArray bytes = delante + audio_ + detras;
    escribir_archivo(fuente, bytes);

    // The scan's row, with no catalogue answer; the tag read from memory is the same.
    const ItemTrabajo item = item_local(carpeta.path(), "pista.mp3", [](const QString &) { return std::nullopt; });
    QCOMPARE(QStringList({*item.artist, *item.title, *item.album}), fila);
    QCOMPARE(item.status, estado);
    const auto de_archivo = leer_etiqueta(fuente), de_bytes = leer_etiqueta_de_bytes(bytes);
    QCOMPARE(bool(de_bytes), bool(de_archivo));
    if (de_archivo) {
      QCOMPARE(de_bytes->artist, de_archivo->artist);
      QCOMPARE(de_bytes->title, de_archivo->title);
      QCOMPARE(de_bytes->album, de_archivo->album);
    }

    // The finished file: the tag, then the source's audio frames.
    const auto etiqueta = etiqueta_terminada(fuente, "Fila Artista", "Fila Título", album_de_la_fila, 4321);
    QVERIFY2(etiqueta, qPrintable(etiqueta.error()));
    QCOMPARE(etiqueta_terminada_de_bytes(bytes, "Fila Artista", "Fila Título", album_de_la_fila, 4321).valor_o({}),
             *etiqueta);
    const QString terminado = carpeta.filePath("terminado.mp3");
    escribir_archivo(terminado, *etiqueta + audio_);
    TagLib::MPEG::File f(QFile::encodeName(terminado).constData(), false);
    QVERIFY(f.hasID3v2Tag());
    QVERIFY(!f.hasID3v1Tag());
    QVERIFY(!f.hasAPETag());
    QCOMPARE(f.firstFrameOffset(), long(etiqueta->size()));
    Tag &t = *f.ID3v2Tag();
    QCOMPARE(int(t.header()->majorVersion()), 4);
    QCOMPARE(textos(t, "TPE1"), QStringList{"Fila Artista"});
    QCOMPARE(textos(t, "TIT2"), QStringList{"Fila Título"});
    QCOMPARE(textos(t, "TALB"), album_de_la_fila.isEmpty() ? QStringList() : QStringList{album_de_la_fila});
    QCOMPARE(textos(t, "TLEN"), con_duracion ? QStringList{"4321"} : QStringList());

    // Every frame of TagLib's v2.4 reading of the source, byte for byte; besides them only what
    // the other tags added.
    Lectura24 ref(referencia);
    QList<QByteArray> quedan = marcos_v24(t);
    const QList<QByteArray> esperados = ref.tag() ? marcos_v24(*ref.tag()) : QList<QByteArray>();
    QVERIFY(!referencia.isEmpty() == !esperados.isEmpty());
    for (const QByteArray &m : esperados) QVERIFY2(quedan.removeOne(m), m.left(4).constData());
    const TagLib::PropertyMap antes = ref.tag() ? ref.tag()->properties() : TagLib::PropertyMap();
    const TagLib::PropertyMap despues = t.properties();
    for (const QString &a : anadidos) {
      const QString clave = a.section('=', 0, 0);
      QCOMPARE(propiedad(antes, clave), QStringLiteral("<ausente>"));
      QCOMPARE(propiedad(despues, clave), a.section('=', 1));
    }
    const int imagenes_antes = ref.tag() ? int(ref.tag()->frameList("APIC").size()) : 0;
    QCOMPARE(quedan.size(), anadidos.size() + imagenes.size() - imagenes_antes);

    QList<QByteArray> vistas;
    for (TagLib::ID3v2::Frame *m : t.frameList("APIC"))
      vistas << qb(static_cast<TagLib::ID3v2::AttachedPictureFrame *>(m)->picture());
    QCOMPARE(vistas, imagenes);
  }

  // What TagLib alone would lose or double: frames v2.4 has no place for, a second tag's frames,
  // comments repeated under one description, values of the other tags already in the ID3v2 tag.
  void enmiendas_de_la_etiqueta_data() {
    QTest::addColumn<QByteArray>("delante");
    QTest::addColumn<QByteArray>("detras");
    QTest::addColumn<QStringList>("marcos");  // the finished tag's, as resumen() gives them
    QTest::addColumn<QString>("linea");       // the console's, %1 for the source
    const QByteArray rvad = marco_v23("RVAD", QByteArray("\x03\x10\x00\x40\x00\x40\x00\x00\x00\x00", 10));
    const QByteArray equa = marco_v23("EQUA", QByteArray("\x10\x80\x40\x00\x10", 5));
    QTest::newRow("RVAD y EQUA de v2.3") << etiqueta_v23(texto_v23("TCON", "Jazz") + rvad + equa) << QByteArray()
                                         << QStringList{"TCON=Jazz"}
                                         << "Etiqueta de %1: RVAD y EQUA de ID3v2.3 no tienen equivalente en ID3v2.4 y "
                                            "se dejan fuera\n";
    QTest::newRow("RVAD solo") << etiqueta_v23(rvad) << QByteArray() << QStringList()
                               << "Etiqueta de %1: RVAD de ID3v2.3 no tiene equivalente en ID3v2.4 y se deja fuera\n";
    QTest::newRow("TRDA da la fecha; TSIZ se va")
        << etiqueta_v23(texto_v23("TRDA", "1999-06-04, 1999-06-05") + texto_v23("TSIZ", "123456")) << QByteArray()
        << QStringList{"TDRC=1999-06-04"} << QString();
    QTest::newRow("TRDA de año y mes") << etiqueta_v23(texto_v23("TRDA", "1999-06")) << QByteArray()
                                       << QStringList{"TDRC=1999-06"} << QString();
    QTest::newRow("TRDA sin fecha") << etiqueta_v23(texto_v23("TRDA", "junio de 1999")) << QByteArray() << QStringList()
                                    << QString();
    QTest::newRow("TYER antes que TRDA") << etiqueta_v23(texto_v23("TYER", "2001") + texto_v23("TRDA", "1999-06-04"))
                                         << QByteArray() << QStringList{"TDRC=2001"} << QString();

    Tag primera, segunda;
    texto(primera, "TPE2", "banda uno");
    primera.addFrame(comentario("", "de la primera"));
    texto(segunda, "TPE2", "banda dos");
    texto(segunda, "TCON", "Jazz");
    segunda.addFrame(comentario("", "de la segunda"));
    segunda.addFrame(comentario("otra", "solo en la segunda"));
    QTest::newRow("dos etiquetas ID3v2 seguidas")
        << render(primera, TagLib::ID3v2::v4) + render(segunda, TagLib::ID3v2::v3) << QByteArray()
        << QStringList{"TPE2=banda uno", "COMM:=de la primera", "TCON=Jazz", "COMM:otra=solo en la segunda"}
        << QString();
    Tag tercera;
    texto(tercera, "TCOM", "compositora");
    QTest::newRow("tres etiquetas ID3v2 seguidas")
        << render(primera, TagLib::ID3v2::v4) + render(segunda, TagLib::ID3v2::v4) + render(tercera, TagLib::ID3v2::v3)
        << QByteArray()
        << QStringList{"TPE2=banda uno", "COMM:=de la primera", "TCON=Jazz", "COMM:otra=solo en la segunda",
                       "TCOM=compositora"}
        << QString();

    Tag repetidos;
    repetidos.addFrame(comentario("notas", "a"));
    repetidos.addFrame(comentario("notas", "a"));
    repetidos.addFrame(comentario("notas", "b"));
    repetidos.addFrame(comentario("notas", "c"));
    QTest::newRow("comentarios de una descripción")
        << render(repetidos, TagLib::ID3v2::v4) << QByteArray()
        << QStringList{"COMM:notas=a", "COMM:notas (2)=b", "COMM:notas (3)=c"} << QString();

    Tag con_comentario;
    con_comentario.addFrame(comentario("descripción", "nota vieja"));
    QTest::newRow("comentario de ID3v1 y APEv2 ya presente")
        << render(con_comentario, TagLib::ID3v2::v4)
        << ape({{"Comment", "nota vieja"}, {"Composer", "nota vieja"}}, QByteArray()) +
               id3v1("", "", "", 0, 0, "", "nota vieja")
        << QStringList{"COMM:descripción=nota vieja", "TCOM=nota vieja"} << QString();
    Tag largo;
    largo.addFrame(comentario("x", "un comentario bastante largo, de mas de treinta bytes"));
    QTest::newRow("comentario de ID3v1 cortado de uno presente")
        << render(largo, TagLib::ID3v2::v4)
        << id3v1("", "", "", 0, 0, "", "un comentario bastante largo, de mas de treinta bytes")
        << QStringList{"COMM:x=un comentario bastante largo, de mas de treinta bytes"} << QString();
  }
  void enmiendas_de_la_etiqueta() {
    QFETCH(QByteArray, delante);
    QFETCH(QByteArray, detras);
    QTemporaryDir carpeta;
    const QString fuente = carpeta.filePath("pista.mp3");
    escribir_archivo(fuente, delante + audio_ + detras);
    CapturaConsola consola;
    const auto etiqueta = etiqueta_terminada(fuente, "A", "T", "B", 1000);
    QVERIFY2(etiqueta, qPrintable(etiqueta.error()));
    QFETCH(QString, linea);
    QCOMPARE(consola.texto(), linea.replace("%1", fuente));
    const QString terminado = carpeta.filePath("terminado.mp3");
    escribir_archivo(terminado, *etiqueta + audio_);
    TagLib::MPEG::File f(QFile::encodeName(terminado).constData(), false);
    QVERIFY(f.hasID3v2Tag());
    // In TagLib's order of frames, which is not the source's.
    QStringList hechos = resumen(*f.ID3v2Tag());
    QFETCH(QStringList, marcos);
    hechos.sort();
    marcos.sort();
    QCOMPARE(hechos, marcos);
    // Finished again, it stays as it is.
    QCOMPARE(etiqueta_terminada(terminado, "A", "T", "B", 1000).valor_o({}), *etiqueta);
  }

  // Damaged frames: the fields read keep what can be read, and the finished tag is a valid v2.4
  // tag that a second finishing leaves as it is.
  void marcos_danados() {
    const QByteArray nul(1, '\0');
    const QByteArray etiqueta = etiqueta_v23(
        // A lone surrogate in the middle of the artist.
        marco_v23("TPE1", '\x01' + utf16({u'S', 0xDF65, u'x'})) +
        // The same kind of text frame twice.
        marco_v23("TPE2", nul + "Uno") + marco_v23("TPE2", nul + "Dos") +
        // A text encoding byte ID3v2 does not define.
        marco_v23("TCOM", "\x08" + QByteArray("A") + nul) +
        // An encrypted frame: its method byte, then what only its owner can read.
        marco_v23("TPE3", "\x80" + nul + "cifrado", nul + "\x40") +
        // A TXXX whose value has no name, beside one that has.
        marco_v23("TXXX", nul + nul + "-6.50 dB") + marco_v23("TXXX", nul + "MOOD" + nul + "Alegre") +
        // A comment with a description and no text.
        marco_v23("COMM", nul + "spa" + "descripci\xF3n" + nul) +
        // The year under the id an old TagLib gave it, which TagLib renames only in a v2.4 tag.
        marco_v23("TRDC", nul + "2001") + marco_v23("TYER", nul + "1999") +
        // A chapter holding an encrypted frame and one of an unknown text encoding.
        marco_v23("CHAP", capitulo(marco_v23("TIT3", "\x80" + nul + "cifrado", nul + "\x40") +
                                   marco_v23("TIT2", "\x08" + QByteArray("Uno") + nul))));
    const QByteArray bytes = etiqueta + audio_;

    const auto campos = leer_etiqueta_de_bytes(bytes);
    QVERIFY(campos);
    QCOMPARE(*campos->artist, QStringLiteral("S\uFFFDx"));

    const auto terminada = etiqueta_terminada_de_bytes(bytes, *campos->artist, "Título", "Álbum", 1000);
    QVERIFY2(terminada, qPrintable(terminada.error()));
    TagLib::ByteVectorStream s(bv(*terminada + audio_));
    TagLib::MPEG::File f(&s, TagLib::ID3v2::FrameFactory::instance(), false);
    QVERIFY(f.hasID3v2Tag());
    const Tag &t = *f.ID3v2Tag();
    QCOMPARE(textos(t, "TPE1"), QStringList{"S\uFFFDx"});
    QCOMPARE(int(t.frameList("TPE2").size()), 1);
    QCOMPARE(static_cast<TagLib::ID3v2::TextIdentificationFrame *>(t.frameList("TPE2").front())->fieldList(),
             TagLib::StringList(tl("Uno")).append(tl("Dos")));
    QCOMPARE(int(t.frameList("TCOM").size()), 1);
    QCOMPARE(uchar(qb(t.frameList("TCOM").front()->render())[10]), uchar(TagLib::String::UTF8));
    QVERIFY(!t.frameList("TCOM").front()->toString().isEmpty());
    QVERIFY(t.frameList("TPE3").isEmpty());
    QCOMPARE(int(t.frameList("TXXX").size()), 1);
    QCOMPARE(propiedad(t.properties(), "MOOD"), QStringLiteral("Alegre"));
    QVERIFY(t.frameList("COMM").isEmpty());
    QVERIFY(t.frameList("TRDC").isEmpty());
    QCOMPARE(textos(t, "TDRC"), QStringList{"2001 1999"});
    QCOMPARE(int(t.frameList("CHAP").size()), 1);
    const auto *c = static_cast<TagLib::ID3v2::ChapterFrame *>(t.frameList("CHAP").front());
    QVERIFY(c->embeddedFrameList("TIT3").isEmpty());
    QCOMPARE(int(c->embeddedFrameList("TIT2").size()), 1);
    QCOMPARE(uchar(qb(c->embeddedFrameList("TIT2").front()->render())[10]), uchar(TagLib::String::UTF8));

    const auto otra_vez = etiqueta_terminada_de_bytes(*terminada + audio_, *campos->artist, "Título", "Álbum", 1000);
    QCOMPARE(otra_vez.valor_o({}), *terminada);
  }

  // Compressed frames are inflated with a bound before TagLib reads them: one that inflates
  // within it reads as if it were plain, one that inflates beyond it or is no zlib stream is
  // left out, in a chapter too, and every other frame stays.
  void marcos_comprimidos_data() {
    QTest::addColumn<QByteArray>("etiqueta");
    QTest::addColumn<QByteArray>("referencia");  // the same tag plain, without what is left out
    QTest::addColumn<QStringList>("campos");     // artist, title and album read; "-" for none
    const QByteArray nul(1, '\0');
    const QByteArray tpe1 = nul + "Zeta Artista", tit2 = nul + "Zeta", talb = nul + "Zeta \xC1lbum";
    const QByteArray banda = nul + QByteArray("La banda de siempre ").repeated(20);
    // 8 MiB of one letter: a few kilobytes compressed.
    const QByteArray bomba = nul + QByteArray(8 << 20, 'A');
    const QByteArray titulo_capitulo = nul + "Cap\xEDtulo uno";

    QTest::newRow("v2.3: el artista y otro texto comprimidos")
        << etiqueta_v23(comprimido_v23("TPE1", tpe1) + marco_v23("TIT2", tit2) + comprimido_v23("TPE2", banda))
        << etiqueta_v23(marco_v23("TPE1", tpe1) + marco_v23("TIT2", tit2) + marco_v23("TPE2", banda))
        << QStringList{"Zeta Artista", "Zeta", "-"};
    const QByteArray comentario = "\x03spa" + nul + QByteArray("Un comentario que se repite. ").repeated(30);
    QTest::newRow("v2.4: el título y un comentario comprimidos")
        << etiqueta_v24(comprimido_v24("TIT2", "\x03T\xC3\xADtulo") + marco_v24("TALB", "\x03\xC3\x81lbum") +
                        comprimido_v24("COMM", comentario))
        << etiqueta_v24(marco_v24("TIT2", "\x03T\xC3\xADtulo") + marco_v24("TALB", "\x03\xC3\x81lbum") +
                        marco_v24("COMM", comentario))
        << QStringList{"-", "Título", "Álbum"};
    // Bytes 0xFF in the text and in the stream, which the tag's unsynchronisation covers.
    const QByteArray con_ff = nul + "Caf\xFF\xFF y m\xE1s";
    QTest::newRow("v2.4 desincronizada") << etiqueta_v24(desincronizado_v24(comprimido_v24("TPE1", con_ff)) +
                                                             desincronizado_v24(marco_v24("TIT2", con_ff)) +
                                                             desincronizado_v24(
                                                                 comprimido_v24("TPE2", nul + QByteArray(300, '\xFF'))),
                                                         '\x80')
                                         << etiqueta_v24(marco_v24("TPE1", con_ff) + marco_v24("TIT2", con_ff) +
                                                         marco_v24("TPE2", nul + QByteArray(300, '\xFF')))
                                         << QStringList{"Caf\u00FF\u00FF y más", "Caf\u00FF\u00FF y más", "-"};
    QTest::newRow("el artista, una bomba")
        << etiqueta_v23(comprimido_v23("TPE1", bomba) + marco_v23("TIT2", tit2) + marco_v23("TALB", talb))
        << etiqueta_v23(marco_v23("TIT2", tit2) + marco_v23("TALB", talb)) << QStringList{"-", "Zeta", "Zeta Álbum"};
    // TagLib looks for the tag past bytes that are neither a tag nor an MPEG frame.
    QTest::newRow("una bomba tras bytes de nadie")
        << QByteArray(100, '\x01') + etiqueta_v23(comprimido_v23("TPE1", bomba) + marco_v23("TIT2", tit2))
        << etiqueta_v23(marco_v23("TIT2", tit2)) << QStringList{"-", "Zeta", "-"};
    QTest::newRow("no es zlib") << etiqueta_v23(
                                       marco_v23("TPE1", tpe1) +
                                       marco_v23("TPE2", a_be32(40) + "esto no es zlib", QByteArray("\0\x80", 2)) +
                                       marco_v23("TIT2", tit2))
                                << etiqueta_v23(marco_v23("TPE1", tpe1) + marco_v23("TIT2", tit2))
                                << QStringList{"Zeta Artista", "Zeta", "-"};
    QTest::newRow("en un capítulo, un título y una bomba")
        << etiqueta_v23(
               marco_v23("TPE1", tpe1) +
               marco_v23("CHAP", capitulo(comprimido_v23("TIT2", titulo_capitulo) + comprimido_v23("TIT3", bomba))) +
               marco_v23("TIT2", tit2))
        << etiqueta_v23(marco_v23("TPE1", tpe1) + marco_v23("CHAP", capitulo(marco_v23("TIT2", titulo_capitulo))) +
                        marco_v23("TIT2", tit2))
        << QStringList{"Zeta Artista", "Zeta", "-"};
    QTest::newRow("un capítulo comprimido")
        << etiqueta_v23(comprimido_v23("CHAP", capitulo(comprimido_v23("TIT2", titulo_capitulo))) +
                        marco_v23("TIT2", tit2))
        << etiqueta_v23(marco_v23("CHAP", capitulo(marco_v23("TIT2", titulo_capitulo))) + marco_v23("TIT2", tit2))
        << QStringList{"-", "Zeta", "-"};
    const QByteArray indice = QByteArray("toc", 4) + "\x03\x01" + QByteArray("c1", 3);
    QTest::newRow("en un índice") << etiqueta_v23(marco_v23("CTOC", indice + comprimido_v23("TIT2", titulo_capitulo)) +
                                                  marco_v23("TIT2", tit2))
                                  << etiqueta_v23(marco_v23("CTOC", indice + marco_v23("TIT2", titulo_capitulo)) +
                                                  marco_v23("TIT2", tit2))
                                  << QStringList{"-", "Zeta", "-"};
    // Deep enough to overflow the stack of TagLib's reading: the chapters nested beyond a few
    // levels are left out.
    QTest::newRow("capítulos anidados sin fin")
        << etiqueta_v23(marco_v23("TPE1", tpe1) + anidados(30000, marco_v23("TIT2", titulo_capitulo)))
        << etiqueta_v23(marco_v23("TPE1", tpe1) + anidados(4, QByteArray())) << QStringList{"Zeta Artista", "-", "-"};
  }
  void marcos_comprimidos() {
    QFETCH(QByteArray, etiqueta);
    QFETCH(QByteArray, referencia);
    QFETCH(QStringList, campos);
    QTemporaryDir carpeta;
    const QString fuente = carpeta.filePath("pista.mp3");
    const QByteArray bytes = etiqueta + audio_;
    escribir_archivo(fuente, bytes);

    for (const auto &leidos : {leer_etiqueta(fuente), leer_etiqueta_de_bytes(bytes)}) {
      QVERIFY(leidos);
      QCOMPARE(QStringList({leidos->artist.value_or("-"), leidos->title.value_or("-"), leidos->album.value_or("-")}),
               campos);
    }

    // The finished tag carries every other frame as TagLib reads the plain tag.
    const auto terminada = etiqueta_terminada(fuente, "A", "T", "B", 1000);
    QVERIFY2(terminada, qPrintable(terminada.error()));
    QCOMPARE(etiqueta_terminada_de_bytes(bytes, "A", "T", "B", 1000).valor_o({}), *terminada);
    TagLib::ByteVectorStream s(bv(*terminada + audio_));
    TagLib::MPEG::File f(&s, TagLib::ID3v2::FrameFactory::instance(), false);
    QVERIFY(f.hasID3v2Tag());
    Lectura24 ref(referencia);
    QVERIFY(ref.tag());
    QCOMPARE(marcos_v24(*f.ID3v2Tag()), marcos_v24(*ref.tag()));
  }

  // The ways writers put an extended header into a v2.3 tag; a size nothing can hold makes the
  // finished tag fail (the source stays), and the scan falls back to ID3v1.
  void cabecera_extendida_data() {
    QTest::addColumn<QByteArray>("extendida");
    QTest::addColumn<bool>("desincronizada");
    QTest::addColumn<bool>("declara_de_mas");  // the tag claims the format's largest size
    QTest::addColumn<bool>("legible");
    QTest::newRow("con CRC") << a_be32(10) + QByteArray("\x80\x00", 2) + a_be32(0) + a_be32(0x12345678) << false
                             << false << true;
    QTest::newRow("escrita a la manera de v2.4")
        << a_sincronizado(6) + QByteArray("\x01\x00", 2) << false << false << true;
    QTest::newRow("desincronizada") << EXTENDIDA_V23 << true << false << true;
    QTest::newRow("la etiqueta declara más de lo que hay") << EXTENDIDA_V23 << false << true << true;
    QTest::newRow("tamaño imposible") << a_be32(0x7FFFFF00) + QByteArray(6, 0) << false << false << false;
  }
  void cabecera_extendida() {
    QFETCH(QByteArray, extendida);
    QFETCH(bool, desincronizada);
    QFETCH(bool, declara_de_mas);
    QFETCH(bool, legible);
    Tag v23;
    tres(v23, "Ext Artista", "Ext", "Ext Álbum");
    v23.addFrame(portada(JPEG, "image/jpeg", TagLib::ID3v2::AttachedPictureFrame::FrontCover));
    QByteArray etiqueta = con_cabecera_extendida(render(v23, TagLib::ID3v2::v3), extendida);
    if (desincronizada) etiqueta = ::desincronizada(etiqueta);
    if (declara_de_mas) etiqueta.replace(6, 4, a_sincronizado(0x0FFFFFFF));
    QTemporaryDir carpeta;
    const QString fuente = carpeta.filePath("pista.mp3");
    const QByteArray bytes = etiqueta + audio_ + id3v1("Respaldo v1", "", "", 0, 0, "", "");
    escribir_archivo(fuente, bytes);

    const auto campos = leer_etiqueta(fuente);
    QVERIFY(campos);
    QCOMPARE(*campos->artist, legible ? QStringLiteral("Ext Artista") : QStringLiteral("Respaldo v1"));
    QCOMPARE(campos->album, legible ? std::optional<QString>("Ext Álbum") : std::nullopt);
    QCOMPARE(leer_etiqueta_de_bytes(bytes)->artist, campos->artist);

    const auto terminada = etiqueta_terminada(fuente, "A", "T", "B", 1000);
    QCOMPARE(bool(terminada), legible);
    QCOMPARE(terminada.error().isEmpty(), legible);
    if (!legible) return;
    TagLib::ByteVectorStream s(bv(*terminada + audio_));
    TagLib::MPEG::File f(&s, TagLib::ID3v2::FrameFactory::instance(), false);
    const auto imagenes = f.ID3v2Tag()->frameList("APIC");
    QCOMPARE(int(imagenes.size()), 1);
    QCOMPARE(qb(static_cast<TagLib::ID3v2::AttachedPictureFrame *>(imagenes.front())->picture()), JPEG);
  }

  // A file named .mp3 that holds no MPEG audio (PCM samples, then an ID3v1 tag) is read through
  // to its end by TagLib: a cancellation ends that reading, for the scan and the finishing alike.
  void lectura_larga_cancelada_data() {
    QTest::addColumn<bool>("cancelar");
    QTest::newRow("sin cancelar") << false;
    QTest::newRow("cancelada") << true;
  }
  void lectura_larga_cancelada() {
    QFETCH(bool, cancelar);
    QByteArray pcm;
    for (int i = 0; i < 1 << 20; ++i) {
      const auto m = qint16(std::lround(8000 * std::sin(i * 0.0627)));
      pcm.append(char(m & 0xFF)).append(char((m >> 8) & 0xFF));
    }
    QTemporaryDir carpeta;
    const QString fuente = carpeta.filePath("wav_con_otro_nombre.mp3");
    escribir_archivo(fuente, pcm + id3v1("Respaldo v1", "", "", 0, 0, "", ""));
    int preguntas = 0;
    const auto cancelado = [&] {
      ++preguntas;
      return cancelar;
    };
    const auto campos = leer_etiqueta(fuente, cancelado);
    QCOMPARE(bool(campos), !cancelar);
    if (!cancelar) QCOMPARE(*campos->artist, QStringLiteral("Respaldo v1"));
    // Asked all along the reading, and once only when the first answer ends it.
    QVERIFY2(cancelar ? preguntas == 1 : preguntas > 10, qPrintable(QString::number(preguntas)));

    preguntas = 0;
    const auto terminada = etiqueta_terminada(fuente, "A", "T", "B", 1000, cancelado);
    QCOMPARE(bool(terminada), !cancelar);
    QCOMPARE(terminada.error().startsWith(QStringLiteral("se interrumpió la lectura de la etiqueta")), cancelar);
  }
};

ONDAVOX_QTEST_GUILESS_MAIN(PruebaEtiquetas)
#include "test_etiquetas.moc"

#include <httplib.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>
#include <map>
#include <mutex>

#include "app/destino.h"
#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "platform/canal_ui.h"
#include "platform/extractor.h"
#include "platform/programas.h"
#include "processing/corrida.h"
#include "processing/magia.h"
#ifdef Q_OS_WIN
#include "platform/archivos.h"
#endif
#include "processing/portada.h"
#include "worktable/mesa.h"

namespace {

// A recording short but long enough to be kept: under a second of sound is refused.
const QString UN_TONO = QStringLiteral("sine=frequency=440:duration=1.5");

// What a finished file's ID3v2 tag holds. A version of 0 with everything else empty means that the
// file has no such tag, so a test comparing the version with 4 also proves that the tag exists.
struct Etiqueta {
  int version = 0;
  QStringList marcos;  // frame ids present
  QString artista, titulo, album;
};

// Reads the tag back through TagLib and not through the application's own code. The `false` skips
// the audio properties, which are not needed here. Text is converted as UTF-8 so that accented
// titles compare equal.
Etiqueta leer(const QString &ruta) {
  Etiqueta e;
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  if (!f.hasID3v2Tag()) return e;
  TagLib::ID3v2::Tag *t = f.ID3v2Tag();
  e.version = int(t->header()->majorVersion());
  // The map is keyed by frame id, so an id appears once in the list even when the tag holds
  // several frames of that kind.
  for (const auto &par : t->frameListMap()) e.marcos << QString::fromLatin1(par.first.data(), int(par.first.size()));
  e.artista = QString::fromStdString(t->artist().to8Bit(true));
  e.titulo = QString::fromStdString(t->title().to8Bit(true));
  e.album = QString::fromStdString(t->album().to8Bit(true));
  return e;
}

// Hidden ones included: no partial file may be left behind.
QStringList archivos(const QString &carpeta) { return QDir(carpeta).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// A window whose destination is `destino`.
struct Ventana {
  // Built before the constructor body runs, so its controls already exist when the destination
  // button is clicked there.
  AppDescargas v{ajustes_de_prueba()};
  explicit Ventana(const QString &destino) {
    // The path is captured by value because the hook stays in the window after the constructor's
    // argument may be gone. It answers in place of a folder dialog, so the click below needs no
    // user.
    v.elector_de_carpeta() = [destino] { return destino; };
    v.controles().btn_destino->click();
  }
};

// Waits while events keep being processed, which lets the run report back to the window. On a
// timeout the macro records the failure and returns from this helper only; the caller then goes on
// to its own checks.
void esperar_fin(AppDescargas &v, int ms = 120000) {
  QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), ms);
}

// The state texts in queue order, so an expected list also fixes which row ended in which state.
QStringList estados(const AppDescargas &v) {
  QStringList s;
  for (const auto &i : v.cola_de_trabajo()) s << etiqueta_de_estado(i.widgets.status_lbl).text;
  return s;
}

// A stand-in catalogue on loopback that also serves the covers its answers name. A term's first
// word says how its cover is served; every answer is track 3 of 12 on disc 1 of 2 of "Disco".
struct CatalogoConPortadas {
  std::mutex m;
  QStringList pedidas;  // the cover addresses asked, in order
  QByteArray jpeg;
  ServidorPrueba servidor;  // last: it stops, its answers all given, before what they read goes

  CatalogoConPortadas() {
    QFile f(QStringLiteral(ONDAVOX_FIXTURES "/portada.jpg"));
    if (f.open(QIODevice::ReadOnly)) jpeg = f.readAll();
    servidor.srv().Get("/search", [this](const httplib::Request &req, httplib::Response &res) {
      const QString termino = QString::fromStdString(req.get_param_value("term"));
      const QString caso = termino.section(' ', 0, 0);
      QJsonObject r{{"artistName", "Banda"},
                    {"trackName", termino},
                    {"collectionName", "Disco"},
                    {"artworkUrl100", servidor.url("/art/" + caso + "/100x100bb.jpg")},
                    {"releaseDate", "2011-03-04T08:00:00Z"},
                    {"primaryGenreName", "Pop"},
                    {"trackNumber", 3},
                    {"trackCount", 12},
                    {"discNumber", 1},
                    {"discCount", 2},
                    {"collectionArtistName", "Varios"}};
      const QJsonObject respuesta{{"resultCount", 1}, {"results", QJsonArray{r}}};
      res.set_content(QJsonDocument(respuesta).toJson().toStdString(), "application/json");
    });
    servidor.srv().Get(R"(/art/(\w+)/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
      {
        std::lock_guard<std::mutex> l(m);
        pedidas << QString::fromStdString(req.path);
      }
      const std::string caso = req.matches[1];
      if (caso == "falta") {
        res.status = 404;
        res.set_content("<html>No está</html>", "text/html");
      } else if (caso == "lenta") {
        servidor.esperar(std::chrono::milliseconds(4500));
        res.set_content(jpeg.toStdString(), "image/jpeg");
      } else if (caso == "grande") {
        res.set_content((jpeg.chopped(2) + QByteArray(3 * 1024 * 1024, '\0') + "\xFF\xD9").toStdString(), "image/jpeg");
      } else if (caso == "html") {
        res.set_content("<html><body>Portada</body></html>", "text/html");
      } else if (caso == "redirige") {
        res.set_redirect(servidor.url("/art/bien/600x600bb.jpg").toStdString());
      } else {
        res.set_content(jpeg.toStdString(), "image/jpeg");
      }
    });
    servidor.iniciar();
  }
  QStringList portadas() {
    std::lock_guard<std::mutex> l(m);
    return pedidas;
  }
};

struct Marco {
  QString texto;
  QByteArray imagen;  // of an APIC
  QString tipo;
};

// The finished tag's frames by id, as TagLib reads them.
std::map<QString, QList<Marco>> marcos_de_la_etiqueta(const QString &ruta) {
  std::map<QString, QList<Marco>> r;
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  if (!f.hasID3v2Tag()) return r;
  for (TagLib::ID3v2::Frame *marco : f.ID3v2Tag()->frameList()) {
    const QString id = QString::fromLatin1(marco->frameID().data(), int(marco->frameID().size()));
    Marco m{QString::fromStdString(marco->toString().to8Bit(true)), {}, {}};
    if (auto *apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(marco)) {
      m.imagen = QByteArray(apic->picture().data(), int(apic->picture().size()));
      m.tipo = QString::fromStdString(apic->mimeType().to8Bit(true)) +
               (apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover ? " portada" : " otra");
    }
    r[id] << m;
  }
  return r;
}

}  // namespace

class PruebaProcesamiento : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other slots, so the theme is in place before a window is built.
  void initTestCase() { aplicar_tema(); }

  void limpiar_nombre_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("limpio");
    QTest::newRow("nueve caracteres") << "a\\b/c*d?e:f\"g<h>i|j"
                                      << "abcdefghij";
    QTest::newRow("se conserva el resto") << "  Ñu - Canción. 2 - Álbum.mp3 "
                                          << "Ñu - Canción. 2 - Álbum.mp3";
    QTest::newRow("NUL") << QStringLiteral(u"b.mp3\0 - T - Single.mp3") << "b.mp3 - T - Single.mp3";
    QTest::newRow("controles de U+0001 a U+001F y U+007F") << QStringLiteral(
                                                                  u"a\x01\tb\nc\rd\x1b\x1f"
                                                                  u"e\x7f")
                                                           << "abcde";
    QTest::newRow("ni oculto ni acabado en punto") << " ..oculto - T - B.mp3. . "
                                                   << "oculto - T - B.mp3";
    QTest::newRow("U+0080 y U+00A0 no son de control ASCII")
        << QString::fromUtf16(u"a\x80b\xa0c") << QString::fromUtf16(u"a\x80b\xa0c");
  }
  void limpiar_nombre() {
    QFETCH(QString, texto);
    QTEST(limpiar_nombre_archivo(texto), "limpio");
  }

  // The silence rule on decoded samples, fed frame by frame, and the cut it leads to. `partes`:
  // seconds of a full-scale tone (positive) or of silence (negative) at 1,000 Hz, frames of
  // 100 samples at 100 bytes each, with no bit reservoir.
  void silencio_y_corte_data() {
    QTest::addColumn<QList<double>>("partes");
    QTest::addColumn<int>("canales");
    QTest::addColumn<float>("nivel");
    QTest::addColumn<int>("primero");  // frames kept; -1: fails with under a second of sound
    QTest::addColumn<int>("ultimo");
    QTest::addColumn<double>("sonido");
    QTest::newRow("sin silencios") << QList<double>{3} << 1 << 0.5f << 0 << 29 << 3.0;
    QTest::newRow("delante, pausa y detrás") << QList<double>{-2, 3, -1.5, 2, -2} << 1 << 0.5f << 19 << 85 << 5.0;
    QTest::newRow("silencio corto delante se queda") << QList<double>{-0.5, 3, -2} << 1 << 0.5f << 0 << 35 << 3.5;
    QTest::newRow("solo una pausa dentro") << QList<double>{2, -3, 2} << 1 << 0.5f << 0 << 69 << 4.0;
    QTest::newRow("todo silencio") << QList<double>{-5} << 1 << 0.5f << -1 << 0 << 0.0;
    QTest::newRow("medio segundo de sonido") << QList<double>{-1.5, 0.5, -1.5} << 1 << 0.5f << -1 << 0 << 0.0;
    QTest::newRow("justo bajo -50 dBFS es silencio") << QList<double>{-1.5, 3, -1.5} << 1 << 0.0031f << -1 << 0 << 0.0;
    QTest::newRow("justo sobre -50 dBFS es sonido") << QList<double>{-1.5, 3, -1.5} << 1 << 0.0032f << 14 << 45 << 3.0;
    QTest::newRow("un solo canal suena") << QList<double>{-1.5, 3, -1.5} << 2 << 0.5f << 14 << 45 << 3.0;
    // A long recording of many inner pauses still loses its leading silence.
    QList<double> pausas{-3};
    for (int i = 0; i < 700; ++i) pausas << 0.5 << -1.2;
    pausas << 0.5 << -2;
    QTest::newRow("700 pausas dentro") << pausas << 1 << 0.5f << 29 << 11935 << 350.5;
  }
  void silencio_y_corte() {
    QFETCH(QList<double>, partes);
    QFETCH(int, canales);
    QFETCH(float, nivel);
    QFETCH(int, primero);
    constexpr int TASA = 1000, MUESTRAS = 100;
    std::vector<float> pcm;
    for (double p : partes)
      for (int i = 0; i < int(std::lround(std::abs(p) * TASA)); ++i)
        for (int c = 0; c < canales; ++c) pcm.push_back(p > 0 && c == canales - 1 ? (i % 2 ? nivel : -nivel) : 0.f);
    DetectorSilencio detector(TASA, canales);
    std::vector<MarcoMpeg> marcos;
    const int n = int(pcm.size()) / canales;
    for (int k = 0; k * MUESTRAS < n; ++k) {
      marcos.push_back(MarcoMpeg{qint64(k) * 100, 100, 90, 0, 128});
      detector.agregar(marcos.back().pos, pcm.data() + size_t(k) * MUESTRAS * size_t(canales),
                       std::min(MUESTRAS, n - k * MUESTRAS));
    }
    const auto corte = elegir_corte(marcos, detector.sonido(), TASA);
    if (primero < 0) {
      QVERIFY(!corte);
      QCOMPARE(corte.error(), QStringLiteral("la grabación tiene menos de un segundo de sonido"));
      return;
    }
    QVERIFY(corte);
    QCOMPARE(int(corte->primero), primero);
    QTEST(int(corte->ultimo), "ultimo");
    QCOMPARE(corte->recortado, corte->primero > 0 || corte->ultimo + 1 < marcos.size());
    QFETCH(double, sonido);
    QVERIFY2(std::abs(corte->sonido_s - sonido) < 0.002, qPrintable(QString::number(corte->sonido_s)));
  }

  // The cut starts where the bytes hold the first sound frame's whole bit reservoir, one frame
  // earlier for the decoder's overlap, and early enough for that frame's own reservoir.
  void reserva_de_bits() {
    std::vector<MarcoMpeg> m;
    for (int k = 0; k < 20; ++k) m.push_back(MarcoMpeg{qint64(k) * 100, 100, 60, 0, 8});
    QCOMPARE(inicio_de_reserva(m, 10), size_t(10));
    m[10].reserva = 511;  // the most a layer III frame can take: nine frames of 60 bytes back
    QCOMPARE(inicio_de_reserva(m, 10), size_t(1));
    m[10].reserva = 120;
    QCOMPARE(inicio_de_reserva(m, 10), size_t(8));
    m[3].reserva = 500;
    QCOMPARE(inicio_de_reserva(m, 3), size_t(0));  // a stream that starts short of it: from its start
    Sonido s;
    s.total = 20 * 1152;
    s.primero = 10 * 1152 + 5;
    s.ultimo = 15 * 1152;
    s.marco_primero = m[10].pos;
    s.marco_ultimo = m[15].pos;
    QCOMPARE(elegir_corte(m, s, 1152)->primero, size_t(7));  // 8, and one frame for the overlap
    m[9].reserva = 300;                                      // the overlap frame reaches further
    QCOMPARE(elegir_corte(m, s, 1152)->primero, size_t(4));
  }

  void informes_de_ffmpeg_data() {
    QTest::addColumn<QByteArray>("errores");
    QTest::addColumn<QString>("error");
    QTest::newRow("nada") << QByteArray() << QString();
    // FFmpeg can report a failed write and still exit with code 0, so its messages have to be read
    // as well. Of two matching lines the first is returned, without its line break.
    QTest::newRow("disco lleno con código 0")
        << QByteArray(
               "Error writing trailer of o.mp3: No space left on device\nError closing file o.mp3: No space "
               "left on device\n")
        << "Error writing trailer of o.mp3: No space left on device";
    QTest::newRow("escritura de un paquete") << QByteArray("av_interleaved_write_frame(): No space left on device\n")
                                             << "av_interleaved_write_frame(): No space left on device";
    // Damage in the source is not a failure to write: the line begins with "Error" too, yet the
    // result must be empty.
    QTest::newRow("cuadro dañado de la fuente")
        << QByteArray("[mp3float @ 0x5] Header missing\nError while decoding stream #0:0: Invalid data found\n")
        << QString();
    QTest::newRow("conversión fallida") << QByteArray("Conversion failed!\n") << "Conversion failed!";
    // A normal opening with the word "Error" in a complaint about the source tag, in the file name
    // and in a metadata value. None of them may be taken for a failure, while a real one after the
    // stream list still must be found.
    const QByteArray apertura(
        "Incorrect BOM value\nError reading comment frame, skipped\n"
        "Input #0, mp3, from 'file:Trial and Error.mp3':\n  Metadata:\n    comment         : Error\n"
        "Stream mapping:\n  Stream #0:0 -> #0:0 (mp3 (mp3float) -> mp3 (libmp3lame))\n"
        "Output #0, mp3, to 'file:Trial and Error_processed.mp3':\n  Metadata:\n    encoder         : Lavf59\n");
    QTest::newRow("quejas al leer la etiqueta de la fuente")
        << apertura + "video:0kB audio:47kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.4%\n"
        << QString();
    QTest::newRow("disco lleno tras la lista de flujos")
        << apertura + "Error writing trailer of file:o.mp3: No space left on device\n"
        << "Error writing trailer of file:o.mp3: No space left on device";
  }
  void informes_de_ffmpeg() {
    QFETCH(QByteArray, errores);
    QTEST(error_de_escritura(errores), "error");
  }

  void tiempo_de_progreso() {
    // Progress arrives as repeated blocks, so the last time counts: 10,500,000 microseconds are
    // 10.5 s, not the 1066 of the first block. A value that is not a number, or no output at all,
    // gives no time instead of zero.
    QCOMPARE(tiempo_alcanzado("out_time_us=1066\nprogress=continue\nout_time_us=10500000\nprogress=end\n"), 10.5);
    QCOMPARE(tiempo_alcanzado("out_time_us=N/A\nprogress=end\n"), std::nullopt);
    QCOMPARE(tiempo_alcanzado(""), std::nullopt);
  }

  void nombre_final_data() {
    QTest::addColumn<QString>("artista");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("album");
    QTest::addColumn<int>("max_bytes");
    QTest::addColumn<QString>("nombre");
    const QString a120(120, 'a'), t120(120, 't'), b40(40, 'b');
    QTest::newRow("álbum vacío") << "A"
                                 << "T"
                                 << "" << 0 << "A - T - Single.mp3";
    QTest::newRow("sin artista ni título") << ""
                                           << ""
                                           << "X" << 0 << "-  - X.mp3";
    QTest::newRow("caracteres prohibidos") << "AC/DC"
                                           << "¿Qué? 1:2"
                                           << "B" << 0 << "ACDC - ¿Qué 12 - B.mp3";
    // What a catalogue can answer: never a hidden name, nor one that ends in dots before ".mp3".
    QTest::newRow("puntos del catálogo") << ".."
                                         << "."
                                         << ".." << 0 << "- . - Single.mp3";
    QTest::newRow("puntos y espacios en los extremos") << " . .Artista"
                                                       << " .Tema. "
                                                       << "Álbum. . " << 0 << "Artista -  .Tema.  - Álbum.mp3";
    QTest::newRow("cortado ante un punto") << "A"
                                           << "T"
                                           << "bbbb.bbbb" << 17 << "A - T - bbbb.mp3";
    QTest::newRow("cabe") << "A"
                          << "T"
                          << "B" << 239 << "A - T - B.mp3";
    QTest::newRow("catálogo de 120 + 120 + 40: el título primero")
        << a120 << t120 << b40 << 239 << a120 + " - " + QString(69, 't') + " - " + b40 + ".mp3";
    QTest::newRow("el título hasta 40, luego el artista") << QString(200, 'a') << QString(200, 't') << "B" << 120
                                                          << QString(69, 'a') + " - " + QString(40, 't') + " - B.mp3";
    QTest::newRow("luego el álbum") << QString(100, 'a') << QString(100, 't') << QString(200, 'b') << 150
                                    << QString(40, 'a') + " - " + QString(40, 't') + " - " + QString(60, 'b') + ".mp3";
#ifdef Q_OS_WIN
    // NTFS counts UTF-16 units: "ñ" is one, an emoji two.
    QTest::newRow("ñ, una unidad cada una")
        << "A" << QString(100, QChar(0xF1)) << "B" << 61 << "A - " + QString(49, QChar(0xF1)) + " - B.mp3";
    QTest::newRow("cortado entre emoji, dos unidades cada uno")
        << "A" << QStringLiteral("🎵").repeated(50) << "B" << 61
        << "A - " + QStringLiteral("🎵").repeated(24) + " - B.mp3";
#else
    QTest::newRow("cortado entre caracteres de dos bytes")
        << "A" << QString(100, QChar(0xF1)) << "B" << 61 << "A - " + QString(24, QChar(0xF1)) + " - B.mp3";
#endif
    QTest::newRow("sin espacio al final de lo cortado")
        << "A" << QString(45, 'x') + " " + QString(50, 'y') << "B" << 58 << "A - " + QString(45, 'x') + " - B.mp3";
  }
  void nombre_final() {
    QFETCH(QString, artista);
    QFETCH(QString, titulo);
    QFETCH(QString, album);
    QFETCH(int, max_bytes);
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String("cortado entre caracteres de dos bytes"))
      SOLO_POSIX("Windows counts a name in UTF-16 units, where ñ is one: there are no two bytes to cut between");
    const QString nombre = ::nombre_final(artista, titulo, album, max_bytes);
    QTEST(nombre, "nombre");
#ifdef Q_OS_WIN
    if (max_bytes > 0) QVERIFY(nombre.size() <= max_bytes);
#else
    if (max_bytes > 0) QVERIFY(QFile::encodeName(nombre).size() <= max_bytes);
#endif
  }

#ifdef Q_OS_WIN
  // However deep the destination, the finished file's whole path stays within MAX_PATH.
  void nombre_dentro_de_max_path() {
    constexpr int RUTA_MAX = 260;  // MAX_PATH, its NUL included
    QTemporaryDir base;
    QString carpeta = base.path();
    // Room for the shortest name the usual cut makes (90 units), then for less.
    for (const int hondo : {130, 200}) {
      while (carpeta.size() < hondo) carpeta += "/" + QString(20, 'c');
      QVERIFY(QDir().mkpath(carpeta));
      const int n = nombre_max(carpeta);
      QCOMPARE(n, int(RUTA_MAX - 1 - QDir::toNativeSeparators(QDir(carpeta).absolutePath()).size() - 1));
      const QString nombre =
          ::nombre_final(QString(100, 'a'), QString(100, 't'), QString(100, 'b'), n - RESERVA_PAPELERA);
      QVERIFY2(nombre.size() <= n - RESERVA_PAPELERA, qPrintable(nombre));
      QVERIFY(nombre.startsWith('a') && nombre.endsWith(".mp3"));
      QVERIFY(QDir::toNativeSeparators(QDir(carpeta).filePath(nombre)).size() < RUTA_MAX);
    }
    QCOMPARE(nombre_max(QStringLiteral("C:/")), 255);
  }
#endif

  void recorta_etiqueta_nombra_y_mueve() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("fuente.mp3");
    crear_audio_con_silencios(fuente, 2, 3);
    etiquetar_v2(fuente, "Viejo", "Viejo", "Viejo album");
    Ventana w(destino.path());
    // The arguments are the source, the new artist, title and album, the FFmpeg program, and
    // whether the source is a download rather than a local file. On success the result is the path
    // of the finished file.
    const auto r = w.v.aplicar_magia_final(fuente, {"AC/DC", "¿Qué? 1:2", ""}, NOMBRE_FFMPEG, false);
    QVERIFY(r);
    QCOMPARE(*r, destino.filePath("ACDC - ¿Qué 12 - Single.mp3"));
    QCOMPARE(archivos(destino.path()), QStringList{"ACDC - ¿Qué 12 - Single.mp3"});
    QCOMPARE(archivos(origen.path()), QStringList());  // moved, not copied; no working copy left
    const double d = duracion_s(*r);
    QVERIFY2(d > 2.6 && d < 3.6, qPrintable(QString::number(d)));
    const Etiqueta e = leer(*r);
    QCOMPARE(e.version, 4);
    // The tag keeps the characters that the file name had to drop, so the two are compared with
    // different texts.
    QCOMPARE(e.artista, QStringLiteral("AC/DC"));
    QCOMPARE(e.titulo, QStringLiteral("¿Qué? 1:2"));
    QVERIFY(!e.marcos.contains("TALB"));  // empty album: no frame, and "Single" only in the name
  }

  void la_etiqueta_entera_de_punta_a_punta() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("con_todo.mp3");
    crear_audio_con_silencios(fuente, 2, 3);  // 7 s, of which 3 s stay
    QByteArray tapa("\xFF\xD8\xFF\xE0");
    for (QRandomGenerator g(7); tapa.size() < 300000;) tapa += char(g.bounded(256));
    {
      TagLib::MPEG::File f(QFile::encodeName(fuente).constData(), false);
      TagLib::ID3v2::Tag *t = f.ID3v2Tag(true);
      t->setArtist("Banda");
      t->setTitle("Tema");
      t->setAlbum("Disco");
      t->setComment("Un comentario");
      auto *letra = new TagLib::ID3v2::UnsynchronizedLyricsFrame;
      letra->setText("La letra");
      t->addFrame(letra);
      auto *valoracion = new TagLib::ID3v2::PopularimeterFrame;
      valoracion->setRating(196);
      t->addFrame(valoracion);
      auto *imagen = new TagLib::ID3v2::AttachedPictureFrame;
      imagen->setMimeType("image/jpeg");
      imagen->setPicture(TagLib::ByteVector(tapa.constData(), unsigned(tapa.size())));
      t->addFrame(imagen);
      auto *duracion = new TagLib::ID3v2::TextIdentificationFrame("TLEN");
      duracion->setText("7000");
      t->addFrame(duracion);
      f.APETag(true)->addValue("REPLAYGAIN_TRACK_GAIN", "-6.50 dB");
      f.ID3v1Tag(true)->setArtist("Otra banda");
      f.ID3v1Tag()->setGenre("Rock");
      QVERIFY(f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3,
                     TagLib::File::DoNotDuplicate));
    }

    Ventana w(destino.path());
    w.v.elector_de_carpeta() = [&] { return origen.path(); };
    w.v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.v.cola_de_trabajo().size(), size_t(1), 20000);
    const ItemTrabajo &fila = w.v.cola_de_trabajo()[0];
    QCOMPARE(QStringList({fila.widgets.artist_entry, fila.widgets.title_entry, fila.widgets.album_entry}),
             QStringList({"Banda", "Tema", "Disco"}));
    w.v.controles().btn_procesar_todo->click();
    esperar_fin(w.v);
    QCOMPARE(estados(w.v), QStringList{"¡LISTO!"});

    const QString hecho = destino.filePath("Banda - Tema - Disco.mp3");
    TagLib::MPEG::File f(QFile::encodeName(hecho).constData(), false);
    QVERIFY(f.hasID3v2Tag() && !f.hasID3v1Tag() && !f.hasAPETag());
    TagLib::ID3v2::Tag *t = f.ID3v2Tag();
    QCOMPARE(int(t->header()->majorVersion()), 4);
    // One tag only: the audio's first frame follows it at once. Its size is read from its own
    // header, since TagLib counts a second tag after the first as the first one's padding.
    const QByteArray b = leer_archivo(hecho);
    const int tamano = 10 + (b[6] << 21 | b[7] << 14 | b[8] << 7 | b[9]);
    QVERIFY(uchar(b[tamano]) == 0xFF && (uchar(b[tamano + 1]) & 0xE0) == 0xE0);
    const auto imagenes = t->frameList("APIC");
    QCOMPARE(int(imagenes.size()), 1);
    const TagLib::ByteVector bytes = static_cast<TagLib::ID3v2::AttachedPictureFrame *>(imagenes.front())->picture();
    QCOMPARE(QByteArray(bytes.data(), int(bytes.size())), tapa);
    QCOMPARE(t->comment(), TagLib::String("Un comentario"));
    QCOMPARE(t->frameList("USLT").front()->toString(), TagLib::String("La letra"));
    QCOMPARE(static_cast<TagLib::ID3v2::PopularimeterFrame *>(t->frameList("POPM").front())->rating(), 196);
    const TagLib::PropertyMap p = t->properties();
    QCOMPARE(p["REPLAYGAIN_TRACK_GAIN"].toString(), TagLib::String("-6.50 dB"));
    QCOMPARE(p["GENRE"].toString(), TagLib::String("Rock"));
    QCOMPARE(p["ARTIST"].toString(), TagLib::String("Banda"));
    // The length the file really plays, not the source's 7 s (ffprobe's estimate counts the
    // frames, not what the LAME tag trims of them).
    const double d = escuchar_mpeg(hecho).duracion_s;
    const int tlen = t->frameList("TLEN").front()->toString().toInt();
    QVERIFY2(d > 2.6 && d < 3.6 && std::abs(tlen - d * 1000) < 100, qPrintable(QString("%1 %2").arg(tlen).arg(d)));
  }

  // LAME writes a comment's empty description in UTF-16 without a byte order mark, and FFmpeg,
  // reading the source, says "Error reading comment frame, skipped": the recording is still whole.
  // A WAV under the tag, so that FFmpeg is the one that reads it.
  void una_etiqueta_que_ffmpeg_lee_con_quejas() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("lame.mp3");
    crear_audio_con_silencios(origen.filePath("lame.wav"), 2, 2);
    // Only the name changes, not the content. The .wav extension was needed to have a WAV made.
    QVERIFY(QFile::rename(origen.filePath("lame.wav"), fuente));
    // Little-endian UTF-16 with its byte order mark, low byte first. The length is explicit so
    // that the mark is taken as two raw bytes.
    auto utf16 = [](const QString &s) {
      QByteArray b("\xFF\xFE", 2);
      for (const QChar c : s) b += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
      return b;
    };
    // An ID3v2.3 frame: four letters, the size as a plain big-endian number, two bytes of flags
    // and the data. The tag header below packs its size in 7-bit groups instead, so the two cannot
    // share one helper.
    auto marco = [](const char *id, const QByteArray &datos) {
      const int n = int(datos.size());
      return QByteArray(id) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + QByteArray(2, '\0') + datos;
    };
    // In the comment frame, the encoding byte and the language are followed by two zeros: the
    // empty description, with no byte order mark. That is what FFmpeg complains about. The length
    // of 6 keeps those zeros, and the split literal keeps the "e" out of the \x01 escape.
    const QByteArray marcos =
        marco("TIT2", '\x01' + utf16("Canción") + QByteArray(2, '\0')) + marco("COMM", QByteArray("\x01"
                                                                                                  "eng\0\0",
                                                                                                  6) +
                                                                                           utf16("comentario"));
    // The size leaves out the 10 bytes of the header itself. Here it is 29 for the title frame
    // plus 38 for the comment, 67 in all, which fits in the last of the four bytes.
    const int n = int(marcos.size());
    const QByteArray cabecera = QByteArray("ID3\x03\0\0", 6) + char(n >> 21 & 0x7F) + char(n >> 14 & 0x7F) +
                                char(n >> 7 & 0x7F) + char(n & 0x7F);
    // The old content is read whole before the file is written again, so source and target can be
    // the same path.
    escribir_archivo(fuente, cabecera + marcos + leer_archivo(fuente));
    Ventana w(destino.path());
    const auto r = w.v.aplicar_magia_final(fuente, {"A", "Canción", "B"}, NOMBRE_FFMPEG, false);
    QVERIFY(r);
    QCOMPARE(archivos(origen.path()), QStringList());
    TagLib::MPEG::File f(QFile::encodeName(*r).constData(), false);
    QVERIFY(f.hasID3v2Tag());
    QCOMPARE(f.ID3v2Tag()->comment(), TagLib::String("comentario"));
    const double d = duracion_s(*r);
    QVERIFY2(d > 1.6 && d < 2.6, qPrintable(QString::number(d)));
  }

  void fallos_que_no_tocan_nada_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("ffmpeg");
    QTest::addColumn<bool>("carpeta_con_nombre_final");
    QTest::addColumn<bool>("wav");  // a WAV named .mp3, which only FFmpeg can turn into MP3
    // A local MP3 is finished without starting FFmpeg, so the two rows about a missing or failing
    // program use a WAV; with an MP3 they would succeed. "false" is the system command that does
    // nothing but exit with an error.
    QTest::newRow("extensión en mayúsculas") << "Tema.MP3" << NOMBRE_FFMPEG << false << false;
    QTest::newRow("ffmpeg ausente") << "a.mp3"
                                    << "/no/existe/ffmpeg" << false << true;
    QTest::newRow("ffmpeg que falla") << "a.mp3"
                                      << "false" << false << true;
    QTest::newRow("carpeta con el nombre final") << "a.mp3" << NOMBRE_FFMPEG << true << false;
  }
  void fallos_que_no_tocan_nada() {
    QFETCH(QString, nombre);
    QFETCH(QString, ffmpeg);
    QFETCH(bool, carpeta_con_nombre_final);
    QFETCH(bool, wav);
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath(nombre);
    if (wav)
      crear_wav(fuente, UN_TONO);
    else
      crear_audio(fuente, UN_TONO);
    // Kept to prove that a failure leaves the source byte for byte as it was, tag included.
    const QByteArray antes = leer_archivo(fuente);
    if (carpeta_con_nombre_final) QVERIFY(QDir(destino.path()).mkdir("A - T - B.mp3"));
    Ventana w(destino.path());
    CapturaConsola consola;
    QVERIFY(!w.v.aplicar_magia_final(fuente, {"A", "T", "B"}, ffmpeg, false));
    // A failure has to be told in exactly one line with this prefix.
    QVERIFY(consola.texto().startsWith("Error Magia: "));
    QCOMPARE(consola.texto().count('\n'), 1);
    QCOMPARE(leer_archivo(fuente), antes);
    // Directories are not listed, so the blocking folder does not count, while a hidden partial
    // file would.
    QCOMPARE(archivos(destino.path()), QStringList());
    // For a path that does not exist `isDir` is false, so one comparison covers both cases: the
    // folder is still there if it was made, and nothing took that name if it was not.
    QCOMPARE(QFileInfo(destino.filePath("A - T - B.mp3")).isDir(), carpeta_con_nombre_final);
  }

  void reemplazo_en_el_sitio_y_de_la_misma_fuente() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    const QString ya_nombrado = dir.filePath("A - T - X.mp3");
    crear_audio_con_silencios(ya_nombrado, 2, 2);
    Ventana w(dir.path());
    // The file is queued and is also its own destination. A queued file normally may not be
    // overwritten, and this shows that the rule does not stop a file from being replaced by its
    // own finished version.
    w.v.agregar_lote_a_mesa({item_local(ya_nombrado, "A", "T", "X")});
    QCOMPARE(*w.v.aplicar_magia_final(ya_nombrado, {"A", "T", "X"}, NOMBRE_FFMPEG, false), ya_nombrado);
    QCOMPARE(archivos(dir.path()), QStringList{"A - T - X.mp3"});
    QCOMPARE(leer(ya_nombrado).album, QStringLiteral("X"));
    QVERIFY(duracion_s(ya_nombrado) < 2.6);

    // The same download finished twice replaces its own earlier file.
    for (int vez = 0; vez < 2; ++vez) {
      const QString descarga = dir.filePath("temp_download_v1.mp3");
      crear_audio(descarga, UN_TONO);
      // The round number is the title, so these two rounds file two recordings under two names
      // even though both came from the same download path.
      QVERIFY(w.v.aplicar_magia_final(descarga, {"V", QString::number(vez), "Y"}, NOMBRE_FFMPEG, true));
      QVERIFY(!QFile::exists(descarga));
    }
    // Now both rounds end in one name. The second may replace the first because the source is the
    // same path and is marked as a download again, so a single file remains.
    for (int vez = 0; vez < 2; ++vez) {
      const QString descarga = dir.filePath("temp_download_v1.mp3");
      crear_audio(descarga, UN_TONO);
      QVERIFY(w.v.aplicar_magia_final(descarga, {"V", "Mismo", "Y"}, NOMBRE_FFMPEG, true));
    }
    QCOMPARE(archivos(dir.path()),
             QStringList({"A - T - X.mp3", "V - 0 - Y.mp3", "V - 1 - Y.mp3", "V - Mismo - Y.mp3"}));
  }

  // A file finished again at its own name replaces its source only as it was read: changed
  // between building and placing, it stays as it now is, and nothing else is left beside it.
  void en_el_sitio_solo_lo_leido_data() {
    QTest::addColumn<QString>("cambio");
    for (const char *c : {"ninguno", "alargada", "acortada", "renombrada encima"}) QTest::newRow(c) << QString(c);
  }
  void en_el_sitio_solo_lo_leido() {
    QFETCH(QString, cambio);
    if (cambio == "renombrada encima")
      SOLO_POSIX(
          "under Wine a file this program holds open keeps its name until it is let go: its removal waits, and "
          "nothing can be renamed over it (Windows 10's POSIX semantics allow both)");
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    const QString ya_nombrado = dir.filePath("A - T - X.mp3");
    crear_audio_con_silencios(ya_nombrado, 1, 2);
    QObject receptor;
    CanalUI canal(&receptor);
    ModeloMesa modelo(nullptr);
    Corrida corrida(canal, modelo, {[&] { return dir.path(); }, [](double) {}, [] {}});
    auto obra = corrida.construir_y_probar(ya_nombrado, {"A", "T", "X"}, NOMBRE_FFMPEG, {});
    QVERIFY2(obra, qPrintable(obra.error()));
    QByteArray queda = leer_archivo(ya_nombrado);
    if (cambio == "alargada") {
      QFile a(ya_nombrado);
      QVERIFY(a.open(QIODevice::Append));
      QCOMPARE(a.write("mas"), qint64(3));
      a.close();
      queda += "mas";
    } else if (cambio == "acortada") {
      QVERIFY(QFile::resize(ya_nombrado, 1000));
      queda = queda.left(1000);
    } else if (cambio == "renombrada encima") {
      const QString otra = dir.filePath("otra.mp3");
      crear_audio(otra, UN_TONO);
      queda = leer_archivo(otra);
      QVERIFY(QFile::remove(ya_nombrado) && QFile::rename(otra, ya_nombrado));
    }
    const auto colocado = corrida.colocar(**obra, false);
    (*obra).reset();  // what was held open goes, and the finished file not placed with it
    if (cambio == "ninguno") {
      QVERIFY2(colocado, qPrintable(colocado.error()));
      QCOMPARE(*colocado, ya_nombrado);
      QCOMPARE(leer(ya_nombrado).album, QStringLiteral("X"));
      QVERIFY(duracion_s(ya_nombrado) < 2.6);
    } else {
      QCOMPARE(colocado.error(), QStringLiteral("el archivo cambió mientras se terminaba; se deja donde estaba: ") +
                                     QFileInfo(ya_nombrado).absoluteFilePath());
      QCOMPARE(leer_archivo(ya_nombrado), queda);
    }
    QCOMPARE(archivos(dir.path()), QStringList{"A - T - X.mp3"});
  }

  void nunca_destruye_la_unica_copia_de_otra_grabacion() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    const QString uno = dir.filePath("uno.mp3"), dos = dir.filePath("dos.mp3");
    const QString otra = dir.filePath("A - T - Single.mp3");  // another queued file, not yet processed
    crear_audio(uno, UN_TONO);
    crear_audio(dos, UN_TONO);
    // Already bears the name that "uno" would get with an empty album, and has different content,
    // so an overwrite would show.
    crear_audio_con_silencios(otra, 0, 1.5);
    const QByteArray original_de_otra = [&] {
      QFile f(otra);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();
    // The destination is the scanned folder itself.
    Ventana w(dir.path());
    w.v.agregar_lote_a_mesa(
        {item_local(uno, "A", "T", ""), item_local(otra, "B", "C", ""), item_local(dos, "Igual", "Nombre", "")});
    CapturaConsola consola;
    // Refused because the target is still waiting in the queue: replacing it would lose a
    // recording that has not been processed.
    QVERIFY(!w.v.aplicar_magia_final(uno, {"A", "T", ""}, NOMBRE_FFMPEG, false));
    QFile f(otra);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original_de_otra);
    QVERIFY(QFile::exists(uno));
    QVERIFY(consola.texto().startsWith("Error Magia: "));

    // Two items ending with the same final name: the second never replaces the first.
    QVERIFY(w.v.aplicar_magia_final(dos, {"Igual", "Nombre", ""}, NOMBRE_FFMPEG, false));
    QVERIFY(!w.v.aplicar_magia_final(uno, {"Igual", "Nombre", ""}, NOMBRE_FFMPEG, false));
    QVERIFY(QFile::exists(uno));
    QVERIFY(QFile::exists(dir.filePath("Igual - Nombre - Single.mp3")));
    // The accepted source is gone because it was moved, so its finished file is now the only copy.
    // This is why the second item had to be refused.
    QVERIFY(!QFile::exists(dos));

    // A file of the user's at the path a download once had is another recording.
    const QString descarga = dir.filePath("temp_download_v9.mp3");
    crear_audio(descarga, UN_TONO);
    QVERIFY(w.v.aplicar_magia_final(descarga, {"De", "Video", ""}, NOMBRE_FFMPEG, true));
    crear_audio(descarga, UN_TONO);
    // Same path and same final name as the call above, but not marked as a download. The earlier
    // file therefore does not count as its own, and both files stay.
    QVERIFY(!w.v.aplicar_magia_final(descarga, {"De", "Video", ""}, NOMBRE_FFMPEG, false));
    QVERIFY(QFile::exists(descarga));
  }

  // The extractor's progress lines as the download asks for them: bytes and total (or its
  // estimate); anything else is no progress.
  void linea_de_progreso_data() {
    QTest::addColumn<QByteArray>("linea");
    QTest::addColumn<double>("fraccion");  // -1: none
    QTest::newRow("mitad") << QByteArray("[ondavox] 512 1024") << 0.5;
    QTest::newRow("con retorno de carro") << QByteArray("[ondavox] 1024 1024\r") << 1.0;
    QTest::newRow("más que el total estimado") << QByteArray("[ondavox] 3000 1000") << 1.0;
    QTest::newRow("sin total") << QByteArray("[ondavox] 512 NA") << -1.0;
    QTest::newRow("total cero") << QByteArray("[ondavox] 0 0") << -1.0;
    QTest::newRow("negativo") << QByteArray("[ondavox] -5 100") << -1.0;
    QTest::newRow("otra línea") << QByteArray("ERROR: algo 1 2") << -1.0;
    QTest::newRow("sobra un campo") << QByteArray("[ondavox] 1 2 3") << -1.0;
    QTest::newRow("infinito") << QByteArray("[ondavox] inf inf") << -1.0;
  }
  void linea_de_progreso() {
    QFETCH(QByteArray, linea);
    QFETCH(double, fraccion);
    const auto f = fraccion_de_progreso(linea);
    QCOMPARE(f.has_value(), fraccion >= 0);
    if (f) QCOMPARE(*f, fraccion);
  }

  // The real extractor prints its progress in that form: a whole download ends at 1.
  void el_extractor_cuenta_su_avance() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=3"));
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    sitio.iniciar();
    QTemporaryDir destino;
    QList<double> vistas;
    VigiaDescarga vigia;
    vigia.fraccion = [&](double f) { vistas << f; };
    QString error;
    const auto archivo = descargar_audio(sitio.servidor.url("/v1.mp3"), destino.path(), &error, vigia);
    QVERIFY2(archivo, qPrintable(error));
    QVERIFY(!vistas.isEmpty());
    QCOMPARE(vistas.last(), 1.0);
    QVERIFY(std::is_sorted(vistas.cbegin(), vistas.cend()));
  }

  // A row the catalogue named, scanned from a folder through a loopback catalogue: what the
  // catalogue knows goes into the finished tag while the row still holds its answer, the file's
  // own values win, and a cover that fails in any way leaves the file finished without it.
  void los_detalles_del_catalogo_data() {
    QTest::addColumn<QStringList>("archivos");
    QTest::addColumn<bool>("cambiada");  // the user changes the first row's title
    QTest::addColumn<bool>("propia");    // the file has its own cover and year
    QTest::addColumn<QStringList>("pedidas");
    QTest::addColumn<QString>("portada");  // in the finished tag: "servida", "propia" or none
    QTest::addColumn<QString>("consola");  // the one "Portada: " line's start; empty: none
    const QStringList bien{"bien.mp3"};
    const QString sin_https = QStringLiteral("Portada: la transferencia falló");
    QTest::newRow("corregida") << bien << false << false << QStringList{"/art/bien/600x600bb.jpg"} << "servida"
                               << "";
    QTest::newRow("cambiada") << bien << true << false << QStringList() << ""
                              << "";
    QTest::newRow("con su portada y su año") << bien << false << true << QStringList() << "propia"
                                             << "";
    QTest::newRow("portada 404") << QStringList{"falta.mp3"} << false << false
                                 << QStringList{"/art/falta/600x600bb.jpg"} << ""
                                 << "Portada: la respuesta fue 404: ";
    QTest::newRow("portada lenta") << QStringList{"lenta.mp3"} << false << false
                                   << QStringList{"/art/lenta/600x600bb.jpg"} << ""
                                   << "Portada: sin respuesta a tiempo";
    QTest::newRow("portada de 3 MiB") << QStringList{"grande.mp3"} << false << false
                                      << QStringList{"/art/grande/600x600bb.jpg"} << ""
                                      << "Portada: demasiado grande (más de 2 MiB)";
    QTest::newRow("html llamado .jpg") << QStringList{"html.mp3"} << false << false
                                       << QStringList{"/art/html/600x600bb.jpg"} << ""
                                       << "Portada: no es una imagen JPEG o PNG entera: ";
    QTest::newRow("redirección a http") << QStringList{"redirige.mp3"} << false << false
                                        << QStringList{"/art/redirige/600x600bb.jpg"} << "" << sin_https;
    QTest::newRow("dos del mismo álbum") << QStringList{"bien.mp3", "bien_dos.mp3"} << false << false
                                         << QStringList{"/art/bien/600x600bb.jpg"} << "servida"
                                         << "";
  }
  void los_detalles_del_catalogo() {
    QFETCH(QStringList, archivos);
    QFETCH(bool, cambiada);
    QFETCH(bool, propia);
    QFETCH(QStringList, pedidas);
    QFETCH(QString, portada);
    QFETCH(QString, consola);
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino, cache;
    CatalogoConPortadas cat;
    QVERIFY(!cat.jpeg.isEmpty());
    const QByteArray suya = leer_archivo(QStringLiteral(ONDAVOX_FIXTURES "/portada.png"));
    for (const QString &n : archivos) {
      crear_audio(origen.filePath(n), UN_TONO);
      if (!propia) continue;
      TagLib::MPEG::File f(QFile::encodeName(origen.filePath(n)).constData(), false);
      TagLib::ID3v2::Tag *t = f.ID3v2Tag(true);
      auto *apic = new TagLib::ID3v2::AttachedPictureFrame;
      apic->setMimeType("image/png");
      apic->setType(TagLib::ID3v2::AttachedPictureFrame::Other);
      apic->setPicture(TagLib::ByteVector(suya.constData(), unsigned(suya.size())));
      t->addFrame(apic);
      t->setYear(1999);
      QVERIFY(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
    }
    Ajustes a = ajustes_de_prueba();
    a.url_itunes = cat.servidor.url("/search");
    a.catalogo.archivo_cache = cache.filePath("ondavox/catalogo.sqlite");
    AppDescargas v(a);
    v.elector_de_carpeta() = [&] { return origen.path(); };
    v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(archivos.size()), 20000);
    QTRY_VERIFY(v.controles().btn_local_add->isEnabled());

    // Before the run the status cell says what will be written; once the row is changed, nothing.
    QAbstractItemModel *modelo = v.controles().scroll_mesa->model();
    const QModelIndex estado = modelo->index(0, COL_ESTADO);
    const QString aviso = QStringLiteral("Se escribirá: año 2011 · género Pop · pista 3/12 · disco 1/2 · portada");
    QCOMPARE(estado.data(Qt::DisplayRole).toString(), QStringLiteral("Corregido Online"));
    QCOMPARE(estado.data(Qt::ToolTipRole).toString(), aviso);
    QCOMPARE(estado.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Estado. ") + aviso);
    if (cambiada) {
      QVERIFY(modelo->setData(modelo->index(0, COL_TITULO), QStringLiteral("Otro"), Qt::EditRole));
      QVERIFY(!estado.data(Qt::ToolTipRole).isValid());
      QCOMPARE(estado.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Estado"));
    }

    v.elector_de_carpeta() = [&] { return destino.path(); };
    v.controles().btn_destino->click();
    CapturaConsola captura;
    v.controles().btn_procesar_todo->click();
    esperar_fin(v);
    QCOMPARE(estados(v), QStringList(archivos.size(), QStringLiteral("¡LISTO!")));
    const QString lineas = captura.texto();
    if (consola.isEmpty()) {
      QCOMPARE(lineas, QString());
    } else {
      QVERIFY2(lineas.startsWith(consola) && lineas.count('\n') == 1, qPrintable(lineas));
    }
    QCOMPARE(cat.portadas(), pedidas);

    for (const auto &item : v.cola_de_trabajo()) {
      const QString hecho = destino.filePath("Banda - " + item.widgets.title_entry + " - Disco.mp3");
      QVERIFY2(QFile::exists(hecho), qPrintable(hecho));
      const auto m = marcos_de_la_etiqueta(hecho);
      auto texto = [&](const char *id) {
        const auto it = m.find(QLatin1String(id));
        return it == m.end() ? QStringLiteral("-") : it->second.first().texto;
      };
      const bool con_detalles = !(cambiada && &item == &v.cola_de_trabajo()[0]);
      QCOMPARE(texto("TIT2"), item.widgets.title_entry);
      QCOMPARE(texto("TDRC"), propia ? "1999" : con_detalles ? "2011-03-04" : "-");
      QCOMPARE(texto("TCON"), con_detalles ? "Pop" : "-");
      QCOMPARE(texto("TRCK"), con_detalles ? "3/12" : "-");
      QCOMPARE(texto("TPOS"), con_detalles ? "1/2" : "-");
      QCOMPARE(texto("TPE2"), con_detalles ? "Varios" : "-");
      const QList<Marco> imagenes = m.count("APIC") ? m.at("APIC") : QList<Marco>();
      if (portada.isEmpty() || !con_detalles) {
        QCOMPARE(imagenes.size(), 0);
      } else {
        QCOMPARE(imagenes.size(), 1);
        QCOMPARE(imagenes[0].imagen, portada == "propia" ? suya : cat.jpeg);
        QCOMPARE(imagenes[0].tipo, portada == "propia" ? "image/png otra" : "image/jpeg portada");
      }
    }
  }

  // The cover cache keeps what fits in its bound, the oldest going first, and hands a kept
  // cover out without asking again; a cover address over plain HTTP is refused unless the
  // catalogue's own is.
  void la_cache_de_portadas() {
    CatalogoConPortadas cat;
    QTemporaryDir cache;
    AjustesPortadas a;
    a.url_catalogo = cat.servidor.url("/search");
    a.carpeta = cache.filePath("portadas");
    a.max_cache = 2 * cat.jpeg.size();
    for (const char *caso : {"a", "b", "c", "a", "c"}) {
      const auto p = obtener_portada(cat.servidor.url(QStringLiteral("/art/%1/100x100bb.jpg").arg(caso)), a, {});
      QVERIFY2(p && p->bytes == cat.jpeg && p->tipo == TipoImagen::jpeg, qPrintable(p.error()));
      QTest::qWait(20);  // the files' times tell the oldest
    }
    // "a" had gone when "c" came, so it was asked again and pushed "b" out.
    QCOMPARE(cat.portadas(), QStringList({"/art/a/600x600bb.jpg", "/art/b/600x600bb.jpg", "/art/c/600x600bb.jpg",
                                          "/art/a/600x600bb.jpg"}));
    QCOMPARE(QDir(a.carpeta).entryList(QDir::Files | QDir::Hidden).size(), 2);

    a.url_catalogo = QStringLiteral("https://catalogo.invalid/search");
    const auto por_http = obtener_portada(cat.servidor.url("/art/d/100x100bb.jpg"), a, {});
    QVERIFY(!por_http);
    QVERIFY2(por_http.error().startsWith("solo se descarga por HTTPS: "), qPrintable(por_http.error()));
    QVERIFY(!obtener_portada(cat.servidor.url("/art/d/60x60bb.jpg"), a, {}));
    QCOMPARE(cat.portadas().size(), 4);
  }

  void lista_de_video_de_punta_a_punta() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio_con_silencios(trabajo.ruta("grabacion.mp3"), 2, 3);
    SitioDeVideo sitio(trabajo.ruta("grabacion.mp3"));
    sitio.lista("/lista.xml", {{"Banda - Primera (Video Oficial)", "v1"}, {"Banda - Segunda", "v2"}});
    sitio.iniciar();
    QTemporaryDir destino;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
    QTest::mouseClick(v.controles().btn_yt_add, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(2), 60000);

    // The user corrects one title in its row.
    auto *mesa = v.controles().scroll_mesa;
    const QRect r = mesa->visualRect(mesa->model()->index(1, COL_TITULO));
    QTest::mouseClick(mesa->viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Segunda Corregida");

    v.elector_de_carpeta() = [&] { return destino.path(); };
    QTest::mouseClick(v.controles().btn_destino, Qt::LeftButton);
    QVERIFY(v.controles().btn_procesar_todo->isEnabled());
    QTest::mouseClick(v.controles().btn_procesar_todo, Qt::LeftButton);
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("⏳ PROCESANDO..."));
    QVERIFY(!v.controles().btn_limpiar->isEnabled());
    esperar_fin(v);
    QCOMPARE(estados(v), QStringList({"¡LISTO!", "¡LISTO!"}));
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("🚀 PROCESAR COLA"));
    QVERIFY(v.controles().btn_procesar_todo->isEnabled() && v.controles().btn_limpiar->isEnabled());
    QCOMPARE(v.controles().barra_progreso->value(), v.controles().barra_progreso->maximum());
    QCOMPARE(archivos(destino.path()),
             QStringList({"Banda - Primera - YouTube Rip.mp3", "Banda - Segunda Corregida - YouTube Rip.mp3"}));
    const QString hecho = destino.filePath("Banda - Segunda Corregida - YouTube Rip.mp3");
    QCOMPARE(leer(hecho).titulo, QStringLiteral("Segunda Corregida"));
    QCOMPARE(leer(hecho).album, QStringLiteral("YouTube Rip"));
    const double d = duracion_s(hecho);
    QVERIFY2(d > 2.6 && d < 3.6, qPrintable(QString::number(d)));
    // The extractor's MP3 is not encoded again: the finished frames are a run of it.
    const MarcosDePrueba servido = marcos_de(trabajo.ruta("grabacion.mp3")), terminado = marcos_de(hecho);
    QVERIFY(es_tramo_de(tras_la_entrada(terminado.marcos, servido.marcos), servido.marcos));
    QVERIFY(terminado.marcos.size() < servido.marcos.size());
  }

  void carpeta_de_punta_a_punta_con_progreso() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
      crear_audio_con_silencios(origen.filePath(n), 1.5, 2);
      // Titles are the first letters of the file names, so each row can be told apart in the
      // results.
      etiquetar_v2(origen.filePath(n), "Art", QString::fromLatin1(n).left(1), "Disco");
    }
    AppDescargas v(ajustes_de_prueba());
    v.elector_de_carpeta() = [&] { return origen.path(); };
    v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(4), 20000);
    v.elector_de_carpeta() = [&] { return destino.path(); };
    v.controles().btn_destino->click();
    QList<int> progreso;
    // Connected before the click so that no step is missed. The bar signals only real changes, so
    // the list also shows that it never goes back: four items over 1000 give steps of 250.
    connect(v.controles().barra_progreso, &QProgressBar::valueChanged, this, [&](int x) { progreso << x; });
    v.controles().btn_procesar_todo->click();
    esperar_fin(v);
    QCOMPARE(progreso, QList<int>({250, 500, 750, 1000}));
    QCOMPARE(estados(v), QStringList({"¡LISTO!", "¡LISTO!", "¡LISTO!", "¡LISTO!"}));
    QCOMPARE(archivos(origen.path()), QStringList());
    QStringList esperados;
    // The names are built from the rows and then sorted, as the folder listing is, so the test
    // does not depend on the order in which the scan found the files.
    for (const auto &i : v.cola_de_trabajo()) esperados << "Art - " + i.widgets.title_entry + " - Disco.mp3";
    esperados.sort();
    QCOMPARE(archivos(destino.path()), esperados);

    // A second run: the local files were moved away, so every row fails, and the run still ends.
    CapturaConsola consola;
    v.controles().btn_procesar_todo->click();
    // The final label was already set by the first run, so this waits for the row states instead.
    // The rows can change before the run has ended, hence the second wait.
    QTRY_COMPARE_WITH_TIMEOUT(estados(v), QStringList({"ERROR", "ERROR", "ERROR", "ERROR"}), 60000);
    QTRY_VERIFY(!v.corre_proceso());
    QCOMPARE(consola.texto().count("Error Magia: "), 4);
  }

  // Without FFmpeg anywhere the videos fail in the download and a local file that is no MPEG
  // audio in the finishing step; a local MP3 is finished all the same, with no child process.
  void sin_ffmpeg_solo_se_terminan_los_mp3_locales() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("grabacion.mp3"), UN_TONO);
    SitioDeVideo sitio(trabajo.ruta("grabacion.mp3"));
    sitio.iniciar();
    QTemporaryDir origen, destino;
    crear_wav(origen.filePath("l.mp3"), UN_TONO);
    crear_audio(origen.filePath("m.mp3"), UN_TONO);
    ProgramasDePrueba programas;
    QFile::link(QStandardPaths::findExecutable("yt-dlp"), programas.carpeta() + "/yt-dlp");
    programas.solo_estos();
    Ventana w(destino.path());
    ItemTrabajo video;
    video.source = Enlace{sitio.servidor.url("/v1.mp3")};
    video.original_title = QStringLiteral("x");
    video.artist = video.title = video.album = QStringLiteral("x");
    video.status = EstadoItem::pendiente;
    w.v.agregar_lote_a_mesa({video, item_local(origen.filePath("l.mp3"), "A", "B", "C"),
                             item_local(origen.filePath("m.mp3"), "M", "P", "3")});
    CapturaConsola consola;
    w.v.controles().btn_procesar_todo->click();
    esperar_fin(w.v);
    QCOMPARE(estados(w.v), QStringList({"ERROR", "ERROR", "¡LISTO!"}));
    // The failed download may leave its stream file; the finishing step leaves nothing hidden.
    QVERIFY(archivos(destino.path()).contains("M - P - 3.mp3"));
    QCOMPARE(QDir(destino.path()).entryList({".ondavox-*"}, QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(w.v.cola_de_trabajo()[0].widgets.frame == FondoFila::oscuro);
    QVERIFY(consola.texto().contains("Error YT: "));
    QVERIFY(consola.texto().contains("Error Magia: "));
    QVERIFY(QFile::exists(origen.filePath("l.mp3")));
  }

  // A video item whose finishing step fails leaves nothing of its download in the destination.
  void video_que_falla_al_final_no_deja_su_descarga() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio_con_silencios(trabajo.ruta("grabacion.mp3"), 1, 2);
    SitioDeVideo sitio(trabajo.ruta("grabacion.mp3"));
    sitio.iniciar();
    QTemporaryDir destino;
    QVERIFY(QDir(destino.path()).mkdir("A - T - B.mp3"));
    Ventana w(destino.path());
    ItemTrabajo video;
    video.source = Enlace{sitio.servidor.url("/v1.mp3")};
    video.original_title = QStringLiteral("v1");
    video.artist = QStringLiteral("A");
    video.title = QStringLiteral("T");
    video.album = QStringLiteral("B");
    video.status = EstadoItem::pendiente;
    w.v.agregar_lote_a_mesa({video});
    CapturaConsola consola;
    w.v.controles().btn_procesar_todo->click();
    esperar_fin(w.v);
    QCOMPARE(estados(w.v), QStringList{"ERROR"});
    QVERIFY(consola.texto().startsWith("Error Magia: ya existe una carpeta con ese nombre: "));
    QCOMPARE(QDir(destino.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"A - T - B.mp3"});
  }

  // A hook of the window that throws while the run asks for it fails that request: the run ends,
  // tells the window so, and says what happened in one console line.
  void un_aviso_que_lanza_no_deja_la_corrida_colgada() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen;
    crear_audio(origen.filePath("a.mp3"), UN_TONO);
    QObject receptor;
    CanalUI canal(&receptor);
    ModeloMesa modelo(&receptor);
    modelo.anexar({item_local(origen.filePath("a.mp3"), "A", "T", "")});
    bool terminada = false;
    Corrida corrida(
        canal, modelo,
        {[]() -> QString { throw std::runtime_error("sin destino"); }, [](double) {}, [&] { terminada = true; }});
    CapturaConsola consola;
    corrida.iniciar([&] { corrida.motor(); });
    QTRY_VERIFY(terminada);
    canal.cerrar();
    canal.esperar_trabajadores();
    QCOMPARE(consola.texto(), QStringLiteral("Error inesperado: sin destino\n"));
    QVERIFY(QFile::exists(origen.filePath("a.mp3")));
  }

  void cerrar_la_ventana_termina_tras_el_item_en_curso() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3"}) crear_audio_con_silencios(origen.filePath(n), 1, 3);
    Ventana w(destino.path());
    w.v.agregar_lote_a_mesa({item_local(origen.filePath("a.mp3"), "A", "1", ""),
                             item_local(origen.filePath("b.mp3"), "A", "2", ""),
                             item_local(origen.filePath("c.mp3"), "A", "3", "")});
    // The loop ends the moment the first item starts: it is still filed, with the destination
    // last read, and no other item starts.
    connect(w.v.controles().scroll_mesa->model(), &QAbstractItemModel::dataChanged, this, [&] {
      // Reacts to the state of the first row only, and closes the channel from inside the very
      // change that announces the start of that item.
      if (etiqueta_de_estado(w.v.cola_de_trabajo()[0].widgets.status_lbl).text == QStringLiteral("Procesando..."))
        w.v.canal_ui().cerrar();
    });
    w.v.controles().btn_procesar_todo->click();
    QTRY_VERIFY(w.v.canal_ui().cerrado());
    // Closing does not interrupt the item at work. Without this wait the folders could be listed
    // while it is still being written.
    w.v.canal_ui().esperar_trabajadores();
    QCOMPARE(archivos(destino.path()), QStringList({"A - 1 - Single.mp3"}));
    // The first source has been moved and the other two are untouched, which proves that no
    // further item was begun.
    QCOMPARE(archivos(origen.path()), QStringList({"b.mp3", "c.mp3"}));
  }
};

// The generated .moc is included below because the class with Q_OBJECT is defined in this source
// and not in a header.
ONDAVOX_QTEST_MAIN(PruebaProcesamiento)
#include "test_procesamiento.moc"

// Closing the window while workers run, and answers from outside that never end in time.
// The closing tests run the real window in a child process (this program started again with
// "--ventana"), because what they check is that the whole process ends.
#include <httplib.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "hija.h"
#include "intake/itunes.h"
#include "platform/en_curso.h"
#include "platform/etiquetas.h"
#include "worktable/mesa.h"

using namespace std::chrono_literals;

namespace {

// Waits in small steps, so that a server thread never outlives the test by much.
void esperar_hasta(const std::atomic<bool> &soltar, std::chrono::milliseconds tope) {
  const auto fin = std::chrono::steady_clock::now() + tope;
  while (!soltar && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(10ms);
}

// Waits while `sigue` says so, at most `tope`, in small steps; at once when `fin` is raised.
void esperar_mientras(const std::atomic<bool> &fin, std::chrono::milliseconds tope, const std::function<bool()> &sigue) {
  const auto hasta = std::chrono::steady_clock::now() + tope;
  while (!fin && sigue() && std::chrono::steady_clock::now() < hasta) std::this_thread::sleep_for(5ms);
}

// A thread that moves the program's clock while the test's own thread waits in the program; it
// asserts nothing (the test does, on its own thread) and ends with the test however it ends.
class MovidoEnOtroHilo {
 public:
  void iniciar(std::function<void(const std::atomic<bool> &fin)> cuerpo) {
    hilo_ = std::thread([this, cuerpo = std::move(cuerpo)] { cuerpo(fin_); });
  }
  void terminar() {
    fin_ = true;
    if (hilo_.joinable()) hilo_.join();
  }
  ~MovidoEnOtroHilo() { terminar(); }

 private:
  std::atomic<bool> fin_{false};
  std::thread hilo_;
};

// A stand-in server that records each path asked for. "/mudo/..." accepts the request and never
// answers; "/goteo" sends `lento` one byte every 500 ms; "/sin-fin" sends `inicio`, then filler
// without end (capped at 64 MiB, so that a client without a limit still ends), then `fin`.
class ServidorLento {
 public:
  ServidorLento(std::string lento = {}, std::string inicio = {}, std::string fin = {})
      : lento_(std::move(lento)), inicio_(std::move(inicio)), fin_(std::move(fin)) {
    auto &s = servidor_.srv();
    s.Get("/mudo/.*", [this](const httplib::Request &req, httplib::Response &res) {
      anotar(req.path);
      esperar_hasta(soltar_, 60s);
      res.status = 404;
    });
    s.Get("/goteo", [this](const httplib::Request &req, httplib::Response &res) {
      anotar(req.path);
      res.set_chunked_content_provider("application/json", [this](size_t desde, httplib::DataSink &sink) {
        if (desde >= lento_.size()) {
          sink.done();
          return true;
        }
        esperar_hasta(soltar_, 500ms);
        return !soltar_ && sink.write(lento_.data() + desde, 1);
      });
    });
    s.Get("/sin-fin", [this](const httplib::Request &req, httplib::Response &res) {
      anotar(req.path);
      res.set_chunked_content_provider("application/json", [this](size_t desde, httplib::DataSink &sink) {
        constexpr size_t TOPE = size_t(64) << 20, TROZO = 64 * 1024;
        if (desde == 0) return sink.write(inicio_.data(), inicio_.size());
        if (desde >= TOPE) {
          sink.write(fin_.data(), fin_.size());
          sink.done();
          return true;
        }
        static const std::string relleno(TROZO, 'a');
        if (soltar_ || !sink.write(relleno.data(), relleno.size())) return false;
        enviados_ = qint64(desde + TROZO);
        return true;
      });
    });
    servidor_.iniciar();
  }
  ~ServidorLento() { soltar_ = true; }
  ServidorLento(const ServidorLento &) = delete;
  ServidorLento &operator=(const ServidorLento &) = delete;

  QString url(const QString &camino) const { return servidor_.url(camino); }
  std::multiset<std::string> vistos() {
    std::lock_guard<std::mutex> l(m_);
    return vistos_;
  }
  qint64 enviados() const { return enviados_; }

 private:
  void anotar(const std::string &camino) {
    std::lock_guard<std::mutex> l(m_);
    vistos_.insert(camino);
  }
  const std::string lento_, inicio_, fin_;
  std::atomic<bool> soltar_{false};
  std::atomic<qint64> enviados_{0};
  std::mutex m_;
  std::multiset<std::string> vistos_;
  // Declared last, so destroyed first: its threads stop before the members they touch go.
  ServidorPrueba servidor_;
};

// A stand-in video site whose recordings stop halfway until soltar() is called, so that the
// test decides when a download can end; with `solo`, only that path stops.
class SitioPausado {
 public:
  explicit SitioPausado(const QString &mp3, std::string solo = {}) : solo_(std::move(solo)) {
    QFile f(mp3);
    f.open(QIODevice::ReadOnly);
    audio_ = f.readAll().toStdString();
    servidor_.srv().Get("/(\\w+)\\.mp3", [this](const httplib::Request &req, httplib::Response &res) {
      {
        std::lock_guard<std::mutex> l(m_);
        vistos_.insert(req.path);
      }
      const bool pausar = solo_.empty() || req.path == solo_;
      res.set_content_provider(audio_.size(), "audio/mpeg",
                               [this, pausar](size_t desde, size_t largo, httplib::DataSink &sink) {
                                 const size_t mitad = pausar ? audio_.size() / 2 : audio_.size();
                                 while (desde >= mitad && !soltar_) {
                                   if (!sink.is_writable()) return false;
                                   std::this_thread::sleep_for(10ms);
                                 }
                                 const size_t hasta = desde < mitad ? std::min(desde + largo, mitad) : desde + largo;
                                 return sink.write(audio_.data() + desde, hasta - desde);
                               });
    });
    servidor_.iniciar();
  }
  ~SitioPausado() { soltar_ = true; }
  void soltar() { soltar_ = true; }
  QString url(const QString &camino) const { return servidor_.url(camino); }
  std::set<std::string> vistos() {
    std::lock_guard<std::mutex> l(m_);
    return vistos_;
  }

 private:
  const std::string solo_;
  std::string audio_;
  std::atomic<bool> soltar_{false};
  std::mutex m_;
  std::set<std::string> vistos_;
  ServidorPrueba servidor_;
};

const QString CERRADO = QStringLiteral("http://127.0.0.1:1/");

#ifdef Q_OS_WIN
// How long hiding a shown window takes on this screen, measured once. Under Wine with no window
// manager it is 2 s: its X11 driver waits that long for a manager to mark the window withdrawn.
qint64 ms_al_ocultar_una_ventana() {
  static const qint64 ms = [] {
    QWidget w;
    w.resize(200, 100);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return qint64(0);
    QElapsedTimer reloj;
    reloj.start();
    w.hide();
    return reloj.elapsed();
  }();
  return ms;
}
#endif

}  // namespace

class PruebaCierre : public QObject {
  Q_OBJECT

 private slots:
  // A lookup that trickles or never ends gives up within its limits: 10 s in all, 1 MiB of answer.
  void respuestas_sin_fin_data() {
    QTest::addColumn<QString>("consulta");
    QTest::addColumn<QString>("camino");
    QTest::addColumn<int>("min_ms");
    QTest::addColumn<int>("max_ms");
    QTest::newRow("catálogo, un byte cada 500 ms") << "catalogo"
                                                   << "/goteo" << 9500 << 12000;
    QTest::newRow("catálogo, cuerpo sin fin") << "catalogo"
                                              << "/sin-fin" << 0 << 5000;
    QTest::newRow("versión, un byte cada 500 ms") << "version"
                                                  << "/goteo" << 9500 << 12000;
    QTest::newRow("versión, cuerpo sin fin") << "version"
                                             << "/sin-fin" << 0 << 5000;
  }
  void respuestas_sin_fin() {
    QFETCH(QString, consulta);
    QFETCH(QString, camino);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);
    DirectorioDeTrabajo trabajo;
    // Each body would be a valid answer, were it ever complete.
    const bool catalogo = consulta == QLatin1String("catalogo");
    const std::string valida = catalogo ? R"({"resultCount":1,"results":[{"artistName":"Lento"}]})"
                                        : R"({"version": 9.9, "url": "u", "mensaje": "lento"})";
    const std::string inicio = catalogo ? "{\"resultCount\":1,\"results\":[{\"artistName\":\""
                                        : "{\"version\": 9.9, \"url\": \"u\", \"mensaje\": \"";
    const std::string fin = catalogo ? "\"}]}" : "\"}";
    ServidorLento servidor(std::string(12, ' ') + valida, inicio, fin);
    // The trickle ends by the whole transfer's limit, on the program's clock: moved on to short
    // of the least it may take once the request has come, then a second later past it.
    RelojDePrueba reloj;
    const qint64 desde = Reloj::monotono_ms();
    MovidoEnOtroHilo mover;
    if (min_ms > 0)
      mover.iniciar([&, camino = camino.toStdString()](const std::atomic<bool> &fin_) {
        esperar_mientras(fin_, 20s, [&] { return servidor.vistos().count(camino) == 0; });
        reloj.avanzar_hasta(desde + min_ms - 1000);
        esperar_mientras(fin_, 1s, [] { return true; });
        if (!fin_) reloj.avanzar_hasta(desde + min_ms + 600);
      });
    if (catalogo) {
      QVERIFY(!::buscar_en_itunes(servidor.url(camino), QStringLiteral("tema")));
    } else {
      Ajustes a = ajustes_de_prueba();
      a.url_version_info = servidor.url(camino);
      AppDescargas v(a);
      QTRY_COMPARE_WITH_TIMEOUT(v.canal_ui().trabajadores_vivos(), 0, 40000);
      QCoreApplication::processEvents();
      QVERIFY(!v.update_pendiente());
      QVERIFY(v.controles().frame_notificacion->isHidden());
    }
    mover.terminar();
    const qint64 ms = Reloj::monotono_ms() - desde;
    QVERIFY2(ms >= min_ms && ms <= max_ms, qPrintable(QString::number(ms)));
    // The reading stopped near the limit: only what the socket buffers hold went past it.
    QVERIFY2(servidor.enviados() < (qint64(16) << 20), qPrintable(QString::number(servidor.enviados())));
  }

  // Closing the window in a busy state that may stop: the whole process ends within 2 s, in
  // silence, and nothing more is asked of the outside after the close.
  void cerrar_durante_una_espera_data() {
    QTest::addColumn<QString>("escenario");
    QTest::addColumn<QString>("dato");   // the folder or the link; "carpeta": the test's folder
    QTest::addColumn<QString>("hito");   // what shows the busy state: a path asked for, or "pid"
    QTest::addColumn<int>("busquedas");  // catalogue lookups seen in all
    QTest::newRow("escaneo con el catálogo mudo") << "escaneo"
                                                  << "carpeta"
                                                  << "/mudo/search" << 1;
    QTest::newRow("análisis con un extractor que no termina") << "analisis"
                                                              << "https://video.invalid/watch?v=x"
                                                              << "pid" << 0;
    QTest::newRow("búsquedas de un análisis con el catálogo mudo") << "analisis"
                                                                   << "https://video.invalid/lista"
                                                                   << "/mudo/search" << 1;
    QTest::newRow("comprobación de versión con el servidor mudo") << "version"
                                                                  << ""
                                                                  << "/mudo/version.json" << 0;
    QTest::newRow("análisis con un extractor que no responde a --version") << "analisis"
                                                                           << "https://video.invalid/watch?v=x"
                                                                           << "version colgada" << 0;
  }
  void cerrar_durante_una_espera() {
#ifdef Q_OS_WIN
    if (ms_al_ocultar_una_ventana() >= 1000)
      QSKIP(
          "hiding the closed window takes 2 s on this screen, the whole bound: Wine's X11 driver waits that long "
          "for a window manager to mark it withdrawn, and the screen has none (with openbox on it, or Wine's "
          "Managed=N, hiding takes a few ms)");
#endif
    QFETCH(QString, escenario);
    QFETCH(QString, dato);
    QFETCH(QString, hito);
    QFETCH(int, busquedas);
    DirectorioDeTrabajo trabajo;
    ServidorLento servidor;
    ProgramasDePrueba programas;
    const QString pid_extractor = trabajo.ruta(QStringLiteral("extractor.pid"));
    const ProcesoAnotado extractor(pid_extractor);
    // It tells its version (or, told so, never does) and lists a playlist of four at once; any
    // other link it lists forever, ignoring the polite request to end: only the kill stops it.
    const bool version_colgada = hito == QLatin1String("version colgada");
    if (version_colgada) hito = QStringLiteral("pid");
#ifdef Q_OS_WIN
    Sustituto extractor_de_prueba;
    if (!version_colgada) extractor_de_prueba.version = QStringLiteral("2024.01.01");
    extractor_de_prueba.si_termina_en = QStringLiteral("lista");
    extractor_de_prueba.salida_si = QStringLiteral(
        "{\"entries\":[{\"url\":\"u1\",\"title\":\"Uno\"},{\"url\":\"u2\",\"title\":\"Dos\"},"
        "{\"url\":\"u3\",\"title\":\"Tres\"},{\"url\":\"u4\",\"title\":\"Cuatro\"}]}");
    extractor_de_prueba.pid = pid_extractor;
    extractor_de_prueba.colgar = true;
    programas.sustituto(QStringLiteral("yt-dlp"), extractor_de_prueba);
#else
    programas.guion(QStringLiteral("yt-dlp"),
                    "[ \"$1\" = --version ] && { " +
                        QByteArray(version_colgada ? "echo $$ > '" + pid_extractor.toUtf8() +
                                                         "'; trap '' TERM; while :; do sleep 0.05; done; "
                                                   : "") +
                        "echo 2024.01.01; exit 0; }\n"
                        "for a; do enlace=\"$a\"; done\n"
                        "case \"$enlace\" in *lista) echo '{\"entries\":[{\"url\":\"u1\",\"title\":\"Uno\"},"
                        "{\"url\":\"u2\",\"title\":\"Dos\"},{\"url\":\"u3\",\"title\":\"Tres\"},"
                        "{\"url\":\"u4\",\"title\":\"Cuatro\"}]}'; exit 0;; esac\n"
                        "echo $$ > '" +
                        pid_extractor.toUtf8() + "'\ntrap '' TERM\nwhile :; do sleep 0.05; done");
#endif
    QDir().mkpath(trabajo.ruta(QStringLiteral("mp3")));
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
      QFile(trabajo.ruta(QStringLiteral("mp3/") + QLatin1String(n))).open(QIODevice::WriteOnly);
    if (dato == QLatin1String("carpeta")) dato = trabajo.ruta(QStringLiteral("mp3"));

    const QString url_version =
        escenario == QLatin1String("version") ? servidor.url(QStringLiteral("/mudo/version.json")) : CERRADO;
    Hija hija;
    hija.iniciar(escenario, servidor.url(QStringLiteral("/mudo/search")), url_version, dato);
    if (hito == QLatin1String("pid"))
      QTRY_VERIFY_WITH_TIMEOUT(QFile(pid_extractor).size() > 0, 20000);
    else
      QTRY_VERIFY_WITH_TIMEOUT(servidor.vistos().count(hito.toStdString()) == 1, 20000);

    QVERIFY(hija.pedir_cierre());
    const qint64 ms = hija.esperar_fin();
    QVERIFY2(ms >= 0 && ms < 2000, qPrintable(QString::number(ms)));
    QCOMPARE(hija.codigo(), 0);
    QCOMPARE(hija.salida(), QByteArray("cerrada\n"));
    // The lookup in progress at the close was the last one.
    QCOMPARE(servidor.vistos().count("/mudo/search"), size_t(busquedas));
    if (hito == QLatin1String("pid")) {
      QVERIFY(extractor.pid() > 0);
      QVERIFY2(!proceso_vivo(extractor.pid()), "the extractor outlived the window");
    }
  }

  // A run brings its item in progress to its end after the close, and starts no other.
  // A window destroyed with a cell editor open: closing the editor commits into rows that still
  // exist (the sanitizer run turns a write into freed rows into a failure).
  void destruir_con_un_editor_abierto() {
    DirectorioDeTrabajo trabajo;
    auto *v = new AppDescargas(ajustes_de_prueba());
    v->show();
    QVERIFY(QTest::qWaitForWindowExposed(v));
    ItemTrabajo fila;
    fila.original_title = QStringLiteral("a.mp3");
    fila.title = fila.original_title;
    fila.status = EstadoItem::sin_datos;
    v->agregar_lote_a_mesa({fila});
    auto *modelo = v->controles().scroll_mesa->model();
    const QRect celda = v->controles().scroll_mesa->visualRect(modelo->index(0, 2));
    QTest::mouseClick(v->controles().scroll_mesa->viewport(), Qt::LeftButton, {}, celda.center());
    QLineEdit *abierto = nullptr;
    QTRY_VERIFY((abierto = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    QTest::keyClicks(abierto, "Z");
    QPointer<QLineEdit> editor(abierto);
    delete v;
    QVERIFY(editor.isNull());
  }

  // A window destroyed while its update check waits on the server: the destructor ends the
  // check and waits for it, so nothing is published to a window that is gone.
  void destruir_durante_la_comprobacion() {
    DirectorioDeTrabajo trabajo;
    ServidorLento servidor;
    Ajustes a = ajustes_de_prueba();
    a.url_version_info = servidor.url(QStringLiteral("/mudo/version.json"));
    auto *v = new AppDescargas(a);
    QTRY_COMPARE(servidor.vistos().count("/mudo/version.json"), size_t(1));
    QElapsedTimer reloj;
    reloj.start();
    delete v;
    QVERIFY2(reloj.elapsed() < 2000, qPrintable(QString::number(reloj.elapsed())));
    QTest::qWait(300);  // anything still queued for the window would run now
  }

  void cerrar_durante_un_item_del_proceso() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta(QStringLiteral("tono.mp3")), QStringLiteral("sine=frequency=440:duration=3"));
    SitioPausado sitio(trabajo.ruta(QStringLiteral("tono.mp3")));
    const QString destino = trabajo.ruta(QStringLiteral("destino"));
    QVERIFY(QDir().mkpath(destino));
    QFile config(trabajo.ruta(QStringLiteral("config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject{{QStringLiteral("carpeta"), destino}}).toJson());
    config.close();

    Hija hija;
    hija.iniciar(QStringLiteral("proceso"), CERRADO, CERRADO,
                 sitio.url(QStringLiteral("/primero.mp3")) + QStringLiteral("|Tema Uno|") +
                     sitio.url(QStringLiteral("/segundo.mp3")) + QStringLiteral("|Tema Dos"),
                 trabajo.ruta());
    QTRY_VERIFY_WITH_TIMEOUT(sitio.vistos().count("/primero.mp3") == 1, 30000);
    // Close first, then let the recording arrive: the item ends after the window has gone.
    QVERIFY(hija.pedir_cierre());
    sitio.soltar();
    const qint64 ms = hija.esperar_fin();
    QVERIFY2(ms >= 0, "the run did not end");
    QCOMPARE(hija.codigo(), 0);
    QCOMPARE(hija.salida(), QByteArray("cerrada\n"));
    QCOMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Artista - Tema Uno - Álbum.mp3")});
    const auto tag = leer_etiqueta(QDir(destino).filePath(QStringLiteral("Artista - Tema Uno - Álbum.mp3")));
    QVERIFY(tag);
    QCOMPARE(tag->title.value_or(QString()), QStringLiteral("Tema Uno"));
    QCOMPARE(sitio.vistos().count("/segundo.mp3"), size_t(0));
  }

  // Closed while a download stalls and its extractor ignores the request to end: the item has
  // its 15 s, then the extractor's whole group is killed, the partial file goes, and the process
  // ends.
  void cerrar_durante_una_descarga_parada() {
    DirectorioDeTrabajo trabajo;
    const QString destino = trabajo.ruta(QStringLiteral("destino"));
    QVERIFY(QDir().mkpath(destino));
    escribir_archivo(trabajo.ruta(QStringLiteral("config.json")),
                     QJsonDocument(QJsonObject{{QStringLiteral("carpeta"), destino}}).toJson());
    ProgramasDePrueba programas;
    const QString pid_extractor = trabajo.ruta(QStringLiteral("extractor.pid"));
    const QString pid_nieto = trabajo.ruta(QStringLiteral("nieto.pid"));
    const ProcesoAnotado extractor(pid_extractor), nieto(pid_nieto);
#ifdef Q_OS_WIN
    Sustituto parado;
    parado.version = QStringLiteral("2024.01.01");
    parado.parcial = QStringLiteral("temp_download_parado.webm.part");
    parado.nieto = pid_nieto;
    parado.pid = pid_extractor;
    parado.colgar = true;
    programas.sustituto(QStringLiteral("yt-dlp"), parado);
#else
    programas.guion(QStringLiteral("yt-dlp"),
                    "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\n"
                    "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && plantilla=\"$2\"; shift; done\n"
                    "printf datos > \"$(dirname \"$plantilla\")/temp_download_parado.webm.part\"\n"
                    "( trap '' TERM; while :; do sleep 0.05; done ) &\n"
                    "echo $! > '" +
                        pid_nieto.toUtf8() + "'\necho $$ > '" + pid_extractor.toUtf8() +
                        "'\ntrap '' TERM\nwhile :; do sleep 0.05; done");
#endif
    Hija hija;
    hija.iniciar(QStringLiteral("proceso"), CERRADO, CERRADO, QStringLiteral("https://video.invalid/v|Tema"),
                 trabajo.ruta());
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pid_extractor).size() > 0, 30000);
    QVERIFY(QFile::exists(destino + QStringLiteral("/temp_download_parado.webm.part")));
    QVERIFY(hija.pedir_cierre());
    // The child's clock moves on, not the test's, from the close its workers see: short of the 15 s
    // the item still runs.
    QVERIFY(hija.esperar_cierre_del_canal());
    hija.adelantar_reloj(13500);
    QTest::qWait(500);
    QVERIFY2(hija.sigue_viva(), "the item did not have its 15 s");
    hija.adelantar_reloj(1500);
    const qint64 real_ms = hija.esperar_fin();
    QVERIFY(real_ms >= 0);
    const qint64 ms = real_ms + 15000;  // on the child's clock
    QVERIFY2(ms >= 14000 && ms < 20000, qPrintable(QString::number(ms)));
    QCOMPARE(hija.codigo(), 0);
    QVERIFY2(!proceso_vivo(extractor.pid()), "the extractor outlived the window");
    QVERIFY2(!proceso_vivo(nieto.pid()), "the extractor's own child outlived the window");
    QCOMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
  }

  // The program killed while a child writes into the user's folders: the child goes with it and
  // nothing more is written; the next start removes what it left.
  void matar_durante_un_item_data() {
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QString>("resto");  // what the child writes, in the work folder
    QTest::newRow("el extractor, descargando") << "yt-dlp"
                                               << "destino/temp_download_v.webm.part";
    // A WAV under an .mp3 name: only FFmpeg can make MP3 of it, into the finished file being built.
    QTest::newRow("ffmpeg, en el paso final") << "ffmpeg" << QString();
  }
  void matar_durante_un_item() {
    QFETCH(QString, programa);
    QFETCH(QString, resto);
    DirectorioDeTrabajo trabajo;
    const QString destino = trabajo.ruta(QStringLiteral("destino"));
    QVERIFY(QDir().mkpath(destino));
    escribir_archivo(trabajo.ruta(QStringLiteral("config.json")),
                     QJsonDocument(QJsonObject{{QStringLiteral("carpeta"), destino}}).toJson());
    const QString fuente = trabajo.ruta(QStringLiteral("fuente.mp3"));
    crear_audio(trabajo.ruta(QStringLiteral("fuente.wav")));
    QVERIFY(QFile::rename(trabajo.ruta(QStringLiteral("fuente.wav")), fuente));
    const QByteArray original = leer_archivo(fuente);
    ProgramasDePrueba programas;
    const QString pid = trabajo.ruta(QStringLiteral("hija.pid"));
    QString escrito = resto.isEmpty() ? QString() : trabajo.ruta(resto);
    const ProcesoAnotado hija_anotada(pid);
    // The stand-in writes where it was told to: the extractor into its fixed file, FFmpeg into the
    // last of its arguments.
#ifdef Q_OS_WIN
    Sustituto colgado;
    colgado.version = QStringLiteral("2024.01.01");
    colgado.pid = pid;
    colgado.colgar = true;
    colgado.escribir = resto.isEmpty() ? QStringLiteral("%ultimo%") : escrito;
    programas.sustituto(programa, colgado);
#else
    const QByteArray salida = resto.isEmpty()
                                  ? QByteArray("for a; do salida=\"$a\"; done; salida=\"${salida#file:}\"\n")
                                  : "salida='" + escrito.toUtf8() + "'\n";
    programas.guion(programa, "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\necho $$ > '" + pid.toUtf8() +
                                  "'\n" + salida + "while :; do printf x >> \"$salida\"; sleep 0.05; done");
#endif
    {
      Hija hija;
      if (programa == QLatin1String("yt-dlp"))
        hija.iniciar(QStringLiteral("proceso"), CERRADO, CERRADO, QStringLiteral("https://video.invalid/v|Tema"),
                     trabajo.ruta());
      else
        hija.iniciar(QStringLiteral("local"), CERRADO, CERRADO, fuente, trabajo.ruta());
      if (escrito.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(destino).entryList({QStringLiteral(".ondavox-*")}, QDir::Files | QDir::Hidden).isEmpty(), 30000);
        escrito = QDir(destino).filePath(
            QDir(destino).entryList({QStringLiteral(".ondavox-*")}, QDir::Files | QDir::Hidden).first());
      }
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(escrito).size() > 0, 30000);
      // A download's files are listed one by one as the watch first sees each (once a second).
      QTRY_VERIFY_WITH_TIMEOUT(leer_archivo(archivo_en_curso()).contains(QFile::encodeName(escrito)), 30000);
      hija.matar();
    }
    // Within the 2 s the child had to go with it; nothing is written once it has gone.
    QTRY_VERIFY_WITH_TIMEOUT(!proceso_vivo(hija_anotada.pid()), 2000);
    const qint64 tamano = QFileInfo(escrito).size();
    QTest::qWait(1000);
    QCOMPARE(QFileInfo(escrito).size(), tamano);
    QVERIFY2(!proceso_vivo(hija_anotada.pid()), qPrintable(programa + " outlived the program"));

    Hija otra;
    otra.iniciar(QStringLiteral("nada"), CERRADO, CERRADO, QString(), trabajo.ruta());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(escrito), 30000);
    QVERIFY(otra.pedir_cierre());
    QVERIFY(otra.esperar_fin() >= 0);
    QCOMPARE(leer_archivo(fuente), original);
    QCOMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
  }

  // With the window open, a download that stops making progress ends after the bound: its row
  // fails with a line of its own, its partial file goes, and the run goes on to the next item.
  void descarga_parada_con_la_ventana_abierta() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta(QStringLiteral("tono.mp3")), QStringLiteral("sine=frequency=440:duration=3"));
    SitioPausado sitio(trabajo.ruta(QStringLiteral("tono.mp3")), "/parado.mp3");
    QTemporaryDir destino;
    Ajustes a = ajustes_de_prueba();
    a.descarga_sin_avance_s = 8;
    RelojDePrueba reloj;  // outlives the window's workers
    AppDescargas v(a);
    v.elector_de_carpeta() = [&] { return destino.path(); };
    v.controles().btn_destino->click();
    std::vector<ItemTrabajo> lote;
    for (const char *id : {"parado", "sigue"}) {
      ItemTrabajo item;
      item.source = Enlace{sitio.url(QStringLiteral("/%1.mp3").arg(QLatin1String(id)))};
      item.original_title = item.title.emplace(QLatin1String(id));
      item.artist = QStringLiteral("A");
      item.album = QStringLiteral("B");
      item.status = EstadoItem::pendiente;
      lote.push_back(item);
    }
    v.agregar_lote_a_mesa(std::move(lote));
    CapturaConsola consola;
    const qint64 inicio = Reloj::monotono_ms();
    v.controles().btn_procesar_todo->click();
    // The program's clock runs ahead once the download has stopped, until the bound ends it.
    QTRY_VERIFY_WITH_TIMEOUT(sitio.vistos().count("/parado.mp3") == 1, 30000);
    QElapsedTimer espera;
    espera.start();
    const auto estado = [&] { return etiqueta_de_estado(v.cola_de_trabajo()[0].widgets.status_lbl).text; };
    while (estado() != QStringLiteral("ERROR") && espera.elapsed() < 60000) {
      reloj.avanzar(250);
      QTest::qWait(20);
    }
    QCOMPARE(estado(), QStringLiteral("ERROR"));
    QVERIFY2(Reloj::monotono_ms() - inicio >= 8000, qPrintable(QString::number(Reloj::monotono_ms() - inicio)));
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 60000);
    QCOMPARE(etiqueta_de_estado(v.cola_de_trabajo()[1].widgets.status_lbl).text, QStringLiteral("¡LISTO!"));
    QCOMPARE(consola.texto(), QStringLiteral("Error YT: la descarga no avanzó en 8 s\n"));
    QCOMPARE(QDir(destino.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("A - sigue - B.mp3")});
  }
};

int main(int argc, char **argv) {
  if (argc > 1 && qstrcmp(argv[1], "--ventana") == 0) return ventana_hija(argc, argv);
  QApplication app(argc, argv);
  PruebaCierre prueba;
  return QTest::qExec(&prueba, argc, argv);
}

#include "test_cierre.moc"

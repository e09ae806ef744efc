// Rows as they come: a folder of 40 files and a playlist of 200 entries against a stand-in
// catalogue that takes 100 ms an answer: the time from the click (the folder chosen, the link
// analysed) to the first row on the table and to the last, beside the catalogue's own time (its
// answers one after another). Then a folder of 2,000 files against a 5 ms catalogue: the worst
// lateness of a 1 ms timer on the UI thread while the rows arrive.
#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "medidas.h"
#include "worktable/mesa.h"

namespace {

// A catalogue that knows no track and takes `espera_ms` over each answer.
struct Catalogo {
  std::atomic<int> pedidos{0};
  ServidorPrueba servidor;
  explicit Catalogo(int espera_ms) {
    servidor.srv().set_keep_alive_max_count(1000000);
    servidor.srv().Get("/search", [this, espera_ms](const httplib::Request &, httplib::Response &res) {
      ++pedidos;
      std::this_thread::sleep_for(std::chrono::milliseconds(espera_ms));
      res.set_content(R"({"resultCount":0,"results":[]})", "application/json");
    });
    servidor.iniciar();
  }
};

// A 1 ms timer on the UI thread, and how much later than that each firing came.
class Reloj1ms : public QObject {
 public:
  Reloj1ms() {
    reloj_.start();
    t_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t_, &QTimer::timeout, this, [this] {
      const qint64 ahora = reloj_.nsecsElapsed();
      if (ultimo_ > 0) peor_ = std::max(peor_, ahora - ultimo_ - 1000000);
      ultimo_ = ahora;
    });
    t_.start(1);
  }
  double peor_ms() const { return double(peor_) / 1e6; }

 private:
  QTimer t_;
  QElapsedTimer reloj_;
  qint64 ultimo_ = 0;
  qint64 peor_ = 0;
};

struct Medida {
  double primera_ms = -1;
  double todas_ms = -1;
  double peor_ms = 0;
  size_t filas = 0;
};

// Clicks `boton` and waits for it to come back; times the first row and the last.
Medida medir(AppDescargas &v, QPushButton *boton) {
  Medida m;
  QElapsedTimer t;
  QObject::connect(v.controles().scroll_mesa->model(), &QAbstractItemModel::rowsInserted, &v, [&] {
    if (m.primera_ms < 0) m.primera_ms = double(t.nsecsElapsed()) / 1e6;
  });
  Reloj1ms sonda;
  t.start();
  boton->click();
  while (!boton->isEnabled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  m.todas_ms = double(t.nsecsElapsed()) / 1e6;
  m.peor_ms = sonda.peor_ms();
  m.filas = v.cola_de_trabajo().size();
  return m;
}

Ajustes con(const QString &url, const QString &cache) {
  Ajustes a = ajustes_de_prueba();
  a.url_itunes = url;
  a.catalogo.archivo_cache = cache;  // a cache of its own, new for each case
  return a;
}

void carpeta_de(const QString &modelo, const QString &carpeta, int n) {
  for (int i = 0; i < n; ++i) QFile::copy(modelo, QDir(carpeta).filePath(QStringLiteral("pista_%1.mp3").arg(i)));
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  QTemporaryDir trabajo, cuarenta, dos_mil;
  QDir::setCurrent(trabajo.path());
  const QString modelo = trabajo.filePath("modelo.mp3");
  QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", modelo});
  carpeta_de(modelo, cuarenta.path(), 40);
  carpeta_de(modelo, dos_mil.path(), 2000);

  {
    Catalogo cat(100);
    AppDescargas v(con(cat.servidor.url("/search"), trabajo.filePath("a.sqlite")));
    v.show();
    esperar_respuesta_ui();
    v.elector_de_carpeta() = [&] { return cuarenta.path(); };
    const Medida m = medir(v, v.controles().btn_local_add);
    const double propio = 40 * 100.0;
    std::printf(
        "carpeta de 40 archivos, catálogo de 100 ms: primera fila a los %.0f ms; las %zu a los %.0f ms; "
        "el catálogo solo %.0f ms; razón %.2f\n",
        m.primera_ms, m.filas, m.todas_ms, propio, m.todas_ms / propio);
    v.canal_ui().cerrar();
    v.canal_ui().esperar_trabajadores();
  }
  {
    SitioDeVideo sitio(modelo);
    std::vector<std::pair<std::string, std::string>> titulos;
    for (int i = 0; i < 200; ++i) titulos.push_back({"Artista - Tema " + std::to_string(i), "v" + std::to_string(i)});
    sitio.lista("/lista.xml", titulos);
    sitio.iniciar();
    // The listing alone, for the part of the time that is the extractor's.
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("yt-dlp", {"--flat-playlist", "--dump-single-json", "--ignore-errors", "--no-warnings", "--",
                       sitio.servidor.url("/lista.xml")});
    p.waitForFinished(60000);
    const double listado = double(t.nsecsElapsed()) / 1e6;
    Catalogo cat(100);
    AppDescargas v(con(cat.servidor.url("/search"), trabajo.filePath("b.sqlite")));
    v.show();
    esperar_respuesta_ui();
    v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
    const Medida m = medir(v, v.controles().btn_yt_add);
    const double propio = 200 * 100.0;
    std::printf(
        "lista de 200 entradas, catálogo de 100 ms: primera fila a los %.0f ms (el listado solo, con "
        "yt-dlp aparte: %.0f ms); las %zu a los %.0f ms; el catálogo solo %.0f ms; razón %.2f\n",
        m.primera_ms, listado, m.filas, m.todas_ms, propio, m.todas_ms / propio);
    v.canal_ui().cerrar();
    v.canal_ui().esperar_trabajadores();
  }
  {
    Catalogo cat(5);
    AppDescargas v(con(cat.servidor.url("/search"), trabajo.filePath("c.sqlite")));
    v.show();
    esperar_respuesta_ui();
    v.elector_de_carpeta() = [&] { return dos_mil.path(); };
    const Medida m = medir(v, v.controles().btn_local_add);
    std::printf(
        "carpeta de 2.000 archivos, catálogo de 5 ms: las %zu filas a los %.0f ms; peor retraso de un "
        "temporizador de 1 ms en el hilo de la interfaz: %.1f ms\n",
        m.filas, m.todas_ms, m.peor_ms);
    v.canal_ui().cerrar();
    v.canal_ui().esperar_trabajadores();
  }
  return 0;
}

// The lookup cache against a stand-in catalogue on loopback, through the real window and yt-dlp.
// 1) A 1,000-entry playlist analysed twice: the second run against the first, and against the
//    extractor's listing alone (what the second run should cost).
// 2) A 5,000-entry playlist analysed once with an empty cache, against the extractor's listing
//    plus the same lookups made back to back without any cache (goal: at most 1.1x).
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "intake/catalogo.h"
#include "intake/youtube.h"
#include "medidas.h"
#include "platform/extractor.h"
#include "platform/http.h"

namespace {

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Catalogo {
  ServidorPrueba servidor;
  std::atomic<int> pedidos{0};
  Catalogo() {
    servidor.srv().Get("/search", [this](const httplib::Request &req, httplib::Response &res) {
      ++pedidos;
      const std::string t = req.get_param_value("term");
      res.set_content(R"({"resultCount":1,"results":[{"artistName":"A )" + t + R"(","trackName":"T )" + t +
                          R"(","collectionName":"C )" + t + R"("}]})",
                      "application/json");
    });
    servidor.iniciar();
  }
  QString url() { return servidor.url("/search"); }
};

std::vector<std::pair<std::string, std::string>> entradas(const std::string &prefijo, int n) {
  std::vector<std::pair<std::string, std::string>> v;
  for (int i = 0; i < n; ++i)
    v.push_back({"Artista " + prefijo + std::to_string(i) + " - Tema " + std::to_string(i) + " (Video Oficial)",
                 prefijo + std::to_string(i)});
  return v;
}

// The lookup as it is without any cache: one request and the reading of its answer.
std::optional<DatosItunes> buscar_sin_cache(const QString &url, const QString &termino) {
  const auto r = http_get(url,
                          {{QStringLiteral("term"), limpiar_termino(termino).trimmed()},
                           {QStringLiteral("media"), QStringLiteral("music")},
                           {QStringLiteral("limit"), QStringLiteral("1")}},
                          LimitesHttp{3, 10, UN_MIB, {}, {}});
  if (!r) return std::nullopt;
  return leer_respuesta_itunes(r->cuerpo);
}

// From the click until the batch is on the table.
double analizar(AppDescargas &v, const QString &enlace, size_t n) {
  const size_t antes = v.cola_de_trabajo().size();
  QElapsedTimer t;
  t.start();
  v.controles().entrada_url->setText(enlace);
  v.controles().btn_yt_add->click();
  while (v.cola_de_trabajo().size() < antes + n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double r = ms(t);
  while (!v.controles().btn_yt_add->isEnabled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  QTemporaryDir trabajo;
  DirectorioDeTrabajo directorio;
  {
    QFile audio(trabajo.filePath("vacio.mp3"));  // listings only: no audio is ever fetched
    audio.open(QIODevice::WriteOnly);
  }
  SitioDeVideo sitio(trabajo.filePath("vacio.mp3"));
  sitio.lista("/calentar.xml", entradas("c", 10));
  sitio.lista("/mil.xml", entradas("m", 1000));
  const char *listas[] = {"/cinco_mil_a.xml", "/cinco_mil_b.xml", "/cinco_mil_c.xml", "/cinco_mil_d.xml",
                          "/cinco_mil_e.xml"};
  for (const char *l : listas) sitio.lista(l, entradas(std::string(l + 11, 1), 5000));
  sitio.iniciar();
  Catalogo cat;
  listar_enlace(sitio.servidor.url("/calentar.xml"));  // yt-dlp's files into memory

  Ajustes ajustes = ajustes_de_prueba();
  ajustes.url_itunes = cat.url();
  ajustes.catalogo.archivo_cache = trabajo.filePath("mil.sqlite");
  {
    AppDescargas v(ajustes);
    v.show();
    esperar_respuesta_ui();
    const QString enlace = sitio.servidor.url("/mil.xml");
    const double primera = analizar(v, enlace, 1000);
    const int pedidos_primera = cat.pedidos.exchange(0);
    // The listing alone and the second run, three times each: the median of each counts.
    std::vector<double> listados, segundas;
    for (int i = 0; i < 3; ++i) {
      QElapsedTimer t;
      t.start();
      listar_enlace(enlace);
      listados.push_back(ms(t));
      segundas.push_back(analizar(v, enlace, 1000));
    }
    const double listado = mediana(listados), segunda = mediana(segundas);
    std::printf(
        "lista de 1000: primera %.0f ms (%d peticiones), segunda %.0f ms (%d peticiones en tres veces), razón %.3f; "
        "listado del extractor solo: %.0f ms (segunda / listado: %.2f)\n",
        primera, pedidos_primera, segunda, cat.pedidos.load(), segunda / primera, listado, segunda / listado);
    v.canal_ui().cerrar();
    v.canal_ui().esperar_trabajadores();
  }

  // Five rounds, each with a playlist of its own. In each, back to back: the listing plus the
  // lookups in a plain loop without cache; the window with a cache it cannot use (the same
  // road without cache); the window with an empty cache. The medians of the ratios count (the
  // extractor's listing alone varies by a second from run to run on a busy machine).
  QFile(trabajo.filePath("no_carpeta")).open(QIODevice::WriteOnly);
  std::vector<double> contra_bucle, contra_ventana;
  for (const char *lista : listas) {
    const QString enlace = sitio.servidor.url(QString::fromLatin1(lista));
    QElapsedTimer t;
    t.start();
    const auto registro = listar_enlace(enlace);
    if (!registro) {
      std::printf("el extractor no listó %s: %s\n", lista, qPrintable(registro.error()));
      return 1;
    }
    const auto items = items_de_registro(*registro, enlace, [&](const QString &termino) {
                         return buscar_sin_cache(cat.url(), termino);
                       }).valor_o({});
    const double suelo = ms(t);
    double sin_cache = 0, con_cache = 0;
    for (bool usable : {false, true}) {
      ajustes.catalogo.archivo_cache = usable ? trabajo.filePath(QString::fromLatin1(lista + 1) + ".sqlite")
                                              : trabajo.filePath("no_carpeta/catalogo.sqlite");
      AppDescargas v(ajustes);
      v.show();
      esperar_respuesta_ui();
      (usable ? con_cache : sin_cache) = analizar(v, enlace, items.size());
      v.canal_ui().cerrar();
      v.canal_ui().esperar_trabajadores();
    }
    std::printf(
        "lista de %zu: caché vacía %.0f ms; sin caché por la ventana %.0f ms (razón %.3f); listado y consultas "
        "seguidas en un bucle %.0f ms (razón %.3f)\n",
        items.size(), con_cache, sin_cache, con_cache / sin_cache, suelo, con_cache / suelo);
    contra_ventana.push_back(con_cache / sin_cache);
    contra_bucle.push_back(con_cache / suelo);
  }
  std::printf(
      "lista de 5000, medianas: caché vacía / sin caché por la ventana %.3f; caché vacía / listado y consultas en un "
      "bucle %.3f (objetivo <= 1.1)\n",
      mediana(contra_ventana), mediana(contra_bucle));

  // The lookups alone, without the extractor's noise: 5,000 new terms with an empty cache
  // against the same 5,000 requests with no cache at all.
  ajustes.catalogo.archivo_cache = trabajo.filePath("solo_consultas.sqlite");
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 5000; ++i) buscar_sin_cache(cat.url(), QStringLiteral("sin caché %1").arg(i));
  const double sin = ms(t);
  t.restart();
  for (int i = 0; i < 5000; ++i)
    buscar_en_itunes(cat.url(), QStringLiteral("con caché %1").arg(i), {}, ajustes.catalogo);
  vaciar_cache_catalogo();
  const double con = ms(t);
  t.restart();
  for (int i = 0; i < 5000; ++i)
    buscar_en_itunes(cat.url(), QStringLiteral("con caché %1").arg(i), {}, ajustes.catalogo);
  const double aciertos = ms(t);
  std::printf("5000 consultas: sin caché %.0f ms, con caché vacía %.0f ms (razón %.3f), todas en caché %.0f ms\n", sin,
              con, con / sin, aciertos);
  // What the cache adds to a lookup that misses, free of the network's noise: a read that finds
  // nothing and the answer's share of a batched write.
  ajustes.catalogo.archivo_cache = trabajo.filePath("solo_caché.sqlite");
  t.restart();
  for (int i = 0; i < 5000; ++i) {
    const QString termino = QStringLiteral("nuevo %1").arg(i);
    leer_cache_catalogo(cat.url(), termino, ajustes.catalogo);
    guardar_en_cache_catalogo(cat.url(), termino, DatosItunes{termino, termino, termino}, ajustes.catalogo);
  }
  vaciar_cache_catalogo();
  const double cache = ms(t);
  std::printf("la caché en 5000 consultas nuevas: %.0f ms (%.1f µs cada una; una petición sin caché: %.0f µs)\n", cache,
              cache * 1000 / 5000, sin * 1000 / 5000);

  // A cache at its limit: 60,000 answers into a file that keeps 50,000, then 5,000 reads of the
  // newest ones.
  ajustes.catalogo.archivo_cache = trabajo.filePath("lleno.sqlite");
  t.restart();
  for (int i = 0; i < 60000; ++i) {
    const QString termino = QStringLiteral("lleno %1").arg(i);
    guardar_en_cache_catalogo(cat.url(), termino, DatosItunes{termino, termino, termino}, ajustes.catalogo);
  }
  vaciar_cache_catalogo();
  const double llenar = ms(t);
  int halladas = 0;
  t.restart();
  for (int i = 55000; i < 60000; ++i)
    halladas += leer_cache_catalogo(cat.url(), QStringLiteral("lleno %1").arg(i), ajustes.catalogo).has_value();
  const double leer = ms(t);
  std::printf(
      "caché llena: 60000 respuestas guardadas en %.0f ms (%.1f µs cada una); 5000 lecturas en %.0f ms (%d "
      "halladas)\n",
      llenar, llenar * 1000 / 60000, leer, halladas);
  return 0;
}

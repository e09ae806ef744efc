// Scans a folder of 10,000 tagged MP3 files through the window, and prints the time from the
// click to the last row beside reading the same tags with TagLib alone: once with the
// catalogue's port closed, twice with a loopback catalogue that answers at once (a track it does
// not know: cpp-httplib, and a minimal server that never sleeps between requests), and once more
// with every answer in the lookup cache. Also the UI thread's worst lateness in each, and a bare
// GET to each stand-in, the floor under a lookup that misses.
#include <httplib.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "catalogo_inmediato.h"
#include "intake/catalogo.h"
#include "intake/local.h"
#include "medidas.h"
#include "platform/etiquetas.h"
#include "platform/http.h"

namespace {

// The ms from the scan button's click to its end, the rows all on the table.
double escanear(const Ajustes &a, const QString &carpeta, int n, qint64 *peor_ms) {
  AppDescargas v(a);
  v.show();
  esperar_respuesta_ui();
  v.elector_de_carpeta() = [&] { return carpeta; };
  SondaLatencia sonda;
  QElapsedTimer t;
  t.start();
  v.controles().btn_local_add->click();
  while (!v.controles().btn_local_add->isEnabled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double ms = double(t.nsecsElapsed()) / 1e6;
  *peor_ms = sonda.peor_ms();
  if (v.cola_de_trabajo().size() != size_t(n))
    std::printf("¡faltan filas: %zu de %d!\n", v.cola_de_trabajo().size(), n);
  v.canal_ui().cerrar();
  v.canal_ui().esperar_trabajadores();
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  QTemporaryDir trabajo, carpeta;
  QDir::setCurrent(trabajo.path());
  const QString modelo = trabajo.filePath("modelo.mp3");
  QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", modelo});
  const int N = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  for (int i = 0; i < N; ++i) {
    const QString r = carpeta.filePath(QStringLiteral("pista_%1.mp3").arg(i));
    QFile::copy(modelo, r);
    TagLib::MPEG::File f(QFile::encodeName(r).constData(), false);
    f.ID3v2Tag(true)->setArtist(TagLib::String("Artista"));
    f.ID3v2Tag()->setTitle(TagLib::String(std::to_string(i)));
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4);
  }

  // The floor: the same tags read with TagLib alone, in a plain loop (the files already in the
  // page cache, as they are for the scans after it).
  const QStringList nombres = listar_mp3(carpeta.path());
  double taglib = 0;
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    QElapsedTimer t;
    t.start();
    size_t letras = 0;
    for (const QString &n : nombres) {
      TagLib::MPEG::File f(QFile::encodeName(carpeta.filePath(n)).constData(), false);
      if (TagLib::Tag *tag = f.tag()) letras += tag->artist().size() + tag->title().size() + tag->album().size();
    }
    taglib = double(t.nsecsElapsed()) / 1e6;
    if (letras == 0) std::printf("¡ninguna etiqueta leída!\n");
  }
  std::printf("%d etiquetas leídas con TagLib solo: %.0f ms (%.1f µs cada una)\n", N, taglib, taglib * 1000 / N);
  std::fflush(stdout);

  std::atomic<int> catalogo_pedidos{0};
  ServidorPrueba catalogo;
  catalogo.srv().set_keep_alive_max_count(1000000);
  catalogo.srv().Get("/search", [&](const httplib::Request &, httplib::Response &res) {
    ++catalogo_pedidos;
    res.set_content(R"({"resultCount":0,"results":[]})", "application/json");
  });
  catalogo.iniciar();
  CatalogoInmediato inmediato(R"({"resultCount":0,"results":[]})");
  const auto pedidos = [&] { return catalogo_pedidos.load() + inmediato.pedidos(); };

  struct Caso {
    const char *nombre;
    QString url;
    QString cache;
  };
  const Caso casos[] = {
      {"puerto del catálogo cerrado", QStringLiteral("http://127.0.0.1:1/search"), "cerrado.sqlite"},
      {"catálogo en loopback que responde al instante (cpp-httplib)", catalogo.url("/search"), "httplib.sqlite"},
      {"catálogo en loopback que responde al instante (servidor mínimo que no duerme)", inmediato.url("/search"),
       "inmediato.sqlite"},
      {"las mismas respuestas, ya en la caché", inmediato.url("/search"), "inmediato.sqlite"},
  };
  for (const Caso &c : casos) {
    Ajustes a = ajustes_de_prueba();
    a.url_itunes = c.url;
    a.catalogo.archivo_cache = trabajo.filePath(c.cache);  // a cache of its own: the user's is never touched
    qint64 peor = 0;
    const int antes = pedidos();
    const double ms = escanear(a, carpeta.path(), N, &peor);
    std::printf(
        "%s: %.0f ms, %.1f µs por archivo; razón frente a TagLib solo %.2f; peor retraso del hilo de la "
        "interfaz %lld ms; %d peticiones\n",
        c.nombre, ms, ms * 1000 / N, ms / taglib, static_cast<long long>(peor), pedidos() - antes);
    std::fflush(stdout);
  }

  // One lookup that the cache answers, beside reading the file's tag as the scan does.
  AjustesCatalogo guardado;
  guardado.archivo_cache = trabajo.filePath("inmediato.sqlite");
  const QString url = inmediato.url("/search");
  const int antes = pedidos();
  QElapsedTimer t;
  t.start();
  for (const QString &n : nombres) buscar_en_itunes(url, termino_de_archivo(n), {}, guardado);
  const double cache = double(t.nsecsElapsed()) / 1e3 / N;
  t.restart();
  for (const QString &n : nombres) leer_etiqueta(carpeta.filePath(n));
  const double etiqueta = double(t.nsecsElapsed()) / 1e3 / N;
  std::printf("una consulta que responde la caché: %.1f µs (%d enviadas); leer la etiqueta: %.1f µs; razón %.2f\n",
              cache, pedidos() - antes, etiqueta, cache / etiqueta);

  // The scan's lookups alone, one after another on this thread, with no tag and no window: the
  // scan takes hardly longer, its tags read on their own threads while the lookups wait.
  AjustesCatalogo solas;
  solas.archivo_cache = trabajo.filePath("solas.sqlite");
  const int antes_solas = pedidos();
  t.restart();
  for (const QString &n : nombres) buscar_en_itunes(url, termino_de_archivo(n), {}, solas);
  const double consulta = double(t.nsecsElapsed()) / 1e3 / N;
  vaciar_cache_catalogo();
  std::printf("las consultas del escaneo solas (servidor mínimo que no duerme): %.1f µs cada una (%d enviadas)\n",
              consulta, pedidos() - antes_solas);

  // The floor under a lookup that misses: the same GET alone, from this thread, to each stand-in,
  // with no cache and no row. Most of it is the threads waking each other.
  for (const auto &[nombre, direccion] :
       {std::pair{"cpp-httplib", catalogo.url("/search")}, std::pair{"servidor mínimo que no duerme", url}}) {
    t.restart();
    for (int i = 0; i < N; ++i)
      http_get(direccion,
               {{QStringLiteral("term"), QString::number(i)}, {QStringLiteral("media"), QStringLiteral("music")}},
               LimitesHttp{});
    const double peticion = double(t.nsecsElapsed()) / 1e3 / N;
    std::printf("una petición al catálogo en loopback (%s), sola: %.1f µs (%.2f veces leer una etiqueta con TagLib)\n",
                nombre, peticion, peticion * N / 1000 / taglib);
  }
  return 0;
}

// Scans a folder of 1,000 tagged MP3 files with every catalogue lookup refused at once, and
// prints the time from the click to the rows on the table beside the floor: the same 1,000
// refused requests and tag reads in a plain loop. Also the UI thread's worst lateness, and the
// 1,000 tag reads alone.
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "intake/local.h"
#include "medidas.h"
#include "platform/etiquetas.h"

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  QTemporaryDir trabajo, carpeta;
  QDir::setCurrent(trabajo.path());
  const QString modelo = trabajo.filePath("modelo.mp3");
  QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", modelo});
  const int N = 1000;
  for (int i = 0; i < N; ++i) {
    const QString r = carpeta.filePath(QStringLiteral("pista_%1.mp3").arg(i));
    QFile::copy(modelo, r);
    TagLib::MPEG::File f(QFile::encodeName(r).constData(), false);
    f.ID3v2Tag(true)->setArtist(TagLib::String("Artista"));
    f.ID3v2Tag()->setTitle(TagLib::String(std::to_string(i)));
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4);
  }
  const QString cerrado = QStringLiteral("http://127.0.0.1:1/search");
  AjustesCatalogo catalogo;  // a cache of its own: the user's is never touched
  catalogo.archivo_cache = trabajo.filePath(QStringLiteral("catalogo.sqlite"));

  QElapsedTimer t;
  t.start();
  for (const QString &n : listar_mp3(carpeta.path())) {
    buscar_en_itunes(cerrado, termino_de_archivo(n), {}, catalogo);
    leer_etiqueta(carpeta.filePath(n));
  }
  const double suelo = double(t.nsecsElapsed()) / 1e6;
  t.restart();
  for (const QString &n : listar_mp3(carpeta.path())) leer_etiqueta(carpeta.filePath(n));
  const double lecturas = double(t.nsecsElapsed()) / 1e6;

  // Every address a closed port on loopback, and a home of its own.
  Ajustes a = ajustes_de_prueba();
  a.url_itunes = cerrado;
  a.catalogo = catalogo;
  AppDescargas v(a);
  v.show();
  esperar_respuesta_ui();
  v.elector_de_carpeta() = [&] { return carpeta.path(); };
  SondaLatencia sonda;
  t.restart();
  v.controles().btn_local_add->click();
  while (v.cola_de_trabajo().size() < size_t(N)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double escaneo = double(t.nsecsElapsed()) / 1e6;
  std::printf(
      "escaneo de %d archivos: %.0f ms; suelo (mismas peticiones y etiquetas en un bucle): %.0f ms; "
      "razón %.2f; peor retraso del hilo de la interfaz: %lld ms; las %d lecturas de etiqueta solas: %.1f ms\n",
      N, escaneo, suelo, escaneo / suelo, static_cast<long long>(sonda.peor_ms()), N, lecturas);
  v.canal_ui().cerrar();
  v.canal_ui().esperar_trabajadores();
  return 0;
}

// A processing run over 20 local files of 30 seconds each, beside the floor: the same silence
// cut (both ffmpeg passes) on the same 20 files one after another. Also the UI thread's worst lateness.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "app/mi_app.h"
#include "medidas.h"
#include "processing/magia.h"

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  QTemporaryDir trabajo, origen, destino, suelo_dir;
  QDir::setCurrent(trabajo.path());
  const QString modelo = trabajo.filePath("modelo.mp3");
  QProcess::execute(
      "ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=2", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:duration=26", "-f", "lavfi", "-i",
                 "anullsrc=r=44100:cl=mono:d=2", "-filter_complex", "[0][1][2]concat=n=3:v=0:a=1", modelo});
  const int N = 20;
  std::vector<ItemTrabajo> lote;
  for (int i = 0; i < N; ++i) {
    const QString r = origen.filePath(QStringLiteral("p%1.mp3").arg(i));
    QFile::copy(modelo, r);
    QFile::copy(modelo, suelo_dir.filePath(QStringLiteral("p%1.mp3").arg(i)));
    ItemTrabajo it;
    it.type = TipoItem::local;
    it.original_title = QFileInfo(r).fileName();
    it.path = r;
    it.artist = QStringLiteral("Artista");
    it.title = QString::number(i);
    it.album = QStringLiteral("Disco");
    it.status = EstadoItem::sin_datos;
    lote.push_back(it);
  }

  QElapsedTimer t;
  t.start();
  for (int i = 0; i < N; ++i) {
    const QString e = suelo_dir.filePath(QStringLiteral("p%1.mp3").arg(i));
    recortar_silencios(QStringLiteral("ffmpeg"), e, *ruta_de_trabajo(e));
  }
  const double suelo = double(t.nsecsElapsed()) / 1e6;

  Ajustes a;
  a.url_version_info = QStringLiteral("http://127.0.0.1:1/version.json");
  AppDescargas v(a);
  v.show();
  v.elector_de_carpeta() = [&] { return destino.path(); };
  v.controles().btn_destino->click();
  v.agregar_lote_a_mesa(std::move(lote));
  esperar_respuesta_ui();
  SondaLatencia sonda;
  t.restart();
  v.controles().btn_procesar_todo->click();
  while (v.corre_proceso()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double run = double(t.nsecsElapsed()) / 1e6;
  std::printf(
      "proceso de %d archivos de 30 s: %.0f ms; suelo (ffmpeg en serie): %.0f ms; razón %.3f; "
      "peor retraso del hilo de la interfaz: %lld ms; terminados: %d\n",
      N, run, suelo, run / suelo, static_cast<long long>(sonda.peor_ms()),
      int(QDir(destino.path()).entryList(QDir::Files).size()));
  v.canal_ui().cerrar();
  v.canal_ui().esperar_trabajadores();
  return 0;
}

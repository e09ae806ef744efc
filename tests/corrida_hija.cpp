// A processing run of every *.mp3 of a folder into another, started as the program starts and
// run as the window does it; the crash test kills it at random moments.
// Usage: corrida_hija <source folder> <destination folder>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/instancia.h"
#include "app/mi_app.h"
#include "platform/en_curso.h"

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 3) return 2;
  // As the program's own start: one at a time, and what a killed one left goes first.
  if (const auto fin = tomar_instancia_unica()) return *fin;
  limpiar_restos_en_curso();
  const QString origen = QString::fromLocal8Bit(argv[1]), destino = QString::fromLocal8Bit(argv[2]);
  // Every address a closed port on loopback. The home (and its trash) is the one the test gives.
  Ajustes a;
  a.url_version_info = QStringLiteral("http://127.0.0.1:1/version.json");
  a.url_itunes = QStringLiteral("http://127.0.0.1:1/search");
  a.url_ytdlp = QStringLiteral("http://127.0.0.1:1/yt-dlp/");
  a.url_deno = QStringLiteral("http://127.0.0.1:1/deno/");
  a.web = QStringLiteral("http://127.0.0.1:1/web");
  a.clave_publicador.clear();
  a.herramientas = false;
  AppDescargas v(a);
  v.elector_de_carpeta() = [&] { return destino; };
  v.controles().btn_destino->click();
  std::vector<ItemTrabajo> lote;
  for (const QString &n : QDir(origen).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name)) {
    ItemTrabajo it;
    it.source = Archivo{QDir(origen).filePath(n)};
    it.original_title = n;
    it.artist = QStringLiteral("Corrida");
    it.title = QFileInfo(n).completeBaseName();
    it.album = QString();
    it.status = EstadoItem::sin_datos;
    lote.push_back(it);
  }
  v.agregar_lote_a_mesa(std::move(lote));
  v.controles().btn_procesar_todo->click();
  QTimer sondeo;
  QObject::connect(&sondeo, &QTimer::timeout, &app, [&] {
    if (!v.corre_proceso()) app.quit();
  });
  sondeo.start(20);
  app.exec();
  v.canal_ui().cerrar();
  v.canal_ui().esperar_trabajadores();
  std::printf("fin de la corrida\n");
  return 0;
}

// Pictures of the real window in its main states, for the README and for looking at by eye:
// ondavox_capturas FOLDER. Everything stays on this machine: settings point at closed loopback
// ports, the run works on audio made here with ffmpeg, and the home folder is a temporary one.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/destino.h"
#include "app/mi_app.h"
#include "ayuda.h"
#include "worktable/mesa.h"

namespace {
QString salida;
bool todo_bien = true;

void esperar(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool esperar_a(const std::function<bool()> &cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void guardar(QWidget *w, const char *nombre) {
  esperar(300);
  const QString ruta = salida + QLatin1Char('/') + QLatin1String(nombre) + QStringLiteral(".png");
  if (!w->grab().save(ruta)) todo_bien = false;
  std::printf("%s\n", qPrintable(ruta));
}

bool audio(const QString &ruta, double segundos) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     QStringLiteral("sine=frequency=440:duration=%1").arg(segundos), ruta});
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

ItemTrabajo fila(TipoItem tipo, const QString &titulo, const QString &artista, const QString &tema,
                 const QString &album, EstadoItem estado, const QString &ruta = QString()) {
  ItemTrabajo i;
  i.type = tipo;
  i.original_title = titulo;
  if (tipo == TipoItem::youtube) i.url = QStringLiteral("http://127.0.0.1:1/") + titulo;
  if (!ruta.isEmpty()) i.path = ruta;
  i.artist = artista;
  i.title = tema;
  i.album = album;
  i.status = estado;
  return i;
}

std::vector<ItemTrabajo> muestras(const QString &carpeta) {
  return {
      fila(TipoItem::local, "Rosalía - Despechá (Lyric Video).mp3", "Rosalía", "Despechá", "Motomami",
           EstadoItem::corregido_online, carpeta + "/a.mp3"),
      fila(TipoItem::local, "02 - pista sin nombre.mp3", "Los Planetas", "Segundo Premio", "Una semana en el motor",
           EstadoItem::original_disco, carpeta + "/b.mp3"),
      fila(TipoItem::local, "grabacion_0193.mp3", "", "grabacion_0193", "", EstadoItem::sin_datos, carpeta + "/c.mp3"),
      fila(TipoItem::youtube, "Vetusta Morla - Copenhague (Directo en el Palacio de los Deportes)", "Vetusta Morla",
           "Copenhague", "Un Día en el Mundo", EstadoItem::pendiente),
      fila(TipoItem::youtube, "Bad Bunny - Tití Me Preguntó [Video Oficial] 4K", "Bad Bunny", "Tití Me Preguntó",
           "Un Verano Sin Ti", EstadoItem::pendiente),
  };
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  salida = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(salida);
  aplicar_tema();
  DirectorioDeTrabajo dir;
  const QString musica = dir.ruta(QStringLiteral("Música"));
  QDir().mkpath(musica);
  for (const char *n : {"a.mp3", "b.mp3", "c.mp3"})
    if (!audio(musica + QLatin1Char('/') + QLatin1String(n), 1.5)) todo_bien = false;

  {
    AppDescargas v(ajustes_de_prueba());
    v.show();
    esperar(800);
    guardar(&v, "1_inicio");
    v.elector_de_carpeta() = [&] { return musica; };
    v.controles().btn_destino->click();
    guardar(&v, "2_destino");
    v.agregar_lote_a_mesa(muestras(musica));
    guardar(&v, "3_filas");
    v.resize(900, 850);
    guardar(&v, "8_ventana_de_900");
    v.resize(1100, 850);
    v.mostrar_aviso_update(2.2, QStringLiteral("http://127.0.0.1:1/ondavox_2.2_amd64.deb"),
                           QStringLiteral("Listas más rápidas y mejores etiquetas"));
    guardar(&v, "6_aviso");
    boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"))->click();
    QDialog *ayuda = v.findChild<QDialog *>();
    if (ayuda) guardar(ayuda, "7_ayuda");
  }
  {
    // A run: caught while the second row is in progress, then at its end.
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3"})
      if (!audio(musica + QLatin1Char('/') + QLatin1String(n), 20)) todo_bien = false;
    AppDescargas v(ajustes_de_prueba());  // the destination chosen above, read back from config.json
    v.show();
    v.agregar_lote_a_mesa(muestras(musica));
    esperar(300);
    // An item takes milliseconds: the picture is taken the moment the second row starts, while
    // the run waits for the window to hand that row over.
    bool en_curso = false;
    QObject::connect(v.controles().scroll_mesa->model(), &QAbstractItemModel::dataChanged, &v, [&] {
      if (en_curso || etiqueta_de_estado(v.cola_de_trabajo()[1].widgets.status_lbl).text != "Procesando...") return;
      en_curso = true;
      const QString ruta = salida + QStringLiteral("/4_en_curso.png");
      if (!v.grab().save(ruta)) todo_bien = false;
      std::printf("%s\n", qPrintable(ruta));
    });
    v.controles().btn_procesar_todo->click();
    const bool fin = esperar_a(
        [&] { return v.controles().lbl_estado_global->text() == QStringLiteral("¡Todo Finalizado!"); }, 180000);
    guardar(&v, "5_tras_la_pasada");
    if (!en_curso || !fin) todo_bien = false;
  }
  return todo_bien ? 0 : 1;
}

// Pictures of the real window in its main states, for the README and for looking at by eye:
// ondavox_capturas FOLDER, or ondavox_capturas --portatil FOLDER on a 1366 × 768 screen. The
// later pictures are read back from the screen itself (the X server), frame and all, as a person
// sees it: what a widget's own repaint would hide shows there. Everything stays on this machine:
// settings point at closed loopback ports, the run works on audio made here with ffmpeg, and the
// home folder is a temporary one.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/arranque.h"
#include "app/destino.h"
#include "app/mi_app.h"
#include "ayuda_ventana.h"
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

// The whole screen as the X server holds it now.
void guardar_pantalla(const char *nombre) {
  esperar(500);
  const QString ruta = salida + QLatin1Char('/') + QLatin1String(nombre) + QStringLiteral(".png");
  if (!QGuiApplication::primaryScreen()->grabWindow(0).save(ruta)) todo_bien = false;
  std::printf("%s\n", qPrintable(ruta));
}

// Takes the screen while a dialog or a menu is open (a dialog's exec() blocks), then closes it.
void guardar_pantalla_con_abierto(const char *nombre) {
  QTimer::singleShot(1500, [nombre] {
    guardar_pantalla(nombre);
    if (QWidget *w = QApplication::activePopupWidget()) w->close();
    if (QWidget *w = QApplication::activeModalWidget()) w->close();
  });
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
  if (tipo == TipoItem::youtube)
    i.source = Enlace{QStringLiteral("http://127.0.0.1:1/") + titulo};
  else
    i.source = Archivo{ruta};
  i.original_title = titulo;
  i.artist = artista;
  i.title = tema;
  i.album = album;
  i.status = estado;
  return i;
}

std::vector<ItemTrabajo> muestras(const QString &carpeta) {
  std::vector<ItemTrabajo> filas{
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
  // What the catalogue said of the corrected row, which its status cell's tooltip names.
  DetallesCatalogo d;
  d.fecha = QStringLiteral("2022-03-18");
  d.genero = QStringLiteral("Pop Latino");
  d.pista = 3;
  d.pistas = 16;
  filas[0].catalogo = d;
  return filas;
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const bool portatil = argc == 3 && QByteArray(argv[1]) == "--portatil";
  if (argc != 2 && !portatil) {
    std::fprintf(stderr, "usage: %s [--portatil] FOLDER\n", argv[0]);
    return 2;
  }
  salida = QDir(QString::fromLocal8Bit(argv[argc - 1])).absolutePath();
  QDir().mkpath(salida);
  cargar_traduccion_de_qt();
  aplicar_tema();
  DirectorioDeTrabajo dir;
  if (portatil) {
    // The window as it opens on a laptop's screen, fitted with its frame.
    AppDescargas v(ajustes_de_prueba());
    v.mostrar_en_pantalla();
    esperar(1500);
    guardar_pantalla("13_portatil_1366x768");
    return todo_bien ? 0 : 1;
  }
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
    guardar_pantalla("9_tras_la_pasada_en_pantalla");
    if (!en_curso || !fin) todo_bien = false;

    // A link that cannot be read, with the real extractor.
    v.controles().entrada_url->setText(QStringLiteral("http://127.0.0.1:1/lista"));
    v.controles().btn_yt_add->click();
    if (!esperar_a([&] { return v.controles().btn_yt_add->isEnabled(); }, 60000)) todo_bien = false;
    guardar_pantalla("10_enlace_no_leido");

    // Qt's own folder chooser and the entry's menu, in Spanish.
    v.elector_de_carpeta() = [&] { return QFileDialog::getExistingDirectory(&v); };
    guardar_pantalla_con_abierto("11_elector_de_carpeta");
    v.controles().btn_destino->click();
    QLineEdit *e = v.controles().entrada_url;
    e->setText(QStringLiteral("https://www.youtube.com/playlist?list=PL0123456789"));
    e->setFocus();
    e->selectAll();
    guardar_pantalla_con_abierto("12_menu_de_la_entrada");
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(120, e->height() / 2),
                           e->mapToGlobal(QPoint(120, e->height() / 2)));
    QApplication::sendEvent(e, &menu);  // the entry pops its menu up and returns
    esperar(2500);
  }
  return todo_bien ? 0 : 1;
}

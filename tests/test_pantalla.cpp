// The window on a real X screen of its own (Xvfb) with a window manager (openbox), for what only
// the live screen shows: the frame the window manager adds, and what stays painted there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/destino.h"
#include "app/mi_app.h"
#include "ayuda.h"
#include "platform/estilo.h"
#include "worktable/mesa.h"

namespace {

// Starts a program that dies with this process; `abierto` stays open in it (-1: none).
pid_t lanzar(const std::vector<std::string> &argumentos, int abierto = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int nulo = open("/dev/null", O_RDWR);
  dup2(nulo, STDOUT_FILENO);
  dup2(nulo, STDERR_FILENO);
  for (int fd = 3; fd < 256; ++fd)
    if (fd != abierto) close(fd);
  std::vector<char *> argv;
  for (const std::string &a : argumentos) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void terminar(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A 1366 × 768 screen, a laptop's: Xvfb takes a free display number itself and tells it on a
// pipe once it accepts clients, so parallel test programs never collide. Made before the
// application object, which connects to it.
struct PantallaVirtual {
  pid_t xvfb = -1, gestor = -1;
  std::string pantalla;

  PantallaVirtual() {
    int tubo[2];
    if (pipe(tubo) != 0) return;
    xvfb = lanzar({"Xvfb", "-displayfd", std::to_string(tubo[1]), "-screen", "0", "1366x768x24", "-nolisten", "tcp"},
                  tubo[1]);
    close(tubo[1]);
    std::string numero;
    pollfd p{tubo[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 30000) > 0 && read(tubo[0], &c, 1) == 1 && c != '\n') numero += c;
    close(tubo[0]);
    if (numero.empty()) return;
    pantalla = ":" + numero;
    setenv("DISPLAY", pantalla.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    gestor = lanzar({"openbox"});
  }
  ~PantallaVirtual() {
    terminar(gestor);
    terminar(xvfb);
  }
};

// Whether a window manager has announced itself on the root window.
bool hay_gestor_de_ventanas() {
  QProcess p;
  p.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
  return p.waitForFinished(10000) && p.readAllStandardOutput().contains("window id #");
}

// What the screen shows now at a point, read back from the X server: no repaint is asked for.
QColor en_pantalla(const QPoint &global) {
  const QImage img = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
  return img.pixelColor(0, 0);
}

}  // namespace

class PruebaPantalla : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    aplicar_tema();
    QTRY_VERIFY_WITH_TIMEOUT(hay_gestor_de_ventanas(), 20000);
  }

  // The window opens at 1100 wide, as tall as the screen holds with its frame: PASO 3 and the
  // process button stay on the screen.
  void cabe_en_un_portatil() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.mostrar_en_pantalla();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const QRect disponible = v.screen()->availableGeometry();
    QCOMPARE(disponible.size(), QSize(1366, 768));
    QTRY_VERIFY(v.frameGeometry() != v.geometry());  // framed by the window manager
    QTRY_VERIFY2(disponible.contains(v.frameGeometry()), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                                        .arg(v.frameGeometry().x())
                                                                        .arg(v.frameGeometry().y())
                                                                        .arg(v.frameGeometry().width())
                                                                        .arg(v.frameGeometry().height())));
    QCOMPARE(v.width(), 1100);
    QCOMPARE(v.frameGeometry().height(), disponible.height());  // as tall as it can be
    QPushButton *b = v.controles().btn_procesar_todo;
    QVERIFY(disponible.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
  }

  // A finished row's background runs to the table's edge, like the empty table's: nothing of its
  // waiting colour is left right of the last column.
  void una_fila_terminada_no_deja_franja() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    AppDescargas v(ajustes_de_prueba());
    v.mostrar_en_pantalla();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    ItemTrabajo i;
    i.type = TipoItem::local;
    i.original_title = QStringLiteral("tono.mp3");
    i.path = dir.ruta("tono.mp3");
    i.artist = QStringLiteral("Artista");
    i.title = QStringLiteral("Tema");
    i.album = QStringLiteral("Álbum");
    v.agregar_lote_a_mesa({i});
    VistaMesa *mesa = v.controles().scroll_mesa;
    QWidget *vp = mesa->viewport();
    const int y_fila = mesa->rowViewportPosition(0) + mesa->rowHeight(0) / 2;
    const int y_vacia = mesa->rowViewportPosition(0) + mesa->rowHeight(0) + 20;
    QVERIFY(y_vacia < vp->height());
    const QPoint franja = vp->mapToGlobal(QPoint(vp->width() - 3, y_fila));
    const QPoint vacia = vp->mapToGlobal(QPoint(vp->width() - 3, y_vacia));
    QTRY_COMPARE(en_pantalla(franja), QColor(tema::fondo_fila));  // the waiting row, painted
    const QColor mesa_vacia = en_pantalla(vacia);
    QCOMPARE(mesa_vacia, QColor(tema::fondo_panel));

    v.controles().btn_procesar_todo->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 120000);
    QCOMPARE(etiqueta_de_estado(v.cola_de_trabajo()[0].widgets.status_lbl).text, QStringLiteral("¡LISTO!"));
    QTRY_COMPARE(en_pantalla(franja), mesa_vacia);
    // And the row itself, between its cells, shows the finished background too.
    const QRect estado = mesa->visualRect(mesa->model()->index(0, COL_ESTADO));
    QCOMPARE(en_pantalla(vp->mapToGlobal(QPoint(estado.right(), y_fila))), mesa_vacia);
  }
};

int main(int argc, char **argv) {
  PantallaVirtual pantalla;
  if (pantalla.pantalla.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  int codigo = 0;
  {
    QApplication app(argc, argv);
    PruebaPantalla prueba;
    codigo = QTest::qExec(&prueba, argc, argv);
  }
  return codigo;
}

#include "test_pantalla.moc"

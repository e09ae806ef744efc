// The window on a desktop of its own, for what only a live session shows: a real X screen (Xvfb)
// with a window manager (openbox) for the frame it adds and what stays painted there; a private
// session bus (dbus-daemon) with the accessibility bus on it (at-spi-bus-launcher) for what a
// screen reader is told, and for the desktop notification, against a stand-in service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/destino.h"
#include "app/mi_app.h"
#include "app/notificacion.h"
#include "ayuda_ventana.h"
#include "hija.h"
#include "platform/bus_sesion.h"
#include "ui/estilo.h"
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

// Starts a program that writes one line on a descriptor once it is ready (Xvfb's display number,
// dbus-daemon's address), named by "@fd" in its arguments, and gives that line; empty when none
// came within 30 s.
std::string lanzar_y_leer(std::vector<std::string> argumentos, pid_t *pid) {
  int tubo[2];
  if (pipe(tubo) != 0) return {};
  for (std::string &a : argumentos)
    if (const auto i = a.find("@fd"); i != std::string::npos) a.replace(i, 3, std::to_string(tubo[1]));
  *pid = lanzar(argumentos, tubo[1]);
  close(tubo[1]);
  std::string linea;
  pollfd p{tubo[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 30000) > 0 && read(tubo[0], &c, 1) == 1 && c != '\n') linea += c;
  close(tubo[0]);
  return linea;
}

// A session bus that knows only the services its clients bring: no desktop's service is started
// on demand, so "no service" means none.
const char CONFIG_BUS[] = R"(
<busconfig>
  <type>session</type>
  <listen>unix:dir=@dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A 1366 × 768 screen, a laptop's, and a session bus. Xvfb takes a free display number itself and
// tells it once it accepts clients, dbus-daemon its address, so parallel test programs never
// collide. Made before the application object, which connects to them.
struct EscritorioVirtual {
  QTemporaryDir dir;
  pid_t xvfb = -1, gestor = -1, bus = -1, accesibilidad = -1;
  std::string pantalla, direccion;

  EscritorioVirtual() {
    const std::string config = dir.filePath(QStringLiteral("bus.conf")).toStdString();
    std::string texto = CONFIG_BUS;
    texto.replace(texto.find("@dir"), 4, dir.path().toStdString());
    if (FILE *f = std::fopen(config.c_str(), "w")) {
      std::fputs(texto.c_str(), f);
      std::fclose(f);
    }
    direccion = lanzar_y_leer(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=@fd"}, &bus);
    const std::string numero =
        lanzar_y_leer({"Xvfb", "-displayfd", "@fd", "-screen", "0", "1366x768x24", "-nolisten", "tcp"}, &xvfb);
    if (numero.empty() || direccion.empty()) return;
    pantalla = ":" + numero;
    setenv("DISPLAY", pantalla.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", direccion.c_str(), 1);
    // Qt speaks to the accessibility bus as soon as it is there, as it does for a screen reader.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    gestor = lanzar({"openbox"});
    accesibilidad = lanzar({"/usr/libexec/at-spi-bus-launcher"});
  }
  ~EscritorioVirtual() {
    for (pid_t p : {accesibilidad, gestor, xvfb, bus}) terminar(p);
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

// A socket that takes connections into its queue and never accepts one.
struct Enchufado {
  int fd = -1;
  explicit Enchufado(const QByteArray &ruta) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (size_t(ruta.size()) >= sizeof sa.sun_path) return;
    std::memcpy(sa.sun_path, ruta.constData(), size_t(ruta.size()));
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0)) {
      close(fd);
      fd = -1;
    }
  }
  ~Enchufado() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// A stand-in for the desktop's notification service, on a connection of its own to the private
// session bus; one that never answers, when asked.
class ServicioDeAvisos : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit ServicioDeAvisos(bool responde)
      : conexion_(QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                QStringLiteral("servicio"))),
        responde_(responde) {
    registrado_ = conexion_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                           QDBusConnection::ExportAllSlots) &&
                  conexion_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~ServicioDeAvisos() override {
    conexion_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    conexion_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("servicio"));
  }
  bool registrado() const { return registrado_; }
  struct Aviso {
    QString programa, resumen, cuerpo;
    QVariantMap pistas;
  };
  QList<Aviso> avisos;

 public slots:
  uint Notify(const QString &programa, uint, const QString &, const QString &resumen, const QString &cuerpo,
              const QStringList &, const QVariantMap &pistas, int) {
    avisos << Aviso{programa, resumen, cuerpo, pistas};
    if (!responde_) setDelayedReply(true);  // and never replies
    return uint(avisos.size());
  }

 private:
  QDBusConnection conexion_;
  bool responde_;
  bool registrado_ = false;
};

// A stand-in for the desktop's file manager service: it notes what it is asked to show.
class GestorDeArchivos : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  GestorDeArchivos()
      : conexion_(QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                QStringLiteral("gestor"))) {
    registrado_ = conexion_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                           QDBusConnection::ExportAllSlots) &&
                  conexion_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
  }
  ~GestorDeArchivos() override {
    conexion_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    conexion_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("gestor"));
  }
  bool registrado() const { return registrado_; }
  QList<QStringList> pedidos;

 public slots:
  void ShowItems(const QStringList &uris, const QString &) { pedidos << uris; }

 private:
  QDBusConnection conexion_;
  bool registrado_ = false;
};

// The colour of a button's painted text: of all its pixels, the one farthest from its background.
QColor texto_pintado(QWidget *w, const QColor &fondo) {
  const QImage img = w->grab().toImage();
  QColor mejor = fondo;
  double lejos = 1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (const double d = contraste(c, fondo); d > lejos) {
        lejos = d;
        mejor = c;
      }
    }
  return mejor;
}

// What a screen reader is told, caught in this process: each event with what its object said then.
struct Suceso {
  QAccessible::Event tipo;
  QAccessible::Role rol;
  QString nombre;
  QObject *objeto;
  int fila, columna;  // a table cell's, else -1
};
QList<Suceso> sucesos;
void anotar(QAccessibleEvent *e) {
  QAccessibleInterface *i = e->accessibleInterface();
  if (!i) return;
  QAccessibleTableCellInterface *celda = i->tableCellInterface();
  sucesos << Suceso{e->type(),
                    i->role(),
                    i->text(QAccessible::Name),
                    e->object(),
                    celda ? celda->rowIndex() : -1,
                    celda ? celda->columnIndex() : -1};
}

ItemTrabajo local(const QString &ruta) {
  ItemTrabajo i;
  i.source = Archivo{ruta};
  i.original_title = QFileInfo(ruta).fileName();
  i.artist = QStringLiteral("Artista");
  i.title = QFileInfo(ruta).completeBaseName();
  i.album = QStringLiteral("Álbum");
  return i;
}

ItemTrabajo video(const QString &url, const QString &titulo) {
  ItemTrabajo i;
  i.source = Enlace{url};
  i.original_title = titulo;
  i.artist = QStringLiteral("Artista");
  i.title = titulo;
  i.album = QStringLiteral("Álbum");
  return i;
}

QStringList estados(const AppDescargas &v) {
  QStringList r;
  for (const ItemTrabajo &i : v.cola_de_trabajo()) r << etiqueta_de_estado(i.widgets.status_lbl).text;
  return r;
}

// The row menu that shows now, its items' texts, and one item chosen.
QMenu *menu_abierto() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }
QStringList textos_de(QMenu *m) {
  QStringList r;
  for (QAction *a : m->actions())
    if (!a->isSeparator()) r << a->text();
  return r;
}
bool elegir(QMenu *m, const QString &texto) {
  for (QAction *a : m->actions())
    if (a->text() == texto && a->isEnabled()) {
      m->close();
      a->trigger();
      return true;
    }
  return false;
}

QString descripcion(VistaMesa *mesa, int fila, int columna) {
  QAccessibleInterface *tabla = QAccessible::queryAccessibleInterface(mesa);
  QAccessibleInterface *celda =
      tabla && tabla->tableInterface() ? tabla->tableInterface()->cellAt(fila, columna) : nullptr;
  return celda ? celda->text(QAccessible::Description) : QStringLiteral("<sin celda>");
}

// A stand-in extractor for a download that stalls: it tells its version, writes a partial file
// where it was told to, prints the progress lines it is given (on standard output, as yt-dlp
// does), then waits until it is ended
// (SIGTERM ends it, as it ends the real one). Its process id goes into `pid`.
QByteArray extractor_parado(const QString &pid, const QByteArray &progreso = {}) {
  return "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\n"
         "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && plantilla=\"$2\"; shift; done\n"
         "printf datos > \"$(dirname \"$plantilla\")/temp_download_parado.webm.part\"\n" +
         (progreso.isEmpty() ? QByteArray() : "printf '" + progreso + "'\n") + "echo $$ > '" + pid.toUtf8() +
         "'\nwhile :; do sleep 0.05; done";
}

class PruebaPantalla : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    aplicar_tema();
    QTRY_VERIFY_WITH_TIMEOUT(hay_gestor_de_ventanas(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);  // on the accessibility bus
  }

  // Every row's new status, and the end of every run (the same text again included), reach a
  // screen reader as a changed name.
  void se_dice_cada_estado_y_cada_fin() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({local(dir.ruta("tono.mp3")), local(dir.ruta("no-existe.mp3"))});
    QLabel *estado = v.controles().lbl_estado_global;
    QCOMPARE(QAccessible::queryAccessibleInterface(estado)->role(), QAccessible::StatusBar);
    sucesos.clear();
    QAccessible::installUpdateHandler(anotar);
    const auto fuera = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });
    const auto nombres = [&](auto cual) {
      QStringList r;
      for (const Suceso &s : std::as_const(sucesos))
        if (s.tipo == QAccessible::NameChanged && cual(s)) r << s.nombre;
      return r;
    };
    const auto del_estado = [&](const Suceso &s) { return s.objeto == estado; };
    const auto de_celdas = [&](const Suceso &s) { return s.rol == QAccessible::Cell && s.columna == COL_ESTADO; };
    const QString fin = QStringLiteral("¡Todo Finalizado!");

    // Qt's own focus event for a table cell names the cell the table's interface gives for it.
    VistaMesa *mesa = v.controles().scroll_mesa;
    mesa->setCurrentIndex(mesa->model()->index(1, COL_TITULO));
    const auto foco = std::find_if(sucesos.cbegin(), sucesos.cend(), [](const Suceso &s) {
      return s.tipo == QAccessible::Focus && s.rol == QAccessible::Cell;
    });
    QVERIFY(foco != sucesos.cend());
    QCOMPARE(std::pair(foco->fila, foco->columna), std::pair(1, int(COL_TITULO)));
    sucesos.clear();

    v.controles().btn_procesar_todo->click();
    QTRY_COMPARE_WITH_TIMEOUT(estado->text(), fin, 120000);
    QCOMPARE(nombres(de_celdas),
             (QStringList{"Procesando...", QString::fromUtf8("¡LISTO!"), "Procesando...", "ERROR"}));
    QCOMPARE(nombres(del_estado), QStringList{fin});

    sucesos.clear();
    v.controles().btn_procesar_todo->click();  // the finished file is gone from its place: both fail now
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    QCOMPARE(nombres(de_celdas), (QStringList{"Procesando...", "ERROR", "Procesando...", "ERROR"}));
    QCOMPARE(nombres(del_estado), QStringList{fin});  // said again, though the text did not change
  }

  // A screen reader keeps the cells it was given (the one with the focus above all) while the run
  // changes rows' statuses: a changed row leaves every cell where it was.
  void las_celdas_siguen_tras_un_cambio_de_estado() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    v.agregar_lote_a_mesa({local(dir.ruta("a.mp3")), local(dir.ruta("b.mp3"))});
    VistaMesa *mesa = v.controles().scroll_mesa;
    auto *modelo = qobject_cast<ModeloMesa *>(mesa->model());
    QVERIFY(modelo);
    mesa->setFocus();
    mesa->setCurrentIndex(modelo->index(1, COL_TITULO));
    QTRY_VERIFY(mesa->hasFocus() || mesa->isAncestorOf(QApplication::focusWidget()));
    QAccessibleInterface *tabla = QAccessible::queryAccessibleInterface(mesa);
    QVERIFY(tabla && tabla->tableInterface());
    QAccessibleInterface *enfocada = tabla->focusChild();
    QVERIFY(enfocada);
    const QAccessible::Id id_enfocada = QAccessible::uniqueId(enfocada);
    const QAccessible::Id id_estado = QAccessible::uniqueId(tabla->tableInterface()->cellAt(0, COL_ESTADO));
    for (EstadoItem e : {EstadoItem::procesando, EstadoItem::listo}) {
      modelo->poner_estado(0, e);
      QCOMPARE(QAccessible::accessibleInterface(id_enfocada), enfocada);
      QCOMPARE(QAccessible::uniqueId(tabla->focusChild()), id_enfocada);
      QAccessibleInterface *estado = QAccessible::accessibleInterface(id_estado);
      QVERIFY(estado);
      QCOMPARE(estado->text(QAccessible::Name), etiqueta_de_estado(e).text);
    }
  }

  // A run longer than the threshold that ends while another window is active is told through
  // the desktop's notification service; none when the window is active.
  void aviso_de_escritorio_al_terminar() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    ServicioDeAvisos servicio(true);
    QVERIFY(servicio.registrado());
    Ajustes a = ajustes_de_prueba();
    a.corrida_larga_ms = 0;  // every run is long here
    AppDescargas v(a);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({local(dir.ruta("tono.mp3")), local(dir.ruta("no-existe.mp3"))});
    QWidget otra;
    otra.resize(200, 100);
    otra.show();
    otra.activateWindow();
    QTRY_VERIFY(otra.isActiveWindow());
    QVERIFY(!v.isActiveWindow());
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    QTRY_COMPARE(servicio.avisos.size(), 1);
    QCOMPARE(servicio.avisos[0].resumen, QStringLiteral("ondavox: 1 listos, 1 con error"));
    QCOMPARE(servicio.avisos[0].programa, QStringLiteral("ondavox"));
    QCOMPARE(servicio.avisos[0].cuerpo, QString());
    QCOMPARE(servicio.avisos[0].pistas.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("ondavox"));

    v.activateWindow();
    QTRY_VERIFY(v.isActiveWindow());
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    QTest::qWait(1000);  // a notification would have arrived by now
    QCOMPARE(servicio.avisos.size(), 1);
  }

  // The call never waits: with no service, or one that never answers, it returns at once, and
  // the bus gives it up (at once, or after its 2 s) without a word.
  void aviso_sin_servicio_o_sin_respuesta_data() {
    QTest::addColumn<bool>("hay_servicio");
    QTest::newRow("sin servicio") << false;
    QTest::newRow("servicio que no contesta") << true;
  }
  void aviso_sin_servicio_o_sin_respuesta() {
    QFETCH(bool, hay_servicio);
    std::unique_ptr<ServicioDeAvisos> servicio;
    if (hay_servicio) {
      servicio = std::make_unique<ServicioDeAvisos>(false);
      QVERIFY(servicio->registrado());
    }
    CapturaConsola consola;
    QElapsedTimer reloj;
    reloj.start();
    const auto llamada = notificar_escritorio(QStringLiteral("ondavox: 1 listos, 0 con error"));
    QVERIFY(reloj.elapsed() < 1000);  // a waiting call would take 2 s at least
    QVERIFY(llamada);
    QDBusPendingCallWatcher espera(*llamada);
    QTRY_VERIFY_WITH_TIMEOUT(espera.isFinished(), 20000);
    QVERIFY(espera.isError());
    if (hay_servicio) {
      QCOMPARE(espera.error().type(), QDBusError::NoReply);
      QVERIFY(reloj.elapsed() >= ESPERA_NOTIFICACION_MS - 100);
      QCOMPARE(servicio->avisos.size(), 1);
    } else {
      QCOMPARE(espera.error().type(), QDBusError::ServiceUnknown);
    }
    QCOMPARE(consola.texto(), QString());
  }

  // A whole run ends as usual with no notification service on the bus: nothing is said.
  void una_pasada_sin_servicio_de_avisos() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    Ajustes a = ajustes_de_prueba();
    a.corrida_larga_ms = 0;
    AppDescargas v(a);
    v.agregar_lote_a_mesa({local(dir.ruta("tono.mp3"))});  // never shown: never the active window
    CapturaConsola consola;
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"));
    QTest::qWait(500);
    QCOMPARE(consola.texto(), QString());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
  }

  // The window opens at 1100 wide, as tall as the screen holds with its frame: PASO 3 and the
  // process button stay on the screen.
  // A session bus that takes connections and never answers, as a hung desktop's may: the program
  // learns it within a second, says so in one line and runs without it, and the window shows about
  // as soon as with no bus at all (with that bus in Qt's hands it never showed). The real bus of
  // this desktop still answers the same check.
  void bus_que_no_responde() {
    QCOMPARE(probar_bus_de_sesion(qgetenv("DBUS_SESSION_BUS_ADDRESS"), 1000), EstadoBus::responde);
    QTemporaryDir dir;
    const QByteArray mudo = QFile::encodeName(dir.filePath(QStringLiteral("bus")));
    Enchufado escucha(mudo);  // listens, and never accepts nor answers
    QVERIFY(escucha.fd >= 0);
    QCOMPARE(probar_bus_de_sesion("unix:path=" + mudo, 300), EstadoBus::no_responde);
    QCOMPARE(probar_bus_de_sesion("unix:path=" + mudo + "-no-existe", 300), EstadoBus::sin_bus);
#ifdef __SANITIZE_THREAD__
    // Qt's own D-Bus thread, started as the window is built, takes events through Qt's locks,
    // which are not built for ThreadSanitizer: the program started here would stop at that false
    // report. The ordinary and the AddressSanitizer runs start it.
    QSKIP("the program's window with a bus, under ThreadSanitizer, stops at a report inside Qt");
#endif
    auto mostrar = [&](const QByteArray &direccion, QByteArray *salida) -> qint64 {
      QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
      entorno.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(direccion));
      Hija h;
      QElapsedTimer reloj;
      reloj.start();
      h.iniciar(QStringLiteral("mostrada"), QStringLiteral("http://127.0.0.1:1/"),
                QStringLiteral("http://127.0.0.1:1/"), QString(), QString(), entorno);
      const bool mostrada = h.esperar_salida("mostrada\n", 20000);
      const qint64 ms = reloj.elapsed();
      if (mostrada) h.pedir_cierre();
      h.esperar_fin();
      *salida = h.salida();
      return mostrada ? ms : -1;
    };
    QByteArray sin_bus, con_mudo;
    const qint64 ms_sin_bus = mostrar("unix:path=" + mudo + "-no-existe", &sin_bus);
    const qint64 ms_mudo = mostrar("unix:path=" + mudo, &con_mudo);
    qInfo("window shown: %lld ms with no bus, %lld ms with a bus that never answers", ms_sin_bus, ms_mudo);
    QVERIFY2(ms_sin_bus >= 0, sin_bus.constData());
    QVERIFY2(ms_mudo >= 0, con_mudo.constData());
    const QByteArray linea =
        "Aviso: el bus de sesión no responde; se sigue sin él (sin accesibilidad ni avisos del "
        "escritorio)\n";
    QCOMPARE(con_mudo.count(linea), 1);
    QCOMPARE(sin_bus.count(linea), 0);
    // The second it may wait for the bus, and a margin for a loaded machine.
    QVERIFY2(ms_mudo < ms_sin_bus + 3000, qPrintable(QStringLiteral("%1 ms, %2 ms").arg(ms_mudo).arg(ms_sin_bus)));
  }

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
    i.source = Archivo{dir.ruta("tono.mp3")};
    i.original_title = QStringLiteral("tono.mp3");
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

  // A failed row says why: its status cell keeps "ERROR" and carries the reason as its tooltip and
  // description; a name cut in its cell is whole in its own. The row's menu copies the reason,
  // and its retry runs the failed rows only.
  void por_que_fallo_una_fila_y_reintentarla() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    ItemTrabajo falta = local(dir.ruta("falta.mp3"));
    falta.original_title = QString(50, QLatin1Char('n')) + QStringLiteral(" falta.mp3");
    v.agregar_lote_a_mesa({local(dir.ruta("tono.mp3")), falta});
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    QCOMPARE(estados(v), (QStringList{QString::fromUtf8("¡LISTO!"), "ERROR"}));
    const QString motivo = QStringLiteral("no es un archivo normal: ") + dir.ruta("falta.mp3");
    VistaMesa *mesa = v.controles().scroll_mesa;
    QAbstractItemModel *modelo = mesa->model();
    QCOMPARE(modelo->index(1, COL_ESTADO).data(Qt::ToolTipRole).toString(), motivo);
    QCOMPARE(descripcion(mesa, 1, COL_ESTADO), motivo);
    QCOMPARE(descripcion(mesa, 1, COL_NOMBRE), falta.original_title);
    QCOMPARE(modelo->index(1, COL_NOMBRE).data(Qt::ToolTipRole).toString(), falta.original_title);
    // What shows whole, and a row that did not fail, keep their column's name.
    QCOMPARE(descripcion(mesa, 0, COL_NOMBRE), QStringLiteral("Archivo / Video"));
    QCOMPARE(descripcion(mesa, 0, COL_ESTADO), QStringLiteral("Estado"));
    QVERIFY(modelo->index(0, COL_ESTADO).data(Qt::ToolTipRole).isNull());

    // The failed row's menu, by a right click.
    // Through the window, as the platform delivers a click, so that Qt makes its menu event.
    const QRect celda = mesa->visualRect(modelo->index(1, COL_ESTADO));
    QTest::mouseClick(v.windowHandle(), Qt::RightButton, {}, mesa->viewport()->mapTo(&v, celda.center()));
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = menu_abierto()) != nullptr);
    QCOMPARE(textos_de(menu), (QStringList{"Quitar de la mesa\tSupr", "Reintentar", "Copiar el motivo"}));
    QVERIFY(elegir(menu, QStringLiteral("Copiar el motivo")));
    QCOMPARE(QApplication::clipboard()->text(), motivo);
    QTRY_VERIFY(!menu_abierto());

    // The finished row's menu, by the keyboard: the Menu key and Shift+F10 on the table.
    mesa->enfocar_sin_editar();
    mesa->poner_fila_actual(0);
    QTRY_VERIFY(mesa->hasFocus());
    for (const auto &[tecla, mods] :
         {std::pair(Qt::Key_F10, Qt::ShiftModifier), std::pair(Qt::Key_Menu, Qt::NoModifier)}) {
      QTest::keyClick(v.windowHandle(), tecla, mods);
      QTRY_VERIFY((menu = menu_abierto()) != nullptr);
      QCOMPARE(textos_de(menu), (QStringList{"Quitar de la mesa\tSupr", "Mostrar en la carpeta"}));
      menu->close();
      QTRY_VERIFY(!menu_abierto());
    }

    // The missing file is there now: the retry runs its row alone (the finished row's source has
    // gone, so a second pass over it would fail).
    crear_audio(dir.ruta("falta.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    sucesos.clear();
    QAccessible::installUpdateHandler(anotar);
    const auto fuera = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });
    mesa->poner_fila_actual(1);
    QTest::keyClick(v.windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY((menu = menu_abierto()) != nullptr);
    QVERIFY(elegir(menu, QStringLiteral("Reintentar")));
    QVERIFY(v.corre_proceso());
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    QCOMPARE(estados(v), (QStringList{QString::fromUtf8("¡LISTO!"), QString::fromUtf8("¡LISTO!")}));
    QSet<int> filas;
    for (const Suceso &s : std::as_const(sucesos))
      if (s.tipo == QAccessible::NameChanged && s.rol == QAccessible::Cell) filas << s.fila;
    QCOMPARE(filas, QSet<int>{1});
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"));
  }

  // "Mostrar en la carpeta" asks the desktop's file manager to show the finished file selected;
  // with no such service it opens the folder.
  void mostrar_un_archivo_terminado_data() {
    QTest::addColumn<bool>("hay_servicio");
    QTest::newRow("gestor de archivos") << true;
    QTest::newRow("sin gestor de archivos") << false;
  }
  void mostrar_un_archivo_terminado() {
    QFETCH(bool, hay_servicio);
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    ProgramasDePrueba programas;
    programas.abridor();
    std::unique_ptr<GestorDeArchivos> gestor;
    if (hay_servicio) {
      gestor = std::make_unique<GestorDeArchivos>();
      QVERIFY(gestor->registrado());
    }
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({local(dir.ruta("tono.mp3"))});
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 120000);
    const QString final = dir.ruta("Artista - tono - Álbum.mp3");
    QVERIFY(QFile::exists(final));
    v.menu_de_fila(0, v.mapToGlobal(QPoint(50, 50)));
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = menu_abierto()) != nullptr);
    QVERIFY(elegir(menu, QStringLiteral("Mostrar en la carpeta")));
    if (hay_servicio) {
      QTRY_COMPARE(gestor->pedidos.size(), 1);
      QCOMPARE(gestor->pedidos[0], QStringList{QUrl::fromLocalFile(final).toString(QUrl::FullyEncoded)});
      QTest::qWait(300);
      QCOMPARE(programas.abiertos(), QStringList());
    } else {
      QTRY_COMPARE(programas.abiertos(), QStringList{dir.ruta()});
    }
  }

  // Stop during a download that makes no progress: the extractor and its partial file go, the
  // row in progress gets back its status and the rows not reached keep theirs, within 2 s.
  void detener_una_descarga_parada() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    crear_audio(dir.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    ProgramasDePrueba programas;
    const QString pid = dir.ruta("extractor.pid");
    const ProcesoAnotado extractor(pid);
    programas.guion(QStringLiteral("yt-dlp"), extractor_parado(pid));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    QPushButton *detener = v.controles().btn_detener;
    QVERIFY(!detener->isVisible());  // the window at rest keeps its two big buttons
    ItemTrabajo espera = local(dir.ruta("otro.mp3"));
    espera.status = EstadoItem::sin_datos;
    v.agregar_lote_a_mesa(
        {local(dir.ruta("tono.mp3")), video(QStringLiteral("https://video.invalid/v"), "Tema"), espera});
    v.controles().btn_procesar_todo->setFocus();
    QTest::keyClick(v.controles().btn_procesar_todo, Qt::Key_Space);
    QVERIFY(detener->isVisible() && detener->isEnabled());
    QCOMPARE(QAccessible::queryAccessibleInterface(detener)->text(QAccessible::Name), QStringLiteral("Detener"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pid).size() > 0, 60000);
    QVERIFY(QFile::exists(dir.ruta("temp_download_parado.webm.part")));
    QCOMPARE(estados(v), (QStringList{QString::fromUtf8("¡LISTO!"), "Procesando...", "Sin Datos"}));
    // Reached by Tab while it shows: the next stop after the process button (disabled now).
    QCOMPARE(v.controles().btn_procesar_todo->nextInFocusChain(), detener);
    QVERIFY(detener->focusPolicy() & Qt::TabFocus);
    v.controles().scroll_mesa->enfocar_sin_editar();
    QTRY_VERIFY(v.controles().scroll_mesa->hasFocus());
    QTest::keyClick(v.windowHandle(), Qt::Key_Tab, Qt::ControlModifier);  // out of the table, onwards
    QTRY_VERIFY(detener->hasFocus());
    QElapsedTimer reloj;
    reloj.start();
    QTest::keyClick(detener, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(v.controles().btn_procesar_todo->isEnabled(), 10000);
    QVERIFY2(reloj.elapsed() <= 2000, qPrintable(QString::number(reloj.elapsed())));
    QVERIFY(!v.corre_proceso());
    QVERIFY2(!proceso_vivo(extractor.pid()), "the extractor outlived the stop");
    QCOMPARE(QDir(dir.ruta()).entryList({"temp_download_*", ".*.mp3*"}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(estados(v), (QStringList{QString::fromUtf8("¡LISTO!"), "Pendiente", "Sin Datos"}));
    QCOMPARE(v.controles().lbl_estado_global->text(),
             QStringLiteral("Proceso detenido: 1 listos, 0 con error, 2 sin procesar."));
    QCOMPARE(color_de(v.controles().lbl_estado_global), QColor(Qt::white));
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("🚀 PROCESAR COLA"));
    QProgressBar *barra = v.controles().barra_progreso;
    QCOMPARE(barra->value(), int(std::lround(barra->maximum() / 3.0)));
    QTRY_VERIFY(v.controles().btn_procesar_todo->hasFocus());
    QVERIFY(!detener->isVisible());
  }

  // Stop while the finishing step waits on FFmpeg (a WAV under an .mp3 name, which only FFmpeg
  // makes MP3 of): the step is abandoned before it places anything; the source stays as it was
  // and nothing hidden is left in the destination.
  void detener_un_paso_final() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    QDir().mkpath(dir.ruta("origen"));
    crear_wav(dir.ruta("origen/voz.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    const QByteArray original = leer_archivo(dir.ruta("origen/voz.mp3"));
    ProgramasDePrueba programas;
    const QString pid = dir.ruta("ffmpeg.pid");
    const ProcesoAnotado ffmpeg(pid);
    programas.guion(QStringLiteral("ffmpeg"), "echo $$ > '" + pid.toUtf8() + "'\nwhile :; do sleep 0.05; done");
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    ItemTrabajo fila = local(dir.ruta("origen/voz.mp3"));
    fila.status = EstadoItem::original_disco;
    v.agregar_lote_a_mesa({fila});
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pid).size() > 0, 60000);
    QElapsedTimer reloj;
    reloj.start();
    v.controles().btn_detener->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 10000);
    QVERIFY2(reloj.elapsed() <= 2000, qPrintable(QString::number(reloj.elapsed())));
    QVERIFY2(!proceso_vivo(ffmpeg.pid()), "FFmpeg outlived the stop");
    QCOMPARE(leer_archivo(dir.ruta("origen/voz.mp3")), original);
    QCOMPARE(QDir(dir.ruta()).entryList({"*.mp3", ".*"}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(estados(v), QStringList{"Original (Disco)"});
    QCOMPARE(v.controles().lbl_estado_global->text(),
             QStringLiteral("Proceso detenido: 0 listos, 0 con error, 1 sin procesar."));
  }

  // The bar moves within an item: a video's download is its first four fifths, told by the
  // extractor's progress lines; the row's status cell says how far.
  void avance_dentro_de_un_item() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    ProgramasDePrueba programas;
    const QString pid = dir.ruta("extractor.pid");
    const ProcesoAnotado extractor(pid);
    // One line in two pieces, then another: the last one counts.
    programas.guion(QStringLiteral("yt-dlp"),
                    extractor_parado(pid, "[ondavox] 10 1000\\n[ondav'; sleep 0.3; printf 'ox] 500 1000\\n"));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({video(QStringLiteral("https://video.invalid/a"), "A"), local(dir.ruta("b.mp3"))});
    v.controles().btn_procesar_todo->click();
    QProgressBar *barra = v.controles().barra_progreso;
    // (0 items done + 0.5 × 0.8) / 2 items
    QTRY_COMPARE_WITH_TIMEOUT(barra->value(), int(std::lround(0.2 * barra->maximum())), 60000);
    VistaMesa *mesa = v.controles().scroll_mesa;
    QCOMPARE(descripcion(mesa, 0, COL_ESTADO), QStringLiteral("Descargando 50 %"));
    QCOMPARE(mesa->model()->index(0, COL_ESTADO).data(Qt::DisplayRole).toString(), QStringLiteral("Procesando..."));
    QCOMPARE(mesa->model()->index(0, COL_ESTADO).data(ROL_AVANCE).toDouble(), 0.4);
    v.detener_procesamiento();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 10000);
    QCOMPARE(descripcion(mesa, 0, COL_ESTADO), QStringLiteral("Estado"));
    QVERIFY(mesa->model()->index(0, COL_ESTADO).data(ROL_AVANCE).isNull());
  }

  // Delete takes the current row off the table and nothing off the disk, never while a run
  // lives; Ctrl+Z outside a text entry brings back the rows of a clear, until a batch comes.
  void quitar_una_fila_y_deshacer_una_limpieza() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3"}) escribir_archivo(dir.ruta(n), "x");
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    VistaMesa *mesa = v.controles().scroll_mesa;
    QCOMPARE(mesa->focusPolicy(), Qt::NoFocus);  // empty: no Tab stop with nothing to show a focus on
    v.agregar_lote_a_mesa({local(dir.ruta("a.mp3")), local(dir.ruta("b.mp3")), local(dir.ruta("c.mp3"))});
    QCOMPARE(mesa->focusPolicy(), Qt::StrongFocus);
    mesa->enfocar_sin_editar();
    mesa->poner_fila_actual(1);
    QTRY_VERIFY(mesa->hasFocus());
    QTest::keyClick(v.windowHandle(), Qt::Key_Delete);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(2));
    QCOMPARE(v.cola_de_trabajo()[1].original_title, QStringLiteral("c.mp3"));
    QVERIFY(QFile::exists(dir.ruta("b.mp3")));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 2"));
    QCOMPARE(mesa->currentIndex().row(), 1);  // the next row is current: Delete again takes it
    QVERIFY(mesa->hasFocus());                // and no editor opened

    // The row menu's first item does the same.
    v.menu_de_fila(0, v.mapToGlobal(QPoint(50, 50)));
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = menu_abierto()) != nullptr);
    QVERIFY(elegir(menu, QStringLiteral("Quitar de la mesa\tSupr")));
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    QCOMPARE(v.cola_de_trabajo()[0].original_title, QStringLiteral("c.mp3"));

    // A clear, undone from a button; the row comes back as it was, edit included.
    mesa->model()->setData(mesa->model()->index(0, COL_TITULO), QStringLiteral("Editado"));
    v.controles().btn_limpiar->setFocus();
    v.controles().btn_limpiar->click();
    QCOMPARE(v.cola_de_trabajo().size(), size_t(0));
    QTest::keyClick(v.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    QCOMPARE(v.cola_de_trabajo()[0].widgets.title_entry, QStringLiteral("Editado"));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Mesa restaurada: 1 items."));
    QVERIFY(v.controles().btn_procesar_todo->isEnabled());

    // Not from the link entry (its own undo), and not once a batch has come since.
    v.controles().btn_limpiar->click();
    v.controles().entrada_url->setFocus();
    QTRY_VERIFY(v.controles().entrada_url->hasFocus());
    QTest::keyClick(v.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(0));
    v.agregar_lote_a_mesa({local(dir.ruta("a.mp3"))});
    v.controles().btn_limpiar->setFocus();
    QTest::keyClick(v.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    QCOMPARE(v.cola_de_trabajo()[0].original_title, QStringLiteral("a.mp3"));

    // While a run lives, Delete takes nothing off.
    ProgramasDePrueba programas;
    const QString pid = dir.ruta("extractor.pid");
    const ProcesoAnotado extractor(pid);
    programas.guion(QStringLiteral("yt-dlp"), extractor_parado(pid));
    v.agregar_lote_a_mesa({video(QStringLiteral("https://video.invalid/v"), "Tema")});
    v.controles().btn_procesar_todo->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pid).size() > 0, 60000);
    mesa->enfocar_sin_editar();
    mesa->poner_fila_actual(0);
    QTRY_VERIFY(mesa->hasFocus());
    QTest::keyClick(v.windowHandle(), Qt::Key_Delete);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(2));
    v.detener_procesamiento();
    QTRY_VERIFY_WITH_TIMEOUT(!v.corre_proceso(), 10000);
  }

  // When an item starts its row is scrolled into view, unless the user has scrolled, clicked or
  // typed in the table in the last 5 s.
  void la_mesa_sigue_la_pasada() {
    DirectorioDeTrabajo dir;
    RelojDePrueba reloj;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    std::vector<ItemTrabajo> lote;
    for (int i = 0; i < 60; ++i) lote.push_back(local(dir.ruta(QStringLiteral("f%1.mp3").arg(i))));
    v.agregar_lote_a_mesa(std::move(lote));
    VistaMesa *mesa = v.controles().scroll_mesa;
    auto *modelo = qobject_cast<ModeloMesa *>(mesa->model());
    const auto se_ve = [&](int fila) {
      return mesa->viewport()->rect().contains(mesa->visualRect(modelo->index(fila, COL_ESTADO)));
    };
    QVERIFY(!se_ve(40));
    modelo->poner_estado(40, EstadoItem::procesando);
    QVERIFY(se_ve(40));
    // The user scrolls back up with the wheel: the next item does not pull the table away.
    const QPoint centro = mesa->viewport()->rect().center();
    QWheelEvent rueda(centro, mesa->viewport()->mapToGlobal(centro), {}, QPoint(0, 120 * 20), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    const int abajo = mesa->verticalScrollBar()->value();
    QApplication::sendEvent(mesa->viewport(), &rueda);
    QTRY_VERIFY(mesa->verticalScrollBar()->value() < abajo - 5 * mesa->rowHeight(0));
    const int arriba = mesa->verticalScrollBar()->value();
    QVERIFY(!se_ve(41));
    modelo->poner_estado(41, EstadoItem::procesando);
    QCOMPARE(mesa->verticalScrollBar()->value(), arriba);
    // A click in the table counts too.
    reloj.avanzar(VistaMesa::PAUSA_SEGUIR_MS + 200);
    modelo->poner_estado(42, EstadoItem::procesando);
    QVERIFY(se_ve(42));                      // 5 s later the run is followed again
    mesa->verticalScrollBar()->setValue(0);  // the program's own scroll is no gesture
    modelo->poner_estado(43, EstadoItem::procesando);
    QVERIFY(se_ve(43));
    const int ahora = mesa->verticalScrollBar()->value();
    QTest::mouseClick(mesa->viewport(), Qt::LeftButton, {}, mesa->visualRect(modelo->index(43, COL_NOMBRE)).center());
    modelo->poner_estado(55, EstadoItem::procesando);
    QVERIFY(!se_ve(55));
    QCOMPARE(mesa->verticalScrollBar()->value(), ahora);
  }

  // The update bar's button hands the focus to the link entry only where that shows; on the
  // Local page, to that page's first control.
  void el_foco_tras_la_barra_de_actualizacion_data() {
    QTest::addColumn<int>("pagina");
    QTest::newRow("YouTube") << 0;
    QTest::newRow("Local (Disco)") << 1;
  }
  void el_foco_tras_la_barra_de_actualizacion() {
    QFETCH(int, pagina);
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    // An offer whose download fails at once: the address is a closed port.
    v.mostrar_aviso_update(9.0, QStringLiteral("http://127.0.0.1:1/ondavox.deb"), QStringLiteral("Nueva"));
    v.controles().tab_origen->setCurrentIndex(pagina);
    QPushButton *b = v.controles().btn_update;
    b->setFocus();
    QTRY_VERIFY(b->hasFocus());
    QTest::keyClick(b, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(b->text(), QStringLiteral("ERROR - Intentar de nuevo"), 30000);
    QWidget *foco = QApplication::focusWidget();
    QVERIFY(foco);
    QVERIFY2(foco->isVisible(), qPrintable(foco->objectName()));
    QCOMPARE(foco, pagina == 0 ? static_cast<QWidget *>(v.controles().entrada_url)
                               : static_cast<QWidget *>(v.controles().btn_local_add));
  }

  // The disabled process button looks disabled in each of its disabled states: a background of
  // its own and a text that reads on it; enabled, it keeps its green.
  void el_boton_inhabilitado_se_ve_inhabilitado() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.mostrar_en_pantalla();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QPushButton *b = v.controles().btn_procesar_todo;
    QVERIFY(!b->isEnabled());
    QTRY_COMPARE(color_pintado(b), QColor(tema::boton_inhabilitado));
    const auto texto_legible = [&] {
      const QColor texto = texto_pintado(b, QColor(tema::boton_inhabilitado));
      return contraste(texto, QColor(tema::boton_inhabilitado)) >= CONTRASTE_MINIMO;
    };
    QVERIFY(texto_legible());
    v.elector_de_carpeta() = [&] { return dir.ruta(); };
    v.seleccionar_carpeta();
    QCOMPARE(b->text(), QStringLiteral("MESA VACÍA"));
    QVERIFY(!b->isEnabled());
    QTRY_COMPARE(color_pintado(b), QColor(tema::boton_inhabilitado));
    QVERIFY(texto_legible());
    v.agregar_lote_a_mesa({local(dir.ruta("a.mp3"))});
    QVERIFY(b->isEnabled());
    QTRY_COMPARE(color_pintado(b), QColor(QStringLiteral("green")));
  }

  // At 1.5 scale on a 1366 × 768 screen the whole frame is on the screen with at least two table
  // rows showing, at the smaller of 1100 × 850 and the screen's room (a window of its own: the
  // scale is fixed when the application starts).
  void cabe_a_escala_1_5() {
    QProcess hija;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    // Under ThreadSanitizer the child only measures: the start of Qt's D-Bus thread in a fresh
    // process, under locks inside Qt that the sanitizer cannot see, is reported there; the same
    // window's own threads are watched in this process.
    if (entorno.contains(QStringLiteral("TSAN_OPTIONS")))
      entorno.insert(QStringLiteral("TSAN_OPTIONS"), entorno.value(QStringLiteral("TSAN_OPTIONS")) + ":report_bugs=0");
    hija.setProcessEnvironment(entorno);
    hija.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--escala")});
    QVERIFY(hija.waitForFinished(60000));
    const QStringList v = QString::fromUtf8(hija.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    QVERIFY2(hija.exitStatus() == QProcess::NormalExit && hija.exitCode() == 0,
             hija.readAllStandardError().constData());
    QCOMPARE(v.size(), 10);
    std::vector<int> n;
    for (const QString &x : v) n.push_back(x.toInt());
    const QRect marco(n[0], n[1], n[2], n[3]), disponible(n[4], n[5], n[6], n[7]);
    const int alto_mesa = n[8], alto_fila = n[9];
    QCOMPARE(disponible.size(), QSize(911, 512));  // 1366 × 768 at 1.5, in the window's own pixels
    QVERIFY2(disponible.contains(marco), qPrintable(v.join(' ')));
    QVERIFY2(alto_mesa >= 2 * alto_fila, qPrintable(v.join(' ')));
    QCOMPARE(marco.height(), disponible.height());  // as tall as the screen: 850 does not fit
    QCOMPARE(marco.width(), disponible.width());    // nor does 1100
  }
};

// The child of cabe_a_escala_1_5, on the parent's screen: the window shown as the program shows
// it, then its frame, the screen's room, the table's height and a row's, in the window's pixels.
int encaje_a_escala(int argc, char **argv) {
  QApplication app(argc, argv);
  aplicar_tema();
  DirectorioDeTrabajo dir;
  AppDescargas v(ajustes_de_prueba());
  v.mostrar_en_pantalla();
  QElapsedTimer reloj;
  reloj.start();
  while (v.frameGeometry() == v.geometry() && reloj.elapsed() < 20000) QTest::qWait(50);
  QTest::qWait(1000);  // fitted again once framed
  const QRect m = v.frameGeometry(), d = v.screen()->availableGeometry();
  std::printf("%d %d %d %d %d %d %d %d %d %d\n", m.x(), m.y(), m.width(), m.height(), d.x(), d.y(), d.width(),
              d.height(), v.controles().scroll_mesa->height(),
              v.controles().scroll_mesa->verticalHeader()->defaultSectionSize());
  return 0;
}

int main(int argc, char **argv) {
  // The program itself, started by a test on this test's desktop.
  if (argc > 1 && std::strcmp(argv[1], "--ventana") == 0) return ventana_hija(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--escala") return encaje_a_escala(argc, argv);
  EscritorioVirtual escritorio;
  if (escritorio.pantalla.empty()) {
    std::fprintf(stderr, "Xvfb or dbus-daemon did not start\n");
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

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
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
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
};

int main(int argc, char **argv) {
  // The program itself, started by a test on this test's desktop.
  if (argc > 1 && std::strcmp(argv[1], "--ventana") == 0) return ventana_hija(argc, argv);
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

/*
 * Drives the real main window and some of its helper functions through Qt Test, checking what a
 * user or a screen reader would meet: texts, painted pixels, focus, drops, and the files left on
 * disk. A typical test makes a working folder, writes config.json there if the case needs one,
 * builds the window, acts on it through controles() and compares the outcome. The order matters,
 * because the saved destination is expected to be in force as soon as the constructor returns. The
 * folder chooser is replaced through elector_de_carpeta(), so no dialog waits for a person. Free
 * helpers at the top measure pixels, text widths and geometry; table-driven tests take their rows
 * from the matching _data slot.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <QtGlobal>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <QAbstractFileIconProvider>
#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "app/arranque.h"
#include "app/destino.h"
#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "processing/corrida.h"
#include "ui/estilo.h"
#include "ui/marco.h"
#include "worktable/mesa.h"

namespace {
// The two colours the destination button swaps between while no folder is chosen. They are
// compared exactly with the painted pixel, so a change of shade in the window has to be made here
// too.
const QColor ROJO(QStringLiteral("#AA0000"));
const QColor AZUL(QStringLiteral("#1F6AA5"));
// Compared whole with the button's text, emoji and brackets included. comprobar_que_caben also
// measures both sentences, so a longer wording must still fit the 400 px button.
const QString SIN_DESTINO = QStringLiteral("⛔ ELIGE CARPETA DE DESTINO (Arriba derecha)");
const QString PROCESAR = QStringLiteral("🚀 PROCESAR COLA (Descargar + Editar + Renombrar)");

// Builds a table row without any analysis or scan. The title goes into both original_title and
// title, and the default artist "A" is what later tests compare with to prove that a row was not
// edited. Passing std::nullopt stands for a guess that is absent, which the table shows as an
// empty cell.
ItemTrabajo item(TipoItem tipo, const QString &titulo, std::optional<QString> artista = QStringLiteral("A"),
                 std::optional<QString> album = QStringLiteral("Al")) {
  ItemTrabajo i;
  // A local row keeps the source that ItemTrabajo starts with; assigning Enlace is what turns the
  // row into a YouTube one, shown with the YT mark in the origin column.
  if (tipo == TipoItem::youtube) i.source = Enlace{};
  i.original_title = titulo;
  i.artist = artista;
  i.title = titulo;
  i.album = album;
  i.status = tipo == TipoItem::youtube ? EstadoItem::pendiente : EstadoItem::sin_datos;
  return i;
}

// Goes through the view's model and not through cola_de_trabajo(), so it sees the text as shown: a
// title already shortened, an absent field already turned into an empty string.
QString celda(AppDescargas &v, int fila, int col) {
  return v.controles().scroll_mesa->model()->index(fila, col).data().toString();
}

// The rectangle a button's text may use under its own style (padding and focus ring taken off).
QRect contenido_de_boton(QPushButton *b) {
  // initFrom copies the button's state, rectangle, palette and font metrics, but knows nothing of
  // its text, which is therefore added by hand before the style is asked for the contents
  // rectangle.
  QStyleOptionButton op;
  op.initFrom(b);
  op.text = b->text();
  return b->style()->subElementRect(QStyle::SE_PushButtonContents, &op, b);
}

// The colour farthest (by contrast) from the background among a rendered widget's pixels: the
// core of its glyphs. Measured on a text without emoji, so only the text colour counts.
QColor color_de_letra(QWidget *w, const QColor &fondo) {
  // Scans the whole rendered image. The edges of glyphs are blends of text and background and so
  // contrast less than the core, which is why the maximum finds the real text colour. If nothing
  // contrasts more than the background does with itself, the background comes back and a contrast
  // check on the result fails.
  const QImage img = w->grab().toImage();
  QColor mejor = fondo;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (contraste(c, fondo) > contraste(mejor, fondo)) mejor = c;
    }
  return mejor;
}

// CIE 1976 colour difference: about 2 is barely noticeable, above 10 plainly another colour.
double diferencia_de_color(const QColor &a, const QColor &b) {
  // Converts one colour from sRGB to L*a*b*: undo the gamma, go to XYZ relative to the white
  // point, then apply the cube-root scale. White gives L close to 100 with a and b close to 0, and
  // black gives L = 116 * 16/116 - 16 = 0, so the two are about 100 apart.
  auto lab = [](const QColor &c) {
    // sRGB is linear near black and a power curve above it. The channel must be in the range 0 to
    // 1, as redF() and its siblings deliver it.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double r = lin(c.redF()), g = lin(c.greenF()), bl = lin(c.blueF());
    // The divisors 0.95047 and 1.08883 are the X and Z of the white point, and Y needs none
    // because its weights add up to 1. For white, x, y and z all come out at about 1.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047, y = 0.2126 * r + 0.7152 * g + 0.0722 * bl,
                 z = (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883;
    // Below the threshold a straight line replaces the cube root, whose slope grows without bound
    // towards zero and would exaggerate differences between very dark colours.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
  };
  const auto p = lab(a), q = lab(b);
  // The 1976 formula is the plain distance between the two points in Lab space, so the order of
  // the arguments makes no difference.
  return std::sqrt(std::pow(p[0] - q[0], 2) + std::pow(p[1] - q[1], 2) + std::pow(p[2] - q[2], 2));
}

// Every specified text of every fixed-size widget fits its contents rectangle under its own font.
void comprobar_que_caben(AppDescargas &v, const QString &donde) {
  // One button with the texts it may carry in its different states. The processing button has
  // five, and the widest one decides whether its fixed size is enough.
  struct Caso {
    QPushButton *boton;
    QStringList textos;
  };
  QPushButton *ayuda = boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"));
  QVERIFY(ayuda);
  const Caso casos[] = {
      {v.controles().btn_procesar_todo,
       {PROCESAR, SIN_DESTINO, QStringLiteral("MESA VACÍA"), QStringLiteral("⏳ PROCESANDO..."),
        QStringLiteral("🚀 PROCESAR COLA")}},
      {ayuda, {QStringLiteral("❓ Ayuda / Acerca de")}},
      {v.controles().btn_destino, {QStringLiteral("Cambiar Destino")}},
      {v.controles().btn_limpiar, {QStringLiteral("Limpiar Todo")}},
      {v.controles().btn_abrir_carpeta, {QStringLiteral("📂 Abrir Carpeta")}},
  };
  for (const Caso &c : casos) {
    // Taken once per button because nothing in the inner loop resizes it. It already leaves out
    // padding and focus ring, so a text that passes touches neither.
    const QRect zona = contenido_de_boton(c.boton);
    const QFontMetrics fm(c.boton->font());
    for (const QString &t : c.textos) {
      QVERIFY2(fm.horizontalAdvance(t) <= zona.width(), qPrintable(QStringLiteral("%1: «%2» needs %3 px of %4")
                                                                       .arg(donde, t)
                                                                       .arg(fm.horizontalAdvance(t))
                                                                       .arg(zona.width())));
      // The height is that of the font, not of the single text, so the result is the same for each
      // text of a button; the text in the message tells where the loop stopped.
      QVERIFY2(fm.height() <= zona.height(), qPrintable(donde + QStringLiteral(": height of «") + t + "»"));
    }
  }
  // The status column: every status text in the view's font inside its 100 px.
  const QFontMetrics fm(v.controles().scroll_mesa->font());
  for (const char *t :
       {"Pendiente", "Corregido Online", "Original (Disco)", "Sin Datos", "Procesando...", "¡LISTO!", "ERROR"})
    QVERIFY2(fm.horizontalAdvance(QString::fromUtf8(t)) <= ancho_columna(COL_ESTADO), t);
  // Headings and every other label: wholly inside their own rectangles.
  for (QLabel *l : v.findChildren<QLabel *>()) {
    // A hidden label may not have been laid out, so its size means nothing. The update label is
    // left out because it carries a message of arbitrary length, and being cut short is acceptable
    // there: see un_aviso_largo_no_ensancha_la_ventana.
    if (!l->isVisible() || l == v.controles().lbl_update) continue;
    const int necesita = l->fontMetrics().horizontalAdvance(l->text());
    QVERIFY2(necesita <= l->contentsRect().width(), qPrintable(QStringLiteral("%1: label «%2» needs %3 px of %4")
                                                                   .arg(donde, l->text())
                                                                   .arg(necesita)
                                                                   .arg(l->contentsRect().width())));
  }
}

// Whether two widgets' rectangles, in window coordinates, overlap.
bool se_pisan(QWidget *a, QWidget *b) {
  // The widgets may have different parents, so their own coordinates cannot be compared; mapping
  // both to the window puts them in one system. Rectangles that merely touch do not count as
  // overlapping: one 10 px wide at x = 0 ends at pixel 9 and does not intersect a neighbour
  // starting at 10.
  const QRect ra(a->mapTo(a->window(), QPoint(0, 0)), a->size());
  const QRect rb(b->mapTo(b->window(), QPoint(0, 0)), b->size());
  return ra.intersects(rb);
}

// Each heading's centre, and the centre of the box of its column's cells, in window coordinates.
void comprobar_cabeceras(AppDescargas &v, const QString &donde) {
  auto *tira = v.findChild<QWidget *>(QStringLiteral("tira_cabeceras"));
  QVERIFY(tira);
  // Direct children come back in the order in which they were added, so the label at position col
  // is taken as the heading of that column. The text comparison inside the loop catches a label
  // out of place before its position is judged.
  const QList<QLabel *> etiquetas = tira->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
  QCOMPARE(etiquetas.size(), int(NUM_COLUMNAS));
  for (int col = 0; col < NUM_COLUMNAS; ++col) {
    QLabel *l = etiquetas[col];
    QCOMPARE(l->text(), ModeloMesa::titulo_columna(col));
    const QRect celda = v.controles().scroll_mesa->visualRect(v.controles().scroll_mesa->model()->index(0, col));
    // visualRect answers in viewport coordinates and already includes the scroll offset. Adding
    // the column's padding moves from the edge of the cell to the edge of the box drawn inside it,
    // which is what the heading must line up with.
    const int x_caja = v.controles().scroll_mesa->viewport()->mapTo(&v, QPoint(celda.x() + pad_columna(col), 0)).x();
    const int x_cab = l->mapTo(&v, QPoint(0, 0)).x();
    // Halving whole pixels can lose one, hence the tolerance of 1 below. A heading 101 px wide
    // over a 100 px box that starts at 200 may start at 199, which gives a centre of 249 against
    // 250.
    const int centro_caja = x_caja + ancho_columna(col) / 2, centro_cab = x_cab + l->width() / 2;
    if (col == COL_NOMBRE)  // left-aligned heading over left-aligned names
      QVERIFY2(x_cab == x_caja, qPrintable(donde + ": " + l->text()));
    else
      QVERIFY2(std::abs(centro_cab - centro_caja) <= 1,
               qPrintable(QStringLiteral("%1: %2 centred at %3, its cells at %4")
                              .arg(donde, l->text())
                              .arg(centro_cab)
                              .arg(centro_caja)));
  }
}
// A drag that enters a widget and is dropped there, routed as Qt routes a real one: the enter
// climbs to the first parent that takes drops, the drop goes where the enter was accepted.
// Answers whether the drop was taken.
bool soltar(QWidget *sobre, const QMimeData &datos) {
  const QPoint p = sobre->rect().center();
  // Offers copy and link, as a browser or file manager may, and leaves the choice of action to the
  // receiver. The event keeps a pointer to the data, so datos must outlive both sends.
  QDragEnterEvent entra(p, Qt::CopyAction | Qt::LinkAction, &datos, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(sobre, &entra);
  // A refused enter ends the drag here: a real drag sends no drop to a target that did not accept
  // it, and sending one anyway would test something that cannot happen.
  if (!entra.isAccepted()) return false;
  // The drop carries the action settled during the enter, so the receiver meets the same agreement
  // as in a real drag.
  QDropEvent suelta(QPointF(p), entra.dropAction(), &datos, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(sobre, &suelta);
  return suelta.isAccepted();
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot with the same name before that ending. Each test builds its own window and folder,
// so no test relies on another having run.
class PruebaVentana : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and before each data row, so the theme is in place before a window is
  // built and colours can be compared exactly.
  void init() { aplicar_tema(); }

  // With no config.json the window has to ask for a folder: pulsing red button, warning text,
  // processing disabled. Table and folder are both missing here, and the button names the folder,
  // which shows that the missing destination outranks the empty table.
  void primer_arranque_sin_config() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QCOMPARE(v.windowTitle(), QStringLiteral("ondavox - v") + QLatin1String(VERSION_TEXTO));
    QCOMPARE(v.size(), QSize(1100, 850));
    QCOMPARE(v.controles().lbl_destino->text(), QStringLiteral("⚠️ Sin Destino"));
    QVERIFY(v.hay_latido());
    QCOMPARE(color_pintado(v.controles().btn_destino), ROJO);
    QVERIFY(!v.controles().btn_procesar_todo->isEnabled());
    QCOMPARE(v.controles().btn_procesar_todo->text(), SIN_DESTINO);
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Mesa de trabajo vacía."));
    QCOMPARE(color_de(v.controles().lbl_estado_global), QColor("gray"));
    QCOMPARE(v.controles().tab_origen->currentWidget(), v.controles().tab_yt);
    QVERIFY(!v.controles().frame_notificacion->isVisible());
    // indexOf answers -1 for a widget that the layout does not hold. The notice is therefore not
    // merely hidden: it has no place in the layout, and no spacing around it, until there is
    // something to announce.
    QCOMPARE(v.centralWidget()->layout()->indexOf(v.controles().frame_notificacion), -1);
    // Starting up must not create the file; it appears when a folder is chosen.
    QVERIFY(!QFile::exists(dir.ruta("config.json")));
  }

  // A saved folder settles the destination, so there is no pulse and the button is blue from the
  // start. Processing stays disabled, but now for the next reason in line, the empty table.
  void arranque_con_carpeta_guardada() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    QCOMPARE(v.destino_elegido(), dir.ruta());
    QVERIFY(!v.hay_latido());
    QCOMPARE(color_pintado(v.controles().btn_destino), AZUL);
    QVERIFY(!v.controles().btn_procesar_todo->isEnabled());
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("MESA VACÍA"));
  }

  void archivos_de_config_malos_data() {
    // Each row is a content that yields no usable folder: broken JSON, JSON of the wrong shape, a
    // member of the wrong type, an empty string, or a path that does not exist. The window has to
    // treat them alike, as if nothing had been saved.
    QTest::addColumn<QByteArray>("contenido");
    QTest::newRow("vacío") << QByteArray();
    QTest::newRow("no es JSON") << QByteArray("{carpeta: /tmp");
    QTest::newRow("lista") << QByteArray("[\"/tmp\"]");
    QTest::newRow("número") << QByteArray("{\"carpeta\": 5}");
    QTest::newRow("nulo") << QByteArray("{\"carpeta\": null}");
    QTest::newRow("texto vacío") << QByteArray("{\"carpeta\": \"\"}");
    QTest::newRow("sin miembro") << QByteArray("{\"otra\": \"/tmp\"}");
    // Well-formed and of the right type, so reading succeeds; it is the check on the disk that
    // turns it down.
    QTest::newRow("carpeta que ya no existe") << QByteArray("{\"carpeta\": \"/no/existe/ondavox\"}");
  }
  void archivos_de_config_malos() {
    QFETCH(QByteArray, contenido);
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), contenido);
    AppDescargas v(ajustes_de_prueba());
    QCOMPARE(v.destino_elegido(), QString());
    QVERIFY(v.hay_latido());
    QCOMPARE(v.controles().btn_procesar_todo->text(), SIN_DESTINO);
    QCOMPARE(leer_archivo(dir.ruta("config.json")), contenido);  // rewritten only when a folder is chosen
  }

  // The path has to exist, but it need not be a folder: x.txt is taken as destination, while the
  // missing path in the previous table is not.
  void una_ruta_que_nombra_un_archivo_se_acepta() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("x.txt"), "x");
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta("x.txt")));
    AppDescargas v(ajustes_de_prueba());
    QCOMPARE(v.destino_elegido(), dir.ruta("x.txt"));
  }

  // A config.json that is no regular file counts as missing: start-up neither blocks on it nor
  // reads it, and the window comes up with no destination.
  void config_que_no_es_un_archivo_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<uint>("tipo");  // what stays at the name afterwards, untouched
    QTest::newRow("FIFO") << "fifo" << uint(S_IFIFO);
    QTest::newRow("carpeta") << "carpeta" << uint(S_IFDIR);
#ifdef Q_OS_WIN
    QTest::newRow("dispositivo") << "dispositivo" << 0u;
#else
    // The expected type is that of the link itself, because the check further down uses lstat,
    // which does not follow it to the device.
    QTest::newRow("dispositivo") << "dispositivo" << uint(S_IFLNK);
#endif
    QTest::newRow("más de 1 MiB") << "enorme" << uint(S_IFREG);
  }
  void config_que_no_es_un_archivo() {
    QFETCH(QString, caso);
    QFETCH(uint, tipo);
    if (caso == "fifo") SOLO_POSIX("Windows has no FIFO");
    if (caso == "dispositivo")
      SOLO_POSIX("a link to /dev/null: Windows has neither the device nor links for this user");
    DirectorioDeTrabajo dir;
    const QString config = dir.ruta("config.json");
    // Valid content is placed wherever a mistaken read could find it. If the window did read the
    // special file, it would end up with a destination, and the check for an empty one would fail.
    const QByteArray valido = bytes_configuracion(dir.ruta());
#ifndef Q_OS_WIN
    if (caso == "fifo") QVERIFY(::mkfifo(QFile::encodeName(config).constData(), 0600) == 0);
#endif
    if (caso == "carpeta") {
      QVERIFY(QDir().mkdir(config));
      // Puts a valid file inside the folder that occupies the name, so that descending into it by
      // mistake would show as a chosen destination.
      escribir_archivo(dir.ruta("config.json/config.json"), valido);
    }
    if (caso == "dispositivo") QVERIFY(QFile::link("/dev/null", config));
    // Trailing spaces are legal after a JSON value, so the content remains valid and size alone
    // can be the reason to refuse it: the total is the limit plus the length of the valid part.
    if (caso == "enorme") escribir_archivo(config, valido + QByteArray(MAX_CONFIG_BYTES, ' '));
    // Stands in for whoever might write to the FIFO: if the program ever waits on it as a reader,
    // this notices, and lets it go on with a folder it must not take.
    std::atomic<bool> construida{false}, lector_esperando{false};
    // A second thread is needed because a constructor that blocked on the FIFO would block this
    // one too. In the other cases the loop condition is false at once and the thread ends without
    // doing anything.
    std::thread vigia([&] {
#ifndef Q_OS_WIN
      while (caso == "fifo" && !construida) {
        // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for reading.
        // Getting a descriptor therefore proves that the program is reading from it.
        const int fd = ::open(QFile::encodeName(config).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          // Noted before writing, then the valid content is sent and the descriptor closed. The
          // reader gets data and end of file, so a faulty start-up ends in a failed check and not
          // in a test that hangs.
          lector_esperando = true;
          (void)!::write(fd, valido.constData(), size_t(valido.size()));
          ::close(fd);
        }
        // Polls every 5 ms, which keeps the thread from using a whole core while the window is
        // being built.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
#endif
    });
    {
      AppDescargas v(ajustes_de_prueba());
      // Ends the watcher's loop. It is atomic because the watcher reads it from its own thread.
      construida = true;
      // Joined before the first check in this block: a failed QVERIFY returns at once, and
      // destroying a std::thread that is still joinable terminates the whole program.
      vigia.join();
      v.show();
      QVERIFY(QTest::qWaitForWindowExposed(&v));
      QVERIFY(!lector_esperando);
      QCOMPARE(v.destino_elegido(), QString());
      QVERIFY(v.hay_latido());
      QCOMPARE(v.controles().btn_procesar_todo->text(), SIN_DESTINO);
    }
#ifdef Q_OS_WIN
    QCOMPARE(QFileInfo(config).isDir() ? uint(S_IFDIR) : QFileInfo(config).isFile() ? uint(S_IFREG) : 0u, tipo);
    if (caso == "enorme") QCOMPARE(QFileInfo(config).size(), valido.size() + MAX_CONFIG_BYTES);
#else
    struct stat queda {};
    // lstat looks at the name itself. With stat, the link to the device would be reported as a
    // character device and the comparison with S_IFLNK could not work.
    QVERIFY(::lstat(QFile::encodeName(config).constData(), &queda) == 0);
    QCOMPARE(uint(queda.st_mode & S_IFMT), tipo);
    // An unchanged size shows that the oversized file was neither cut nor replaced by a fresh
    // configuration.
    if (caso == "enorme") QCOMPARE(qint64(queda.st_size), valido.size() + MAX_CONFIG_BYTES);
#endif
  }

  // When config.json cannot be written the folder is still taken and the window stays silent,
  // but one console line names the file and why.
  void config_que_no_se_puede_guardar_data() {
    // Two independent ways to make the write fail: the name is taken by a folder, or the folder
    // around it accepts no new files.
    QTest::addColumn<QString>("caso");
    QTest::newRow("config.json es una carpeta") << "carpeta";
    QTest::newRow("carpeta de trabajo sin permiso de escritura") << "sin permiso";
  }
  void config_que_no_se_puede_guardar() {
    QFETCH(QString, caso);
    DirectorioDeTrabajo dir;
    const QString elegida = dir.ruta("música");
    QVERIFY(QDir().mkdir(elegida));
    if (caso == "carpeta") QVERIFY(QDir().mkdir(dir.ruta("config.json")));
    if (caso == "sin permiso") {
#ifdef Q_OS_WIN
      QSKIP("a folder without write permission is a mode; Windows' ACLs are not enforced by Wine");
#else
      // The superuser may write into a folder whatever its mode, so the failure this case depends
      // on would not occur.
      if (::geteuid() == 0) QSKIP("root writes whatever the permissions say");
      // 0500 lets the owner list and enter the folder but not create files in it. The folder
      // "música" was made beforehand for that reason.
      QVERIFY(::chmod(QFile::encodeName(dir.ruta()).constData(), 0500) == 0);
#endif
    }
    AppDescargas v(ajustes_de_prueba());
    v.show();
    // Kept to prove later that the failed save does not reach the status line.
    const QString estado = v.controles().lbl_estado_global->text();
    // Stands in for the folder dialog, which would otherwise wait for a person. The lambda refers
    // to a local of this test, so it must not be called after the test returns.
    v.elector_de_carpeta() = [&] { return elegida; };
    // Starts capturing after the window is built, so what the capture holds comes from the click
    // alone.
    CapturaConsola consola;
    v.controles().btn_destino->click();
    // The text is read and the permissions are put back before the first comparison. A failed
    // check returns immediately and would otherwise leave the folder read-only.
    const QString linea = consola.texto();
#ifndef Q_OS_WIN
    ::chmod(QFile::encodeName(dir.ruta()).constData(), 0700);
#endif
    QCOMPARE(v.destino_elegido(), elegida);
    QVERIFY(!v.hay_latido());
    QCOMPARE(v.controles().lbl_estado_global->text(), estado);
    // A message box about the failure would be the active modal widget at this point.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY2(linea.startsWith("Error config: ") && linea.contains(dir.ruta("config.json")), qPrintable(linea));
    // Exactly one line break means exactly one line of output, so the problem is reported once
    // even though it names both file and reason.
    QCOMPARE(linea.count('\n'), 1);
    // Holds in both cases: either the name is still a folder, or nothing was created there.
    QVERIFY(!QFileInfo(dir.ruta("config.json")).isFile());
  }

  void config_ida_y_vuelta_byte_a_byte() {
    SOLO_POSIX("the folder's name holds \" and \\, which Windows forbids in a name");
    DirectorioDeTrabajo dir;
    // One name gathers the hard cases: a quote and a backslash, which JSON must escape, letters
    // beyond ASCII, and an emoji that takes two UTF-16 units.
    const QString ruta = dir.ruta(QStringLiteral("Música \"ñ\" \\ 🎵"));
    QVERIFY(QDir().mkpath(ruta));
    {
      // The block destroys the first window before the file is read, so the second window below
      // can know the folder from the disk alone.
      AppDescargas v(ajustes_de_prueba());
      v.elector_de_carpeta() = [&] { return ruta; };
      v.controles().btn_destino->click();
    }
    // Letters beyond ASCII are written as four-digit lower-case escapes. The emoji U+1F3B5 becomes
    // the surrogate pair d83c and dfb5. The path of the working folder is inserted as it is, so it
    // must not contain characters that need escaping.
    const QByteArray esperado =
        "{\"carpeta\": \"" + dir.ruta().toUtf8() + "/M\\u00fasica \\\"\\u00f1\\\" \\\\ \\ud83c\\udfb5\"}";
    QCOMPARE(leer_archivo(dir.ruta("config.json")), esperado);
    AppDescargas otra(ajustes_de_prueba());
    QCOMPARE(otra.destino_elegido(), ruta);
    QVERIFY(!otra.hay_latido());
  }

  void bytes_de_control_escapados() {
    // Tab and line feed have short escapes of their own, while the control character 1 has none
    // and takes the four-digit form. Reading the bytes back below must give the same string, so
    // writer and reader are checked as a pair.
    QCOMPARE(bytes_configuracion(QStringLiteral("a\tb\nc\x01")), QByteArray("{\"carpeta\": \"a\\tb\\nc\\u0001\"}"));
    QCOMPARE(carpeta_de_configuracion(bytes_configuracion(QStringLiteral("a\tb\nc\x01"))),
             QStringLiteral("a\tb\nc\x01"));
  }

  void texto_corto_de_la_carpeta_data() {
    QTest::addColumn<QString>("carpeta");
    QTest::addColumn<QString>("texto");
    // The string is a slash, an emoji and digits. Cutting it at 31 UTF-16 units leaves 1 + 1 + 28
    // = 30 code points, the longest folder shown whole, and proves that the emoji counts as one.
    const QString treinta = QStringLiteral("/🎵23456789012345678901234567890").left(31);  // 30 code points
    // Guards the sample itself: if it were not exactly 30 code points long, the two rows at the
    // boundary would test something else.
    QCOMPARE(treinta.toUcs4().size(), 30);
    QTest::newRow("vacía") << QString() << QStringLiteral("⚠️ Sin Destino");
    QTest::newRow("30 puntos") << treinta << treinta;
    // One code point more than 30 and the text becomes three dots plus the last 25. The tail is
    // pure ASCII, so right(25) counts the same in units and in code points.
    QTest::newRow("31 puntos") << treinta + "X" << QStringLiteral("...") + (treinta + "X").right(25);
    // 1 + 28 + 2 = 31 code points, so it is shortened too. The last 25 are 23 digits and both
    // emoji; counting UTF-16 units would keep just 21 digits.
    QTest::newRow("emoji al corte") << QStringLiteral("/0123456789012345678901234567🎵🎵")
                                    << QStringLiteral("...56789012345678901234567🎵🎵");
  }
  void texto_corto_de_la_carpeta() {
    QFETCH(QString, carpeta);
    QFETCH(QString, texto);
    QCOMPARE(texto_carpeta(carpeta), texto);
  }

  // Follows the pulse from red to blue and back to red, then chooses a folder during the red
  // phase. That is the phase in which a button that merely stopped would keep the wrong colour.
  void latido_alterna_y_termina_al_elegir() {
    DirectorioDeTrabajo dir;
    // Lets the test move the pulse forward on request. The comparisons after each step still poll
    // for up to 1200 ms, so the colour need not have changed at the moment avanzar returns.
    RelojDePrueba reloj;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QCOMPARE(color_pintado(v.controles().btn_destino), ROJO);
    reloj.avanzar(LATIDO_MS);
    QTRY_COMPARE_WITH_TIMEOUT(color_pintado(v.controles().btn_destino), AZUL, 1200);
    reloj.avanzar(LATIDO_MS);
    QTRY_COMPARE_WITH_TIMEOUT(color_pintado(v.controles().btn_destino), ROJO, 1200);
    v.elector_de_carpeta() = [&] { return dir.ruta(); };
    v.controles().btn_destino->click();
    // Compared without waiting: choosing the folder has to paint the button blue at once, not at
    // the next tick.
    QCOMPARE(color_pintado(v.controles().btn_destino), AZUL);
    QVERIFY(!v.hay_latido());
    QCOMPARE(v.controles().lbl_destino->text(), texto_carpeta(dir.ruta()));
    QCOMPARE(color_de(v.controles().lbl_destino), QColor("silver"));
    reloj.avanzar(1800);  // two more tick periods: the pulse has stopped
    QTest::qWait(50);
    QCOMPARE(color_pintado(v.controles().btn_destino), AZUL);
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("MESA VACÍA"));
  }

  void cancelar_el_selector_no_cambia_nada() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    // An empty string is how the chooser reports that it was cancelled. It must not be taken for a
    // folder: the pulse goes on, and no config.json is written.
    v.elector_de_carpeta() = [] { return QString(); };
    v.controles().btn_destino->click();
    QCOMPARE(v.controles().lbl_destino->text(), QStringLiteral("⚠️ Sin Destino"));
    QVERIFY(v.hay_latido());
    QVERIFY(!QFile::exists(dir.ruta("config.json")));
    QCOMPARE(v.controles().btn_procesar_todo->text(), SIN_DESTINO);
  }

  // The rule behind the processing button as a pure function: run in progress, folder and empty
  // table go in; whether to touch the button, and with which state and text, comes out.
  void regla_del_boton_data() {
    QTest::addColumn<bool>("activo");
    QTest::addColumn<QString>("carpeta");
    QTest::addColumn<bool>("vacia");
    QTest::addColumn<bool>("cambia");
    QTest::addColumn<bool>("habilitado");
    QTest::addColumn<QString>("texto");
    // During a run the rule asks for no change, so the text and state that the run has set remain.
    // The last two columns of this row are placeholders and are not compared.
    QTest::newRow("en marcha") << true << "" << true << false << false << "";
    QTest::newRow("sin carpeta") << false << "" << false << true << false << SIN_DESTINO;
    QTest::newRow("mesa vacía") << false << "/x" << true << true << false << "MESA VACÍA";
    QTest::newRow("lista") << false << "/x" << false << true << true << PROCESAR;
  }
  void regla_del_boton() {
    QFETCH(bool, activo);
    QFETCH(QString, carpeta);
    QFETCH(bool, vacia);
    const EstadoBoton e = regla_boton_global(activo, carpeta, vacia);
    QTEST(e.cambiar, "cambia");
    // With no change requested, the other two fields carry no meaning, so comparing them would tie
    // the test to arbitrary values.
    if (!e.cambiar) return;
    QTEST(e.habilitado, "habilitado");
    QTEST(e.texto, "texto");
  }

  // The name column shows at most the first 35 code points and then three dots. The dots are added
  // even when nothing was cut, as the first row shows.
  void nombre_en_la_mesa_data() {
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("nombre");
    QTest::newRow("corto") << "Tema"
                           << "Tema...";
    QTest::newRow("50") << QString(50, 'x') << QString(35, 'x') + "...";
    // 34 letters and one emoji make 35 code points but 36 UTF-16 units. Counting units would cut
    // the emoji in half, so the expected value keeps it whole and drops the second one.
    QTest::newRow("emoji cuenta uno") << QString(34, 'x') + "🎵🎵" << QString(34, 'x') + "🎵...";
  }
  void nombre_en_la_mesa() {
    QFETCH(QString, titulo);
    QTEST(nombre_en_mesa(titulo), "nombre");
  }

  // Follows the table from an empty batch to three rows and back to none, with the folder already
  // chosen, so the state of the processing button depends on the rows alone.
  void lote_vacio_limpiar_y_boton() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    // An empty batch is legal: it adds nothing, yet still updates the status line with the count
    // and turns it from the gray of the start to white.
    v.agregar_lote_a_mesa({});
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 0"));
    QCOMPARE(color_de(v.controles().lbl_estado_global), QColor("white"));
    QVERIFY(!v.controles().btn_procesar_todo->isEnabled());

    v.agregar_lote_a_mesa({item(TipoItem::youtube, "Artista - Tema (Video Oficial)", std::nullopt, std::nullopt),
                           item(TipoItem::local, "cancion.mp3")});
    v.agregar_lote_a_mesa({item(TipoItem::youtube, "Artista - Tema (Video Oficial)")});  // the same link again
    // The second batch is appended, and the link that is already present gives a third row:
    // repeated links are not merged.
    QCOMPARE(v.cola_de_trabajo().size(), size_t(3));
    QCOMPARE(v.controles().scroll_mesa->model()->rowCount(), 3);
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 3"));
    QVERIFY(v.controles().btn_procesar_todo->isEnabled());
    QCOMPARE(v.controles().btn_procesar_todo->text(), PROCESAR);

    QCOMPARE(celda(v, 0, COL_ORIGEN), QStringLiteral("🔴 YT"));
    QCOMPARE(celda(v, 1, COL_ORIGEN), QStringLiteral("💾 PC"));
    QCOMPARE(v.controles().scroll_mesa->model()->index(1, COL_ORIGEN).data(Qt::ForegroundRole).value<QColor>(),
             QColor("#D97821"));
    // The title has 30 characters, so it is shown complete, with the three dots that follow any
    // name here.
    QCOMPARE(celda(v, 0, COL_NOMBRE), QStringLiteral("Artista - Tema (Video Oficial)..."));
    QCOMPARE(celda(v, 0, COL_ARTISTA), QString());  // absent guess: an empty entry
    QCOMPARE(celda(v, 0, COL_ALBUM), QString());
    QCOMPARE(celda(v, 1, COL_ARTISTA), QStringLiteral("A"));
    QCOMPARE(celda(v, 1, COL_TITULO), QStringLiteral("cancion.mp3"));
    QCOMPARE(celda(v, 1, COL_ESTADO), QStringLiteral("Sin Datos"));
    QCOMPARE(v.controles().scroll_mesa->model()->index(1, COL_ESTADO).data(Qt::ForegroundRole).value<QColor>(),
             QColor("silver"));

    // Clearing empties the queue and the model together. The folder stays chosen, so the button
    // names the empty table as the obstacle and not the destination.
    v.controles().btn_limpiar->click();
    QCOMPARE(v.cola_de_trabajo().size(), size_t(0));
    QCOMPARE(v.controles().scroll_mesa->model()->rowCount(), 0);
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Mesa limpia."));
    QVERIFY(!v.controles().btn_procesar_todo->isEnabled());
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("MESA VACÍA"));
  }

  // Rows alone do not enable processing. The missing folder keeps the button disabled and keeps
  // its text asking for a destination.
  void sin_destino_los_lotes_no_habilitan() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
    QVERIFY(!v.controles().btn_procesar_todo->isEnabled());
    QCOMPARE(v.controles().btn_procesar_todo->text(), SIN_DESTINO);
  }

  // Tab visits the editable cells in reading order, artist, title, album, then the artist of the
  // next row, and Shift+Tab goes back the same way. The columns that cannot be edited are skipped.
  void editar_con_teclado_y_tab() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3"), item(TipoItem::local, "b.mp3")});
    auto *modelo = v.controles().scroll_mesa->model();
    // A single click opens the editor; typing reaches the row before the editor closes.
    const QRect r = v.controles().scroll_mesa->visualRect(modelo->index(0, COL_ARTISTA));
    // The click is sent to the viewport, which is the widget that receives the mouse in an item
    // view; visualRect answers in its coordinates as well.
    QTest::mouseClick(v.controles().scroll_mesa->viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit *editor = nullptr;
    // The assignment sits inside the polled condition, so the pointer is refreshed on each attempt
    // until the focus has reached the editor of the cell.
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    // Selecting everything first makes the typed word replace the "A" of the sample row.
    editor->selectAll();
    QTest::keyClicks(editor, "Nuevo");
    // Checked while the editor is still open: the row has to follow each keystroke, not wait until
    // the edit is committed.
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry, QStringLiteral("Nuevo"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QTRY_COMPARE(v.controles().scroll_mesa->currentIndex(), modelo->index(0, COL_TITULO));
    // Asks again for the focused widget, because Tab closed the previous editor and the pointer
    // kept above no longer stands for the cell in use.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(v.controles().scroll_mesa->currentIndex(), modelo->index(0, COL_ALBUM));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(v.controles().scroll_mesa->currentIndex(), modelo->index(1, COL_ARTISTA));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTRY_COMPARE(v.controles().scroll_mesa->currentIndex(), modelo->index(0, COL_ALBUM));
  }

  // Asks the accessibility interfaces for names, roles and descriptions, the same ones a screen
  // reader is given. A visible text that does not arrive there would be missing for its users.
  void lo_que_lee_la_tecnologia_de_asistencia() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({item(TipoItem::youtube, "Tema", QStringLiteral("Artista"))});
    QAccessibleInterface *boton = QAccessible::queryAccessibleInterface(v.controles().btn_limpiar);
    QCOMPARE(boton->text(QAccessible::Name), QStringLiteral("Limpiar Todo"));
    QAccessibleInterface *estado = QAccessible::queryAccessibleInterface(v.controles().lbl_estado_global);
    QCOMPARE(estado->text(QAccessible::Name), QStringLiteral("Items en mesa: 1"));
    // The label is a plain text widget by nature; the role of a status bar tells assistive
    // technology that its changes are messages about the program's state.
    QCOMPARE(estado->role(), QAccessible::StatusBar);
    // The entry's placeholder is its name, said once: no description repeats it.
    QAccessibleInterface *url = QAccessible::queryAccessibleInterface(v.controles().entrada_url);
    QCOMPARE(url->role(), QAccessible::EditableText);
    QCOMPARE(url->text(QAccessible::Name), QStringLiteral("Pega enlace de Video o Playlist..."));
    QCOMPARE(url->text(QAccessible::Description), QString());
    QAccessibleInterface *mesa = QAccessible::queryAccessibleInterface(v.controles().scroll_mesa);
    // The pointer is tested first, so a missing interface fails the check and does not crash the
    // test.
    QVERIFY(mesa && mesa->tableInterface());
    QCOMPARE(mesa->tableInterface()->cellAt(0, COL_ORIGEN)->text(QAccessible::Name), QStringLiteral("🔴 YT"));
    QCOMPARE(mesa->tableInterface()->cellAt(0, COL_ARTISTA)->text(QAccessible::Name), QStringLiteral("Artista"));
    QCOMPARE(mesa->tableInterface()->cellAt(0, COL_ESTADO)->text(QAccessible::Name), QStringLiteral("Pendiente"));
    // Each column's title, from the model, as the column header of its cells.
    for (int col = 0; col < NUM_COLUMNAS; ++col) {
      const QString titulo = v.controles().scroll_mesa->model()->headerData(col, Qt::Horizontal).toString();
      QCOMPARE(titulo, ModeloMesa::titulo_columna(col));
      QCOMPARE(mesa->tableInterface()->columnDescription(col), titulo);
      // The link from a cell to its heading is what lets a screen reader announce the column when
      // moving sideways, so exactly one header cell is expected for each.
      const auto cabeceras = mesa->tableInterface()->cellAt(0, col)->tableCellInterface()->columnHeaderCells();
      QCOMPARE(cabeceras.size(), 1);
      QCOMPARE(cabeceras[0]->role(), QAccessible::ColumnHeader);
      QCOMPARE(cabeceras[0]->text(QAccessible::Name), titulo);
      // Child 0 of the table is the corner where both headers meet, so the heading of column col
      // is child col + 1.
      QCOMPARE(mesa->child(col + 1), cabeceras[0]);  // the first row of the table's children
    }
  }

  // The entry's own text interface, as a screen reader reads and edits it.
  void la_entrada_para_el_lector_de_pantalla() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    QLineEdit *e = v.controles().entrada_url;
    e->setFocus();
    QTRY_VERIFY(e->hasFocus());
    // Nine characters, which the counts, cursor position and offsets below rely on.
    QTest::keyClicks(e, "https://x");
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(e);
    QVERIFY(i->state().focused && i->state().editable);
    QCOMPARE(i->text(QAccessible::Value), QStringLiteral("https://x"));
    QAccessibleTextInterface *t = i->textInterface();
    QVERIFY(t);
    QCOMPARE(t->characterCount(), 9);
    QCOMPARE(t->cursorPosition(), 9);
    QCOMPARE(t->text(0, 5), QStringLiteral("https"));
    // Each character's box lies inside the entry, one after another.
    const QRect caja(e->mapToGlobal(QPoint(0, 0)), e->size());
    QVERIFY(caja.contains(t->characterRect(0)) && caja.contains(t->characterRect(8)));
    QVERIFY(t->characterRect(1).left() >= t->characterRect(0).right());
    // The round trip from a character to its box and from the centre of the box back to the
    // character must end where it began.
    QCOMPARE(t->offsetAtPoint(t->characterRect(3).center()), 3);
    t->setSelection(0, 0, 5);
    QCOMPARE(e->selectedText(), QStringLiteral("https"));
    // Both start at an impossible offset, so a call that fills in nothing cannot pass for the
    // range from 0 to 5.
    int a = -1, b = -1;
    t->selection(0, &a, &b);
    QCOMPARE(std::pair(a, b), std::pair(0, 5));
    i->editableTextInterface()->replaceText(0, 5, QStringLiteral("http"));
    QCOMPARE(e->text(), QStringLiteral("http://x"));
    i->editableTextInterface()->deleteText(4, 8);
    QCOMPARE(e->text(), QStringLiteral("http"));
  }

  // Checks a cell in three situations: at rest, while its editor is open, and after the table has
  // been cleared. The same interface pointer is used before and during the edit, so opening an
  // editor must not replace it.
  void celda_editada_para_el_lector_de_pantalla() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    v.agregar_lote_a_mesa({item(TipoItem::youtube, "Tema", QStringLiteral("Artista"))});
    QAccessibleInterface *mesa = QAccessible::queryAccessibleInterface(v.controles().scroll_mesa);
    QVERIFY(mesa && mesa->tableInterface());
    struct Caso {
      int col;
      bool editable;
    };
    // Artist, title and album can be edited, the other three cannot. The text interface has to be
    // present exactly where the editable state is set, so the two never contradict each other.
    for (const Caso c : {Caso{COL_ORIGEN, false}, Caso{COL_NOMBRE, false}, Caso{COL_ARTISTA, true},
                         Caso{COL_TITULO, true}, Caso{COL_ALBUM, true}, Caso{COL_ESTADO, false}}) {
      QAccessibleInterface *celda = mesa->tableInterface()->cellAt(0, c.col);
      QVERIFY(celda);
      QCOMPARE(celda->role(), QAccessible::Cell);
      QCOMPARE(bool(celda->state().editable), c.editable);
      QCOMPARE(celda->textInterface() != nullptr, c.editable);
      QCOMPARE(mesa->tableInterface()->cellAt(0, c.col), celda);  // one interface per cell
      // Numbered as Qt numbers the cells of a table view in its own events: headers first.
      QCOMPARE(mesa->indexOfChild(celda), (0 + 1) * (NUM_COLUMNAS + 1) + c.col + 1);
      // Child numbers count a row of headers first and then one row header ahead of the cells of
      // each row. With six columns a row takes seven places, so row 0 starts at 7 and its first
      // cell is 8. child() has to undo indexOfChild() with the same numbering.
      QCOMPARE(mesa->child(mesa->indexOfChild(celda)), celda);
    }
    QAccessibleInterface *artista = mesa->tableInterface()->cellAt(0, COL_ARTISTA);
    // With no editor open, the text comes from the row itself.
    QCOMPARE(artista->textInterface()->text(0, artista->textInterface()->characterCount()), QStringLiteral("Artista"));
    // While the cell is edited, what is typed is what its text interface reads.
    const QRect r = v.controles().scroll_mesa->visualRect(v.controles().scroll_mesa->model()->index(0, COL_ARTISTA));
    QTest::mouseClick(v.controles().scroll_mesa->viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Otra");
    QVERIFY(artista->state().editable);
    QVERIFY(artista->state().focused);
    // The table names the cell as its focused child and not the editor on top of it, so a reader
    // keeps its place within the table.
    QCOMPARE(mesa->focusChild(), artista);
    QAccessibleTextInterface *texto = artista->textInterface();
    QVERIFY(texto);
    QCOMPARE(texto->characterCount(), 4);
    QCOMPARE(texto->text(0, 4), QStringLiteral("Otra"));
    // The cursor position is that of the live editor: after typing four letters it stands behind
    // the last one.
    QCOMPARE(texto->cursorPosition(), 4);
    QCOMPARE(artista->text(QAccessible::Value), QStringLiteral("Otra"));
    // Cleared, the table's cells are gone with its rows.
    v.controles().btn_abrir_carpeta->setFocus();
    // Cleared with the focus already moved to a button, so no editor is open on a row that is
    // about to vanish.
    v.limpiar_mesa();
    QCOMPARE(mesa->childCount(), NUM_COLUMNAS + 1);  // the headers' row stays
    // A cell whose row no longer exists is answered with null, not with an interface to data that
    // is gone.
    QVERIFY(!mesa->tableInterface()->cellAt(0, COL_ARTISTA));
  }

  void nombres_y_foco_para_el_lector_de_pantalla() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    QCOMPARE(QAccessible::queryAccessibleInterface(v.controles().barra_progreso)->text(QAccessible::Name),
             QStringLiteral("Progreso"));
    // Focus on the entry: the selected tab is selected, not focused.
    v.controles().entrada_url->setFocus();
    QTRY_VERIFY(v.controles().entrada_url->hasFocus());
    QAccessibleInterface *barra = QAccessible::queryAccessibleInterface(v.controles().tab_origen->tabBar());
    QVERIFY(barra);
    QList<QAccessibleInterface *> pestanas;
    // The tab bar also has children that are not tabs, such as its scroll buttons, so they are
    // filtered by role before counting.
    for (int i = 0; i < barra->childCount(); ++i)
      if (barra->child(i)->role() == QAccessible::PageTab) pestanas << barra->child(i);
    QCOMPARE(pestanas.size(), 2);
    QCOMPARE(pestanas[0]->text(QAccessible::Name), QStringLiteral("YouTube"));
    QVERIFY(pestanas[0]->state().selected);
    // Selected and focused are separate states. If the selected tab claimed the focus while the
    // entry has it, a screen reader would be told of two places at once.
    QVERIFY(!pestanas[0]->state().focused);
    QVERIFY(!pestanas[1]->state().selected);
    QVERIFY(!pestanas[1]->state().focused);
    // Once the bar really has the focus, the selected tab reports it and the other one still does
    // not.
    v.controles().tab_origen->tabBar()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(v.controles().tab_origen->tabBar()->hasFocus());
    QVERIFY(pestanas[0]->state().focused);
    QVERIFY(!pestanas[1]->state().focused);
  }

  // Ctrl+Tab leaves the table in one step, from an open editor as well as from the table itself,
  // and plain Tab leaves it at either end. Without that, a keyboard user would have to walk
  // through all the cells to reach the next button.
  void ctrl_tab_sale_de_la_mesa() {
    DirectorioDeTrabajo dir;
    // The saved folder together with the rows below enables the processing button. A disabled
    // button cannot take the focus, and it is the forward destination in the cases.
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3"), item(TipoItem::local, "b.mp3")});
    auto *modelo = v.controles().scroll_mesa->model();
    // One way out of the table: where it starts, which key is pressed and which widget must
    // receive the focus. By default it starts at the title of the second row, where plain Tab
    // would stay inside the table.
    struct Caso {
      const char *nombre;
      bool con_editor;
      Qt::Key tecla;
      Qt::KeyboardModifiers mods;
      QWidget *destino;
      int fila = 1, columna = COL_TITULO;
    };
    // Going backwards with Shift may arrive as Backtab or as Tab with the Shift modifier, so both
    // forms are listed and must end at the same button.
    const Caso casos[] = {
        {"adelante desde un editor", true, Qt::Key_Tab, Qt::ControlModifier, v.controles().btn_procesar_todo},
        {"atrás desde un editor", true, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier,
         v.controles().btn_limpiar},
        {"atrás como Tab con Mayúsculas", true, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier,
         v.controles().btn_limpiar},
        {"adelante desde la tabla", false, Qt::Key_Tab, Qt::ControlModifier, v.controles().btn_procesar_todo},
        {"atrás desde la tabla", false, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier,
         v.controles().btn_limpiar},
        // Past the last entry plain Tab leaves as well, at the first press.
        {"Tab desde la última entrada", true, Qt::Key_Tab, Qt::NoModifier, v.controles().btn_procesar_todo, 1,
         COL_ALBUM},
        {"Mayúsculas+Tab desde la primera", true, Qt::Key_Backtab, Qt::ShiftModifier, v.controles().btn_limpiar, 0,
         COL_ARTISTA},
    };
    for (const Caso &c : casos) {
      // Each case starts by bringing the focus back to the table, because the previous one ended
      // on a button outside it.
      v.controles().scroll_mesa->setFocus();
      // Accepts the table or an editor inside it, since focusing the table may open the editor of
      // its current cell.
      QTRY_VERIFY(v.controles().scroll_mesa->hasFocus() ||
                  v.controles().scroll_mesa->isAncestorOf(QApplication::focusWidget()));
      const QModelIndex celda = modelo->index(c.fila, c.columna);
      if (c.con_editor) {
        v.controles().scroll_mesa->setCurrentIndex(modelo->index(1 - c.fila, COL_ARTISTA));  // another row's
        QTest::mouseClick(v.controles().scroll_mesa->viewport(), Qt::LeftButton, {},
                          v.controles().scroll_mesa->visualRect(celda).center());
        QTRY_VERIFY2(qobject_cast<QLineEdit *>(QApplication::focusWidget()), c.nombre);
        // Leaves a mark in the cell, so that the last check of the loop can tell an edit that was
        // kept from one thrown away on leaving.
        QTest::keyClicks(QApplication::focusWidget(), "x");
      } else {
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(v.controles().scroll_mesa));
      }
      // The key goes to whichever widget holds the focus, the editor or the table, as a real key
      // press would.
      QTest::keyClick(QApplication::focusWidget(), c.tecla, c.mods);
      QTRY_VERIFY2(
          QApplication::focusWidget() == c.destino,
          qPrintable(QStringLiteral("%1: %2").arg(c.nombre, QApplication::focusWidget()->metaObject()->className())));
      if (c.con_editor) QVERIFY(celda.data(Qt::EditRole).toString().endsWith('x'));  // the edit was kept
    }
  }

  void crecer_la_ventana_solo_crece_la_mesa() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // Measured after the window is exposed, when the layout has given the three frames their real
    // heights.
    const int alto1 = v.controles().frame_1->height(), alto2 = v.controles().frame_2->height(),
              alto3 = v.controles().frame_3->height();
    v.resize(1300, 1050);
    // The window grows from 850 to 1050, and the frame with the table must take the full 200 px.
    // It is polled because a resize may take effect a little later; the other two frames must not
    // have changed by then.
    QTRY_COMPARE(v.controles().frame_2->height(), alto2 + 200);
    QCOMPARE(v.controles().frame_1->height(), alto1);
    QCOMPARE(v.controles().frame_3->height(), alto3);
  }

  void textos_fijos_caben_enteros() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // This button has a fixed size, so its text cannot push the limits outwards; that is why the
    // widths are measured for it below.
    QCOMPARE(v.controles().btn_procesar_todo->size(), QSize(400, 50));
    QCOMPARE(v.controles().btn_procesar_todo->font().pixelSize(), 16);
    QVERIFY(v.controles().btn_procesar_todo->font().bold());
#ifdef Q_OS_WIN
    const QString familia = QStringLiteral("Arial");  // Windows' name, Liberation Sans under Wine
#else
    const QString familia = QStringLiteral("Liberation Sans");
#endif
    // QFontInfo reports the font really in use, while QFont would just repeat the one requested.
    // If another family were substituted, the widths measured here would say little about the
    // intended one.
    QCOMPARE(QFontInfo(v.controles().btn_procesar_todo->font()).family(), familia);
    QCOMPARE(QFontInfo(v.controles().btn_limpiar->font()).family(), familia);
    comprobar_que_caben(v, QStringLiteral("1100 px"));
    // Repeated at the smallest size the window accepts, where labels that share a row have the
    // least room.
    v.resize(v.minimumSize());
    QTRY_COMPARE(v.size(), v.minimumSize());
    comprobar_que_caben(v, QStringLiteral("minimum size"));
  }

  // Goes through each button of the window in the four combinations of hover and enabled, with the
  // destination button on both colours of its pulse, and measures the text against the background
  // as actually painted.
  void contraste_de_cada_estado_de_boton() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // Brings up the update notice, so that its button is painted and takes part in the
    // measurement.
    v.mostrar_aviso_update(9.9, QStringLiteral("http://127.0.0.1:1/x.deb"), QStringLiteral("m"));
    v.parar_latido();  // a steady background while measuring
    const QString fondos_del_latido[] = {QStringLiteral("#AA0000"), tema::azul};
    for (const QString &latido : fondos_del_latido) {
      poner_fondo(v.controles().btn_destino, latido);
      for (QPushButton *b : v.findChildren<QPushButton *>()) {
        const QString texto = b->text();
        // A neutral text without emoji, whose own colours could contrast more than the letters and
        // be mistaken for the text colour.
        b->setText(QStringLiteral("Mmmm Hhhh"));
        for (bool sobre : {false, true}) {
          // Setting the attribute makes the style paint the hover look without moving a real
          // pointer.
          b->setAttribute(Qt::WA_UnderMouse, sobre);
          for (bool habilitado : {true, false}) {
            b->setEnabled(habilitado);
            // Read again for each combination, since hover and disabled may each change the
            // background that the text has to stand out from.
            const QColor fondo = color_pintado(b);
            const double c = contraste(color_de_letra(b, fondo), fondo);
            const QString caso =
                QStringLiteral("%1 (%2, %3%4): %5:1")
                    .arg(texto, fondo.name(), habilitado ? "enabled" : "disabled", sobre ? ", hover" : "")
                    .arg(c, 0, 'f', 2);
            // The one exception to the minimum: while enabled, this button must show its
            // prescribed colours. Contrast below 1.2 between the measured and the prescribed text
            // colour means practically the same colour, with a margin for smoothed glyph edges.
            if (b == v.controles().btn_update && habilitado)  // the specified text colour on the specified white
              QVERIFY2(fondo == QColor(Qt::white) && contraste(color_de_letra(b, fondo), QColor("#D97821")) < 1.2,
                       qPrintable(caso));
            else
              QVERIFY2(c >= CONTRASTE_MINIMO, qPrintable(caso));
          }
        }
        // Restores hover, state and text, because the outer loop visits the same buttons again and
        // uses their texts in its messages.
        b->setAttribute(Qt::WA_UnderMouse, false);
        b->setEnabled(true);
        b->setText(texto);
      }
    }
  }

  // Compares one pixel of each widget without and with the keyboard focus. The pixel lies inside
  // the widget, so a ring drawn outside and clipped by the parent would not count.
  void el_foco_se_ve_dentro_de_cada_widget() {
    DirectorioDeTrabajo dir;
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    // A row and a folder are needed for two reasons: the processing button must be enabled to take
    // the focus, and the table needs a cell on which to show it.
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
    QPushButton *ayuda = boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"));
    struct Caso {
      QWidget *w;
      QPoint anillo;  // a point of the ring: inside the widget, ANCHO_FOCO from its top edge
    };
    const QRect pestana = v.controles().tab_origen->tabBar()->tabRect(0);
    const QRect caja_celda =
        v.controles().scroll_mesa->visualRect(v.controles().scroll_mesa->model()->index(0, COL_ARTISTA));
    // The box of the entry is 28 px high and centred in the row, and the point is one pixel below
    // its top edge. In a row 40 px high starting at 0 that would be (40 - 28) / 2 + 1 = 7.
    const QPoint en_celda(caja_celda.x() + pad_columna(COL_ARTISTA) + ancho_columna(COL_ARTISTA) / 2,
                          caja_celda.y() + (caja_celda.height() - 28) / 2 + 1);
    // The horizontal positions are near the middle of each widget, away from rounded corners: 200
    // is half of the 400 px processing button.
    const Caso casos[] = {
        {v.controles().btn_procesar_todo, {200, 1}},
        {ayuda, {60, 1}},
        {v.controles().btn_destino, {50, 1}},
        {v.controles().btn_limpiar, {40, 1}},
        {v.controles().btn_abrir_carpeta, {75, 1}},
        {v.controles().btn_yt_add, {v.controles().btn_yt_add->width() / 2, 1}},
        {v.controles().entrada_url, {250, 1}},
        {v.controles().tab_origen->tabBar(), {pestana.center().x(), pestana.top() + 1}},
        {v.controles().scroll_mesa->viewport(), en_celda},
    };
    for (const Caso &c : casos) {
      // The cells are painted on the viewport, which is what gets grabbed, but it is the table
      // that takes the focus.
      QWidget *foco =
          c.w == v.controles().scroll_mesa->viewport() ? static_cast<QWidget *>(v.controles().scroll_mesa) : c.w;
      // The focus is parked elsewhere to obtain the picture without a ring. When the parking place
      // is itself under test, the link entry takes its role.
      v.controles().btn_abrir_carpeta->setFocus();
      if (c.w == v.controles().btn_abrir_carpeta) v.controles().entrada_url->setFocus();
      QTRY_VERIFY(!foco->hasFocus());
      const QColor sin = c.w->grab().toImage().pixelColor(c.anillo);
      foco->setFocus(Qt::TabFocusReason);
      // The focus is shown at the current cell, so the table needs one, and it has to be the cell
      // where the pixel is read.
      if (foco == v.controles().scroll_mesa)
        v.controles().scroll_mesa->setCurrentIndex(v.controles().scroll_mesa->model()->index(0, COL_ARTISTA));
      QTRY_VERIFY(foco->hasFocus() || foco->isAncestorOf(QApplication::focusWidget()));
      QWidget *pintado = c.w;
      QColor con = pintado->grab().toImage().pixelColor(c.anillo);
      if (QWidget *editor = QApplication::focusWidget();
          foco == v.controles().scroll_mesa && editor != v.controles().scroll_mesa)
        con = editor->grab().toImage().pixelColor(editor->width() / 2, 1);  // the open editor draws the ring
      // Both colours are of the same pixel, so the ratio measures the change a user sees when the
      // focus arrives; 3 to 1 is the minimum asked for it.
      QVERIFY2(contraste(sin, con) >= 3.0,
               qPrintable(QStringLiteral("%1: %2 -> %3").arg(c.w->metaObject()->className(), sin.name(), con.name())));
    }
  }

  void filas_a_todo_lo_ancho_y_de_color_propio() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
    QWidget *vp = v.controles().scroll_mesa->viewport();
    const int y = v.controles().scroll_mesa->rowViewportPosition(0) + v.controles().scroll_mesa->rowHeight(0) / 2;
    const QImage img = vp->grab().toImage();
    // Looks at the first, middle and last part of the row. The middle may fall on a cell's own box
    // or letters and is therefore excused, while the two ends have to show the row's background.
    for (int x : {1, img.width() / 2, img.width() - 2})
      QVERIFY2(img.pixelColor(x, y) == QColor(tema::fondo_fila) || x == img.width() / 2,
               qPrintable(QString::number(x) + ": " + img.pixelColor(x, y).name()));
    // The row's colour has to reach the far edge of the viewport, beyond the last column, or the
    // row would look cut off in a wide window.
    QCOMPARE(img.pixelColor(img.width() - 2, y), QColor(tema::fondo_fila));
    // Waiting rows, the row in progress and finished rows can be told apart.
    QVERIFY(diferencia_de_color(QColor(tema::fondo_fila), QColor("#333")) >= 10);
    QVERIFY(diferencia_de_color(QColor(tema::fondo_fila), QColor(tema::fondo_panel)) >= 10);
    QVERIFY(contraste(QColor(tema::fondo_fila), QColor("gray")) >= 3.0);  // the gray names stay readable
    // The entry's placeholder is the instruction for it: it reads like any other text.
    QVERIFY(contraste(v.controles().entrada_url->palette().color(QPalette::PlaceholderText),
                      QColor(tema::entrada_fondo)) >= CONTRASTE_MINIMO);
  }

  void cabeceras_sobre_sus_celdas_a_cualquier_ancho() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3"), item(TipoItem::youtube, "b")});
    // From the normal width down to the minimum, where the columns no longer fit and the table
    // scrolls sideways.
    for (const QSize &tam : {QSize(1100, 850), QSize(900, 850), v.minimumSize()}) {
      v.resize(tam);
      QTRY_COMPARE(v.size(), tam);
      QScrollBar *barra = v.controles().scroll_mesa->horizontalScrollBar();
      // Start, middle and end of the scroll range. If everything fits, the maximum is 0 and the
      // three positions coincide.
      for (int pos : {0, barra->maximum() / 2, barra->maximum()}) {
        barra->setValue(pos);
        comprobar_cabeceras(v, QStringLiteral("%1x%2 scrolled %3").arg(tam.width()).arg(tam.height()).arg(pos));
      }
    }
    // Both scroll bars wear the same dark colours.
    v.resize(v.minimumSize());
    // Thirty more rows exceed the height of the table at its minimum size, so the vertical bar
    // appears next to the horizontal one.
    v.agregar_lote_a_mesa(std::vector<ItemTrabajo>(30, item(TipoItem::local, "c.mp3")));
    QScrollBar *h = v.controles().scroll_mesa->horizontalScrollBar(),
               *ve = v.controles().scroll_mesa->verticalScrollBar();
    QTRY_VERIFY(h->isVisible() && ve->isVisible());
    // Returns the colours of the handle and of the groove as painted, so the two bars can be
    // compared by looks, whatever their orientation.
    auto colores = [](QScrollBar *b) {
      // With the handle at its start, the far end of the bar is bare groove, which is where the
      // second pixel is taken.
      b->setValue(b->minimum());
      // Filled in by hand because the bar's own function for this is protected. Range, position
      // and page step are what the style needs to work out where the handle lies.
      QStyleOptionSlider op;
      op.initFrom(b);
      op.orientation = b->orientation();
      op.minimum = b->minimum();
      op.maximum = b->maximum();
      op.sliderPosition = op.sliderValue = b->value();
      op.pageStep = b->pageStep();
      const QRect asa = b->style()->subControlRect(QStyle::CC_ScrollBar, &op, QStyle::SC_ScrollBarSlider, b);
      const QImage img = b->grab().toImage();
      // Two pixels from the far end along the bar, and half-way across it.
      const QPoint surco = b->orientation() == Qt::Horizontal ? QPoint(b->width() - 2, b->height() / 2)
                                                              : QPoint(b->width() / 2, b->height() - 2);
      return std::pair<QColor, QColor>{img.pixelColor(asa.center()), img.pixelColor(surco)};
    };
    QCOMPARE(colores(h), colores(ve));
    QCOMPARE(colores(h).second, QColor(tema::fondo_panel));
  }

  void tamano_minimo_sin_solapes() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // The minimum must not exceed 900 x 850, or the window could not be made as small as the
    // heading test needs.
    QVERIFY(v.minimumWidth() <= 900 && v.minimumHeight() <= 850);
    v.resize(600, 400);  // asked for less than the minimum: the window keeps its minimum
    QTRY_COMPARE(v.size(), v.minimumSize());
    QLabel *paso2 = nullptr;
    // Found by the start of its text, because the label is not among the controls that the window
    // exposes.
    for (QLabel *l : v.controles().frame_2->findChildren<QLabel *>())
      if (l->text().startsWith(QStringLiteral("PASO 2"))) paso2 = l;
    QVERIFY(paso2);
    // Pairs that sit side by side or one above the other. At the minimum size there is no spare
    // room, so a layout that squeezes too much would show here first.
    const std::pair<QWidget *, QWidget *> vecinos[] = {
        {v.controles().entrada_url, v.controles().btn_yt_add},
        {paso2, v.controles().lbl_destino},
        {v.controles().lbl_destino, v.controles().btn_destino},
        {v.controles().btn_destino, v.controles().btn_limpiar},
        {v.controles().btn_procesar_todo, v.controles().btn_abrir_carpeta},
        {v.controles().frame_1, v.controles().frame_2},
        {v.controles().frame_2, v.controles().frame_3},
    };
    for (const auto &[a, b] : vecinos) QVERIFY2(!se_pisan(a, b), qPrintable(a->objectName() + "/" + b->objectName()));
    for (QWidget *w :
         {static_cast<QWidget *>(v.controles().btn_yt_add), static_cast<QWidget *>(v.controles().btn_limpiar),
          static_cast<QWidget *>(v.controles().btn_abrir_carpeta)}) {
      // Mapped to window coordinates, so a button pushed past the right or lower edge is noticed
      // even if it still fits in its own parent.
      const QRect r(w->mapTo(&v, QPoint(0, 0)), w->size());
      QVERIFY2(v.rect().contains(r), qPrintable(w->objectName()));
    }
    // Two full rows must remain visible at the minimum size; the default section size of the
    // vertical header is the height of a row.
    QVERIFY(v.controles().scroll_mesa->height() >=
            2 * v.controles().scroll_mesa->verticalHeader()->defaultSectionSize());
  }

  void textos_de_fuera_como_texto_plano() {
    SOLO_POSIX("the folder is named with markup, whose < and > Windows forbids in a name");
    DirectorioDeTrabajo dir;
    const QString marcado = QStringLiteral("<b>x</b><img src=file:///etc/passwd>");
    // The first eight characters are the complete bold tag pair with its x. They include a slash,
    // so the name stands for two nested folders; that is why mkpath creates it and not mkdir.
    const QString carpeta = dir.ruta(marcado.left(8));  // a folder named with markup
    QVERIFY(QDir().mkpath(carpeta));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    v.elector_de_carpeta() = [&] { return carpeta; };
    v.controles().btn_destino->click();
    // The same markup enters through the three outside sources in turn: the folder name, the
    // update message and the fields of a row.
    v.mostrar_aviso_update(9.9, QStringLiteral("http://127.0.0.1:1/x.deb"), marcado);
    v.agregar_lote_a_mesa({item(TipoItem::youtube, marcado, marcado, marcado)});
    // Covers each label in the window, so one added later with the automatic text format, which
    // guesses rich text from the content, fails here.
    for (QLabel *l : v.findChildren<QLabel *>()) QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->text()));
    QVERIFY(v.controles().lbl_update->text().endsWith(marcado));
    QCOMPARE(v.controles().lbl_destino->text(), texto_carpeta(carpeta));
    // The name column applies its usual shortening, so the expected value comes from the same
    // function; the artist cell shows the markup in full.
    QCOMPARE(celda(v, 0, COL_NOMBRE), nombre_en_mesa(marcado));
    QCOMPARE(celda(v, 0, COL_ARTISTA), marcado);
    // Shown as rich text the markup would draw a bold "x" and no brackets: as plain text it is as
    // wide as its characters.
    const int ancho_plano = v.controles().lbl_update->fontMetrics().horizontalAdvance(v.controles().lbl_update->text());
    QCOMPARE(v.controles().lbl_update->sizeHint().width(), ancho_plano);
  }

  void un_aviso_largo_no_ensancha_la_ventana() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const QSize minimo = v.minimumSize();
    // 175 wide letters need far more than the 1100 px of the window. A label that demanded room
    // for its whole text would raise the minimum width and push the window wider.
    v.mostrar_aviso_update(9.9, QStringLiteral("http://127.0.0.1:1/x.deb"), QString(175, 'W'));
    // Gives the layout the chance to react. Without it, the width would be compared before the
    // notice could have had an effect.
    QApplication::processEvents();
    QCOMPARE(v.width(), 1100);
    // The content must still be willing to shrink to the minimum that applied before the notice
    // appeared.
    QVERIFY(v.centralWidget()->minimumSizeHint().width() <= minimo.width());
    v.resize(minimo);
    QTRY_COMPARE(v.width(), minimo.width());
    QVERIFY(v.controles().btn_update->isVisible());
    const QRect r(v.controles().btn_update->mapTo(&v, QPoint(0, 0)), v.controles().btn_update->size());
    QVERIFY(v.rect().contains(r));
    // The label gives way and the button stays whole and reachable, even at the minimum width.
    QVERIFY(!se_pisan(v.controles().lbl_update, v.controles().btn_update));
  }

  // Fields of many millions of characters must neither be handed whole to the painting code nor be
  // lost by looking at them. The view receives a bounded prefix, while the queue keeps the full
  // text until the user types.
  void textos_enormes_cuestan_lo_que_se_ve() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const QString enorme = QString(20 * 1024 * 1024, QChar(u'ñ'));
    ItemTrabajo i = item(TipoItem::local, enorme, enorme, enorme);
    // The title gets a size and a letter of its own, because item() copies one text into both
    // title and original_title.
    i.title = QString(10 * 1024 * 1024, 'T');
    v.agregar_lote_a_mesa({i, item(TipoItem::local, "b.mp3")});
    auto *modelo = v.controles().scroll_mesa->model();
    // What a view is given to paint or edit is bounded, whatever the field holds.
    for (int col = 0; col < NUM_COLUMNAS; ++col) {
      // The 3 allows for the dots that mark a shortened text.
      QVERIFY(modelo->index(0, col).data(Qt::DisplayRole).toString().size() <= LIMITE_VISIBLE + 3);
      QVERIFY(modelo->index(0, col).data(Qt::AccessibleTextRole).toString().size() <= LIMITE_VISIBLE + 3);
      QVERIFY(modelo->index(0, col).data(Qt::EditRole).toString().size() <= LIMITE_EDICION + 3);
    }
    QCOMPARE(celda(v, 0, COL_NOMBRE), QString(35, QChar(u'ñ')) + "...");
    // Paints the rows for real; the cost should depend on the prefix that is shown and not on the
    // stored length.
    v.controles().scroll_mesa->viewport()->grab();  // a full repaint with such rows
    // An editor opened and left without typing keeps the whole text; typing replaces it.
    const QRect r = v.controles().scroll_mesa->visualRect(modelo->index(0, COL_ARTISTA));
    QTest::mouseClick(v.controles().scroll_mesa->viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    // The editor holds exactly the limit, without dots, since they would become part of the text
    // if the user typed on.
    QCOMPARE(editor->text().size(), LIMITE_EDICION);
    QTest::keyClick(editor, Qt::Key_Tab);
    QTRY_COMPARE(v.controles().scroll_mesa->currentIndex(), modelo->index(0, COL_TITULO));
    // Tab closed the editor with its shortened text unchanged. Had that been written back, the
    // stored artist would have shrunk to the limit.
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry.size(), enorme.size());
    editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "Corto");
    QCOMPARE(v.cola_de_trabajo()[0].widgets.title_entry, QStringLiteral("Corto"));
    // Typing in the title must leave the neighbouring fields and the original title at their full
    // size.
    QCOMPARE(v.cola_de_trabajo()[0].widgets.album_entry.size(), enorme.size());
    QCOMPARE(v.cola_de_trabajo()[0].original_title.size(), enorme.size());
  }

  void prefijo_visible_no_parte_un_caracter_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("limite");
    QTest::addColumn<QString>("prefijo");
    // The limit counts UTF-16 units, of which an emoji takes two. In "abcd🎵x" the cut at 5 would
    // fall inside the emoji, so the prefix ends at 4; in "abc🎵x" the emoji ends exactly at 5 and
    // stays.
    QTest::newRow("corto") << "abc" << 5 << "abc";
    QTest::newRow("justo") << "abcde" << 5 << "abcde";
    QTest::newRow("largo") << "abcdef" << 5 << "abcde";
    QTest::newRow("emoji al corte") << "abcd🎵x" << 5 << "abcd";
    QTest::newRow("emoji antes del corte") << "abc🎵x" << 5 << "abc🎵";
  }
  void prefijo_visible_no_parte_un_caracter() {
    QFETCH(QString, texto);
    QFETCH(int, limite);
    QTEST(prefijo_visible(texto, limite), "prefijo");
  }

  void colores_de_texto_legibles_data() {
    // Backgrounds from dark to white, since the text colour has to be chosen differently for each
    // end of the scale.
    QTest::addColumn<QString>("fondo");
    for (const char *c : {"green", "#D97821", "#C4302B", "#444", "#1F6AA5", "#AA0000", "white", "#2CC985"})
      QTest::newRow(c) << QString::fromLatin1(c);
  }
  void colores_de_texto_legibles() {
    QFETCH(QString, fondo);
    const QColor f(fondo);
    // Both the enabled and the disabled colour must reach the minimum: a disabled button is still
    // read to learn why it cannot be used.
    QVERIFY(contraste(texto_sobre(f, QColor(tema::texto)), f) >= CONTRASTE_MINIMO);
    QVERIFY(contraste(texto_inhabilitado(f), f) >= CONTRASTE_MINIMO);
    // Disabled text is the quieter of the two, never louder than enabled text.
    QVERIFY(contraste(texto_inhabilitado(f), f) <= contraste(texto_sobre(f, QColor(tema::texto)), f) + 0.01);
    // Hovering may change the background, but in a direction that does not bring it closer to the
    // text, so the contrast under the pointer is at least that at rest.
    const QColor t = texto_sobre(f, QColor(tema::texto));
    QVERIFY(contraste(t, fondo_hover(f, t)) >= contraste(t, f));
  }

  void en_la_mesa_espacio_e_intro_no_editan() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
    VistaMesa *mesa = v.controles().scroll_mesa;
    // A cell's editor left with Escape: the table has the focus, with no editor open.
    QTest::mouseClick(mesa->viewport(), Qt::LeftButton, {},
                      mesa->visualRect(mesa->model()->index(0, COL_ARTISTA)).center());
    QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    // Escape closes the editor and returns the focus to the table, the state in which the keys
    // below are tested.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(mesa->hasFocus());
    // These are the keys with which buttons are pressed. If they opened an editor here, a second
    // press after starting a run would begin an edit by accident.
    for (Qt::Key tecla : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(mesa, tecla);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(mesa));
    }
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry, QStringLiteral("A"));
    QTest::keyClick(mesa, Qt::Key_X);  // typing still edits
    QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry, QStringLiteral("x"));
  }

  // Every button that disables itself hands the focus to a place where a second key press does
  // nothing: before, Qt passed it on to the next button, which the second Space pressed.
  void un_segundo_toque_no_hace_otra_cosa_data() {
    // Four buttons with two keys each give eight rows.
    QTest::addColumn<QString>("boton");
    QTest::addColumn<Qt::Key>("tecla");
    for (const char *b : {"analizar", "escanear", "procesar", "actualizar"}) {
      QTest::newRow(QByteArray(b).append(", Espacio").constData()) << QString::fromLatin1(b) << Qt::Key_Space;
      QTest::newRow(QByteArray(b).append(", Intro").constData()) << QString::fromLatin1(b) << Qt::Key_Return;
    }
  }
  void un_segundo_toque_no_hace_otra_cosa() {
    QFETCH(QString, boton);
    QFETCH(Qt::Key, tecla);
    DirectorioDeTrabajo dir;
    // Keeps a record of what the program would open outside, so the test can tell at the end that
    // no file manager was called.
    ProgramasDePrueba programas;
    programas.abridor();
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
    // Counts the calls to the chooser; a second press that landed on the destination or scan
    // button would raise it.
    int elegidas = 0;
    v.elector_de_carpeta() = [&] {
      ++elegidas;
      return dir.ruta();
    };
    QPushButton *b = nullptr;
    QWidget *foco_esperado = nullptr;
    if (boton == "analizar") {
      // A loopback address, so the analysis stays on this machine.
      v.controles().entrada_url->setText(QStringLiteral("http://127.0.0.1:1/lista"));
      b = v.controles().btn_yt_add;
      foco_esperado = v.controles().entrada_url;
    } else if (boton == "escanear") {
      // The scan button lives on the Local page, which has to be in front before the button can
      // take the focus.
      v.controles().tab_origen->setCurrentWidget(v.controles().tab_local);
      b = v.controles().btn_local_add;
      foco_esperado = v.controles().tab_origen->tabBar();
    } else if (boton == "procesar") {
      b = v.controles().btn_procesar_todo;
      foco_esperado = v.controles().scroll_mesa;
    } else {
      v.mostrar_aviso_update(9.9, QStringLiteral("http://127.0.0.1:1/x.deb"), QStringLiteral("m"));
      b = v.controles().btn_update;
      foco_esperado = v.controles().entrada_url;
    }
    b->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(b->hasFocus());
    QTest::keyClick(b, tecla);
    // Disabled at once, during the key press itself, so the second press cannot start the same
    // work again.
    QVERIFY(!b->isEnabled());
    QCOMPARE(QApplication::focusWidget(), foco_esperado);
    // Taken after the first press, because the scan button legitimately opens the chooser once.
    const int elegidas_antes = elegidas;
    // Sent to the widget that inherited the focus, as happens when a key is pressed twice in quick
    // succession.
    QTest::keyClick(QApplication::focusWidget(), tecla);
    QCOMPARE(elegidas, elegidas_antes);                    // no folder chooser
    QCOMPARE(QApplication::focusWidget(), foco_esperado);  // no editor opened
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));       // nothing cleared
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry, QStringLiteral("A"));
    // Waits for the work to end and the button to come back. Until then a late effect of the
    // second press could still be on its way, and the window would be destroyed with work under
    // way.
    QTRY_VERIFY_WITH_TIMEOUT(b->isEnabled(), 60000);
    QVERIFY(programas.abiertos().isEmpty());  // no file manager
  }

  void intro_y_retorno_pulsan_el_boton_enfocado() {
    CON_ABRIDOR();
    DirectorioDeTrabajo dir;
    ProgramasDePrueba programas;
    programas.abridor();
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    int veces = 0;
    // Qt has two codes: Key_Return for the main keyboard and Key_Enter for the numeric pad. A
    // button that reacted to one of them would seem dead to users of the other.
    for (Qt::Key tecla : {Qt::Key_Return, Qt::Key_Enter}) {
      ++veces;
      v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
      v.controles().btn_limpiar->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(v.controles().btn_limpiar->hasFocus());
      QTest::keyClick(v.controles().btn_limpiar, tecla);
      QCOMPARE(v.cola_de_trabajo().size(), size_t(0));
      v.controles().btn_abrir_carpeta->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(v.controles().btn_abrir_carpeta->hasFocus());
      QTest::keyClick(v.controles().btn_abrir_carpeta, tecla);
      // One more folder opened per round, 1 and then 2. It is polled because the opening is done
      // by another program.
      QTRY_COMPARE(programas.abiertos().size(), veces);
    }
  }

  // However it is asked for, one analysis runs at a time: Enter in the entry as well.
  void intro_dos_veces_un_solo_analisis() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo dir;
    crear_audio(dir.ruta("tono.mp3"));
    SitioDeVideo sitio(dir.ruta("tono.mp3"));
    // The listing has two entries, so one analysis gives two rows and a repeated one would give
    // four.
    sitio.lista("/lista.xml", {{"Uno", "u1"}, {"Dos", "u2"}});
    sitio.iniciar();
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    QLineEdit *entrada = v.controles().entrada_url;
    entrada->setFocus();
    QTRY_VERIFY(entrada->hasFocus());
    entrada->setText(sitio.servidor.url("/lista.xml"));
    // The two presses follow without waiting, so the second arrives while the first analysis is
    // still running.
    QTest::keyClick(entrada, Qt::Key_Return);
    QTest::keyClick(entrada, Qt::Key_Enter);
    // The button regains its idle text when the analysis ends, which makes the text a usable sign
    // of completion.
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"),
                              60000);
    QTest::qWait(1000);  // a second listing would have posted its rows by now
    QCOMPARE(v.cola_de_trabajo().size(), size_t(2));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 2"));
  }

  void dialogos_y_menus_de_qt_en_espanol() {
    DirectorioDeTrabajo dir;
    // Loaded before any menu or dialog is created, since Qt looks up the translated texts while
    // building them.
    QVERIFY(cargar_traduccion_de_qt());
    AppDescargas v(ajustes_de_prueba());
    // The caller owns the menu returned here, so the smart pointer deletes it.
    std::unique_ptr<QMenu> menu(v.controles().entrada_url->createStandardContextMenu());
    QStringList textos;
    // Qt appends the shortcut after a tab character, as in "Copiar", tab, "Ctrl+C"; the part
    // before it is the name to compare.
    for (QAction *a : menu->actions()) textos << a->text().section(QLatin1Char('\t'), 0, 0);
    for (const char *t : {"&Deshacer", "&Rehacer", "Cor&tar", "&Copiar", "&Pegar"})
      QVERIFY2(textos.contains(QString::fromUtf8(t)), qPrintable(textos.join(", ")));
    // The folder chooser as the window opens it: no title of its own, Qt's in Spanish.
    QFileDialog elector(&v);
    elector.setFileMode(QFileDialog::Directory);
    elector.setOption(QFileDialog::ShowDirsOnly);
    // A native dialog would be drawn by the system, and neither its buttons nor its texts could be
    // found as Qt widgets.
    elector.setOption(QFileDialog::DontUseNativeDialog);
    QCOMPARE(elector.windowTitle(), QStringLiteral("Buscar directorio"));
    QStringList botones;
    for (QPushButton *b : elector.findChildren<QPushButton *>()) botones << b->text();
    QVERIFY2(botones.contains(QStringLiteral("&Seleccionar")) && botones.contains(QStringLiteral("Cancelar")),
             qPrintable(botones.join(", ")));
    // The chooser's type column, which Qt's Spanish catalogue leaves in English.
    SOLO_POSIX("on Windows a folder's type name is the shell's, in the system's language (English in this prefix)");
    // Comes last, after the platform check, so the menu and the dialog's buttons are still
    // verified on Windows.
    QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(dir.ruta())), QStringLiteral("Carpeta"));
  }

  // In Qt's own menus an item that cannot be used reads fainter than one that can: no light
  // shadow under its letters makes it the louder of the two.
  void en_los_menus_lo_inhabilitado_es_mas_tenue() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    QLineEdit *entrada = v.controles().entrada_url;
    entrada->setText(QStringLiteral("hola"));  // undo and select all can be used; cut, copy and delete cannot
    std::unique_ptr<QMenu> menu(entrada->createStandardContextMenu());
    // The menu is never shown, so it has to be given its size before the items have a geometry and
    // can be painted into an image.
    menu->adjustSize();
    const QImage img = menu->grab().toImage();
    // Finds the lightest pixel of an item, on a scale from 0 to 255, which stands for its letters
    // on a dark menu. The rectangle is limited to the image because pixels outside it cannot be
    // read.
    const auto lo_mas_claro = [&](QAction *a) {
      const QRect r = menu->actionGeometry(a).intersected(img.rect());
      int claro = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) claro = std::max(claro, img.pixelColor(x, y).lightness());
      return claro;
    };
    // Both start just outside the range 0 to 255. If no item of one kind is found, its value is
    // still there afterwards, and the check below fails instead of passing for lack of items.
    int inhabilitada = -1, habilitada = 256;
    QStringList vistas;
    for (QAction *a : menu->actions()) {
      if (a->isSeparator()) continue;
      const int claro = lo_mas_claro(a);
      vistas << QStringLiteral("%1%2 %3")
                    .arg(a->isEnabled() ? "+" : "-", a->text().section(QLatin1Char('\t'), 0, 0))
                    .arg(claro);
      if (a->isEnabled())
        habilitada = std::min(habilitada, claro);
      else
        inhabilitada = std::max(inhabilitada, claro);
    }
    QVERIFY2(inhabilitada >= 0 && habilitada < 256, qPrintable(vistas.join(", ")));
    // Strict for the worst pair: the lightest disabled item has to be darker than the darkest
    // enabled one, not merely darker on average.
    QVERIFY2(inhabilitada < habilitada, qPrintable(vistas.join(", ")));
  }

  // Where the window's frame goes on a screen's available area: unchanged where it fits, else
  // shrunk into it, never below the minimum; frame margins as openbox draws them.
  void la_ventana_cabe_en_la_pantalla_data() {
    QTest::addColumn<QRect>("disponible");
    QTest::addColumn<QRect>("marco");
    QTest::addColumn<QRect>("cabe");
    const QMargins m(1, 20, 1, 4);
    // The frame around an 1100 x 850 window: 1 + 1 more in width and 20 + 4 more in height, so
    // 1102 x 874.
    const QRect normal(QPoint(0, 0), QSize(1100, 850).grownBy(m));
    QTest::newRow("1920x1080: cabe") << QRect(0, 0, 1920, 1080) << normal.translated(400, 100)
                                     << normal.translated(400, 100);
    // The frame fits, as 874 is less than 994, so it keeps its size and moves down 30 px, out from
    // under the panel.
    QTest::newRow("1280x1024 con panel arriba") << QRect(0, 30, 1280, 994) << normal << normal.translated(0, 30);
    // 874 does not fit into 768, so the height is cut to 768 while the width stays at 1102.
    QTest::newRow("1366x768: más baja") << QRect(0, 0, 1366, 768) << normal << QRect(0, 0, 1102, 768);
    // Too tall, so it takes the full 736 and starts at the top. Its left edge stays at 200,
    // because 200 + 1102 = 1302 still fits into 1366.
    QTest::newRow("1366x768, panel abajo, colocada abajo")
        << QRect(0, 0, 1366, 736) << normal.translated(200, 300) << QRect(200, 0, 1102, 736);
    QTest::newRow("1024x600: estrecha y baja") << QRect(0, 0, 1024, 600) << normal << QRect(0, 0, 1024, 600);
    QTest::newRow("panel a la izquierda") << QRect(48, 0, 1318, 768) << normal << QRect(48, 0, 1102, 768);
    // The smallest frame is 776 + 2 by 507 + 24, that is 778 x 531, larger than the screen. It
    // keeps that size and goes to the top left corner, where the title bar can be reached.
    QTest::newRow("700x480: el mínimo manda, arriba a la izquierda")
        << QRect(0, 0, 700, 480) << normal.translated(50, 50) << QRect(0, 0, 778, 531);
    // The available area need not start at 0: a frame that begins at 1900 is moved to 1920, the
    // left edge of the second screen.
    QTest::newRow("segunda pantalla a la derecha")
        << QRect(1920, 0, 1366, 768) << normal.translated(1900, 0) << QRect(1920, 0, 1102, 768);
  }
  void la_ventana_cabe_en_la_pantalla() {
    QFETCH(QRect, disponible);
    QFETCH(QRect, marco);
    // The margins have to be the same as in the rows above, whose frames were computed with them.
    // The size is the minimum without the frame.
    QTEST(marco_que_cabe(marco, QMargins(1, 20, 1, 4), QSize(776, 507), disponible), "cabe");
  }

  void linea_de_ordenes_data() {
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<int>("orden");
    QTest::addColumn<QStringList>("nombrados");  // what the window is handed, as "enlace X" or "carpeta X"
    // Static, because the rows are used after this function has returned: a local folder would
    // already be deleted, and the cases that name an existing folder would fail.
    static const QTemporaryDir dir;
    const QString carpeta = dir.filePath("Música y más"), mp3 = dir.filePath("tema.mp3");
    QDir().mkpath(carpeta);
    escribir_archivo(mp3, "x");
    // Puts the program's name in front, as in a real argument list. The last parameter stays empty
    // for rows that hand nothing to the window, errors included.
    const auto fila = [](const char *nombre, QStringList args, OrdenPrograma o, QStringList nombrados = {}) {
      QTest::newRow(nombre) << (QStringList{"ondavox"} + args) << int(o) << nombrados;
    };
    fila("nada: la ventana", {}, OrdenPrograma::ventana);
    fila("--help", {"--help"}, OrdenPrograma::ayuda);
    fila("-h", {"-h"}, OrdenPrograma::ayuda);
    fila("--version", {"--version"}, OrdenPrograma::version);
    fila("-v", {"-v"}, OrdenPrograma::version);
    fila("--herramientas", {"--herramientas"}, OrdenPrograma::herramientas);
    // Help wins regardless of its position on the line.
    fila("la ayuda antes que todo", {"--version", "--help"}, OrdenPrograma::ayuda);
    // Options that belong to Qt are let through together with their value, so "xcb" is not
    // mistaken for a stray word.
    fila("-platform de Qt", {"-platform", "xcb"}, OrdenPrograma::ventana);
    fila("--platform= de Qt", {"--platform=offscreen"}, OrdenPrograma::ventana);
    fila("-style= y -reverse de Qt", {"-style=Fusion", "-reverse"}, OrdenPrograma::ventana);
    fila("-display y --version", {"-display", ":0", "--version"}, OrdenPrograma::version);
    fila("opción desconocida", {"--nada"}, OrdenPrograma::error);
    fila("letra desconocida", {"-x"}, OrdenPrograma::error);
    fila("palabra suelta", {"extra"}, OrdenPrograma::error);
    // Two dashes end the options, so "--help" after them is an ordinary word, and one that names
    // neither a link nor a folder.
    fila("tras --", {"--", "--help"}, OrdenPrograma::error);
    fila("-platform sin valor", {"-platform"}, OrdenPrograma::error);
    fila("--help con valor", {"--help=si"}, OrdenPrograma::error);
    // Order is kept across links and folders, and Qt's option in between leaves no trace. A link
    // is handed on as typed, capitals included, while a folder given as an encoded file address
    // comes out as a plain path.
    fila("enlaces y carpetas, en su orden",
         {"https://youtu.be/x", carpeta, "-platform", "xcb", "HTTP://e.invalid/lista?a=1&b=2",
          QUrl::fromLocalFile(carpeta).toString(QUrl::FullyEncoded)},
         OrdenPrograma::ventana,
         {"enlace https://youtu.be/x", "carpeta " + carpeta, "enlace HTTP://e.invalid/lista?a=1&b=2",
          "carpeta " + carpeta});
    // A relative folder is turned into an absolute path, so it means the same to a program running
    // in another directory.
    fila("una carpeta relativa", {"."}, OrdenPrograma::ventana, {"carpeta " + QDir::currentPath()});
    // An empty host and localhost both mean this machine; a different host is refused further
    // down, even though the path after it exists here.
    fila("file://localhost", {"file://localhost" + QUrl::fromLocalFile(carpeta).path(QUrl::FullyEncoded)},
         OrdenPrograma::ventana, {"carpeta " + carpeta});
    fila("un archivo", {mp3}, OrdenPrograma::error);
    fila("un archivo como file://", {QUrl::fromLocalFile(mp3).toString()}, OrdenPrograma::error);
    fila("una carpeta que no existe", {dir.filePath("no-existe")}, OrdenPrograma::error);
    fila("file:// de otra máquina", {"file://otra" + carpeta}, OrdenPrograma::error);
    fila("ftp", {"ftp://e.invalid/x"}, OrdenPrograma::error);
    fila("un enlace con espacio", {"https://e.invalid/a b"}, OrdenPrograma::error);
    fila("un enlace bueno y una palabra", {"https://youtu.be/x", "extra"}, OrdenPrograma::error);
    // The prefix alone puts the link over the limit once the limit's worth of letters is added.
    fila("un enlace demasiado largo", {"https://e.invalid/" + QString(MAX_ENLACE_DE_FUERA, 'a')}, OrdenPrograma::error);
    // 200 links of 8 KiB hold more than a request to the open window may.
    fila("demasiados", QStringList(200, "https://e.invalid/" + QString(8000, 'a')), OrdenPrograma::error);
  }
  void linea_de_ordenes() {
    QFETCH(QStringList, argumentos);
    std::vector<Soltado> pedidos;
    // Compared as int because the column was declared as int, which Qt Test can store and print
    // without knowing the enumeration.
    QTEST(int(leer_linea_de_ordenes(argumentos, &pedidos)), "orden");
    QStringList nombrados;
    for (const Soltado &p : pedidos) nombrados << (p.tipo == TipoSoltado::enlace ? "enlace " : "carpeta ") + p.valor;
    // Also compared for the rows that end in an error. A line with one valid link and one bad word
    // must hand over nothing, so no part of a rejected command is carried out.
    QTEST(nombrados, "nombrados");
  }

  // The help and a wrong option answer on the terminal, in Spanish, with no display at all.
  void ayuda_y_opcion_desconocida_sin_pantalla_data() {
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("salida");   // what standard output begins with
    QTest::addColumn<QString>("errores");  // what standard error begins with
    // Requested help goes to standard output with code 0. A mistake goes to standard error with
    // code 2, followed by the same usage text, so scripts can tell them apart.
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Uso: "
                            << "";
    QTest::newRow("opción desconocida") << QStringList{"--nada"} << 2 << ""
                                        << QString::fromUtf8("ondavox: Opción desconocida «nada».\n\nUso: ");
    QTest::newRow("palabra suelta") << QStringList{"extra"} << 2 << ""
                                    << QString::fromUtf8("ondavox: Argumento inesperado «extra».\n\nUso: ");
  }
  void ayuda_y_opcion_desconocida_sin_pantalla() {
    QFETCH(QStringList, argumentos);
    QFETCH(QString, salida);
    QFETCH(QString, errores);
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Without these variables no display can be found, so the program has to answer before it sets
    // up its graphical part.
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) e.remove(QString::fromLatin1(v));
    // The locale is neutral but in UTF-8: the Spanish texts must not depend on the user's
    // language, and accents and quotation marks must arrive whole.
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(ONDAVOX_PROGRAMA), argumentos);
    QVERIFY(p.waitForFinished(60000));
    // Checked before the exit code, which means something only if the process ended by itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QTEST(p.exitCode(), "codigo");
    // (A Windows program ends its lines with "\r\n".)
    const QString out = QString::fromUtf8(p.readAllStandardOutput().replace('\r', QByteArray())),
                  err = QString::fromUtf8(p.readAllStandardError().replace('\r', QByteArray()));
    // Any text starts with an empty one, so the comparison of beginnings would not notice output
    // on the wrong stream. Comparing emptiness does.
    QCOMPARE(out.isEmpty(), salida.isEmpty());
    QCOMPARE(err.isEmpty(), errores.isEmpty());
    QVERIFY2((salida.isEmpty() || out.startsWith(salida)) && (errores.isEmpty() || err.startsWith(errores)),
             qPrintable(out + err));
    // The options in Spanish, wherever the help went, and its letters whole.
    for (const char *t : {"Opciones:", "-h, --help", "Muestra esta ayuda y termina.", "-v, --version", "--herramientas",
                          "se guarda como «Artista - Título - Álbum.mp3»."})
      QVERIFY2((out + err).contains(QString::fromUtf8(t)), t);
  }

  void el_icono_es_el_del_escritorio() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    const QIcon icono = v.windowIcon();
    // Each size must be present as its own image; otherwise Qt would scale another one and the
    // pixels would differ from the packaged file.
    for (int lado : {16, 22, 24, 32, 48, 64, 128, 256}) {
      QVERIFY(icono.availableSizes().contains(QSize(lado, lado)));
      const QImage esperada(QStringLiteral(ONDAVOX_RAIZ "/packaging/iconos/ondavox-%1.png").arg(lado));
      QVERIFY(!esperada.isNull());
      // Compared as a pixmap holds them: premultiplied.
      QCOMPARE(icono.pixmap(lado).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
               esperada.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    // click() has to return with the dialog in place. A dialog run in its own event loop would
    // keep the test waiting here.
    boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"))->click();
    QDialog *ayuda = v.findChild<QDialog *>();
    QVERIFY(ayuda);
    QCOMPARE(ayuda->windowIcon().availableSizes(), icono.availableSizes());
  }

  // A link dropped anywhere but on an open cell editor is analysed from the YouTube tab; a folder
  // is scanned from the Local tab; anything else, or anything while an analysis or a scan runs, is
  // refused.
  void soltar_en_la_ventana_data() {
    QTest::addColumn<QString>("que");    // what is dragged
    QTest::addColumn<QString>("sobre");  // the widget it is dropped on
    QTest::addColumn<QString>("ocupado");
    QTest::addColumn<QString>("efecto");
    QTest::newRow("enlace en texto, sobre la mesa") << "texto"
                                                    << "mesa"
                                                    << ""
                                                    << "analiza";
    QTest::newRow("enlace como URL, sobre un botón") << "url"
                                                     << "procesar"
                                                     << ""
                                                     << "analiza";
    QTest::newRow("enlace sobre la entrada") << "url"
                                             << "entrada"
                                             << ""
                                             << "analiza";
    QTest::newRow("enlace sobre la pestaña Local") << "texto"
                                                   << "local"
                                                   << ""
                                                   << "analiza";
    QTest::newRow("carpeta sobre la mesa") << "carpeta"
                                           << "mesa"
                                           << ""
                                           << "escanea";
    // A processing run does not stand in the way of a scan, unlike an analysis or another scan,
    // which make the window refuse.
    QTest::newRow("carpeta durante una pasada") << "carpeta"
                                                << "mesa"
                                                << "pasada"
                                                << "escanea";
    QTest::newRow("carpeta como file://localhost") << "localhost"
                                                   << "mesa"
                                                   << ""
                                                   << "escanea";
    // file://tmp/x/vacía, which Qt alone reads as //tmp/x/vacía, the path /tmp/x/vacía to Linux.
    QTest::newRow("carpeta de otra máquina") << "otra"
                                             << "mesa"
                                             << ""
                                             << "rechaza";
    QTest::newRow("un archivo .mp3") << "mp3"
                                     << "mesa"
                                     << ""
                                     << "rechaza";
    QTest::newRow("dos enlaces") << "dos"
                                 << "mesa"
                                 << ""
                                 << "rechaza";
    QTest::newRow("texto que no es un enlace") << "frase"
                                               << "mesa"
                                               << ""
                                               << "rechaza";
    QTest::newRow("enlace ftp") << "ftp"
                                << "mesa"
                                << ""
                                << "rechaza";
    QTest::newRow("enlace durante un análisis") << "texto"
                                                << "mesa"
                                                << "analisis"
                                                << "rechaza";
    QTest::newRow("carpeta durante un escaneo") << "carpeta"
                                                << "mesa"
                                                << "escaneo"
                                                << "rechaza";
    QTest::newRow("enlace durante un escaneo") << "url"
                                               << "mesa"
                                               << "escaneo"
                                               << "rechaza";
    QTest::newRow("enlace sobre un editor abierto") << "texto"
                                                    << "editor"
                                                    << ""
                                                    << "editor";
  }
  void soltar_en_la_ventana() {
    QFETCH(QString, que);
    QFETCH(QString, sobre);
    QFETCH(QString, ocupado);
    QFETCH(QString, efecto);
    DirectorioDeTrabajo dir;
    QVERIFY(QDir().mkdir(dir.ruta("vacía")));
    escribir_archivo(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    // A row for the run to work on and for the editor case to open. Its file does not exist, so no
    // real audio is needed.
    v.agregar_lote_a_mesa({item(TipoItem::local, dir.ruta("no-existe.mp3"))});
    // Starts on the Local page, so an accepted link also has to bring the YouTube page to the
    // front.
    v.controles().tab_origen->setCurrentWidget(v.controles().tab_local);
    const QString enlace = QStringLiteral("https://www.youtube.com/watch?v=abc");
    QMimeData datos;
    // Spaces and a line break around the link, as often come with a selection. The entry is later
    // expected to hold the link without them.
    if (que == "texto") datos.setText("  " + enlace + "\n");
    if (que == "url") datos.setUrls({QUrl(enlace)});
    if (que == "carpeta") datos.setUrls({QUrl::fromLocalFile(dir.ruta("vacía"))});
    if (que == "localhost") {
      QUrl url = QUrl::fromLocalFile(dir.ruta("vacía"));
      url.setHost(QStringLiteral("localhost"));
      datos.setUrls({url});
    }
    if (que == "otra") {
      SOLO_POSIX("on Windows a file address's host is a network share's");
      const QString ruta = dir.ruta("vacía");
      QUrl url;
      url.setScheme(QStringLiteral("file"));
      // Takes the path apart so that its first folder poses as the host: /tmp/x/vacía becomes host
      // "tmp" and path /x/vacía. Joined again without looking at the host, that leads back to a
      // folder that exists.
      url.setHost(ruta.section(QLatin1Char('/'), 1, 1));
      url.setPath(QLatin1Char('/') + ruta.section(QLatin1Char('/'), 2));
      QVERIFY(QFileInfo(url.toLocalFile()).isDir());  // what Qt alone would take
      datos.setUrls({url});
    }
    if (que == "mp3") datos.setUrls({QUrl::fromLocalFile(dir.ruta("no-existe.mp3"))});
    if (que == "dos") datos.setUrls({QUrl(enlace), QUrl(enlace + "2")});
    if (que == "frase") datos.setText(QStringLiteral("una canción"));
    if (que == "ftp") datos.setText(QStringLiteral("ftp://127.0.0.1/x"));
    int elegidas = 0;
    v.elector_de_carpeta() = [&] {
      ++elegidas;
      return dir.ruta("vacía");
    };
    if (ocupado == "analisis") {
      // Starts an analysis against a loopback address, so that it is under way when the drop
      // arrives.
      v.controles().entrada_url->setText(QStringLiteral("http://127.0.0.1:1/lista"));
      v.controles().btn_yt_add->click();
    }
    // This scan asks the chooser for its folder, which accounts for the single call expected at
    // the end of the test.
    if (ocupado == "escaneo") v.controles().btn_local_add->click();
    if (ocupado == "pasada") v.controles().btn_procesar_todo->click();
    VistaMesa *mesa = v.controles().scroll_mesa;
    // Drops on the table arrive at its viewport, the widget really under the pointer.
    QWidget *destino = mesa->viewport();
    if (sobre == "procesar") destino = v.controles().btn_procesar_todo;
    if (sobre == "entrada") destino = v.controles().entrada_url;
    if (sobre == "local") destino = v.controles().btn_local_add;
    if (sobre == "editor") {
      // The editor becomes the drop target. It has to have the focus first, since that is how its
      // widget is found.
      mesa->edit(mesa->model()->index(0, COL_ARTISTA));
      QTRY_VERIFY((destino = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    }
    // Taken after the work in progress has been started, so the comparison for a refused drop sees
    // the effect of the drop alone.
    const QString estado_antes = v.controles().lbl_estado_global->text();

    const bool tomado = soltar(destino, datos);
    QCOMPARE(tomado, efecto != "rechaza");
    if (efecto == "analiza") {
      QCOMPARE(v.controles().tab_origen->currentWidget(), v.controles().tab_yt);
      QCOMPARE(v.controles().entrada_url->text(), enlace);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(v.controles().entrada_url));
      // The changed text shows that the analysis has started without a further click.
      QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizando..."));
    } else if (efecto == "escanea") {
      QCOMPARE(v.controles().tab_origen->currentWidget(), v.controles().tab_local);
      QCOMPARE(elegidas, 0);  // no chooser: the folder is the one dropped
      QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Escaneando y verificando..."));
      QVERIFY(!v.controles().btn_local_add->isEnabled());
    } else if (efecto == "editor") {
      QVERIFY(qobject_cast<QLineEdit *>(destino)->text().contains(enlace));  // the editor's own drop
      QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"));
    } else {
      QCOMPARE(v.controles().lbl_estado_global->text(), estado_antes);
      // With an analysis running the button rightly shows another text, so the idle text is
      // required only if nothing was started beforehand.
      if (ocupado.isEmpty())
        QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"));
    }
    QCOMPARE(elegidas, ocupado == "escaneo" ? 1 : 0);
    // Waits until analysis, scan and run are over before the window leaves scope, whichever of
    // them this row started.
    QTRY_VERIFY_WITH_TIMEOUT(
        v.controles().btn_yt_add->isEnabled() && v.controles().btn_local_add->isEnabled() && !v.corre_proceso(), 60000);
  }

  // Ctrl+V with a link on the clipboard puts it in the link entry, unless the table or the entry
  // has the focus; it is not analysed until asked.
  void pegar_un_enlace_data() {
    QTest::addColumn<QString>("foco");
    QTest::addColumn<QString>("portapapeles");
    QTest::addColumn<bool>("a_la_entrada");
    const QString enlace = QStringLiteral("https://youtu.be/abc");
    QTest::newRow("desde un botón") << "boton" << enlace << true;
    QTest::newRow("desde las pestañas, en la página Local") << "pestanas" << enlace << true;
    QTest::newRow("con espacios alrededor") << "boton"
                                            << "  " + enlace + "\n"
                                            << true;
    QTest::newRow("texto que no es un enlace") << "boton"
                                               << "hola" << false;
    QTest::newRow("desde la mesa") << "mesa" << enlace << false;
  }
  void pegar_un_enlace() {
    QFETCH(QString, foco);
    QFETCH(QString, portapapeles);
    QFETCH(bool, a_la_entrada);
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowActive(&v));
    v.agregar_lote_a_mesa({item(TipoItem::local, "a.mp3")});
    QApplication::clipboard()->setText(portapapeles);
    QWidget *w = v.controles().btn_limpiar;
    if (foco == "pestanas") {
      v.controles().tab_origen->setCurrentWidget(v.controles().tab_local);
      w = v.controles().tab_origen->tabBar();
    }
    if (foco == "mesa") {
      w = v.controles().scroll_mesa;
      // Gives the table the focus without opening an editor, which would take Ctrl+V itself and
      // paste into the cell.
      v.controles().scroll_mesa->enfocar_sin_editar();
    }
    w->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w->hasFocus());
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    // The window's shortcut removes surrounding blanks. When the paste is not meant for the entry,
    // it has to be still empty.
    QCOMPARE(v.controles().entrada_url->text(), a_la_entrada ? portapapeles.trimmed() : QString());
    if (a_la_entrada) {
      QCOMPARE(v.controles().tab_origen->currentWidget(), v.controles().tab_yt);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(v.controles().entrada_url));
    }
    QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"));  // not analysed
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry, QStringLiteral("A"));
    // In the entry itself Ctrl+V is the entry's own paste, at the cursor.
    v.controles().entrada_url->setText(QStringLiteral("x"));
    v.controles().entrada_url->setFocus();
    QTest::keyClick(v.controles().entrada_url, Qt::Key_V, Qt::ControlModifier);
    // The entry's own paste inserts the clipboard unchanged, blanks included, after the "x" where
    // setText left the cursor. The window's shortcut must not step in here.
    QCOMPARE(v.controles().entrada_url->text(), QStringLiteral("x") + portapapeles);
  }

  void aviso_al_terminar_data() {
    QTest::addColumn<qint64>("duracion_ms");
    QTest::addColumn<bool>("activa");
    QTest::addColumn<QString>("aviso");  // empty: none
    // 31 s is over the threshold of 30 s and the window is in the background, so the notice is
    // due; its text carries the two counts that the test passes in, 3 and 1.
    QTest::newRow("larga, ventana en segundo plano") << qint64(31000) << false << "ondavox: 3 listos, 1 con error";
    QTest::newRow("larga, ventana activa") << qint64(31000) << true << "";
    // Exactly 30 s is not yet long: the duration has to exceed the threshold.
    QTest::newRow("justo 30 s") << qint64(30000) << false << "";
    QTest::newRow("corta") << qint64(5000) << false << "";
  }
  void aviso_al_terminar() {
    QFETCH(qint64, duracion_ms);
    QFETCH(bool, activa);
    QFETCH(QString, aviso);
    // No notice is an empty optional, which value_or turns into the empty string that the table
    // uses for "none".
    QCOMPARE(aviso_de_fin(duracion_ms, 30000, activa, 3, 1).value_or(QString()), aviso);
  }

  void abrir_carpeta_con_el_sistema() {
    CON_ABRIDOR();
    DirectorioDeTrabajo dir;
    ProgramasDePrueba programas;
    programas.abridor();
    AppDescargas v(ajustes_de_prueba());
    v.controles().btn_abrir_carpeta->click();  // no destination: nothing opens
    v.elector_de_carpeta() = [&] { return dir.ruta("borrada"); };
    // Called directly, as the destination button would do. The chooser's answer is taken even
    // though that folder does not exist, which sets up the case below.
    v.seleccionar_carpeta();
    v.controles().btn_abrir_carpeta->click();  // a folder that is gone: nothing opens
    v.elector_de_carpeta() = [&] { return dir.ruta(); };
    v.seleccionar_carpeta();
    v.controles().btn_abrir_carpeta->click();
    // The complete list is compared after three clicks, so a single entry also proves that the
    // first two opened nothing.
    QTRY_COMPARE(programas.abiertos(), QStringList{dir.ruta()});
  }
};

// Supplies main() for this test class. The include after it is needed because the class with
// Q_OBJECT is declared in a source file, so its generated code has to be compiled as part of this
// one.
ONDAVOX_QTEST_MAIN(PruebaVentana)
#include "test_ventana.moc"

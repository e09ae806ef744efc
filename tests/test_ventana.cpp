#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <thread>

#include "app/destino.h"
#include "app/estilo.h"
#include "app/mi_app.h"
#include "ayuda.h"
#include "worktable/mesa.h"

namespace {
const QColor ROJO(QStringLiteral("#AA0000"));
const QColor AZUL(QStringLiteral("#1F6AA5"));
const QString SIN_DESTINO = QStringLiteral("⛔ ELIGE CARPETA DE DESTINO (Arriba derecha)");
const QString PROCESAR = QStringLiteral("🚀 PROCESAR COLA (Descargar + Editar + Renombrar)");

void escribir(const QString &ruta, const QByteArray &bytes) {
  QFile f(ruta);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray leer(const QString &ruta) {
  QFile f(ruta);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

ItemTrabajo item(const QString &tipo, const QString &titulo, std::optional<QString> artista = QStringLiteral("A"),
                 std::optional<QString> album = QStringLiteral("Al")) {
  ItemTrabajo i;
  i.type = tipo;
  i.original_title = titulo;
  i.artist = artista;
  i.title = titulo;
  i.album = album;
  i.status = tipo == QLatin1String("youtube") ? QStringLiteral("Pendiente") : QStringLiteral("Sin Datos");
  return i;
}

QString celda(AppDescargas &v, int fila, int col) { return v.scroll_mesa->model()->index(fila, col).data().toString(); }
}  // namespace

class PruebaVentana : public QObject {
  Q_OBJECT

 private slots:
  void init() { aplicar_tema(); }

  void primer_arranque_sin_config() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QCOMPARE(v.windowTitle(), QStringLiteral("ondavox - v2.1"));
    QCOMPARE(v.size(), QSize(1100, 850));
    QCOMPARE(v.lbl_destino->text(), QStringLiteral("⚠️ Sin Destino"));
    QVERIFY(v.latido_activo);
    QCOMPARE(color_pintado(v.btn_destino), ROJO);
    QVERIFY(!v.btn_procesar_todo->isEnabled());
    QCOMPARE(v.btn_procesar_todo->text(), SIN_DESTINO);
    QCOMPARE(v.lbl_estado_global->text(), QStringLiteral("Mesa de trabajo vacía."));
    QCOMPARE(color_de(v.lbl_estado_global), QColor("gray"));
    QCOMPARE(v.tab_origen->currentWidget(), v.tab_yt);
    QVERIFY(!v.frame_notificacion->isVisible());
    QCOMPARE(v.centralWidget()->layout()->indexOf(v.frame_notificacion), -1);
    QVERIFY(!QFile::exists(dir.ruta("config.json")));
  }

  void arranque_con_carpeta_guardada() {
    DirectorioDeTrabajo dir;
    escribir(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    QCOMPARE(v.carpeta_destino, dir.ruta());
    QVERIFY(!v.latido_activo);
    QCOMPARE(color_pintado(v.btn_destino), AZUL);
    QVERIFY(!v.btn_procesar_todo->isEnabled());
    QCOMPARE(v.btn_procesar_todo->text(), QStringLiteral("MESA VACÍA"));
  }

  void archivos_de_config_malos_data() {
    QTest::addColumn<QByteArray>("contenido");
    QTest::newRow("vacío") << QByteArray();
    QTest::newRow("no es JSON") << QByteArray("{carpeta: /tmp");
    QTest::newRow("lista") << QByteArray("[\"/tmp\"]");
    QTest::newRow("número") << QByteArray("{\"carpeta\": 5}");
    QTest::newRow("nulo") << QByteArray("{\"carpeta\": null}");
    QTest::newRow("texto vacío") << QByteArray("{\"carpeta\": \"\"}");
    QTest::newRow("sin miembro") << QByteArray("{\"otra\": \"/tmp\"}");
    QTest::newRow("carpeta que ya no existe") << QByteArray("{\"carpeta\": \"/no/existe/ondavox\"}");
  }
  void archivos_de_config_malos() {
    QFETCH(QByteArray, contenido);
    DirectorioDeTrabajo dir;
    escribir(dir.ruta("config.json"), contenido);
    AppDescargas v(ajustes_de_prueba());
    QCOMPARE(v.carpeta_destino, QString());
    QVERIFY(v.latido_activo);
    QCOMPARE(v.btn_procesar_todo->text(), SIN_DESTINO);
    QCOMPARE(leer(dir.ruta("config.json")), contenido);  // rewritten only when a folder is chosen
  }

  void una_ruta_que_nombra_un_archivo_se_acepta() {
    DirectorioDeTrabajo dir;
    escribir(dir.ruta("x.txt"), "x");
    escribir(dir.ruta("config.json"), bytes_configuracion(dir.ruta("x.txt")));
    AppDescargas v(ajustes_de_prueba());
    QCOMPARE(v.carpeta_destino, dir.ruta("x.txt"));
  }

  // A config.json that is no regular file counts as missing: start-up neither blocks on it nor
  // reads it, and the window comes up with no destination.
  void config_que_no_es_un_archivo_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<uint>("tipo");  // what stays at the name afterwards, untouched
    QTest::newRow("FIFO") << "fifo" << uint(S_IFIFO);
    QTest::newRow("carpeta") << "carpeta" << uint(S_IFDIR);
    QTest::newRow("dispositivo") << "dispositivo" << uint(S_IFLNK);
    QTest::newRow("más de 1 MiB") << "enorme" << uint(S_IFREG);
  }
  void config_que_no_es_un_archivo() {
    QFETCH(QString, caso);
    QFETCH(uint, tipo);
    DirectorioDeTrabajo dir;
    const QString config = dir.ruta("config.json");
    const QByteArray valido = bytes_configuracion(dir.ruta());
    if (caso == "fifo") QVERIFY(::mkfifo(QFile::encodeName(config).constData(), 0600) == 0);
    if (caso == "carpeta") {
      QVERIFY(QDir().mkdir(config));
      escribir(dir.ruta("config.json/config.json"), valido);
    }
    if (caso == "dispositivo") QVERIFY(QFile::link("/dev/null", config));
    if (caso == "enorme") escribir(config, valido + QByteArray(MAX_CONFIG_BYTES, ' '));
    // Stands in for whoever might write to the FIFO: if the program ever waits on it as a reader,
    // this notices, and lets it go on with a folder it must not take.
    std::atomic<bool> construida{false}, lector_esperando{false};
    std::thread vigia([&] {
      while (caso == "fifo" && !construida) {
        const int fd = ::open(QFile::encodeName(config).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          lector_esperando = true;
          (void)!::write(fd, valido.constData(), size_t(valido.size()));
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    {
      AppDescargas v(ajustes_de_prueba());
      construida = true;
      vigia.join();
      v.show();
      QVERIFY(QTest::qWaitForWindowExposed(&v));
      QVERIFY(!lector_esperando);
      QCOMPARE(v.carpeta_destino, QString());
      QVERIFY(v.latido_activo);
      QCOMPARE(v.btn_procesar_todo->text(), SIN_DESTINO);
    }
    struct stat queda {};
    QVERIFY(::lstat(QFile::encodeName(config).constData(), &queda) == 0);
    QCOMPARE(uint(queda.st_mode & S_IFMT), tipo);
    if (caso == "enorme") QCOMPARE(qint64(queda.st_size), valido.size() + MAX_CONFIG_BYTES);
  }

  // When config.json cannot be written the folder is still taken and the window stays silent,
  // but one console line names the file and why.
  void config_que_no_se_puede_guardar_data() {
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
      if (::geteuid() == 0) QSKIP("root writes whatever the permissions say");
      QVERIFY(::chmod(QFile::encodeName(dir.ruta()).constData(), 0500) == 0);
    }
    AppDescargas v(ajustes_de_prueba());
    v.show();
    const QString estado = v.lbl_estado_global->text();
    v.elegir_carpeta = [&] { return elegida; };
    CapturaConsola consola;
    v.btn_destino->click();
    const QString linea = consola.texto();
    ::chmod(QFile::encodeName(dir.ruta()).constData(), 0700);
    QCOMPARE(v.carpeta_destino, elegida);
    QVERIFY(!v.latido_activo);
    QCOMPARE(v.lbl_estado_global->text(), estado);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY2(linea.startsWith("Error config: ") && linea.contains(dir.ruta("config.json")), qPrintable(linea));
    QCOMPARE(linea.count('\n'), 1);
    QVERIFY(!QFileInfo(dir.ruta("config.json")).isFile());
  }

  void config_ida_y_vuelta_byte_a_byte() {
    DirectorioDeTrabajo dir;
    const QString ruta = dir.ruta(QStringLiteral("Música \"ñ\" \\ 🎵"));
    QVERIFY(QDir().mkpath(ruta));
    {
      AppDescargas v(ajustes_de_prueba());
      v.elegir_carpeta = [&] { return ruta; };
      v.btn_destino->click();
    }
    const QByteArray esperado =
        "{\"carpeta\": \"" + dir.ruta().toUtf8() + "/M\\u00fasica \\\"\\u00f1\\\" \\\\ \\ud83c\\udfb5\"}";
    QCOMPARE(leer(dir.ruta("config.json")), esperado);
    AppDescargas otra(ajustes_de_prueba());
    QCOMPARE(otra.carpeta_destino, ruta);
    QVERIFY(!otra.latido_activo);
  }

  void bytes_de_control_escapados() {
    QCOMPARE(bytes_configuracion(QStringLiteral("a\tb\nc\x01")), QByteArray("{\"carpeta\": \"a\\tb\\nc\\u0001\"}"));
    QCOMPARE(carpeta_de_configuracion(bytes_configuracion(QStringLiteral("a\tb\nc\x01"))),
             QStringLiteral("a\tb\nc\x01"));
  }

  void texto_corto_de_la_carpeta_data() {
    QTest::addColumn<QString>("carpeta");
    QTest::addColumn<QString>("texto");
    const QString treinta = QStringLiteral("/🎵23456789012345678901234567890").left(31);  // 30 code points
    QCOMPARE(treinta.toUcs4().size(), 30);
    QTest::newRow("vacía") << QString() << QStringLiteral("⚠️ Sin Destino");
    QTest::newRow("30 puntos") << treinta << treinta;
    QTest::newRow("31 puntos") << treinta + "X" << QStringLiteral("...") + (treinta + "X").right(25);
    QTest::newRow("emoji al corte") << QStringLiteral("/0123456789012345678901234567🎵🎵")
                                    << QStringLiteral("...56789012345678901234567🎵🎵");
  }
  void texto_corto_de_la_carpeta() {
    QFETCH(QString, carpeta);
    QFETCH(QString, texto);
    QCOMPARE(texto_carpeta(carpeta), texto);
  }

  void latido_alterna_y_termina_al_elegir() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QCOMPARE(color_pintado(v.btn_destino), ROJO);
    QTRY_COMPARE_WITH_TIMEOUT(color_pintado(v.btn_destino), AZUL, 1200);
    QTRY_COMPARE_WITH_TIMEOUT(color_pintado(v.btn_destino), ROJO, 1200);
    v.elegir_carpeta = [&] { return dir.ruta(); };
    v.btn_destino->click();
    QCOMPARE(color_pintado(v.btn_destino), AZUL);
    QVERIFY(!v.latido_activo);
    QCOMPARE(v.lbl_destino->text(), texto_carpeta(dir.ruta()));
    QCOMPARE(color_de(v.lbl_destino), QColor("silver"));
    QTest::qWait(1800);  // two more tick periods: the pulse has stopped
    QCOMPARE(color_pintado(v.btn_destino), AZUL);
    QCOMPARE(v.btn_procesar_todo->text(), QStringLiteral("MESA VACÍA"));
  }

  void cancelar_el_selector_no_cambia_nada() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.elegir_carpeta = [] { return QString(); };
    v.btn_destino->click();
    QCOMPARE(v.lbl_destino->text(), QStringLiteral("⚠️ Sin Destino"));
    QVERIFY(v.latido_activo);
    QVERIFY(!QFile::exists(dir.ruta("config.json")));
    QCOMPARE(v.btn_procesar_todo->text(), SIN_DESTINO);
  }

  void regla_del_boton_data() {
    QTest::addColumn<bool>("activo");
    QTest::addColumn<QString>("carpeta");
    QTest::addColumn<bool>("vacia");
    QTest::addColumn<bool>("cambia");
    QTest::addColumn<bool>("habilitado");
    QTest::addColumn<QString>("texto");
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
    if (!e.cambiar) return;
    QTEST(e.habilitado, "habilitado");
    QTEST(e.texto, "texto");
  }

  void nombre_en_la_mesa_data() {
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("nombre");
    QTest::newRow("corto") << "Tema"
                           << "Tema...";
    QTest::newRow("50") << QString(50, 'x') << QString(35, 'x') + "...";
    QTest::newRow("emoji cuenta uno") << QString(34, 'x') + "🎵🎵" << QString(34, 'x') + "🎵...";
  }
  void nombre_en_la_mesa() {
    QFETCH(QString, titulo);
    QTEST(nombre_en_mesa(titulo), "nombre");
  }

  void lote_vacio_limpiar_y_boton() {
    DirectorioDeTrabajo dir;
    escribir(dir.ruta("config.json"), bytes_configuracion(dir.ruta()));
    AppDescargas v(ajustes_de_prueba());
    v.agregar_lote_a_mesa({});
    QCOMPARE(v.lbl_estado_global->text(), QStringLiteral("Items en mesa: 0"));
    QCOMPARE(color_de(v.lbl_estado_global), QColor("white"));
    QVERIFY(!v.btn_procesar_todo->isEnabled());

    v.agregar_lote_a_mesa(
        {item("youtube", "Artista - Tema (Video Oficial)", std::nullopt, std::nullopt), item("local", "cancion.mp3")});
    v.agregar_lote_a_mesa({item("youtube", "Artista - Tema (Video Oficial)")});  // the same link again
    QCOMPARE(v.cola_de_trabajo().size(), size_t(3));
    QCOMPARE(v.scroll_mesa->model()->rowCount(), 3);
    QCOMPARE(v.lbl_estado_global->text(), QStringLiteral("Items en mesa: 3"));
    QVERIFY(v.btn_procesar_todo->isEnabled());
    QCOMPARE(v.btn_procesar_todo->text(), PROCESAR);

    QCOMPARE(celda(v, 0, COL_ORIGEN), QStringLiteral("🔴 YT"));
    QCOMPARE(celda(v, 1, COL_ORIGEN), QStringLiteral("💾 PC"));
    QCOMPARE(v.scroll_mesa->model()->index(1, COL_ORIGEN).data(Qt::ForegroundRole).value<QColor>(), QColor("#D97821"));
    QCOMPARE(celda(v, 0, COL_NOMBRE), QStringLiteral("Artista - Tema (Video Oficial)..."));
    QCOMPARE(celda(v, 0, COL_ARTISTA), QString());  // absent guess: an empty entry
    QCOMPARE(celda(v, 0, COL_ALBUM), QString());
    QCOMPARE(celda(v, 1, COL_ARTISTA), QStringLiteral("A"));
    QCOMPARE(celda(v, 1, COL_TITULO), QStringLiteral("cancion.mp3"));
    QCOMPARE(celda(v, 1, COL_ESTADO), QStringLiteral("Sin Datos"));
    QCOMPARE(v.scroll_mesa->model()->index(1, COL_ESTADO).data(Qt::ForegroundRole).value<QColor>(), QColor("silver"));

    v.btn_limpiar->click();
    QCOMPARE(v.cola_de_trabajo().size(), size_t(0));
    QCOMPARE(v.scroll_mesa->model()->rowCount(), 0);
    QCOMPARE(v.lbl_estado_global->text(), QStringLiteral("Mesa limpia."));
    QVERIFY(!v.btn_procesar_todo->isEnabled());
    QCOMPARE(v.btn_procesar_todo->text(), QStringLiteral("MESA VACÍA"));
  }

  void sin_destino_los_lotes_no_habilitan() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.agregar_lote_a_mesa({item("local", "a.mp3")});
    QVERIFY(!v.btn_procesar_todo->isEnabled());
    QCOMPARE(v.btn_procesar_todo->text(), SIN_DESTINO);
  }

  void editar_con_teclado_y_tab() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({item("local", "a.mp3"), item("local", "b.mp3")});
    auto *modelo = v.scroll_mesa->model();
    // A single click opens the editor; typing reaches the row before the editor closes.
    const QRect r = v.scroll_mesa->visualRect(modelo->index(0, COL_ARTISTA));
    QTest::mouseClick(v.scroll_mesa->viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Nuevo");
    QCOMPARE(v.cola_de_trabajo()[0].widgets.artist_entry, QStringLiteral("Nuevo"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QTRY_COMPARE(v.scroll_mesa->currentIndex(), modelo->index(0, COL_TITULO));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(v.scroll_mesa->currentIndex(), modelo->index(0, COL_ALBUM));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(v.scroll_mesa->currentIndex(), modelo->index(1, COL_ARTISTA));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTRY_COMPARE(v.scroll_mesa->currentIndex(), modelo->index(0, COL_ALBUM));
  }

  void lo_que_lee_la_tecnologia_de_asistencia() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.agregar_lote_a_mesa({item("youtube", "Tema", QStringLiteral("Artista"))});
    QAccessibleInterface *boton = QAccessible::queryAccessibleInterface(v.btn_limpiar);
    QCOMPARE(boton->text(QAccessible::Name), QStringLiteral("Limpiar Todo"));
    QAccessibleInterface *estado = QAccessible::queryAccessibleInterface(v.lbl_estado_global);
    QCOMPARE(estado->text(QAccessible::Name), QStringLiteral("Items en mesa: 1"));
    QAccessibleInterface *url = QAccessible::queryAccessibleInterface(v.entrada_url);
    QCOMPARE(url->text(QAccessible::Name), QStringLiteral("Pega enlace de Video o Playlist..."));
    QAccessibleInterface *mesa = QAccessible::queryAccessibleInterface(v.scroll_mesa);
    QVERIFY(mesa && mesa->tableInterface());
    QCOMPARE(mesa->tableInterface()->cellAt(0, COL_ORIGEN)->text(QAccessible::Name), QStringLiteral("🔴 YT"));
    QCOMPARE(mesa->tableInterface()->cellAt(0, COL_ARTISTA)->text(QAccessible::Name), QStringLiteral("Artista"));
    QCOMPARE(mesa->tableInterface()->cellAt(0, COL_ESTADO)->text(QAccessible::Name), QStringLiteral("Pendiente"));
    QCOMPARE(mesa->tableInterface()->columnDescription(COL_TITULO), QStringLiteral("Título"));
  }

  void crecer_la_ventana_solo_crece_la_mesa() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const int alto1 = v.frame_1->height(), alto2 = v.frame_2->height(), alto3 = v.frame_3->height();
    v.resize(1300, 1050);
    QTRY_COMPARE(v.frame_2->height(), alto2 + 200);
    QCOMPARE(v.frame_1->height(), alto1);
    QCOMPARE(v.frame_3->height(), alto3);
  }

  void abrir_carpeta_con_el_sistema() {
    DirectorioDeTrabajo dir;
    ProgramasDePrueba programas;
    programas.abridor();
    AppDescargas v(ajustes_de_prueba());
    v.btn_abrir_carpeta->click();  // no destination: nothing opens
    v.carpeta_destino = dir.ruta("borrada");
    v.btn_abrir_carpeta->click();  // a folder that is gone: nothing opens
    v.carpeta_destino = dir.ruta();
    v.btn_abrir_carpeta->click();
    QTRY_COMPARE(programas.abiertos(), QStringList{dir.ruta()});
  }
};

QTEST_MAIN(PruebaVentana)
#include "test_ventana.moc"

#include <httplib.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "app/destino.h"
#include "app/mi_app.h"
#include "ayuda.h"
#include "platform/programas.h"
#include "processing/magia.h"
#include "worktable/mesa.h"

namespace {

// A recording short but long enough to be kept: under a second of sound is refused.
const QString UN_TONO = QStringLiteral("sine=frequency=440:duration=1.5");

struct Etiqueta {
  int version = 0;
  QStringList marcos;  // frame ids present
  QString artista, titulo, album;
};

Etiqueta leer(const QString &ruta) {
  Etiqueta e;
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  if (!f.hasID3v2Tag()) return e;
  TagLib::ID3v2::Tag *t = f.ID3v2Tag();
  e.version = int(t->header()->majorVersion());
  for (const auto &par : t->frameListMap()) e.marcos << QString::fromLatin1(par.first.data(), int(par.first.size()));
  e.artista = QString::fromStdString(t->artist().to8Bit(true));
  e.titulo = QString::fromStdString(t->title().to8Bit(true));
  e.album = QString::fromStdString(t->album().to8Bit(true));
  return e;
}

QStringList archivos(const QString &carpeta) { return QDir(carpeta).entryList(QDir::Files, QDir::Name); }

ItemTrabajo local(const QString &ruta, const QString &artista, const QString &titulo, const QString &album) {
  ItemTrabajo i;
  i.type = TipoItem::local;
  i.original_title = QFileInfo(ruta).fileName();
  i.path = ruta;
  i.artist = artista;
  i.title = titulo;
  i.album = album;
  i.status = EstadoItem::sin_datos;
  return i;
}

// A window whose destination is `destino`.
struct Ventana {
  AppDescargas v{ajustes_de_prueba()};
  explicit Ventana(const QString &destino) {
    v.elector_de_carpeta() = [destino] { return destino; };
    v.controles().btn_destino->click();
  }
};

void esperar_fin(AppDescargas &v, int ms = 120000) {
  QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), ms);
}

QStringList estados(const AppDescargas &v) {
  QStringList s;
  for (const auto &i : v.cola_de_trabajo()) s << etiqueta_de_estado(i.widgets.status_lbl).text;
  return s;
}

}  // namespace

class PruebaProcesamiento : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { aplicar_tema(); }

  void limpiar_nombre_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("limpio");
    QTest::newRow("nueve caracteres") << "a\\b/c*d?e:f\"g<h>i|j"
                                      << "abcdefghij";
    QTest::newRow("se conserva el resto") << "  Ñu - Canción. 2 - Álbum.mp3 "
                                          << "Ñu - Canción. 2 - Álbum.mp3";
    QTest::newRow("NUL") << QStringLiteral(u"b.mp3\0 - T - Single.mp3") << "b.mp3 - T - Single.mp3";
    QTest::newRow("controles de U+0001 a U+001F y U+007F") << QStringLiteral(
                                                                  u"a\x01\tb\nc\rd\x1b\x1f"
                                                                  u"e\x7f")
                                                           << "abcde";
    QTest::newRow("U+0080 y U+00A0 no son de control ASCII")
        << QString::fromUtf16(u"a\x80b\xa0c") << QString::fromUtf16(u"a\x80b\xa0c");
  }
  void limpiar_nombre() {
    QFETCH(QString, texto);
    QTEST(limpiar_nombre_archivo(texto), "limpio");
  }

  void tramo_con_sonido_data() {
    QTest::addColumn<QByteArray>("informe");
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("inicio");
    QTest::addColumn<double>("fin");
    QTest::addColumn<double>("sonido");
    const QByteArray ini =
        "[silencedetect @ 0x1] silence_start: 0\n[silencedetect @ 0x1] silence_end: 2.00002 | "
        "silence_duration: 2.00002\n";
    const QByteArray pausa =
        "[silencedetect @ 0x1] silence_start: 5.00159\n[silencedetect @ 0x1] silence_end: "
        "6.50002 | silence_duration: 1.49844\n";
    const QByteArray fin_con_cierre =
        "[silencedetect @ 0x1] silence_start: 8.50032\n[silencedetect @ 0x1] "
        "silence_end: 10.5 | silence_duration: 1.99968\n";
    const QByteArray fin_abierto = "[silencedetect @ 0x1] silence_start: 8.50032\n";
    QTest::newRow("sin silencios") << QByteArray("size=N/A\n") << 7.0 << 0.0 << 7.0 << 7.0;
    QTest::newRow("delante, pausa y detrás") << ini + pausa + fin_con_cierre << 10.5 << 2.00002 << 8.50032 << 5.00187;
    QTest::newRow("el silencio final sin cierre") << ini + fin_abierto << 10.5 << 2.00002 << 8.50032 << 6.5003;
    QTest::newRow("solo una pausa dentro") << pausa << 10.5 << 0.0 << 10.5 << 9.00157;
    QTest::newRow("inicio un poco negativo")
        << QByteArray("silence_start: -0.0133\nsilence_end: 1.5\n") << 4.0 << 1.5 << 4.0 << 2.5;
    QTest::newRow("todo silencio") << QByteArray("silence_start: 0\nsilence_end: 20\n") << 20.0 << 20.0 << 20.0 << 0.0;
    QTest::newRow("todo silencio sin cierre") << QByteArray("silence_start: 0\n") << 20.0 << 20.0 << 20.0 << 0.0;
  }
  void tramo_con_sonido() {
    QFETCH(QByteArray, informe);
    QFETCH(double, total);
    QFETCH(double, inicio);
    QFETCH(double, fin);
    QFETCH(double, sonido);
    const Tramo t = ::tramo_con_sonido(informe, total);
    QVERIFY2(std::abs(t.inicio - inicio) < 1e-6, qPrintable(QString::number(t.inicio)));
    QVERIFY2(std::abs(t.fin - fin) < 1e-6, qPrintable(QString::number(t.fin)));
    QVERIFY2(std::abs(t.sonido - sonido) < 1e-6, qPrintable(QString::number(t.sonido)));
  }

  void informes_de_ffmpeg_data() {
    QTest::addColumn<QByteArray>("errores");
    QTest::addColumn<QString>("error");
    QTest::newRow("nada") << QByteArray() << QString();
    QTest::newRow("disco lleno con código 0")
        << QByteArray(
               "Error writing trailer of o.mp3: No space left on device\nError closing file o.mp3: No space "
               "left on device\n")
        << "Error writing trailer of o.mp3: No space left on device";
    QTest::newRow("escritura de un paquete") << QByteArray("av_interleaved_write_frame(): No space left on device\n")
                                             << "av_interleaved_write_frame(): No space left on device";
    QTest::newRow("cuadro dañado de la fuente")
        << QByteArray("[mp3float @ 0x5] Header missing\nError while decoding stream #0:0: Invalid data found\n")
        << QString();
    QTest::newRow("conversión fallida") << QByteArray("Conversion failed!\n") << "Conversion failed!";
  }
  void informes_de_ffmpeg() {
    QFETCH(QByteArray, errores);
    QTEST(error_de_escritura(errores), "error");
  }

  void tiempo_de_progreso() {
    QCOMPARE(tiempo_alcanzado("out_time_us=1066\nprogress=continue\nout_time_us=10500000\nprogress=end\n"), 10.5);
    QCOMPARE(tiempo_alcanzado("out_time_us=N/A\nprogress=end\n"), std::nullopt);
    QCOMPARE(tiempo_alcanzado(""), std::nullopt);
  }

  void nombre_y_ruta_de_trabajo() {
    QCOMPARE(nombre_final("A", "T", ""), QStringLiteral("A - T - Single.mp3"));
    QCOMPARE(nombre_final("", "", "X"), QStringLiteral("-  - X.mp3"));
    QCOMPARE(nombre_final("AC/DC", "¿Qué? 1:2", "B"), QStringLiteral("ACDC - ¿Qué 12 - B.mp3"));
    QCOMPARE(*ruta_de_trabajo("/m/a.mp3"), QStringLiteral("/m/a_processed.mp3"));
    QCOMPARE(*ruta_de_trabajo("/m/x.mp3s/a.mp3"), QStringLiteral("/m/x_processed.mp3s/a_processed.mp3"));
    QVERIFY(!ruta_de_trabajo("/m/a.MP3"));
  }

  void recorta_etiqueta_nombra_y_mueve() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("fuente.mp3");
    crear_audio_con_silencios(fuente, 2, 3);
    etiquetar_v2(fuente, "Viejo", "Viejo", "Viejo album");
    Ventana w(destino.path());
    const auto r = w.v.aplicar_magia_final(fuente, {"AC/DC", "¿Qué? 1:2", ""}, NOMBRE_FFMPEG, false);
    QVERIFY(r);
    QCOMPARE(*r, destino.filePath("ACDC - ¿Qué 12 - Single.mp3"));
    QCOMPARE(archivos(destino.path()), QStringList{"ACDC - ¿Qué 12 - Single.mp3"});
    QCOMPARE(archivos(origen.path()), QStringList());  // moved, not copied; no working copy left
    const double d = duracion_s(*r);
    QVERIFY2(d > 2.6 && d < 3.6, qPrintable(QString::number(d)));
    const Etiqueta e = leer(*r);
    QCOMPARE(e.version, 4);
    QCOMPARE(e.artista, QStringLiteral("AC/DC"));
    QCOMPARE(e.titulo, QStringLiteral("¿Qué? 1:2"));
    QVERIFY(!e.marcos.contains("TALB"));  // empty album: no frame, and "Single" only in the name
  }

  void fallos_que_no_tocan_nada_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("ffmpeg");
    QTest::addColumn<bool>("carpeta_con_nombre_final");
    QTest::newRow("extensión en mayúsculas") << "Tema.MP3" << NOMBRE_FFMPEG << false;
    QTest::newRow(".mp3 en una carpeta") << "x.mp3s/a.mp3" << NOMBRE_FFMPEG << false;
    QTest::newRow("ffmpeg ausente") << "a.mp3"
                                    << "/no/existe/ffmpeg" << false;
    QTest::newRow("ffmpeg que falla") << "a.mp3"
                                      << "false" << false;
    QTest::newRow("carpeta con el nombre final") << "a.mp3" << NOMBRE_FFMPEG << true;
  }
  void fallos_que_no_tocan_nada() {
    QFETCH(QString, nombre);
    QFETCH(QString, ffmpeg);
    QFETCH(bool, carpeta_con_nombre_final);
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath(nombre);
    QVERIFY(QDir().mkpath(QFileInfo(fuente).path()));
    crear_audio(fuente, UN_TONO);
    if (carpeta_con_nombre_final) QVERIFY(QDir(destino.path()).mkdir("A - T - B.mp3"));
    Ventana w(destino.path());
    CapturaConsola consola;
    QVERIFY(!w.v.aplicar_magia_final(fuente, {"A", "T", "B"}, ffmpeg, false));
    QVERIFY(consola.texto().startsWith("Error Magia: "));
    QCOMPARE(consola.texto().count('\n'), 1);
    QVERIFY(QFile::exists(fuente));
    QCOMPARE(archivos(destino.path()), QStringList());
    QCOMPARE(QFileInfo(destino.filePath("A - T - B.mp3")).isDir(), carpeta_con_nombre_final);
  }

  void reemplazo_en_el_sitio_y_de_la_misma_fuente() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    const QString ya_nombrado = dir.filePath("A - T - X.mp3");
    crear_audio_con_silencios(ya_nombrado, 2, 2);
    Ventana w(dir.path());
    w.v.agregar_lote_a_mesa({local(ya_nombrado, "A", "T", "X")});
    QCOMPARE(*w.v.aplicar_magia_final(ya_nombrado, {"A", "T", "X"}, NOMBRE_FFMPEG, false), ya_nombrado);
    QCOMPARE(archivos(dir.path()), QStringList{"A - T - X.mp3"});
    QCOMPARE(leer(ya_nombrado).album, QStringLiteral("X"));
    QVERIFY(duracion_s(ya_nombrado) < 2.6);

    // The same download finished twice replaces its own earlier file.
    for (int vez = 0; vez < 2; ++vez) {
      const QString descarga = dir.filePath("temp_download_v1.mp3");
      crear_audio(descarga, UN_TONO);
      QVERIFY(w.v.aplicar_magia_final(descarga, {"V", QString::number(vez), "Y"}, NOMBRE_FFMPEG, true));
      QVERIFY(!QFile::exists(descarga));
    }
    for (int vez = 0; vez < 2; ++vez) {
      const QString descarga = dir.filePath("temp_download_v1.mp3");
      crear_audio(descarga, UN_TONO);
      QVERIFY(w.v.aplicar_magia_final(descarga, {"V", "Mismo", "Y"}, NOMBRE_FFMPEG, true));
    }
    QCOMPARE(archivos(dir.path()),
             QStringList({"A - T - X.mp3", "V - 0 - Y.mp3", "V - 1 - Y.mp3", "V - Mismo - Y.mp3"}));
  }

  void nunca_destruye_la_unica_copia_de_otra_grabacion() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    const QString uno = dir.filePath("uno.mp3"), dos = dir.filePath("dos.mp3");
    const QString otra = dir.filePath("A - T - Single.mp3");  // another queued file, not yet processed
    crear_audio(uno, UN_TONO);
    crear_audio(dos, UN_TONO);
    crear_audio_con_silencios(otra, 0, 1.5);
    const QByteArray original_de_otra = [&] {
      QFile f(otra);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();
    // The destination is the scanned folder itself.
    Ventana w(dir.path());
    w.v.agregar_lote_a_mesa({local(uno, "A", "T", ""), local(otra, "B", "C", ""), local(dos, "Igual", "Nombre", "")});
    CapturaConsola consola;
    QVERIFY(!w.v.aplicar_magia_final(uno, {"A", "T", ""}, NOMBRE_FFMPEG, false));
    QFile f(otra);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original_de_otra);
    QVERIFY(QFile::exists(uno));
    QVERIFY(consola.texto().startsWith("Error Magia: "));

    // Two items ending with the same final name: the second never replaces the first.
    QVERIFY(w.v.aplicar_magia_final(dos, {"Igual", "Nombre", ""}, NOMBRE_FFMPEG, false));
    QVERIFY(!w.v.aplicar_magia_final(uno, {"Igual", "Nombre", ""}, NOMBRE_FFMPEG, false));
    QVERIFY(QFile::exists(uno));
    QVERIFY(QFile::exists(dir.filePath("Igual - Nombre - Single.mp3")));
    QVERIFY(!QFile::exists(dos));
  }

  void lista_de_video_de_punta_a_punta() {
    DirectorioDeTrabajo trabajo;
    crear_audio_con_silencios(trabajo.ruta("grabacion.mp3"), 2, 3);
    SitioDeVideo sitio(trabajo.ruta("grabacion.mp3"));
    sitio.lista("/lista.xml", {{"Banda - Primera (Video Oficial)", "v1"}, {"Banda - Segunda", "v2"}});
    sitio.iniciar();
    QTemporaryDir destino;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
    QTest::mouseClick(v.controles().btn_yt_add, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(2), 60000);

    // The user corrects one title in its row.
    auto *mesa = v.controles().scroll_mesa;
    const QRect r = mesa->visualRect(mesa->model()->index(1, COL_TITULO));
    QTest::mouseClick(mesa->viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit *editor = nullptr;
    QTRY_VERIFY((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Segunda Corregida");

    v.elector_de_carpeta() = [&] { return destino.path(); };
    QTest::mouseClick(v.controles().btn_destino, Qt::LeftButton);
    QVERIFY(v.controles().btn_procesar_todo->isEnabled());
    QTest::mouseClick(v.controles().btn_procesar_todo, Qt::LeftButton);
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("⏳ PROCESANDO..."));
    QVERIFY(!v.controles().btn_limpiar->isEnabled());
    esperar_fin(v);
    QCOMPARE(estados(v), QStringList({"¡LISTO!", "¡LISTO!"}));
    QCOMPARE(v.controles().btn_procesar_todo->text(), QStringLiteral("🚀 PROCESAR COLA"));
    QVERIFY(v.controles().btn_procesar_todo->isEnabled() && v.controles().btn_limpiar->isEnabled());
    QCOMPARE(v.controles().barra_progreso->value(), v.controles().barra_progreso->maximum());
    QCOMPARE(archivos(destino.path()),
             QStringList({"Banda - Primera - YouTube Rip.mp3", "Banda - Segunda Corregida - YouTube Rip.mp3"}));
    const QString hecho = destino.filePath("Banda - Segunda Corregida - YouTube Rip.mp3");
    QCOMPARE(leer(hecho).titulo, QStringLiteral("Segunda Corregida"));
    QCOMPARE(leer(hecho).album, QStringLiteral("YouTube Rip"));
    const double d = duracion_s(hecho);
    QVERIFY2(d > 2.6 && d < 3.6, qPrintable(QString::number(d)));
  }

  void carpeta_de_punta_a_punta_con_progreso() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
      crear_audio_con_silencios(origen.filePath(n), 1.5, 2);
      etiquetar_v2(origen.filePath(n), "Art", QString::fromLatin1(n).left(1), "Disco");
    }
    AppDescargas v(ajustes_de_prueba());
    v.elector_de_carpeta() = [&] { return origen.path(); };
    v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(4), 20000);
    v.elector_de_carpeta() = [&] { return destino.path(); };
    v.controles().btn_destino->click();
    QList<int> progreso;
    connect(v.controles().barra_progreso, &QProgressBar::valueChanged, this, [&](int x) { progreso << x; });
    v.controles().btn_procesar_todo->click();
    esperar_fin(v);
    QCOMPARE(progreso, QList<int>({250, 500, 750, 1000}));
    QCOMPARE(estados(v), QStringList({"¡LISTO!", "¡LISTO!", "¡LISTO!", "¡LISTO!"}));
    QCOMPARE(archivos(origen.path()), QStringList());
    QStringList esperados;
    for (const auto &i : v.cola_de_trabajo()) esperados << "Art - " + i.widgets.title_entry + " - Disco.mp3";
    esperados.sort();
    QCOMPARE(archivos(destino.path()), esperados);

    // A second run: the local files were moved away, so every row fails, and the run still ends.
    CapturaConsola consola;
    v.controles().btn_procesar_todo->click();
    QTRY_COMPARE_WITH_TIMEOUT(estados(v), QStringList({"ERROR", "ERROR", "ERROR", "ERROR"}), 60000);
    QTRY_VERIFY(!v.corre_proceso());
    QCOMPARE(consola.texto().count("Error Magia: "), 4);
  }

  void sin_ffmpeg_todo_falla_y_termina() {
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("grabacion.mp3"), UN_TONO);
    SitioDeVideo sitio(trabajo.ruta("grabacion.mp3"));
    sitio.iniciar();
    QTemporaryDir origen, destino;
    crear_audio(origen.filePath("l.mp3"), UN_TONO);
    ProgramasDePrueba programas;
    QFile::link(QStandardPaths::findExecutable("yt-dlp"), programas.carpeta() + "/yt-dlp");
    programas.solo_estos();
    Ventana w(destino.path());
    ItemTrabajo video;
    video.type = TipoItem::youtube;
    video.url = sitio.servidor.url("/v1.mp3");
    video.original_title = QStringLiteral("x");
    video.artist = video.title = video.album = QStringLiteral("x");
    video.status = EstadoItem::pendiente;
    w.v.agregar_lote_a_mesa({video, local(origen.filePath("l.mp3"), "A", "B", "C")});
    CapturaConsola consola;
    w.v.controles().btn_procesar_todo->click();
    esperar_fin(w.v);
    QCOMPARE(estados(w.v), QStringList({"ERROR", "ERROR"}));
    QCOMPARE(w.v.cola_de_trabajo()[0].widgets.frame, QStringLiteral("#333"));
    QVERIFY(consola.texto().contains("Error YT: "));
    QVERIFY(consola.texto().contains("Error Magia: "));
    QVERIFY(QFile::exists(origen.filePath("l.mp3")));
  }

  // A video item whose finishing step fails leaves nothing of its download in the destination.
  void video_que_falla_al_final_no_deja_su_descarga() {
    DirectorioDeTrabajo trabajo;
    crear_audio_con_silencios(trabajo.ruta("grabacion.mp3"), 1, 2);
    SitioDeVideo sitio(trabajo.ruta("grabacion.mp3"));
    sitio.iniciar();
    QTemporaryDir destino;
    QVERIFY(QDir(destino.path()).mkdir("A - T - B.mp3"));
    Ventana w(destino.path());
    ItemTrabajo video;
    video.type = TipoItem::youtube;
    video.url = sitio.servidor.url("/v1.mp3");
    video.original_title = QStringLiteral("v1");
    video.artist = QStringLiteral("A");
    video.title = QStringLiteral("T");
    video.album = QStringLiteral("B");
    video.status = EstadoItem::pendiente;
    w.v.agregar_lote_a_mesa({video});
    CapturaConsola consola;
    w.v.controles().btn_procesar_todo->click();
    esperar_fin(w.v);
    QCOMPARE(estados(w.v), QStringList{"ERROR"});
    QVERIFY(consola.texto().startsWith("Error Magia: ya existe una carpeta con ese nombre: "));
    QCOMPARE(QDir(destino.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"A - T - B.mp3"});
  }

  // A hook of the window that throws while the run asks for it fails that request: the run ends,
  // tells the window so, and says what happened in one console line.
  void un_aviso_que_lanza_no_deja_la_corrida_colgada() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen;
    crear_audio(origen.filePath("a.mp3"), UN_TONO);
    QObject receptor;
    CanalUI canal(&receptor);
    ModeloMesa modelo(&receptor);
    modelo.anexar({local(origen.filePath("a.mp3"), "A", "T", "")});
    bool terminada = false;
    Corrida corrida(
        canal, modelo,
        {[]() -> QString { throw std::runtime_error("sin destino"); }, [](double) {}, [&] { terminada = true; }});
    CapturaConsola consola;
    corrida.iniciar();
    QTRY_VERIFY(terminada);
    canal.cerrar();
    canal.esperar_trabajadores();
    QCOMPARE(consola.texto(), QStringLiteral("Error inesperado: sin destino\n"));
    QVERIFY(QFile::exists(origen.filePath("a.mp3")));
  }

  void cerrar_la_ventana_termina_tras_el_item_en_curso() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    for (const char *n : {"a.mp3", "b.mp3", "c.mp3"}) crear_audio_con_silencios(origen.filePath(n), 1, 20);
    Ventana w(destino.path());
    w.v.agregar_lote_a_mesa({local(origen.filePath("a.mp3"), "A", "1", ""),
                             local(origen.filePath("b.mp3"), "A", "2", ""),
                             local(origen.filePath("c.mp3"), "A", "3", "")});
    w.v.controles().btn_procesar_todo->click();
    QTRY_COMPARE(etiqueta_de_estado(w.v.cola_de_trabajo()[0].widgets.status_lbl).text, QStringLiteral("Procesando..."));
    // The loop ends: the item in progress is still filed with the destination last read.
    w.v.canal_ui().cerrar();
    w.v.canal_ui().esperar_trabajadores();
    QCOMPARE(archivos(destino.path()), QStringList({"A - 1 - Single.mp3"}));
    QCOMPARE(archivos(origen.path()), QStringList({"b.mp3", "c.mp3"}));
  }
};

QTEST_MAIN(PruebaProcesamiento)
#include "test_procesamiento.moc"

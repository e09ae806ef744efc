#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "app/mi_app.h"
#include "ayuda.h"
#include "update/actualizacion.h"
#include "update/firma.h"

namespace {

// A minisign key pair made for the test with Debian's minisign.
struct Claves {
  QTemporaryDir dir;
  QString publica;
  Claves() {
    QProcess p;
    p.start("minisign", {"-G", "-W", "-f", "-p", dir.filePath("k.pub"), "-s", dir.filePath("k.key")});
    p.waitForFinished(30000);
    QFile f(dir.filePath("k.pub"));
    f.open(QIODevice::ReadOnly);
    publica = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts).last();
  }
  QByteArray firmar(const QByteArray &datos, bool antiguo = false) {
    QFile f(dir.filePath("dato"));
    f.open(QIODevice::WriteOnly);
    f.write(datos);
    f.close();
    QProcess p;
    QStringList args{"-S", "-s", dir.filePath("k.key"), "-m", dir.filePath("dato")};
    if (antiguo) args << "-l";
    p.start("minisign", args);
    p.waitForFinished(30000);
    QFile s(dir.filePath("dato.minisig"));
    s.open(QIODevice::ReadOnly);
    return s.readAll();
  }
};

struct ServidorUpdate {
  ServidorPrueba servidor;
  std::string documento;
  int estado_doc = 200;
  QByteArray instalador, firma, servido;  // `servido`: what is sent as the installer
  ServidorUpdate() {
    auto &s = servidor.srv();
    s.Get("/kelvo-app/version.json", [this](const httplib::Request &, httplib::Response &res) {
      res.status = estado_doc;
      res.set_content(documento, "application/json");
    });
    s.Get("/movido.json",
          [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/kelvo-app/version.json"); });
    s.Get("/mudo.json", [](const httplib::Request &, httplib::Response &res) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      res.set_content("{\"version\": 9}", "application/json");
    });
    s.Get("/ondavox.deb", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(servido.toStdString(), "application/octet-stream");
    });
    s.Get("/ondavox.deb.minisig", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(firma.toStdString(), "text/plain");
    });
    servidor.iniciar();
  }
};

Ajustes ajustes_con(const QString &url_version, const QString &clave = QString()) {
  Ajustes a = ajustes_de_prueba();
  a.url_version_info = url_version;
  a.clave_publicador = clave;
  return a;
}

// Waits for the start-up check to finish, then lets its post run.
void esperar_comprobacion(AppDescargas &v) {
  QTRY_COMPARE_WITH_TIMEOUT(v.canal.trabajadores_vivos(), 0, 10000);
  QCoreApplication::processEvents();
}

}  // namespace

class PruebaActualizacion : public QObject {
  Q_OBJECT
  QTemporaryDir temporal_;

 private slots:
  void initTestCase() {
    aplicar_tema();
    qputenv("TMPDIR", temporal_.path().toUtf8());
  }

  void texto_de_version_data() {
    QTest::addColumn<double>("version");
    QTest::addColumn<QString>("texto");
    QTest::newRow("3") << 3.0 << "3.0";
    QTest::newRow("2.15") << 2.15 << "2.15";
    QTest::newRow("2.1") << 2.1 << "2.1";
    QTest::newRow("10") << 10.0 << "10.0";
  }
  void texto_de_version() {
    QFETCH(double, version);
    QTEST(texto_version(version), "texto");
  }

  void documentos_de_version_data() {
    QTest::addColumn<QByteArray>("documento");
    QTest::addColumn<QString>("barra");  // empty: no notice
    QTest::newRow("2.1") << QByteArray(R"({"version": 2.1, "url": "u", "mensaje": "m"})") << "";
    QTest::newRow("texto 2.10") << QByteArray(R"({"version": "2.10", "url": "u"})") << "";
    QTest::newRow("2.11") << QByteArray(R"({"version": 2.11, "url": "u", "mensaje": "Mejoras"})")
                          << "¡NUEVA VERSIÓN v2.11! - Mejoras";
    QTest::newRow("3") << QByteArray(R"({"version": 3, "url": "u", "mensaje": "Hola"})")
                       << "¡NUEVA VERSIÓN v3.0! - Hola";
    QTest::newRow("sin mensaje") << QByteArray(R"({"version": "2.2", "url": "u"})")
                                 << "¡NUEVA VERSIÓN v2.2! - Nueva versión disponible";
    QTest::newRow("mensaje nulo") << QByteArray(R"({"version": 2.5, "mensaje": null})")
                                  << "¡NUEVA VERSIÓN v2.5! - Nueva versión disponible";
    QTest::newRow("2.2.1") << QByteArray(R"({"version": "2.2.1", "url": "u"})") << "";
    QTest::newRow("versión nula") << QByteArray(R"({"version": null, "url": "u"})") << "";
    QTest::newRow("sin versión") << QByteArray(R"({"url": "u"})") << "";
    QTest::newRow("no JSON") << QByteArray("<html>") << "";
  }
  void documentos_de_version() {
    QFETCH(QByteArray, documento);
    QFETCH(QString, barra);
    DirectorioDeTrabajo dir;
    ServidorUpdate srv;
    srv.documento = documento.toStdString();
    CapturaConsola consola;
    AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json")));
    v.show();
    esperar_comprobacion(v);
    QCOMPARE(v.frame_notificacion->isVisible(), !barra.isEmpty());
    QCOMPARE(v.url_update_pendiente.has_value(), !barra.isEmpty());
    if (!barra.isEmpty()) {
      QCOMPARE(v.lbl_update->text(), barra);
      QCOMPARE(v.centralWidget()->layout()->indexOf(v.frame_notificacion), 0);
      QVERIFY(v.frame_notificacion->geometry().bottom() < v.frame_1->geometry().top());
    }
    QCOMPARE(consola.texto(), QString());
  }

  void servidor_que_falla_o_calla() {
    DirectorioDeTrabajo dir;
    ServidorUpdate srv;
    srv.documento = R"({"version": 9})";
    srv.estado_doc = 404;
    {
      AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json")));
      esperar_comprobacion(v);
      QVERIFY(!v.url_update_pendiente);
    }
    srv.estado_doc = 200;
    {
      AppDescargas v(ajustes_con(srv.servidor.url("/movido.json")));  // a redirect is followed
      esperar_comprobacion(v);
      QVERIFY(v.url_update_pendiente);
    }
    QElapsedTimer t;
    t.start();
    AppDescargas v(ajustes_con(srv.servidor.url("/mudo.json")));
    esperar_comprobacion(v);
    QVERIFY(!v.url_update_pendiente);
    QVERIFY2(t.elapsed() < 4800, qPrintable(QString::number(t.elapsed())));
  }

  void descarga_verificada_y_entregada() {
    DirectorioDeTrabajo dir;
    Claves claves;
    ServidorUpdate srv;
    srv.instalador = srv.servido = QByteArray("paquete de prueba ").repeated(5000);
    srv.firma = claves.firmar(srv.instalador);
    srv.documento = ("{\"version\": 3, \"url\": \"" + srv.servidor.url("/ondavox.deb") + "\"}").toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    // A link planted at the fixed name must never be followed.
    const QString fijo = QDir(QDir::tempPath()).filePath(NOMBRE_INSTALADOR);
    const QString victima = dir.ruta("victima");
    QFile(victima).open(QIODevice::WriteOnly);
    QFile::link(victima, fijo);

    AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json"), claves.publica));
    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(v.frame_notificacion->isVisible(), 10000);
    v.btn_update->click();
    QCOMPARE(v.btn_update->text(), QStringLiteral("Descargando..."));
    QVERIFY(!v.btn_update->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(programas.abiertos(), QStringList{fijo}, 20000);
    QTRY_VERIFY(!v.isVisible());
    QVERIFY(!QFileInfo(fijo).isSymLink());
    QFile f(fijo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), srv.instalador);
    QCOMPARE(QFileInfo(victima).size(), 0);
    QFile::remove(fijo);
  }

  void la_descarga_sigue_si_se_cierra_la_ventana() {
    DirectorioDeTrabajo dir;
    Claves claves;
    ServidorUpdate srv;
    srv.instalador = srv.servido = QByteArray(2000000, 'x');
    srv.firma = claves.firmar(srv.instalador);
    srv.documento = ("{\"version\": 3, \"url\": \"" + srv.servidor.url("/ondavox.deb") + "\"}").toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json"), claves.publica));
    QTRY_VERIFY_WITH_TIMEOUT(v.url_update_pendiente.has_value(), 10000);
    v.btn_update->click();
    v.close();
    v.canal.cerrar();  // what main does once the event loop has ended
    v.canal.esperar_trabajadores();
    const QString fijo = QDir(QDir::tempPath()).filePath(NOMBRE_INSTALADOR);
    QTRY_COMPARE(programas.abiertos(), QStringList{fijo});
    QCOMPARE(QFileInfo(fijo).size(), qint64(srv.instalador.size()));
    QFile::remove(fijo);
  }

  void descargas_que_fallan_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("firma equivocada") << "firma equivocada";
    QTest::newRow("otra clave") << "otra clave";
    QTest::newRow("archivo truncado") << "truncado";
    QTest::newRow("sin clave del publicador") << "sin clave";
    QTest::newRow("instalador inexistente") << "404";
    QTest::newRow("url nula") << "url nula";
  }
  void descargas_que_fallan() {
    QFETCH(QString, caso);
    DirectorioDeTrabajo dir;
    Claves claves, otras;
    ServidorUpdate srv;
    srv.instalador = srv.servido = QByteArray("instalador ").repeated(3000);
    srv.firma = claves.firmar(srv.instalador, /*antiguo=*/caso == "truncado");
    QString url = srv.servidor.url("/ondavox.deb");
    if (caso == "firma equivocada") srv.firma = claves.firmar("otro contenido");
    if (caso == "otra clave") srv.firma = otras.firmar(srv.instalador);
    if (caso == "truncado") srv.servido = srv.instalador.left(1000);
    if (caso == "404") url = srv.servidor.url("/no-existe.deb");
    srv.documento = caso == "url nula" ? std::string(R"({"version": 3, "url": null})")
                                       : ("{\"version\": 3, \"url\": \"" + url + "\"}").toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    CapturaConsola consola;
    AppDescargas v(
        ajustes_con(srv.servidor.url("/kelvo-app/version.json"), caso == "sin clave" ? QString() : claves.publica));
    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(v.frame_notificacion->isVisible(), 10000);
    v.btn_update->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.btn_update->text(), QStringLiteral("ERROR - Intentar de nuevo"), 20000);
    QVERIFY(v.btn_update->isEnabled());
    QVERIFY(v.isVisible());
    QVERIFY(consola.texto().startsWith("Error update: "));
    QCOMPARE(consola.texto().count('\n'), 1);
    QCOMPARE(programas.abiertos(), QStringList());
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), QStringList());  // nothing left behind
  }

  void firma_por_ambos_algoritmos() {
    Claves claves;
    QString error;
    const QByteArray datos = "contenido";
    QVERIFY2(verificar_minisign(datos, claves.firmar(datos), claves.publica, &error), qPrintable(error));
    QVERIFY2(verificar_minisign(datos, claves.firmar(datos, true), claves.publica, &error), qPrintable(error));
    QByteArray alterada = claves.firmar(datos);
    alterada.replace("trusted comment: ", "trusted comment: x");
    QVERIFY(!verificar_minisign(datos, alterada, claves.publica, &error));
    QVERIFY(!verificar_minisign(datos, claves.firmar(datos), QString(), &error));
  }
};

QTEST_MAIN(PruebaActualizacion)
#include "test_actualizacion.moc"

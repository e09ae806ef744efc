/*
 * Drives the update path from start to end: a local HTTP server offers a version document, an
 * installer and its minisign signature to a real AppDescargas window, and the tests then look at
 * the notice, the button, the console and the temporary folder. A test fills in ServidorUpdate and
 * signs with Claves before it builds the window, because the window's check starts by itself and
 * the server's handlers read those fields when a request arrives. Other tests call the digest,
 * signature, signed-version and private-folder functions directly. initTestCase moves the
 * temporary folder to one of the test's own, which cleanup empties between tests.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <QtGlobal>
#ifdef Q_OS_WIN
#include <sodium.h>

#include <QDateTime>
#else
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "platform/archivos.h"
#include "update/actualizacion.h"
#include "update/firma.h"

namespace {

// Versions beside this program's own, whatever it is: its text, and newer ones in the next major
// version ("3", "3.5" while it is 2.x).
const QString ACTUAL = QLatin1String(VERSION_TEXTO);
// The cast drops the decimals, so 2.1 gives "3": a whole number above this program's version
// whatever its minor part is.
const QString MAYOR = QString::number(int(VERSION_ACTUAL) + 1);
// The argument may hold a dot itself: with MAYOR "3", nueva("2") is "3.2", a valid decimal, while
// nueva("2.1") is "3.2.1", which the tests use as a version that is not a number.
QString nueva(const char *menor) { return MAYOR + QLatin1Char('.') + QLatin1String(menor); }

#ifdef Q_OS_WIN
// A minisign key pair made for the test, and minisign's signatures, made with libsodium as
// minisign makes them: there is no minisign for Windows here.
struct Claves {
  QString publica;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // The key's identifier, random here. It goes into both the public key and the signatures, which
  // lets a verifier tell a signature made with another key from one that does not match the data.
  unsigned char id[8];
  Claves() {
    // sodium_init returns 1 when the library was already initialised, so a second Claves in the
    // same process is fine and just a negative result is a failure.
    if (sodium_init() < 0) qFatal("libsodium");
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
    // minisign's public key is the base64 of 2 bytes of algorithm, 8 of identifier and 32 of key:
    // 42 bytes, 56 characters without padding.
    publica = QString::fromLatin1((QByteArray("Ed") + bytes(id, sizeof id) + bytes(pk, sizeof pk)).toBase64());
  }
  // Signs as a publisher does, naming the version in the trusted comment; an empty
  // `comentario` leaves minisign's own (time stamp and file name); `antiguo`, the legacy
  // signature of the data itself in place of its BLAKE2b-512 digest.
  QByteArray firmar(const QByteArray &datos, const QString &comentario = "version:" + MAYOR, bool antiguo = false) {
    // The bytes that get signed: the data itself for the legacy type, otherwise replaced below by
    // its unkeyed 64-byte BLAKE2b digest.
    QByteArray firmado = datos;
    if (!antiguo) {
      firmado.resize(crypto_generichash_BYTES_MAX);
      crypto_generichash(reinterpret_cast<unsigned char *>(firmado.data()), size_t(firmado.size()),
                         reinterpret_cast<const unsigned char *>(datos.constData()), size_t(datos.size()), nullptr, 0);
    }
    const QByteArray firma = firmar_bytes(firmado);
    const QByteArray confiado = comentario.isEmpty()
                                    ? "timestamp:" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
                                          "\tfile:dato" + (antiguo ? "" : "\thashed")
                                    : comentario.toUtf8();
    // The four lines of a .minisig file. The second is the base64 of 74 bytes: the type ("ED" over
    // a digest, "Ed" over the data), the key's identifier and the 64-byte signature. The last
    // signs that raw signature followed by the trusted comment, so changing the comment alone
    // breaks it.
    return "untrusted comment: signature from minisign secret key\n" +
           (QByteArray(antiguo ? "Ed" : "ED") + bytes(id, sizeof id) + firma).toBase64() +
           "\ntrusted comment: " + confiado + "\n" + firmar_bytes(firma + confiado).toBase64() + "\n";
  }

 private:
  // Takes the length explicitly because keys and signatures are binary and may hold zero bytes, at
  // which a conversion from a C string would stop.
  static QByteArray bytes(const unsigned char *b, size_t n) {
    return QByteArray(reinterpret_cast<const char *>(b), qsizetype(n));
  }
  // An Ed25519 detached signature has a fixed size, crypto_sign_BYTES, so the length the function
  // could report is not asked for.
  QByteArray firmar_bytes(const QByteArray &m) const {
    unsigned char f[crypto_sign_BYTES];
    crypto_sign_detached(f, nullptr, reinterpret_cast<const unsigned char *>(m.constData()), size_t(m.size()), sk);
    return bytes(f, sizeof f);
  }
};
#else
// A minisign key pair made for the test with Debian's minisign.
struct Claves {
  // Holds the key files as well as the signed data, and is deleted with the object: firmar works
  // for as long as the Claves lives.
  QTemporaryDir dir;
  QString publica;
  Claves() {
    QProcess p;
    // -W makes a secret key without a password, as nobody is there to type one; -f lets minisign
    // overwrite existing key files.
    p.start("minisign", {"-G", "-W", "-f", "-p", dir.filePath("k.pub"), "-s", dir.filePath("k.key")});
    p.waitForFinished(30000);
    QFile f(dir.filePath("k.pub"));
    f.open(QIODevice::ReadOnly);
    // The public key file is a comment line followed by the base64 key, so the last line that is
    // not empty is the key.
    publica = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts).last();
  }
  // Signs as a publisher does, naming the version in the trusted comment; an empty
  // `comentario` leaves minisign's own (time stamp and file name).
  QByteArray firmar(const QByteArray &datos, const QString &comentario = "version:" + MAYOR, bool antiguo = false) {
    // Each call reuses the name "dato", which opening for writing truncates, so one signature's
    // data never mixes with that of the call before.
    QFile f(dir.filePath("dato"));
    f.open(QIODevice::WriteOnly);
    f.write(datos);
    // Closing writes out what QFile still buffers; minisign, a separate process, would otherwise
    // sign an incomplete file.
    f.close();
    QProcess p;
    QStringList args{"-S", "-s", dir.filePath("k.key"), "-m", dir.filePath("dato")};
    if (!comentario.isEmpty()) args << "-t" << comentario;
    // Asks minisign for the legacy type, the signature of the data itself.
    if (antiguo) args << "-l";
    p.start("minisign", args);
    p.waitForFinished(30000);
    // minisign leaves the signature beside the signed file, under its name plus ".minisig".
    QFile s(dir.filePath("dato.minisig"));
    s.open(QIODevice::ReadOnly);
    return s.readAll();
  }
};
#endif

// The publisher's site in miniature. The handlers capture `this` and read the fields at each
// request, on the server's side, so a test sets them before the window that will ask for them, and
// the object must stay where it was built.
struct ServidorUpdate {
  ServidorPrueba servidor;
  std::string documento;
  int estado_doc = 200;
  // No handler sends `instalador`: it is what the tests sign and compare the result with. Keeping
  // it apart from `servido` lets a test sign the whole installer and deliver a truncated one.
  QByteArray instalador, firma, servido;  // `servido`: what is sent as the installer
  ServidorUpdate() {
    auto &s = servidor.srv();
    s.Get("/kelvo-app/version.json", [this](const httplib::Request &, httplib::Response &res) {
      res.status = estado_doc;
      res.set_content(documento, "application/json");
    });
    s.Get("/movido.json",
          [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/kelvo-app/version.json"); });
    // Holds its answer back for 5 s and then offers a newer version, so a client that waited it
    // out would show a notice; the absence of one proves that it gave up.
    s.Get("/mudo.json", [this](const httplib::Request &, httplib::Response &res) {
      servidor.esperar(std::chrono::seconds(5));
      res.set_content(("{\"version\": " + MAYOR + "}").toStdString(), "application/json");
    });
    s.Get("/ondavox.deb", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(servido.toStdString(), "application/octet-stream");
    });
    // The version document names just the installer's address; the signature is served at that
    // address plus ".minisig".
    s.Get("/ondavox.deb.minisig", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(firma.toStdString(), "text/plain");
    });
    // Says it holds 2 GiB; sends what it can until the client hangs up.
    s.Get("/enorme.deb", [](const httplib::Request &, httplib::Response &res) {
      // Declares 2,147,483,648 bytes, twice the 1 GiB limit that the expected error names, and
      // produces them in 64 KiB pieces so that they never sit in memory together. A failed write,
      // once the client has gone, ends the transfer.
      res.set_content_provider(size_t(2) << 30, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink &sink) {
                                 const std::string trozo(1 << 16, 'x');
                                 return sink.write(trozo.data(), trozo.size());
                               });
    });
    // The signature is there too, so that the size of the installer is what makes the download
    // fail and not a missing signature.
    s.Get("/enorme.deb.minisig", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(firma.toStdString(), "text/plain");
    });
    // Started last, when all the routes are registered.
    servidor.iniciar();
  }
};

// An empty `clave` stands for a program built without the publisher's public key, a case in which
// the download must be refused.
Ajustes ajustes_con(const QString &url_version, const QString &clave = QString()) {
  Ajustes a = ajustes_de_prueba();
  a.url_version_info = url_version;
  a.clave_publicador = clave;
  return a;
}

// `version` is pasted in unquoted, so the caller chooses its JSON type: MAYOR gives the number 3,
// and "\"3.0\"" with its own quotes gives a text.
QString documento_con(const QString &url, const QString &version = MAYOR) {
  return "{\"version\": " + version + ", \"url\": \"" + url + "\"}";
}

#ifndef Q_OS_WIN
// The folder the installer goes to while nobody holds its name.
QString carpeta_fija() { return QDir(QDir::tempPath()).filePath(QStringLiteral("ondavox-%1").arg(::getuid())); }
#endif

// The files the program may have left in the temporary folder: at its top and in the program's
// own folders there (links included). The test's own folders, also in there, hold only fixtures.
QStringList archivos_temporales() {
  const QDir temporal(QDir::tempPath());
  // System brings in links whose target is missing and Hidden the dot files; without them a
  // leftover of either kind would go unnoticed.
  const auto filtro = QDir::Files | QDir::System | QDir::Hidden;
  QStringList archivos;
  for (const QString &f : temporal.entryList(filtro)) archivos << temporal.filePath(f);
  // Goes one level down and lists the top-level files first, the order that
  // descarga_verificada_y_entregada compares against.
  for (const QString &d : temporal.entryList({"ondavox-*"}, QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QString &f : QDir(temporal.filePath(d)).entryList(filtro)) archivos << temporal.filePath(d + '/' + f);
  return archivos;
}

#ifndef Q_OS_WIN
// A folder that this user alone may enter, inside the temporary folder.
void es_carpeta_privada(const QString &carpeta) {
  // lstat does not follow a link, so a link to a private folder fails the S_ISDIR check below. A
  // failing check leaves this helper and not the test that called it, though the test is still
  // recorded as failed.
  struct stat st {};
  QVERIFY(::lstat(QFile::encodeName(carpeta).constData(), &st) == 0);
  QVERIFY(S_ISDIR(st.st_mode));
  QCOMPARE(st.st_uid, ::getuid());
  QCOMPARE(st.st_mode & 0777, mode_t(0700));
  QCOMPARE(QFileInfo(carpeta).path(), QDir::tempPath());
}
#endif

// Waits for the start-up check to finish, then lets its post run.
void esperar_comprobacion(AppDescargas &v) {
  // The window's check must already count as a worker when the constructor returns, since a count
  // of 0 ends this wait at once. The extra processEvents delivers a result posted just before the
  // worker ended.
  QTRY_COMPARE_WITH_TIMEOUT(v.canal_ui().trabajadores_vivos(), 0, 10000);
  QCoreApplication::processEvents();
}

}  // namespace

// QtTest runs the private slots in order. A slot named after another plus "_data" gives its rows,
// and the test runs once for each row, with cleanup after each run.
class PruebaActualizacion : public QObject {
  Q_OBJECT
  QTemporaryDir temporal_;

 private slots:
  void initTestCase() {
    aplicar_tema();
    // Set before any test runs, because QDir::tempPath() and the processes started later take the
    // temporary folder from the environment.
    qputenv("TMPDIR", temporal_.path().toUtf8());
#ifdef Q_OS_WIN
    // Windows' temporary folder is named by TMP and TEMP.
    qputenv("TMP", QDir::toNativeSeparators(temporal_.path()).toUtf8());
    qputenv("TEMP", QDir::toNativeSeparators(temporal_.path()).toUtf8());
#endif
  }
  // Whatever a test left where the program puts its installer is gone before the next one.
  void cleanup() {
    const QDir temporal(QDir::tempPath());
    // Removing a link takes away the link itself, so a target planted by a test is not touched.
    QFile::remove(temporal.filePath(NOMBRE_INSTALADOR));
    for (const QString &d : temporal.entryList({"ondavox-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
      if (const QFileInfo i(temporal.filePath(d)); i.isDir() && !i.isSymLink())
        QDir(i.filePath()).removeRecursively();
      else
        QFile::remove(i.filePath());
  }

  void texto_de_version_data() {
    QTest::addColumn<double>("version");
    QTest::addColumn<QString>("texto");
    // A whole number keeps one decimal, so the notice for version 3 reads "v3.0".
    QTest::newRow("3") << 3.0 << "3.0";
    QTest::newRow("2.15") << 2.15 << "2.15";
    QTest::newRow("2.1") << 2.1 << "2.1";
    QTest::newRow("10") << 10.0 << "10.0";
  }
  void texto_de_version() {
    QFETCH(double, version);
    QTEST(texto_version(version), "texto");
    // The window, the help and --version show this program's version as CMakeLists.txt writes it.
    QCOMPARE(texto_version(VERSION_ACTUAL), QLatin1String(VERSION_TEXTO));
  }

  void documentos_de_version_data() {
    QTest::addColumn<QByteArray>("documento");
    QTest::addColumn<QString>("barra");  // empty: no notice
    const auto doc = [](const QString &texto) { return texto.toUtf8(); };
    QTest::newRow("la actual") << doc("{\"version\": " + ACTUAL + ", \"url\": \"u\", \"mensaje\": \"m\"}") << "";
    // 2.10 is 2.1 as a decimal number: not newer.
    QTest::newRow("la actual con un cero, en texto") << doc("{\"version\": \"" + ACTUAL + "0\", \"url\": \"u\"}") << "";
    // 2.11 is newer than 2.1.
    QTest::newRow("una cifra más") << doc("{\"version\": " + ACTUAL + "1, \"url\": \"u\", \"mensaje\": \"Mejoras\"}")
                                   << "¡NUEVA VERSIÓN v" + ACTUAL + "1! - Mejoras";
    // Here the version is a JSON number; the next row gives it as a text, and both must be
    // understood.
    QTest::newRow("entera") << doc("{\"version\": " + MAYOR + ", \"url\": \"u\", \"mensaje\": \"Hola\"}")
                            << "¡NUEVA VERSIÓN v" + MAYOR + ".0! - Hola";
    QTest::newRow("sin mensaje") << doc("{\"version\": \"" + nueva("2") + "\", \"url\": \"u\"}")
                                 << "¡NUEVA VERSIÓN v" + nueva("2") + "! - Nueva versión disponible";
    // This document has no address at all and still gives a notice: a missing one matters when the
    // button is pressed, not before.
    QTest::newRow("mensaje nulo") << doc("{\"version\": " + nueva("5") + ", \"mensaje\": null}")
                                  << "¡NUEVA VERSIÓN v" + nueva("5") + "! - Nueva versión disponible";
    // "3.2.1" does not read as a decimal number, so there is no version to compare and no notice,
    // although its first part is newer.
    QTest::newRow("tres partes") << doc("{\"version\": \"" + nueva("2.1") + "\", \"url\": \"u\"}") << "";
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
    // isVisible() is true for a child widget just when its window is shown, so the notice could
    // not be checked without this.
    v.show();
    esperar_comprobacion(v);
    QCOMPARE(v.controles().frame_notificacion->isVisible(), !barra.isEmpty());
    QCOMPARE(v.update_pendiente().has_value(), !barra.isEmpty());
    if (!barra.isEmpty()) {
      QCOMPARE(v.controles().lbl_update->text(), barra);
      // The notice must be the first item of the layout and also end above frame_1 on the screen;
      // the geometry checks that the layout really placed it there.
      QCOMPARE(v.centralWidget()->layout()->indexOf(v.controles().frame_notificacion), 0);
      QVERIFY(v.controles().frame_notificacion->geometry().bottom() < v.controles().frame_1->geometry().top());
    }
    // A check that finds nothing or cannot read the document stays silent on the console.
    QCOMPARE(consola.texto(), QString());
  }

  void servidor_que_falla_o_calla() {
    DirectorioDeTrabajo dir;
    ServidorUpdate srv;
    srv.documento = ("{\"version\": " + MAYOR + "}").toStdString();
    // The body is still a valid, newer version document, so the 404 alone must keep the notice
    // away.
    srv.estado_doc = 404;
    {
      AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json")));
      esperar_comprobacion(v);
      QVERIFY(!v.update_pendiente());
    }
    srv.estado_doc = 200;
    {
      AppDescargas v(ajustes_con(srv.servidor.url("/movido.json")));  // a redirect is followed
      esperar_comprobacion(v);
      QVERIFY(v.update_pendiente());
    }
    // Started before the window so that it covers the whole check. The server answers after 5000
    // ms; ending under 4800 ms means that the client's own time limit stopped the wait.
    QElapsedTimer t;
    t.start();
    AppDescargas v(ajustes_con(srv.servidor.url("/mudo.json")));
    esperar_comprobacion(v);
    QVERIFY(!v.update_pendiente());
    QVERIFY2(t.elapsed() < 4800, qPrintable(QString::number(t.elapsed())));
  }

  void descarga_verificada_y_entregada() {
#ifdef Q_OS_WIN
    QSKIP(
        "the installer's private folder is a mode and an owner uid and xdg-open hands it over; Windows' hand-off "
        "from %TEMP% is test_entrega_windows's");
#else
    DirectorioDeTrabajo dir;
    Claves claves;
    ServidorUpdate srv;
    srv.instalador = srv.servido = QByteArray("paquete de prueba ").repeated(5000);
    // The comment carries a second part beside the version, as a publisher's may, and it must not
    // get in the way.
    srv.firma = claves.firmar(srv.instalador, "version:" + MAYOR + " file:ondavox.deb");
    // The document offers the text "3.0" while the signature says "3": they are compared as
    // numbers, so they match.
    srv.documento = documento_con(srv.servidor.url("/ondavox.deb"), "\"" + MAYOR + ".0\"").toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    // Links planted at the fixed name, in the shared folder and in our own, are never followed.
    const QString victima = dir.ruta("victima");
    // Left empty so that a single byte written through either link would show in its size, checked
    // at the end.
    escribir_archivo(victima, "");
    const QString en_comun = QDir(QDir::tempPath()).filePath(NOMBRE_INSTALADOR);
    QVERIFY(QFile::link(victima, en_comun));
    QVERIFY(QDir().mkdir(carpeta_fija()));
    // With mode 0700 the program accepts the folder as its own, and so gets as far as the link
    // planted inside it.
    QFile::setPermissions(carpeta_fija(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString fijo = QDir(carpeta_fija()).filePath(NOMBRE_INSTALADOR);
    QVERIFY(QFile::link(victima, fijo));

    AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json"), claves.publica));
    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(v.controles().frame_notificacion->isVisible(), 10000);
    v.controles().btn_update->click();
    // Checked right after the click, with no events processed in between: the button changes and
    // is disabled within the click itself, which leaves no room for a second download.
    QCOMPARE(v.controles().btn_update->text(), QStringLiteral("Descargando..."));
    QVERIFY(!v.controles().btn_update->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(programas.abiertos(), QStringList{fijo}, 20000);
    QTRY_VERIFY(!v.isVisible());
    // The link in the program's own folder has been replaced by a real file with the installer's
    // content; the one in the shared folder, which is not used, is still a link below.
    QVERIFY(!QFileInfo(fijo).isSymLink());
    QCOMPARE(leer_archivo(fijo), srv.instalador);
    QCOMPARE(QFileInfo(victima).size(), 0);
    QVERIFY(QFileInfo(en_comun).isSymLink());
    QCOMPARE(archivos_temporales(), QStringList({en_comun, fijo}));  // no part file left beside it
#endif
  }

  // Whatever another user left at the private folder's name, the installer still arrives, in a
  // folder of ours alone, and what was planted is neither used nor changed.
  void nombre_de_carpeta_ocupado_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("un archivo") << "archivo";
    QTest::newRow("un enlace a una carpeta") << "enlace";
    QTest::newRow("una carpeta abierta a todos") << "abierta";
    QTest::newRow("una carpeta de otro usuario") << "ajena";
  }
  void nombre_de_carpeta_ocupado() {
#ifdef Q_OS_WIN
    QSKIP(
        "the installer's private folder is a mode and an owner uid and xdg-open hands it over; Windows' hand-off "
        "from %TEMP% is test_entrega_windows's");
#else
    QFETCH(QString, caso);
    DirectorioDeTrabajo dir;
    Claves claves;
    ServidorUpdate srv;
    srv.instalador = srv.servido = QByteArray("paquete ").repeated(1000);
    srv.firma = claves.firmar(srv.instalador);
    srv.documento = documento_con(srv.servidor.url("/ondavox.deb")).toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    const QString ocupada = carpeta_fija();
    const QString senuelo = dir.ruta("señuelo");
    const QByteArray plantado = "plantado";
    if (caso == "archivo") escribir_archivo(ocupada, plantado);
    if (caso == "enlace") {
      QVERIFY(QDir().mkdir(senuelo));
      // The decoy has the right owner and mode, so being reached through a link is the one reason
      // left to turn it down.
      QFile::setPermissions(senuelo, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      QVERIFY(QFile::link(senuelo, ocupada));
    }
    if (caso == "abierta" || caso == "ajena") {
      QVERIFY(QDir().mkdir(ocupada));
      escribir_archivo(QDir(ocupada).filePath(NOMBRE_INSTALADOR), plantado);
      // Set with chmod because the process's umask would take bits away from a mode given at
      // creation. The folder of another user gets 0700, so that its owner alone is wrong.
      QVERIFY(::chmod(QFile::encodeName(ocupada).constData(), caso == "abierta" ? 0777 : 0700) == 0);
    }
    // Last of the preparations, since giving the folder away needs root; without it the case
    // cannot be set up and is skipped.
    if (caso == "ajena" && ::chown(QFile::encodeName(ocupada).constData(), ::getuid() + 1, ::getgid()) != 0) {
      QSKIP("only root can make a folder that another user owns");
    }

    AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json"), claves.publica));
    QTRY_VERIFY_WITH_TIMEOUT(v.update_pendiente().has_value(), 10000);
    v.controles().btn_update->click();
    QTRY_COMPARE_WITH_TIMEOUT(programas.abiertos().size(), 1, 20000);
    const QString abierto = programas.abiertos().value(0);
    QCOMPARE(QFileInfo(abierto).fileName(), NOMBRE_INSTALADOR);
    // The installer must arrive under its usual file name but in a different folder, and
    // es_carpeta_privada then checks that folder's type, owner and mode.
    QVERIFY(QFileInfo(abierto).path() != ocupada);
    es_carpeta_privada(QFileInfo(abierto).path());
    QCOMPARE(leer_archivo(abierto), srv.instalador);
    if (caso == "archivo") QCOMPARE(leer_archivo(ocupada), plantado);
    // The decoy behind the link must still be empty: nothing was written through it.
    if (caso == "enlace") QCOMPARE(QDir(senuelo).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    if (caso == "abierta" || caso == "ajena")
      QCOMPARE(leer_archivo(QDir(ocupada).filePath(NOMBRE_INSTALADOR)), plantado);
#endif
  }

  void la_descarga_sigue_si_se_cierra_la_ventana() {
#ifdef Q_OS_WIN
    QSKIP(
        "the installer's private folder is a mode and an owner uid and xdg-open hands it over; Windows' hand-off "
        "from %TEMP% is test_entrega_windows's");
#else
    DirectorioDeTrabajo dir;
    Claves claves;
    ServidorUpdate srv;
    // Two million bytes make it likely that the download is still under way when the window
    // closes.
    srv.instalador = srv.servido = QByteArray(2000000, 'x');
    srv.firma = claves.firmar(srv.instalador);
    srv.documento = documento_con(srv.servidor.url("/ondavox.deb")).toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    AppDescargas v(ajustes_con(srv.servidor.url("/kelvo-app/version.json"), claves.publica));
    QTRY_VERIFY_WITH_TIMEOUT(v.update_pendiente().has_value(), 10000);
    v.controles().btn_update->click();
    v.close();
    v.canal_ui().cerrar();  // what main does once the event loop has ended
    // Waits for the download's worker, which goes on after the channel is closed; the installer
    // must still be verified and opened with no window left to report to.
    v.canal_ui().esperar_trabajadores();
    const QString fijo = QDir(carpeta_fija()).filePath(NOMBRE_INSTALADOR);
    QTRY_COMPARE(programas.abiertos(), QStringList{fijo});
    QCOMPARE(leer_archivo(fijo), srv.instalador);
#endif
  }

  void descargas_que_fallan_data() {
    QTest::addColumn<QString>("caso");
    // Each reason is a piece of the one console line, enough to show that the download failed at
    // the intended check and not at another.
    QTest::addColumn<QString>("motivo");  // part of the console line
    QTest::newRow("firma equivocada") << "firma equivocada"
                                      << "no es válida";
    QTest::newRow("otra clave") << "otra clave"
                                << "otra clave";
    QTest::newRow("archivo truncado") << "truncado"
                                      << "no es válida";
    QTest::newRow("sin clave del publicador") << "sin clave"
                                              << "clave pública";
    QTest::newRow("instalador inexistente") << "404"
                                            << "404";
    QTest::newRow("url nula") << "url nula"
                              << "dirección";
    QTest::newRow("firma del tipo antiguo") << "antigua"
                                            << "tipo antiguo";
    QTest::newRow("más de 1 GiB") << "enorme"
                                  << "demasiado grande (más de 1 GiB)";
    // The version document is not signed: only the signed comment can vouch for the version.
    QTest::newRow("firma sin versión") << "sin versión"
                                       << "no nombra";
    // The signature is good but names the version already installed, which the error must mention;
    // otherwise an old signed installer could be offered as a new one.
    QTest::newRow("instalador firmado de esta versión") << "anterior" << ACTUAL;
    QTest::newRow("instalador de otra versión") << "otra versión" << nueva("5");
  }
  void descargas_que_fallan() {
    QFETCH(QString, caso);
    QFETCH(QString, motivo);
    DirectorioDeTrabajo dir;
    Claves claves, otras;
    ServidorUpdate srv;
    srv.instalador = srv.servido = QByteArray("instalador ").repeated(3000);
    srv.firma = claves.firmar(srv.instalador);
    QString url = srv.servidor.url("/ondavox.deb");
    // A well-formed signature by the right key over other data, unlike the next case, where the
    // data is right and the key is not.
    if (caso == "firma equivocada") srv.firma = claves.firmar("otro contenido");
    if (caso == "otra clave") srv.firma = otras.firmar(srv.instalador);
    // Sends 1000 of the 33,000 bytes with the signature of the whole, so the digest cannot match.
    if (caso == "truncado") srv.servido = srv.instalador.left(1000);
    if (caso == "404") url = srv.servidor.url("/no-existe.deb");
    if (caso == "antigua") srv.firma = claves.firmar(srv.instalador, "version:" + MAYOR, /*antiguo=*/true);
    if (caso == "enorme") url = srv.servidor.url("/enorme.deb");
    // An empty comment makes firmar write minisign's default one, with a time stamp and a file
    // name but no version.
    if (caso == "sin versión") srv.firma = claves.firmar(srv.instalador, QString());
    if (caso == "anterior") srv.firma = claves.firmar(srv.instalador, "version:" + ACTUAL);
    if (caso == "otra versión") srv.firma = claves.firmar(srv.instalador, "version:" + nueva("5"));
    srv.documento = caso == "url nula" ? ("{\"version\": " + MAYOR + ", \"url\": null}").toStdString()
                                       : documento_con(url).toStdString();
    ProgramasDePrueba programas;
    programas.abridor();
    CapturaConsola consola;
    AppDescargas v(
        ajustes_con(srv.servidor.url("/kelvo-app/version.json"), caso == "sin clave" ? QString() : claves.publica));
    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(v.controles().frame_notificacion->isVisible(), 10000);
    v.controles().btn_update->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_update->text(), QStringLiteral("ERROR - Intentar de nuevo"), 20000);
    // After a failure the button works again and the window stays open, so the user can retry.
    QVERIFY(v.controles().btn_update->isEnabled());
    QVERIFY(v.isVisible());
    const QString linea = consola.texto();
    QVERIFY2(linea.startsWith("Error update: ") && linea.contains(motivo), qPrintable(linea));
    QCOMPARE(linea.count('\n'), 1);
    QCOMPARE(programas.abiertos(), QStringList());
    QCOMPARE(archivos_temporales(), QStringList());  // nothing left behind
  }

  void firmas_minisign_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("valida");
    QTest::newRow("resumen previo") << "bien" << true;
    QTest::newRow("tipo antiguo") << "antigua" << false;
    QTest::newRow("comentario alterado") << "alterada" << false;
    QTest::newRow("otro contenido") << "otro" << false;
    QTest::newRow("otra clave") << "otra clave" << false;
    QTest::newRow("sin clave") << "sin clave" << false;
    QTest::newRow("no es una firma") << "basura" << false;
  }
  void firmas_minisign() {
    QFETCH(QString, caso);
    QFETCH(bool, valida);
    // Static so that the two key pairs are made once and shared by all the rows.
    static Claves claves, otras;
    const QByteArray datos = QByteArray("contenido ").repeated(20000);  // more than one piece
    QTemporaryFile archivo;
    QVERIFY(archivo.open());
    // The signature below is made over `datos`, so the added "!" leaves a file one byte longer
    // than what was signed.
    archivo.write(caso == "otro" ? datos + "!" : datos);
    // The digest is read through the file's descriptor, which does not see what QFile still holds
    // in its buffer.
    archivo.flush();
    const auto resumen = resumen_de_archivo(archivo.handle());
    QVERIFY(resumen);
    QByteArray firma = claves.firmar(datos, "version:2.2 file:x.deb");
    QString clave = claves.publica;
    if (caso == "antigua") firma = claves.firmar(datos, "version:2.2 file:x.deb", true);
    // The signature of the file remains good; what fails is the second one, which covers the
    // trusted comment.
    if (caso == "alterada") firma.replace("trusted comment: version:2.2", "trusted comment: version:9.9");
    if (caso == "otra clave") clave = otras.publica;
    if (caso == "sin clave") clave.clear();
    if (caso == "basura") firma = "untrusted comment: x\nabc\n";
    // A marker to show that the comment is handed back for a valid signature and left alone
    // otherwise, so a caller cannot pick up an unverified one.
    QByteArray comentario = "sin tocar";
    QString error;
    QCOMPARE(verificar_minisign(*resumen, firma, clave, &comentario, &error), valida);
    QCOMPARE(comentario, valida ? QByteArray("version:2.2 file:x.deb") : QByteArray("sin tocar"));
    QCOMPARE(error.isEmpty(), valida);
  }

  // The digest read back in pieces is the one b2sum (coreutils) computes over the whole file.
  void resumen_por_trozos() {
    SOLO_POSIX("the digest to compare with is b2sum's (coreutils), which has no Windows build here");
    // An empty file, a single byte, exactly 64 KiB, and 196,615 bytes, which is three times 64 KiB
    // plus 7 and so leaves a short remainder.
    for (const qsizetype tamano : {qsizetype(0), qsizetype(1), qsizetype(65536), qsizetype(65536 * 3 + 7)}) {
      QTemporaryFile archivo;
      QVERIFY(archivo.open());
      QByteArray datos(tamano, '\0');
      // The second term keeps the content from repeating every 64 KiB: byte 0 is 0 and byte 65536
      // is 5 (65536 / 251 is 261, less 256). A stretch read twice or out of order would therefore
      // change the digest.
      for (qsizetype i = 0; i < tamano; ++i) datos[i] = char(i * 7 + i / 251);
      archivo.write(datos);
      archivo.flush();
      QProcess b2sum;
      b2sum.start("b2sum", {archivo.fileName()});
      QVERIFY(b2sum.waitForFinished(30000));
      // b2sum prints the digest in hexadecimal, then the file name; the first field is the digest.
      const QByteArray esperado = QByteArray::fromHex(b2sum.readAllStandardOutput().split(' ').value(0));
      // A BLAKE2b-512 digest has 64 bytes; this tells a b2sum that printed something else from a
      // wrong digest of ours.
      QCOMPARE(esperado.size(), 64);
      QCOMPARE(resumen_de_archivo(archivo.handle()), std::optional<QByteArray>(esperado));
    }
  }

  void version_firmada_data() {
    QTest::addColumn<QByteArray>("comentario");
    QTest::addColumn<double>("ofrecida");
    QTest::addColumn<bool>("aceptada");
    const auto c = [](const QString &texto) { return texto.toUtf8(); };
    const auto n = [](const char *menor) { return nueva(menor).toDouble(); };
    QTest::newRow("la misma") << c("version:" + nueva("2")) << n("2") << true;
    // The version may stand anywhere among the parts of the comment, separated here by tabs and by
    // a space in "dos versiones".
    QTest::newRow("entre otras partes") << c("file:x.deb\tversion:" + MAYOR + "\thashed") << MAYOR.toDouble() << true;
    QTest::newRow("x.20 es x.2") << c("version:" + nueva("20")) << n("2") << true;
    // Both sides agree on the number, 2.10 being 2.1, yet it is refused: the signed version must
    // also be newer than the running one.
    QTest::newRow("la actual con un cero, no más nueva") << c("version:" + ACTUAL + "0") << VERSION_ACTUAL << false;
    QTest::newRow("la actual") << c("version:" + ACTUAL) << VERSION_ACTUAL << false;
    QTest::newRow("anterior a la ofrecida") << c("version:" + nueva("2")) << n("9") << false;
    QTest::newRow("posterior a la ofrecida") << c("version:" + nueva("9")) << n("2") << false;
    QTest::newRow("sin versión") << QByteArray("timestamp:1700000000\tfile:x.deb\thashed") << n("2") << false;
    QTest::newRow("vacío") << QByteArray() << n("2") << false;
    QTest::newRow("tres partes") << c("version:" + nueva("2.1")) << n("2") << false;
    // The first of the two matches the offer, but a comment that names two versions is ambiguous
    // and is refused.
    QTest::newRow("dos versiones") << c("version:" + nueva("2") + " version:" + nueva("9")) << n("2") << false;
    // The label must be a whole part: finding "version:3.2" inside "subversion:3.2" is not enough.
    QTest::newRow("otra etiqueta") << c("subversion:" + nueva("2")) << n("2") << false;
    QTest::newRow("sin número") << QByteArray("version:") << n("2") << false;
    // The offer is infinite as well, so the two would be equal and newer than any version; the
    // value has to be refused for not being finite.
    QTest::newRow("infinito") << QByteArray("version:inf") << qInf() << false;
  }
  void version_firmada() {
    QFETCH(QByteArray, comentario);
    QFETCH(double, ofrecida);
    QFETCH(bool, aceptada);
    const auto rechazo = rechazo_de_version_firmada(comentario, ofrecida);
    // A reason for refusal must be present exactly when the row is not accepted, so the two
    // booleans have to differ.
    QVERIFY2(rechazo.has_value() != aceptada, qPrintable(rechazo.value_or("aceptada")));
  }

  void carpeta_privada_creada_o_reusada() {
#ifdef Q_OS_WIN
    QSKIP(
        "the installer's private folder is a mode and an owner uid and xdg-open hands it over; Windows' hand-off "
        "from %TEMP% is test_entrega_windows's");
#else
    QTemporaryDir base;
    const QString fija = QDir(base.path()).filePath(QStringLiteral("ondavox-%1").arg(::getuid()));
    const auto primera = carpeta_privada_en(base.path());
    QCOMPARE(primera.valor_o(QString()), fija);
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(fija).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(carpeta_privada_en(base.path()).valor_o(QString()), fija);  // each download reuses it
    // The base folder is not created when it is missing: the result is an error that names the
    // path.
    const auto sin_base = carpeta_privada_en(QDir(base.path()).filePath("no/existe"));
    QVERIFY(!sin_base);
    QVERIFY(sin_base.error().contains("no/existe"));
#endif
  }

  // What is already at the fixed name: one of ours that nobody else could write into is closed
  // and reused; anything else is left as it is and a new folder is made beside it.
  void carpeta_privada_ya_presente_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("reusada");
    // Others could read this folder but not write to it, so nothing in it can be theirs; it is
    // reused once its mode is 0700, while 0777 rules the folder out.
    QTest::newRow("propia 0755") << "0755" << true;
    QTest::newRow("propia 0777") << "0777" << false;
    QTest::newRow("enlace a una carpeta propia") << "enlace" << false;
  }
  void carpeta_privada_ya_presente() {
#ifdef Q_OS_WIN
    QSKIP(
        "the installer's private folder is a mode and an owner uid and xdg-open hands it over; Windows' hand-off "
        "from %TEMP% is test_entrega_windows's");
#else
    QFETCH(QString, caso);
    QFETCH(bool, reusada);
    QTemporaryDir base;
    const QString fija = QDir(base.path()).filePath(QStringLiteral("ondavox-%1").arg(::getuid()));
    const QString senuelo = QDir(base.path()).filePath("señuelo");
    const QByteArray f = QFile::encodeName(fija);
    if (caso == "enlace") {
      QVERIFY(QDir().mkdir(senuelo));
      QVERIFY(QFile::link(senuelo, fija));
    } else {
      QVERIFY(QDir().mkdir(fija));
      // chmod sets the exact mode, which the umask would have reduced had it been asked for at
      // creation.
      QCOMPARE(::chmod(f.constData(), caso == "0755" ? 0755 : 0777), 0);
    }
    const auto carpeta = carpeta_privada_en(base.path());
    QVERIFY2(carpeta, qPrintable(carpeta.error()));
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(*carpeta).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    if (reusada) {
      QCOMPARE(*carpeta, fija);
    } else {
      // The new folder's name is the fixed one plus "-" and more, so the "ondavox-*" pattern that
      // the other tests list and clean up by finds it too.
      QVERIFY(carpeta->startsWith(fija + "-"));
      // Looks at the original name again, without following it: the link must still be a link and
      // the open folder must keep its 0777.
      QVERIFY(::lstat(f.constData(), &st) == 0);
      QCOMPARE(S_ISLNK(st.st_mode), caso == "enlace");
      if (caso == "0777") QCOMPARE(st.st_mode & 0777, mode_t(0777));
    }
#endif
  }
};

ONDAVOX_QTEST_MAIN(PruebaActualizacion)
#include "test_actualizacion.moc"

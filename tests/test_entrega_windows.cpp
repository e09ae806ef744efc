// The update's hand-off as Windows has it, under Wine: the signed installer downloaded into the
// user's temporary folder as ondavox_setup_update.exe, started through the shell, and the program
// ending; a refused one deleted, with the program still running.
#include <httplib.h>
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QtTest>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "update/actualizacion.h"

namespace {

// A publisher's key made in the test and minisign's pre-hashed signatures with it, made with
// libsodium: no host tool runs under Wine.
struct Publicador {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Fixed, so two Publicador objects share an id and differ only in their keys. In the "otra
  // clave" case the id matches, and only the signature itself can give the wrong key away.
  QByteArray id = QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  Publicador() {
    // sodium_init() returns 1 when the library is already set up, as for the second Publicador of
    // a test, so only a negative result is a failure.
    if (sodium_init() < 0) qFatal("libsodium");
    crypto_sign_keypair(pk, sk);
  }
  // The Base64 of 42 bytes: the two letters "Ed", the 8 of the id and the 32 of the key.
  QString clave_publica() const {
    return QString::fromLatin1(
        (QByteArray("Ed") + id + QByteArray(reinterpret_cast<const char *>(pk), sizeof pk)).toBase64());
  }
  // Signs twice: first the 64-byte BLAKE2b hash of the data, then that signature joined to the
  // comment, so neither the data nor the trusted comment can change without breaking a signature.
  QByteArray firmar(const QByteArray &datos, const QByteArray &comentario) const {
    unsigned char resumen[crypto_generichash_BYTES_MAX];
    crypto_generichash(resumen, sizeof resumen, reinterpret_cast<const unsigned char *>(datos.constData()),
                       quint64(datos.size()), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, resumen, sizeof resumen, sk);
    const QByteArray firmado = QByteArray(reinterpret_cast<const char *>(sig), sizeof sig) + comentario;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char *>(firmado.constData()),
                         quint64(firmado.size()), sk);
    // "ED" marks a signature over the hash, where the public key carries "Ed". The comment must
    // appear here exactly as it was signed, without its prefix or line break.
    return "untrusted comment: firma de prueba\n" +
           (QByteArray("ED") + id + QByteArray(reinterpret_cast<const char *>(sig), sizeof sig)).toBase64() +
           "\ntrusted comment: " + comentario + "\n" +
           QByteArray(reinterpret_cast<const char *>(global), sizeof global).toBase64() + "\n";
  }
};

// The temporary folder of this test alone, as the system's: Windows reads TMP and TEMP each time.
class TemporalPropio {
 public:
  // dir_ is declared first, so the folder is created under the old TMP before the variables are
  // pointed at it.
  TemporalPropio() : tmp_(qgetenv("TMP")), temp_(qgetenv("TEMP")) {
    qputenv("TMP", QDir::toNativeSeparators(dir_.path()).toLocal8Bit());
    qputenv("TEMP", QDir::toNativeSeparators(dir_.path()).toLocal8Bit());
  }
  ~TemporalPropio() {
    qputenv("TMP", tmp_);
    qputenv("TEMP", temp_);
  }
  QString ruta() const { return dir_.path(); }
  // Hidden and system files count too, so a leftover cannot go unnoticed. The names come sorted,
  // and subfolders are not listed.
  QStringList archivos() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

 private:
  QTemporaryDir dir_;
  QByteArray tmp_, temp_;
};

QByteArray instalador_sustituto() {
  QFile f(QStringLiteral(INSTALADOR_SUSTITUTO));
  if (!f.open(QIODevice::ReadOnly)) qFatal("no stand-in installer");
  return f.readAll();
}

}  // namespace

class PruebaEntregaWindows : public QObject {
  Q_OBJECT

  struct Servidor {
    ServidorPrueba servidor;
    QByteArray servido, firma;
    // The handlers hold `this` and read the fields at each request: the object must stay where it
    // was built, and a test must fill servido and firma before the program asks for them.
    Servidor() {
      auto &s = servidor.srv();
      s.Get("/version.json", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content("{\"version\": 3, \"url\": \"" + servidor.url("/ondavox-3.0-setup.exe").toStdString() + "\"}",
                        "application/json");
      });
      s.Get("/ondavox-3.0-setup.exe", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(servido.toStdString(), "application/octet-stream");
      });
      s.Get("/ondavox-3.0-setup.exe.minisig", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(firma.toStdString(), "text/plain");
      });
      servidor.iniciar();
    }
  };

  static Ajustes ajustes_con(const QString &url, const QString &clave) {
    Ajustes a = ajustes_de_prueba();
    a.url_version_info = url;
    a.clave_publicador = clave;
    return a;
  }

 private slots:
  void instalador_firmado_entregado_y_el_programa_termina() {
    DirectorioDeTrabajo dir;
    // Declared before the window, so it is destroyed after it, and TMP still names this folder
    // while the window closes.
    TemporalPropio temporal;
    Publicador publicador;
    Servidor srv;
    srv.servido = instalador_sustituto();
    // The signed comment names the same version and file as the server's version.json.
    srv.firma = publicador.firmar(srv.servido, "version:3 file:ondavox-3.0-setup.exe");
    AppDescargas v(ajustes_con(srv.servidor.url("/version.json"), publicador.clave_publica()));
    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(v.controles().frame_notificacion->isVisible(), 20000);
    // The program's own event loop, as main() runs it: the hand-off must end it.
    bool agotado = false;
    // If the program does not end by itself within 60 seconds, this stops the loop with code 1, so
    // the test fails instead of hanging.
    QTimer guardia;
    guardia.setSingleShot(true);
    connect(&guardia, &QTimer::timeout, this, [&agotado] {
      agotado = true;
      QCoreApplication::exit(1);
    });
    guardia.start(60000);
    // Queued so that the click happens inside exec(): an exit requested before the loop starts
    // would have no effect.
    QTimer::singleShot(0, v.controles().btn_update, &QPushButton::click);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!agotado);
    QVERIFY(!v.isVisible());
    const QString instalador = QDir(temporal.ruta()).filePath(QStringLiteral("ondavox_setup_update.exe"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instalador + QStringLiteral(".corrio")), 30000);
    QCOMPARE(leer_archivo(instalador), srv.servido);
    // The stand-in ran as that file, from the user's temporary folder.
    const QByteArray corrio = leer_archivo(instalador + QStringLiteral(".corrio"));
    // The record is UTF-16, two bytes for each wchar_t on Windows, so the length is halved. Its
    // first line is the path compared below.
    const QStringList registro =
        QString::fromWCharArray(reinterpret_cast<const wchar_t *>(corrio.constData()), int(corrio.size() / 2))
            .split(QLatin1Char('\n'));
    // Separators and letter case are evened out, since Windows may spell one path in several ways.
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(registro.value(0))).toLower(),
             QDir::cleanPath(instalador).toLower());
    QCOMPARE(temporal.archivos(), (QStringList{"ondavox_setup_update.exe", "ondavox_setup_update.exe.corrio"}));
  }

  void instalador_rechazado_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("cambiado tras firmarlo") << "cambiado";
    QTest::newRow("firmado con otra clave") << "otra clave";
    QTest::newRow("sin firma") << "sin firma";
  }
  void instalador_rechazado() {
    QFETCH(QString, caso);
    DirectorioDeTrabajo dir;
    TemporalPropio temporal;
    Publicador publicador, otro;
    Servidor srv;
    srv.servido = instalador_sustituto();
    // A valid signature in each case, but by `otro` it does not match the key the program is
    // given.
    srv.firma = (caso == "otra clave" ? otro : publicador).firmar(srv.servido, "version:3");
    // Added after signing, so the signature still covers the bytes without the "x".
    if (caso == "cambiado") srv.servido.append("x");
    // An error page served with status 200: the download succeeds, but its text is no signature.
    if (caso == "sin firma") srv.firma = "<html>404</html>";
    CapturaConsola consola;
    AppDescargas v(ajustes_con(srv.servidor.url("/version.json"), publicador.clave_publica()));
    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(v.controles().frame_notificacion->isVisible(), 20000);
    // Clicked directly, because no exit is expected here and the wait below runs the event loop.
    v.controles().btn_update->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_update->text(), QStringLiteral("ERROR - Intentar de nuevo"), 30000);
    QVERIFY(v.controles().btn_update->isEnabled());
    QVERIFY2(consola.texto().contains(QStringLiteral("Error update: ")), qPrintable(consola.texto()));
    // Nothing of it stays, nothing ran, and the program goes on.
    QCOMPARE(temporal.archivos(), QStringList());
    QVERIFY(v.isVisible());
  }
};

ONDAVOX_QTEST_MAIN(PruebaEntregaWindows)
#include "test_entrega_windows.moc"

// The HTTP layer on loopback: redirects between http and https against real TLS (a transfer that
// starts on https never continues in the clear), and what a failed transfer says.
#include <fcntl.h>
#include <httplib.h>

#include <QtGlobal>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ayuda.h"
#include "platform/http.h"

namespace {

// A server on 127.0.0.1 with a port the system chose, on its own thread.
template <typename S>
class Servidor {
 public:
  // The arguments go straight to S: none for the plain server, the certificate and key paths for
  // the TLS one. Once the constructor returns, the port is known and the server is accepting.
  template <typename... A>
  explicit Servidor(A &&...a) : srv_(std::forward<A>(a)...) {
    // The handler runs on one of the server's threads while the test reads the counter from its
    // own, which is why vistos is atomic.
    srv_.Get("/bien", [this](const httplib::Request &, httplib::Response &res) {
      ++vistos;
      res.set_content("bien", "text/plain");
    });
    // set_content sends the body with its length, so a client can know from the headers that 65536
    // bytes are coming.
    srv_.Get("/grande", [](const httplib::Request &, httplib::Response &res) {
      res.set_content(std::string(64 * 1024, 'x'), "application/octet-stream");
    });
    // No length announced: the limit is found only while the body arrives.
    srv_.Get("/grande-a-trozos", [](const httplib::Request &, httplib::Response &res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink &sink) {
        const std::string trozo(16 * 1024, 'x');
        for (int i = 0; i < 4; ++i) sink.write(trozo.data(), trozo.size());
        sink.done();
        return true;
      });
    });
    // Binding happens here, before the thread exists, so puerto_ is already set when listening
    // begins.
    puerto_ = srv_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Servidor() {
    // The order matters: listen_after_bind returns only after stop() and once its workers have
    // ended, and a worker may still hold a kept-alive connection. The join comes last, because
    // destroying a joinable std::thread would terminate the program.
    srv_.stop();
    cortar_conexiones_aceptadas(puerto_);
    hilo_.join();
  }
  // Routes are added while the server is already listening, so call this before any request is
  // sent to it. The lambda copies destino, since callers pass temporaries.
  void redirigir(const std::string &camino, const std::string &destino) {
    srv_.Get(camino, [destino](const httplib::Request &, httplib::Response &res) { res.set_redirect(destino); });
  }
  int puerto() const { return puerto_; }
  std::atomic<int> vistos{0};

 private:
  S srv_;
  std::thread hilo_;
  int puerto_ = 0;
};

}  // namespace

class PruebaHttps : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // A failure in initTestCase keeps Qt Test from running the tests that need this folder.
    QVERIFY(dir_.isValid());
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // A certificate for 127.0.0.1 made for this run, and trusted only by these transfers.
    const int r = QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                                dir_.filePath("clave.pem"), "-out", dir_.filePath("cert.pem")});
    // QProcess::execute gives a negative value when the program cannot start or crashes, so a
    // missing openssl stops the run here too.
    QCOMPARE(r, 0);
#endif
  }

  // A failed transfer says what happened, in Spanish first.
  void fallos_data() {
    QTest::addColumn<QString>("camino");   // empty: a closed port
    QTest::addColumn<QString>("destino");  // empty: into memory (http_get), else a file (http_descargar)
    QTest::addColumn<int>("tipo");
    // Compared as a prefix: "sin conexión (" leaves the reason after the parenthesis open.
    QTest::addColumn<QString>("texto");
    const int grande = int(FalloHttp::Tipo::demasiado_grande);
    QTest::newRow("respuesta demasiado grande") << "/grande"
                                                << "" << grande << "demasiado grande (más de 1024 bytes)";
    QTest::newRow("respuesta a trozos demasiado grande") << "/grande-a-trozos"
                                                         << "" << grande << "demasiado grande (más de 1024 bytes)";
    QTest::newRow("descarga demasiado grande") << "/grande"
                                               << "archivo" << grande << "demasiado grande (más de 1024 bytes)";
    // Writes to /dev/full fail with ENOSPC. The system's message depends on the locale, so the
    // expected text is built from strerror at run time.
    QTest::newRow("disco lleno") << "/bien"
                                 << "/dev/full" << int(FalloHttp::Tipo::disco_lleno)
                                 << "disco lleno (" + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ")";
    QTest::newRow("sin conexión") << ""
                                  << "" << int(FalloHttp::Tipo::sin_conexion) << "sin conexión (";
  }
  void fallos() {
    QFETCH(QString, camino);
    QFETCH(QString, destino);
    QFETCH(int, tipo);
    QFETCH(QString, texto);
    if (destino == "/dev/full") SOLO_POSIX("a full disk is Linux's /dev/full: Windows has no such device");
    Servidor<httplib::Server> servidor;
    // The row without a path goes to port 1, where nothing is expected to listen; the server above
    // is then running but is not asked.
    const QString url = camino.isEmpty() ? QStringLiteral("http://127.0.0.1:1/")
                                         : QStringLiteral("http://127.0.0.1:%1%2").arg(servidor.puerto()).arg(camino);
    LimitesHttp limites;
    // Zero means no limit, which leaves the full disk as the only reason to fail. With 1024, the
    // 65536 bytes of the large bodies go over.
    limites.max_bytes = destino == "/dev/full" ? 0 : 1024;
    if (destino.isEmpty()) {
      FalloHttp fallo;
      QVERIFY(!http_get(url, {}, limites, &fallo));
      QCOMPARE(int(fallo.tipo), tipo);
      QVERIFY2(fallo.texto.startsWith(texto), qPrintable(fallo.texto));
      return;
    }
    const QString ruta = destino == "/dev/full" ? destino : dir_.filePath(destino);
#ifdef Q_OS_WIN
    // _O_BINARY keeps Windows from turning each "\n" of the body into "\r\n".
    const int fd = ::_wopen(reinterpret_cast<const wchar_t *>(ruta.utf16()),
                            _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
    QVERIFY(fd >= 0);
    QString error;
    // The descriptor stays the caller's. It is closed before the checks because a failing QVERIFY
    // returns at once and would leave it open. This path reports only text, so tipo is not
    // compared here.
    const auto estado = http_descargar(url, fd, limites, &error);
    ::close(fd);
    QVERIFY(!estado);
    QVERIFY2(error.startsWith(texto), qPrintable(error));
  }

  // One thread's GETs share its handle: each one's own limits and cancel hold, never the last one's.
  void cada_peticion_con_sus_limites() {
    Servidor<httplib::Server> servidor;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(servidor.puerto());
    LimitesHttp corto;
    corto.max_bytes = 1024;
    FalloHttp fallo;
    QVERIFY(!http_get(base + "/grande", {}, corto, &fallo));
    QCOMPARE(fallo.tipo, FalloHttp::Tipo::demasiado_grande);
    // The same 65536 bytes that were just refused must now arrive whole, which they would not if
    // the 1024 of the previous request were still in force.
    LimitesHttp sin_limite;
    sin_limite.max_bytes = 0;
    auto r = http_get(base + "/grande", {}, sin_limite);
    QVERIFY(r);
    QCOMPARE(r->cuerpo.size(), 64 * 1024);
    LimitesHttp cancelado;
    cancelado.cancelado = [] { return true; };
    // fallo still holds demasiado_grande from the first request, so this also checks that a new
    // failure replaces the old one.
    QVERIFY(!http_get(base + "/bien", {}, cancelado, &fallo));
    QCOMPARE(fallo.tipo, FalloHttp::Tipo::cancelado);
    // Default limits right after a cancelled request: a cancel callback left over from it would
    // stop this one as well.
    r = http_get(base + "/bien", {}, LimitesHttp{});
    QVERIFY(r && r->estado == 200);
    QCOMPARE(r->cuerpo, QByteArray("bien"));
  }

  void redirecciones_entre_http_y_https() {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
    QSKIP("the TLS server on loopback is cpp-httplib's over OpenSSL, and no OpenSSL is built for Windows");
#else
    // The paths are temporaries that live until the end of this declaration, long enough for the
    // constructor to load both files.
    Servidor<httplib::SSLServer> seguro(dir_.filePath("cert.pem").toLocal8Bit().constData(),
                                        dir_.filePath("clave.pem").toLocal8Bit().constData());
    Servidor<httplib::Server> claro;
    const std::string https = "https://127.0.0.1:" + std::to_string(seguro.puerto());
    const std::string http = "http://127.0.0.1:" + std::to_string(claro.puerto());
    seguro.redirigir("/a-http", http + "/bien");
    seguro.redirigir("/a-https", https + "/bien");
    claro.redirigir("/a-https", https + "/bien");
    LimitesHttp limites;
    // The certificate is self-signed, so without naming it here the https cases would fail on
    // verification and not on the redirect.
    limites.certificados = dir_.filePath("cert.pem");
    // destino points to the counter of the server the redirect leads to, not of the one asked
    // first.
    struct Caso {
      std::string desde;
      bool llega;
      std::atomic<int> *destino;
    };
    const Caso casos[] = {
        {https + "/a-https", true, &seguro.vistos},
        {http + "/a-https", true, &seguro.vistos},
        {https + "/a-http", false, &claro.vistos},
    };
    for (const Caso &c : casos) {
      // The counters add up across cases: seguro.vistos goes from 0 to 1 and then to 2, so each
      // case compares the difference and not the total.
      const int antes = c.destino->load();
      const auto r = http_get(QString::fromStdString(c.desde), {}, limites);
      // Either no response or one that is not the final "bien" with 200 counts as not arriving, so
      // the refused case may end in either way.
      const bool llego = r && r->estado == 200 && r->cuerpo == "bien";
      QVERIFY2(llego == c.llega, c.desde.c_str());
      QCOMPARE(c.destino->load() - antes, c.llega ? 1 : 0);  // nothing was asked in the clear
    }
#endif
  }

 private:
  // Holds the key, the certificate and the downloaded file for the whole run, and removes them
  // when the test object is destroyed.
  QTemporaryDir dir_;
};

ONDAVOX_QTEST_GUILESS_MAIN(PruebaHttps)
#include "test_https.moc"

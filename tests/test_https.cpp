// Redirects between http and https, against real TLS on loopback: a transfer that starts on https
// never continues in the clear.
#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "ayuda.h"
#include "platform/http.h"

namespace {

// A server on 127.0.0.1 with a port the system chose, on its own thread.
template <typename S>
class Servidor {
 public:
  template <typename... A>
  explicit Servidor(A &&...a) : srv_(std::forward<A>(a)...) {
    srv_.Get("/bien", [this](const httplib::Request &, httplib::Response &res) {
      ++vistos;
      res.set_content("bien", "text/plain");
    });
    puerto_ = srv_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Servidor() {
    srv_.stop();
    hilo_.join();
  }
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
    QVERIFY(dir_.isValid());
    // A certificate for 127.0.0.1 made for this run, and trusted only by these transfers.
    const int r = QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                                dir_.filePath("clave.pem"), "-out", dir_.filePath("cert.pem")});
    QCOMPARE(r, 0);
  }

  void redirecciones_entre_http_y_https() {
    Servidor<httplib::SSLServer> seguro(dir_.filePath("cert.pem").toLocal8Bit().constData(),
                                        dir_.filePath("clave.pem").toLocal8Bit().constData());
    Servidor<httplib::Server> claro;
    const std::string https = "https://127.0.0.1:" + std::to_string(seguro.puerto());
    const std::string http = "http://127.0.0.1:" + std::to_string(claro.puerto());
    seguro.redirigir("/a-http", http + "/bien");
    seguro.redirigir("/a-https", https + "/bien");
    claro.redirigir("/a-https", https + "/bien");
    LimitesHttp limites;
    limites.certificados = dir_.filePath("cert.pem");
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
      const int antes = c.destino->load();
      const auto r = http_get(QString::fromStdString(c.desde), {}, limites);
      const bool llego = r && r->estado == 200 && r->cuerpo == "bien";
      QVERIFY2(llego == c.llega, c.desde.c_str());
      QCOMPARE(c.destino->load() - antes, c.llega ? 1 : 0);  // nothing was asked in the clear
    }
  }

 private:
  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(PruebaHttps)
#include "test_https.moc"

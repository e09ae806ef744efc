#include "app/instancia.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "app/mi_app.h"
#include "platform/archivos.h"
#include "platform/consola.h"

namespace {

const QByteArray RESPUESTA = "ok\n", RECHAZO = "no\n";
constexpr int PLAZO_MS = 1800;          // a second start's whole wait for the first one
constexpr int ESPERA_PEDIDO_MS = 2000;  // what the first one gives a connection to say its request

const QString NOMBRE_SOCKET = QStringLiteral("/ondavox.socket");

#ifdef Q_OS_WIN
// %LOCALAPPDATA%\ondavox, the user's own: the lock's folder and, as the name of a local pipe (a
// name only, no file), the socket's.
std::optional<QString> carpeta_de_ejecucion(QString *error) {
  const QString carpeta =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("ondavox"));
  const auto preparada = preparar_carpeta_privada(carpeta);
  if (preparada) return carpeta;
  *error = preparada.error();
  return std::nullopt;
}

// QLockFile judges a lock by the process id written in it, and Wine soon gives an ended program's
// id to the next one (often the very next start): the file's own system lock decides here, which
// the system lets go whenever its holder ends.
class Cerrojo {
 public:
  explicit Cerrojo(QString ruta) : ruta_(std::move(ruta)) {}
  ~Cerrojo() { cerrar_archivo(fd_); }
  Cerrojo(const Cerrojo &) = delete;
  Cerrojo &operator=(const Cerrojo &) = delete;
  // Taken now (then held until the object goes); false when another holds it or it cannot be.
  bool tomar() {
    if (fd_ < 0) fd_ = crear_nuevo(ruta_, 0600).valor_o(-1);
    if (fd_ < 0) fd_ = abrir_para_leer(ruta_).valor_o(-1);
    estado_ = fd_ < 0 ? Bloqueo::imposible : bloquear(fd_);
    return estado_ == Bloqueo::tomado;
  }
  bool ocupado() const { return estado_ == Bloqueo::ocupado; }
  const QString &nombre() const { return ruta_; }

 private:
  QString ruta_;
  int fd_ = -1;
  Bloqueo estado_ = Bloqueo::imposible;
};
#else
// The longest path a local socket takes (sockaddr_un's sun_path less its NUL, on Linux).
constexpr qsizetype MAX_RUTA_SOCKET = 107;

// $XDG_RUNTIME_DIR when it is a folder of this user's whose socket path fits; else this user's
// own in the temporary folder. Every start computes the same place, so a second one finds the first.
std::optional<QString> carpeta_de_ejecucion(QString *error) {
  const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(xdg) && es_carpeta_del_usuario(xdg) &&
      QFile::encodeName(xdg + NOMBRE_SOCKET).size() <= MAX_RUTA_SOCKET)
    return xdg;
  const auto propia = carpeta_privada_en(QDir::tempPath());
  if (!propia) {
    *error = propia.error();
    return std::nullopt;
  }
  return *propia;
}

class Cerrojo {
 public:
  explicit Cerrojo(const QString &ruta) : cerrojo_(ruta) {
    // Only a process that is gone leaves a stale lock, however long a window stays open.
    cerrojo_.setStaleLockTime(0);
  }
  bool tomar() { return cerrojo_.tryLock(0); }
  bool ocupado() const { return cerrojo_.error() == QLockFile::LockFailedError; }
  QString nombre() const { return cerrojo_.fileName(); }

 private:
  QLockFile cerrojo_;
};
#endif

void mostrar_ventana(const std::vector<Soltado> &pedidos) {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    auto *v = qobject_cast<AppDescargas *>(w);
    if (!v) continue;
    v->atender_pedidos(pedidos);
    v->show();
    v->setWindowState((v->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    v->raise();
    v->activateWindow();
    // Where the window manager keeps focus from being taken, the window is at least marked.
    QApplication::alert(v);
  }
}

// The first start's side: holds the lock and answers each later start that asks for its window.
class Instancia : public QObject {
 public:
  Instancia(const QString &carpeta, QObject *padre)
      : QObject(padre), cerrojo_(carpeta + QStringLiteral("/ondavox.lock")), socket_(carpeta + NOMBRE_SOCKET) {}
  Cerrojo &cerrojo() { return cerrojo_; }
  const QString &socket() const { return socket_; }

  void escuchar() {
    // Holding the lock, a socket file left there is one a killed start left.
    QLocalServer::removeServer(socket_);
    servidor_.setSocketOptions(QLocalServer::UserAccessOption);
    // Connected first: on Windows a start that connects while the pipe is being made is announced
    // by listen() itself, and never again.
    connect(&servidor_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket *s = servidor_.nextPendingConnection()) atender(s);
    });
    if (!servidor_.listen(socket_)) {
      linea_consola(QStringLiteral("Aviso: no se pudo escuchar en %1: %2").arg(socket_, servidor_.errorString()));
      return;
    }
  }

 private:
  static void atender(QLocalSocket *s) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(ESPERA_PEDIDO_MS, s, [s] { s->abort(); });
    // Read up to the request's end, never more than a request may hold.
    connect(s, &QLocalSocket::readyRead, s, [s, leido = QByteArray()]() mutable {
      if (s->state() != QLocalSocket::ConnectedState) return;
      leido += s->read(MAX_PEDIDO - leido.size());
      const qsizetype fin = leido.indexOf("\n\n");
      if (fin < 0 && leido.size() < MAX_PEDIDO) return;
      const auto pedidos = fin < 0 ? std::nullopt : leer_pedido(leido.left(fin + 2));
      if (pedidos) mostrar_ventana(*pedidos);
      s->write(pedidos ? RESPUESTA : RECHAZO);
      s->disconnectFromServer();
    });
  }

  Cerrojo cerrojo_;
  QString socket_;
  QLocalServer servidor_;
};

// The second start's side: the first one's answer, once it has shown its window and taken the
// request (RESPUESTA) or refused it (RECHAZO); empty when it gave none in time.
QByteArray pedir_ventana(const QString &socket, const QByteArray &pedido, int ms) {
  QElapsedTimer reloj;
  reloj.start();
  QLocalSocket s;
  s.connectToServer(socket);
  if (!s.waitForConnected(ms)) return {};
  s.write(pedido);
  while (s.bytesToWrite() > 0 && s.state() == QLocalSocket::ConnectedState) {
    const int queda = ms - int(reloj.elapsed());
    if (queda <= 0 || !s.waitForBytesWritten(queda)) return {};
  }
  QByteArray respuesta;
  while (respuesta.size() < RESPUESTA.size() && s.state() == QLocalSocket::ConnectedState) {
    const int queda = ms - int(reloj.elapsed());
    if (queda <= 0 || !s.waitForReadyRead(queda)) break;
    respuesta += s.read(RESPUESTA.size() - respuesta.size());
  }
  return respuesta;
}

}  // namespace

std::optional<int> tomar_instancia_unica(const std::vector<Soltado> &pedidos) {
  QString error;
  const auto carpeta = carpeta_de_ejecucion(&error);
  if (!carpeta) {
    linea_consola(QStringLiteral("Aviso: ") + error + QStringLiteral("; no se comprueba si ondavox ya está abierto"));
    return std::nullopt;
  }
  auto *instancia = new Instancia(*carpeta, qApp);
  QElapsedTimer reloj;
  reloj.start();
  for (;;) {
    if (instancia->cerrojo().tomar()) {
      instancia->escuchar();
      return std::nullopt;
    }
    if (!instancia->cerrojo().ocupado()) {
      linea_consola(QStringLiteral("Aviso: no se pudo tomar %1; no se comprueba si ondavox ya está abierto")
                        .arg(instancia->cerrojo().nombre()));
      delete instancia;
      return std::nullopt;
    }
    // Another start holds it; it may still be starting, or be ending and about to let go.
    const int queda = PLAZO_MS - int(reloj.elapsed());
    const QByteArray respuesta = queda > 0 ? pedir_ventana(instancia->socket(), texto_de_pedido(pedidos), queda) : "";
    if (respuesta == RESPUESTA) {
      delete instancia;
      linea_consola(QStringLiteral("ondavox ya está abierto: se muestra su ventana."));
      return 0;
    }
    if (respuesta == RECHAZO) {
      delete instancia;
      linea_consola(QStringLiteral("ondavox ya está abierto pero no aceptó los enlaces o carpetas pedidos."));
      return 1;
    }
    if (reloj.elapsed() >= PLAZO_MS) break;
    QThread::msleep(50);
  }
  delete instancia;
  linea_consola(QStringLiteral("ondavox ya está abierto pero no responde."));
  return 1;
}

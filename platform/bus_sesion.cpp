#include "platform/bus_sesion.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QList>
#include <QtEndian>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/consola.h"

namespace {

// A socket closed when it goes.
struct Enchufe {
  int fd = -1;
  ~Enchufe() {
    if (fd >= 0) ::close(fd);
  }
};

// The bus's Hello call, the first message of every client: a method call to the bus itself, with
// no body, marshalled little-endian as the wire protocol lays it out.
QByteArray mensaje_hello() {
  QByteArray m;
  const auto alinear = [&m](int n) {
    while (m.size() % n) m.append('\0');
  };
  const auto u32 = [&](quint32 v) {
    alinear(4);
    const quint32 le = qToLittleEndian(v);
    m.append(reinterpret_cast<const char *>(&le), 4);
  };
  const auto campo = [&](char codigo, char tipo, const QByteArray &valor) {
    alinear(8);  // each header field is a struct
    m.append(codigo);
    m.append('\1').append(tipo).append('\0');  // the variant's signature
    u32(quint32(valor.size()));
    m.append(valor).append('\0');
  };
  m.append('l').append('\1').append('\0').append('\1');  // little-endian, method call, no flags, version 1
  u32(0);                                                // body length
  u32(1);                                                // serial
  const qsizetype largo = m.size();
  u32(0);  // the fields' length, filled in below
  const qsizetype inicio = m.size();
  campo(1, 'o', "/org/freedesktop/DBus");
  campo(6, 's', "org.freedesktop.DBus");
  campo(2, 's', "org.freedesktop.DBus");
  campo(3, 's', "Hello");
  const quint32 n = qToLittleEndian(quint32(m.size() - inicio));
  std::memcpy(m.data() + largo, &n, 4);
  alinear(8);
  return m;
}

// The socket address of one "unix:" entry; false for another kind, or one this does not read.
bool direccion_unix(const QByteArray &entrada, sockaddr_un *sa, socklen_t *largo) {
  if (!entrada.startsWith("unix:")) return false;
  for (const QByteArray &par : entrada.mid(5).split(',')) {
    const qsizetype igual = par.indexOf('=');
    if (igual < 0) continue;
    const QByteArray clave = par.left(igual), valor = QByteArray::fromPercentEncoding(par.mid(igual + 1));
    const bool abstracta = clave == "abstract";
    if ((clave != "path" && !abstracta) || valor.isEmpty()) continue;
    const qsizetype sitio = qsizetype(sizeof sa->sun_path) - (abstracta ? 1 : 0) - 1;
    if (valor.size() > sitio) return false;
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    std::memcpy(sa->sun_path + (abstracta ? 1 : 0), valor.constData(), size_t(valor.size()));
    *largo = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(valor.size()) + (abstracta ? 1 : 0) + 1);
    if (abstracta) --*largo;  // an abstract name is exactly its bytes, with no terminating NUL
    return true;
  }
  return false;
}

// Waits until `fd` can be read, within what is left until `limite_ms`; false at the end.
bool esperar_lectura(int fd, const QElapsedTimer &reloj, int limite_ms) {
  while (true) {
    const qint64 queda = limite_ms - reloj.elapsed();
    if (queda <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, int(queda));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool enviar(int fd, const QByteArray &datos) {
  // A few bytes into a fresh socket's buffer: it takes them at once or not at all.
  return ::send(fd, datos.constData(), size_t(datos.size()), MSG_NOSIGNAL) == ssize_t(datos.size());
}

}  // namespace

EstadoBus probar_bus_de_sesion(const QByteArray &direccion, int espera_ms) {
  QElapsedTimer reloj;
  reloj.start();
  Enchufe s;
  for (const QByteArray &entrada : direccion.split(';')) {
    if (entrada.trimmed().isEmpty()) continue;
    sockaddr_un sa{};
    socklen_t largo = 0;
    // Another kind of address (tcp, launchd...) is the library's to try.
    if (!direccion_unix(entrada.trimmed(), &sa, &largo)) return EstadoBus::responde;
    s.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) return EstadoBus::responde;
    if (::connect(s.fd, reinterpret_cast<const sockaddr *>(&sa), largo) == 0) break;
    // A queue of connections so full that it takes no more is a bus that does not keep up.
    if (errno == EAGAIN) return EstadoBus::no_responde;
    ::close(s.fd);
    s.fd = -1;
  }
  if (s.fd < 0) return EstadoBus::sin_bus;
  const QByteArray uid = QByteArray::number(qulonglong(::geteuid())).toHex();
  if (!enviar(s.fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n")) return EstadoBus::sin_bus;
  QByteArray recibido;
  bool autenticado = false;
  while (true) {
    if (!esperar_lectura(s.fd, reloj, espera_ms)) return EstadoBus::no_responde;
    char bloque[512];
    const ssize_t n = ::recv(s.fd, bloque, sizeof bloque, 0);
    if (n == 0) return EstadoBus::sin_bus;  // closed on us: the library fails at once too
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return EstadoBus::sin_bus;
    }
    recibido.append(bloque, n);
    if (!autenticado) {
      const qsizetype fin = recibido.indexOf("\r\n");
      if (fin < 0) {
        if (recibido.size() > 4096) return EstadoBus::responde;  // it talks, whatever it says
        continue;
      }
      // Another answer (REJECTED, ERROR) is an answer: the library goes on from there.
      if (!recibido.startsWith("OK ")) return EstadoBus::responde;
      autenticado = true;
      recibido = recibido.mid(fin + 2);
      if (!enviar(s.fd, "BEGIN\r\n" + mensaje_hello())) return EstadoBus::sin_bus;
    }
    // The fixed part of a message's header: the bus has answered the call.
    if (autenticado && recibido.size() >= 12) return EstadoBus::responde;
  }
}

void descartar_bus_mudo() {
  QByteArray direccion = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (direccion.isEmpty()) {
    // The library's own default, when the environment names none.
    const QByteArray ejecucion = qgetenv("XDG_RUNTIME_DIR");
    if (ejecucion.isEmpty()) return;
    direccion = "unix:path=" + (ejecucion + "/bus").toPercentEncoding("/");
  }
  if (probar_bus_de_sesion(direccion, 1000) != EstadoBus::no_responde) return;
  // Connecting to the null device fails at once (it is no socket), and nobody can put one there.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
  linea_consola(QStringLiteral(
      "Aviso: el bus de sesión no responde; se sigue sin él (sin accesibilidad ni avisos del escritorio)"));
}

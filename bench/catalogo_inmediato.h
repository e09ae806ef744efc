#pragma once
// A stand-in catalogue on loopback that costs the client as little as a server can: one thread,
// a canned answer written whole with one send, and no sleep between requests. A server that
// sleeps must be woken for every request (on a virtual machine that wake-up alone costs more
// than reading a tag), and cpp-httplib also writes the head and the body of an answer apart, so
// that the client waits twice. Once it has had no request for a moment it sleeps in poll(),
// so that it takes no core between measurements.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class CatalogoInmediato {
 public:
  explicit CatalogoInmediato(const std::string &cuerpo)
      : respuesta_("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo) {
    escucha_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    if (escucha_ < 0 || bind(escucha_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(escucha_, 16) != 0 ||
        getsockname(escucha_, reinterpret_cast<sockaddr *>(&a), &largo) != 0)
      return;
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this] { servir(); });
  }
  ~CatalogoInmediato() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
    if (escucha_ >= 0) close(escucha_);
  }
  CatalogoInmediato(const CatalogoInmediato &) = delete;
  CatalogoInmediato &operator=(const CatalogoInmediato &) = delete;

  QString url(const QString &camino) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(puerto_).arg(camino); }
  int pedidos() const { return pedidos_; }

 private:
  struct Conexion {
    int fd;
    std::string entrada;
  };

  void servir() {
    using reloj = std::chrono::steady_clock;
    std::vector<Conexion> conexiones;
    std::vector<pollfd> fds;
    auto ultimo = reloj::now() - std::chrono::seconds(1);
    while (!parar_) {
      fds.assign(1, pollfd{escucha_, POLLIN, 0});
      for (const Conexion &c : conexiones) fds.push_back(pollfd{c.fd, POLLIN, 0});
      // Within 200 ms of a request it never sleeps; after that, poll() wakes it.
      const bool activo = reloj::now() - ultimo < std::chrono::milliseconds(200);
      if (poll(fds.data(), fds.size(), activo ? 0 : 50) <= 0) {
        // Whatever else is ready to run on this core (the program's own threads) goes first.
        if (activo) sched_yield();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        const int c = accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          const int uno = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
          conexiones.push_back({c, {}});
        }
      }
      for (size_t i = fds.size() - 1; i >= 1; --i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Conexion &c = conexiones[i - 1];
        if (!atender(c)) {
          close(c.fd);
          conexiones.erase(conexiones.begin() + std::ptrdiff_t(i - 1));
        }
        ultimo = reloj::now();
      }
    }
    for (const Conexion &c : conexiones) close(c.fd);
  }

  // Answers every whole request head received; false once the client has closed.
  bool atender(Conexion &c) {
    char datos[4096];
    const ssize_t n = recv(c.fd, datos, sizeof datos, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    c.entrada.append(datos, size_t(n));
    for (size_t fin; (fin = c.entrada.find("\r\n\r\n")) != std::string::npos;) {
      c.entrada.erase(0, fin + 4);
      ++pedidos_;
      for (size_t enviado = 0; enviado < respuesta_.size();) {
        const ssize_t m = send(c.fd, respuesta_.data() + enviado, respuesta_.size() - enviado, MSG_NOSIGNAL);
        if (m <= 0) return false;
        enviado += size_t(m);
      }
    }
    return c.entrada.size() < 65536;
  }

  const std::string respuesta_;
  int escucha_ = -1;
  int puerto_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> pedidos_{0};
  std::thread hilo_;
};

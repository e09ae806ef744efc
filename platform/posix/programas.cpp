#include "platform/programas.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "platform/archivos.h"

extern char **environ;

namespace {
constexpr int PAUSA_MS = 100;    // how often the limits and the cancellation are looked at
constexpr int GRACIA_MS = 1000;  // between the request to end and the kill

// The path execve gets, resolved before the fork so that the child looks nothing up.
QString ruta_ejecutable(const QString &programa) {
  if (programa.contains(QLatin1Char('/'))) return QFileInfo(programa).absoluteFilePath();
  return QStandardPaths::findExecutable(programa);
}

// A NULL-terminated vector of texts as execve takes it, built before the fork.
class Vector {
 public:
  void agregar(QByteArray t) { textos_.push_back(std::move(t)); }
  char **punteros() {
    punteros_.clear();
    for (QByteArray &t : textos_) punteros_.push_back(t.data());
    punteros_.push_back(nullptr);
    return punteros_.data();
  }

 private:
  std::vector<QByteArray> textos_;
  std::vector<char *> punteros_;
};

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { cerrar(); }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  Descriptor &operator=(Descriptor &&o) noexcept {
    cerrar();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  int fd() const { return fd_; }
  int soltar() { return std::exchange(fd_, -1); }
  void cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool tuberia(Descriptor &lectura, Descriptor &escritura) {
  int fd[2];
  if (::pipe2(fd, O_CLOEXEC) != 0) return false;
  lectura = Descriptor(fd[0]);
  escritura = Descriptor(fd[1]);
  return true;
}

struct Hija {
  int descriptor;  // the file to start, or -1 for `ruta`
  const char *ruta;
  char **argv;
  char **envp;
  pid_t padre;
  bool grupo_propio;
  int entrada, salida, errores, aviso;
};

// Tells the parent why the child could not become the program, and ends it.
[[noreturn]] void fallar_en_la_hija(int aviso) {
  const int e = errno;
  [[maybe_unused]] const ssize_t n = ::write(aviso, &e, sizeof e);
  ::_exit(127);
}

// Runs in the forked child of a threaded parent: only async-signal-safe calls until execve.
[[noreturn]] void en_la_hija(const Hija &h) {
  const auto fallar = [&h] { fallar_en_la_hija(h.aviso); };
  // The death signal follows the thread that forked; that thread waits for the child, so the
  // child goes when the program goes. A parent already gone before the signal was set is seen here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fallar();
  if (::getppid() != h.padre) ::_exit(127);
  if (h.grupo_propio && ::setpgid(0, 0) != 0) fallar();
  // What the program inherits of ours is a clean slate: default signal handling, nothing blocked.
  struct sigaction defecto {};
  defecto.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defecto, nullptr);
  sigset_t nada;
  ::sigemptyset(&nada);
  ::sigprocmask(SIG_SETMASK, &nada, nullptr);
  int programa = h.descriptor;
  // Kept clear of the three standard descriptors about to be replaced.
  if (programa >= 0 && programa <= STDERR_FILENO && (programa = ::fcntl(programa, F_DUPFD, 3)) < 0) fallar();
  // A script's interpreter reads it through /dev/fd/N, which must outlive the exec.
  if (programa >= 0 && ::fcntl(programa, F_SETFD, 0) != 0) fallar();
  if (::dup2(h.entrada, STDIN_FILENO) < 0 || ::dup2(h.salida, STDOUT_FILENO) < 0 ||
      ::dup2(h.errores, STDERR_FILENO) < 0)
    fallar();
  // No other descriptor of the program reaches the child; the report pipe closes itself at execve.
  int menor = h.aviso, mayor = programa < 0 ? h.aviso : programa;
  if (menor > mayor) std::swap(menor, mayor);
  if (menor > 3) ::close_range(3, unsigned(menor - 1), 0);
  if (mayor > menor + 1) ::close_range(unsigned(menor + 1), unsigned(mayor - 1), 0);
  ::close_range(unsigned(mayor + 1), ~0U, 0);
  if (programa >= 0)
    ::syscall(SYS_execveat, programa, "", h.argv, h.envp, AT_EMPTY_PATH);
  else
    ::execve(h.ruta, h.argv, h.envp);
  fallar_en_la_hija(h.aviso);
}

bool ha_terminado_pid(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: the child stays a zombie, so its id (and its group's) cannot be taken by another
  // process before the group has been ended.
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool esperar_fin(pid_t pid, int ms) {
  QElapsedTimer reloj;
  reloj.start();
  while (!ha_terminado_pid(pid)) {
    if (reloj.elapsed() >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The child's end, once it has exited (or been killed): the rest of its group goes too.
int recoger(pid_t pid, bool grupo_propio) {
  if (grupo_propio) ::kill(-pid, SIGKILL);
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

void senal(pid_t pid, bool grupo_propio, int s) {
  if (grupo_propio) ::kill(-pid, s);
  ::kill(pid, s);
}

}  // namespace

bool HijaEnMarcha::leer_tuberia(int fd, QByteArray &destino) {
  char bloque[65536];
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    if (n > 0) {
      destino.append(bloque, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void HijaEnMarcha::cerrar_tuberia(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

QString comando_ffmpeg() {
  if (!QStandardPaths::findExecutable(NOMBRE_FFMPEG).isEmpty()) return NOMBRE_FFMPEG;
  const QString local = QDir::current().absoluteFilePath(NOMBRE_FFMPEG);
  if (QFileInfo(local).isFile()) return local;
  return NOMBRE_FFMPEG;
}

HijaEnMarcha &HijaEnMarcha::operator=(HijaEnMarcha &&o) noexcept {
  if (this == &o) return *this;
  terminar_programa(*this);
  cerrar_descriptores();
  pid_ = std::exchange(o.pid_, -1);
  grupo_propio_ = o.grupo_propio_;
  programa_ = std::move(o.programa_);
  salida_ = std::exchange(o.salida_, -1);
  errores_ = std::exchange(o.errores_, -1);
  fin_ = std::exchange(o.fin_, -1);
  return *this;
}

HijaEnMarcha::~HijaEnMarcha() {
  terminar_programa(*this);
  cerrar_descriptores();
}

void HijaEnMarcha::cerrar_descriptores() {
  cerrar_tuberia(salida_);
  cerrar_tuberia(errores_);
  cerrar_tuberia(fin_);
}

bool HijaEnMarcha::ha_terminado() const { return pid_ <= 0 || ha_terminado_pid(pid_); }

HijaEnMarcha iniciar_programa(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op,
                              QString *mensaje) {
  HijaEnMarcha hija;
  const QString ruta = op.descriptor >= 0 ? programa : ruta_ejecutable(programa);
  if (ruta.isEmpty()) {
    *mensaje = QStringLiteral("no se pudo iniciar %1: no está en el PATH").arg(programa);
    return hija;
  }
  const QByteArray ruta_bytes = QFile::encodeName(ruta);
  Vector argv, envp;
  argv.agregar(QFile::encodeName(programa));
  for (const QString &a : argumentos) argv.agregar(a.toUtf8());
  for (char **e = environ; e && *e; ++e) envp.agregar(QByteArray(*e));

  Descriptor nulo(abrir_nulo());
  Descriptor salida_l, salida_e, errores_l, errores_e, aviso_l, aviso_e;
  if (nulo.fd() < 0 || !tuberia(errores_l, errores_e) || !tuberia(aviso_l, aviso_e) ||
      (!op.descartar_salida && !tuberia(salida_l, salida_e))) {
    *mensaje = QStringLiteral("no se pudo iniciar %1: %2").arg(programa, texto_errno(errno));
    return hija;
  }
  const Hija h{op.descriptor,
               ruta_bytes.constData(),
               argv.punteros(),
               envp.punteros(),
               ::getpid(),
               op.grupo_propio,
               nulo.fd(),
               op.descartar_salida ? nulo.fd() : salida_e.fd(),
               errores_e.fd(),
               aviso_e.fd()};
  const pid_t pid = ::fork();
  if (pid == 0) en_la_hija(h);
  if (pid < 0) {
    *mensaje = QStringLiteral("no se pudo iniciar %1: %2").arg(programa, texto_errno(errno));
    return hija;
  }
  // Also here: a cancellation right after the fork must find the group already made.
  if (op.grupo_propio) ::setpgid(pid, pid);
  salida_e.cerrar();
  errores_e.cerrar();
  aviso_e.cerrar();
  nulo.cerrar();
  int error_hija = 0;
  ssize_t n;
  while ((n = ::read(aviso_l.fd(), &error_hija, sizeof error_hija)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    recoger(pid, false);
    *mensaje = QStringLiteral("no se pudo iniciar %1: %2").arg(programa, texto_errno(error_hija));
    return hija;
  }
  for (const Descriptor *d : {&salida_l, &errores_l})
    if (d->fd() >= 0) ::fcntl(d->fd(), F_SETFL, ::fcntl(d->fd(), F_GETFL) | O_NONBLOCK);
  hija.pid_ = pid;
  hija.grupo_propio_ = op.grupo_propio;
  hija.programa_ = programa;
  hija.salida_ = salida_l.soltar();
  hija.errores_ = errores_l.soltar();
  // Readable once the child has ended: the pump's wait wakes at its end, not at the next look.
  hija.fin_ = int(::syscall(SYS_pidfd_open, pid, 0));
  return hija;
}

QString bombear_salida(HijaEnMarcha &hija, const OpcionesPrograma &op, ResultadoPrograma &r) {
  QElapsedTimer reloj;
  reloj.start();
  while (!hija.ha_terminado()) {
    pollfd fds[3];
    nfds_t cuantos = 0;
    for (const int fd : {hija.salida_, hija.errores_, hija.fin_})
      if (fd >= 0) fds[cuantos++] = pollfd{fd, POLLIN, 0};
    if (cuantos > 0)
      ::poll(fds, cuantos, PAUSA_MS);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hija.leer_disponible(r, op.al_recibir, op.al_recibir_salida);
    if (op.cancelado && op.cancelado()) return QStringLiteral("%1 se detuvo al cerrar la ventana").arg(hija.programa_);
    if (op.limite_s > 0 && reloj.elapsed() > qint64(op.limite_s) * 1000)
      return QStringLiteral("%1 no terminó en %2 s").arg(hija.programa_).arg(op.limite_s);
    if (op.max_salida > 0 && r.salida.size() > op.max_salida)
      return QStringLiteral("%1 escribió más de %2 MiB").arg(hija.programa_).arg(op.max_salida >> 20);
  }
  // What the child wrote before it ended is in the pipes; a grandchild may still hold them open,
  // so this reads what is there and does not wait for their end.
  hija.leer_disponible(r, op.al_recibir, op.al_recibir_salida);
  return {};
}

int terminar_programa(HijaEnMarcha &hija) {
  if (!hija.en_marcha()) return -1;
  const pid_t pid = hija.pid_;
  if (!hija.ha_terminado()) {
    senal(pid, hija.grupo_propio_, SIGTERM);
    if (!esperar_fin(pid, GRACIA_MS)) {
      senal(pid, hija.grupo_propio_, SIGKILL);
      esperar_fin(pid, 10 * GRACIA_MS);
    }
  }
  const int codigo = recoger(pid, hija.grupo_propio_);
  hija.pid_ = -1;
  HijaEnMarcha::cerrar_tuberia(hija.fin_);
  return codigo;
}

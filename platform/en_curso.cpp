#include "platform/en_curso.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/consola.h"

namespace {

// Each record ends in a NUL, which no path holds: "A" and a file's path, or "D", the moment a
// download began (seconds.nanoseconds) and its folder's path.
constexpr char ARCHIVO = 'A', DESCARGA = 'D';

std::mutex mutex_lista;
bool avisado = false;

QString carpeta_estado() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  const QString base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/ondavox");
}

// The list changes whole, one process at a time: each change reads it, changes it, and writes it
// anew beside it, renamed into place, so that a crash never leaves half of it and a bench or a
// test running beside the program never drops the program's records. The state folder itself is
// the lock; a holder that never lets go costs 2 s, then the change goes ahead without it.
class ListaTomada {
 public:
  ListaTomada() : l_(mutex_lista) {
    const QString carpeta = carpeta_estado();
    if (!QDir().mkpath(carpeta)) return;
    fd_ = ::open(QFile::encodeName(carpeta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd_ >= 0 && i < 200 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++i) ::usleep(10000);
  }
  ~ListaTomada() {
    if (fd_ >= 0) ::close(fd_);
  }
  ListaTomada(const ListaTomada &) = delete;
  ListaTomada &operator=(const ListaTomada &) = delete;

  std::multiset<QByteArray> leer() const {
    std::multiset<QByteArray> r;
    QFile f(archivo_en_curso());
    if (!f.open(QIODevice::ReadOnly)) return r;
    const QByteArray todo = f.read(qint64(16) << 20);
    // A record cut short has no NUL: it is left out.
    const qsizetype ultimo = todo.lastIndexOf('\0');
    for (const QByteArray &reg : todo.left(ultimo + 1).split('\0'))
      if (reg.size() > 1) r.insert(reg);
    return r;
  }

  bool escribir(const std::multiset<QByteArray> &registros) const {
    if (fd_ < 0) return false;
    const QByteArray destino = QFile::encodeName(archivo_en_curso());
    const QByteArray nuevo = destino + ".nuevo";
    if (registros.empty()) return ::unlink(destino.constData()) == 0 || errno == ENOENT;
    QByteArray datos;
    for (const QByteArray &reg : registros) datos += reg + '\0';
    const int fd = ::open(nuevo.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (qsizetype hecho = 0; ok && hecho < datos.size();) {
      const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
      if (n > 0) hecho += n;
      ok = n > 0 || (n < 0 && errno == EINTR);
    }
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(nuevo.constData(), destino.constData()) == 0;
  }

 private:
  std::lock_guard<std::mutex> l_;
  int fd_ = -1;
};

void cambiar(const QByteArray &registro, bool anotar) {
  const ListaTomada lista;
  std::multiset<QByteArray> registros = lista.leer();
  if (anotar) {
    registros.insert(registro);
  } else if (const auto it = registros.find(registro); it != registros.end()) {
    registros.erase(it);
  }
  // The files are made all the same: a list that cannot be written loses only the clean-up.
  if (!lista.escribir(registros) && !avisado) {
    avisado = true;
    linea_consola(QStringLiteral("Aviso: no se pudo escribir %1; lo que quede de un cierre forzado no se borrará solo")
                      .arg(archivo_en_curso()));
  }
}

QByteArray registro_de_archivo(const QString &ruta) {
  return ARCHIVO + QFile::encodeName(QFileInfo(ruta).absoluteFilePath());
}

bool es_de_este_usuario(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_uid == ::getuid(); }

void borrar_si_es_resto(const QByteArray &ruta) {
  struct stat st {};
  if (::lstat(ruta.constData(), &st) == 0 && es_de_este_usuario(st) &&
      es_nombre_propio(QFileInfo(QFile::decodeName(ruta)).fileName()))
    ::unlink(ruta.constData());
}

// The temp_download_ files of `carpeta` changed since `desde`: those a download that began then made.
void borrar_descarga(const QByteArray &carpeta, const timespec &desde) {
  const QDir dir(QFile::decodeName(carpeta));
  for (const QString &n : dir.entryList({PREFIJO_DESCARGA + QLatin1Char('*')},
                                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QByteArray ruta = QFile::encodeName(dir.filePath(n));
    struct stat st {};
    if (::lstat(ruta.constData(), &st) != 0 || !es_de_este_usuario(st)) continue;
    const bool despues =
        st.st_ctim.tv_sec > desde.tv_sec || (st.st_ctim.tv_sec == desde.tv_sec && st.st_ctim.tv_nsec >= desde.tv_nsec);
    if (despues) ::unlink(ruta.constData());
  }
}

}  // namespace

QString archivo_en_curso() { return carpeta_estado() + QStringLiteral("/en_curso"); }

bool es_nombre_oculto_propio(const QString &nombre) {
  static const QRegularExpression patron(QStringLiteral("^\\.ondavox-[0-9a-f]{8}"));
  return patron.match(nombre).hasMatch();
}

bool es_nombre_propio(const QString &nombre) {
  return es_nombre_oculto_propio(nombre) || nombre.startsWith(PREFIJO_DESCARGA) ||
         nombre.endsWith(QStringLiteral("_processed.mp3"));
}

void anotar_en_curso(const QString &ruta) { cambiar(registro_de_archivo(ruta), true); }

void quitar_de_en_curso(const QString &ruta) { cambiar(registro_de_archivo(ruta), false); }

ArchivoEnCurso::ArchivoEnCurso(QString ruta) : ruta_(std::move(ruta)) { anotar_en_curso(ruta_); }

ArchivoEnCurso::~ArchivoEnCurso() {
  if (!colocado_) ::unlink(QFile::encodeName(ruta_).constData());
  quitar_de_en_curso(ruta_);
}

DescargaEnCurso::DescargaEnCurso(QString carpeta) : carpeta_(std::move(carpeta)) {
  // File times are taken from this clock (or a finer one): a file made after this moment never has
  // an earlier time.
  timespec ahora{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ahora);
  registro_ = DESCARGA + QByteArray::number(qint64(ahora.tv_sec)) + '.' + QByteArray::number(qint64(ahora.tv_nsec)) +
              QFile::encodeName(QDir(carpeta_).absolutePath());
  cambiar(registro_, true);
  previos_ = presentes();
}

DescargaEnCurso::~DescargaEnCurso() { cambiar(registro_, false); }

std::map<QString, DescargaEnCurso::Identidad> DescargaEnCurso::presentes(std::vector<Archivo> *archivos) const {
  std::map<QString, Identidad> r;
  const QDir dir(carpeta_);
  for (const QString &n : dir.entryList({PREFIJO_DESCARGA + QLatin1Char('*')},
                                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QByteArray ruta = QFile::encodeName(dir.filePath(n));
    struct stat st {};
    if (::lstat(ruta.constData(), &st) != 0 || !es_de_este_usuario(st)) continue;
    const Identidad id{quint64(st.st_dev), quint64(st.st_ino)};
    r[n] = id;
    const auto previo = previos_.find(n);
    if (archivos) archivos->push_back({ruta, st.st_size, previo == previos_.end() || previo->second != id});
  }
  return r;
}

qint64 DescargaEnCurso::bytes() const {
  std::vector<Archivo> archivos;
  presentes(&archivos);
  qint64 total = 0;
  for (const Archivo &a : archivos) total += a.tamano;
  return total;
}

void DescargaEnCurso::borrar() const {
  std::vector<Archivo> archivos;
  presentes(&archivos);
  for (const Archivo &a : archivos)
    if (a.aparecido) ::unlink(a.ruta.constData());
}

void limpiar_restos_en_curso() {
  const ListaTomada lista;
  for (const QByteArray &reg : lista.leer()) {
    const QByteArray resto = reg.mid(1);
    if (reg.front() == ARCHIVO && resto.startsWith('/')) {
      borrar_si_es_resto(resto);
    } else if (reg.front() == DESCARGA) {
      const qsizetype barra = resto.indexOf('/');
      const QList<QByteArray> momento = resto.left(barra).split('.');
      bool ok_s = false, ok_ns = false;
      const timespec desde{time_t(momento.value(0).toLongLong(&ok_s)), long(momento.value(1).toLong(&ok_ns))};
      if (barra > 0 && ok_s && ok_ns) borrar_descarga(resto.mid(barra), desde);
    }
  }
  lista.escribir({});
}

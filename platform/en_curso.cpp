#include "platform/en_curso.h"

#include <time.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/archivos.h"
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
    fd_ = abrir_carpeta(carpeta);
    for (int i = 0; fd_ >= 0 && i < 200 && bloquear(fd_) != Bloqueo::tomado; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~ListaTomada() { cerrar_archivo(fd_); }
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
    const QString destino = archivo_en_curso();
    const QString nuevo = destino + QStringLiteral(".nuevo");
    if (registros.empty()) {
      const int e = borrar(destino);
      return e == 0 || e == ENOENT;
    }
    QByteArray datos;
    for (const QByteArray &reg : registros) datos += reg + '\0';
    int error = 0;
    const int fd = abrir_para_escribir(nuevo, 0600, &error);
    if (fd < 0) return false;
    bool ok = escribir_todo(fd, datos.constData(), datos.size()) == 0;
    ok = sincronizar_datos(fd) == 0 && ok;
    ok = cerrar_archivo(fd) == 0 && ok;
    return ok && renombrar(nuevo, destino, true) == 0;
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

// A regular file of this user's, never what a link leads to.
std::optional<InfoEntrada> archivo_del_usuario(const QString &ruta) {
  auto e = examinar_entrada(ruta);
  if (e && !(e->archivo_normal && e->del_usuario)) e.reset();
  return e;
}

void borrar_si_es_resto(const QString &ruta) {
  if (archivo_del_usuario(ruta) && es_nombre_propio(QFileInfo(ruta).fileName())) borrar(ruta);
}

// The names of the temp_download_ files in a folder.
QStringList nombres_de_descarga(const QDir &dir) {
  return dir.entryList({PREFIJO_DESCARGA + QLatin1Char('*')},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The temp_download_ files of `carpeta` changed since `desde`: those a download that began then made.
void borrar_descarga(const QString &carpeta, const timespec &desde) {
  const QDir dir(carpeta);
  for (const QString &n : nombres_de_descarga(dir)) {
    const QString ruta = dir.filePath(n);
    const auto e = archivo_del_usuario(ruta);
    if (!e) continue;
    const bool despues = e->cambio_s > desde.tv_sec || (e->cambio_s == desde.tv_sec && e->cambio_ns >= desde.tv_nsec);
    if (despues) borrar(ruta);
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
  if (!colocado_) borrar(ruta_);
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

std::map<QString, Identidad> DescargaEnCurso::presentes(std::vector<Archivo> *archivos) const {
  std::map<QString, Identidad> r;
  const QDir dir(carpeta_);
  for (const QString &n : nombres_de_descarga(dir)) {
    const QString ruta = dir.filePath(n);
    const auto e = archivo_del_usuario(ruta);
    if (!e) continue;
    r[n] = e->identidad;
    const auto previo = previos_.find(n);
    if (archivos) archivos->push_back({ruta, e->tamano, previo == previos_.end() || !(previo->second == e->identidad)});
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
    if (a.aparecido) ::borrar(a.ruta);
}

void limpiar_restos_en_curso() {
  const ListaTomada lista;
  for (const QByteArray &reg : lista.leer()) {
    const QByteArray resto = reg.mid(1);
    if (reg.front() == ARCHIVO && resto.startsWith('/')) {
      borrar_si_es_resto(QFile::decodeName(resto));
    } else if (reg.front() == DESCARGA) {
      const qsizetype barra = resto.indexOf('/');
      const QList<QByteArray> momento = resto.left(barra).split('.');
      bool ok_s = false, ok_ns = false;
      const timespec desde{time_t(momento.value(0).toLongLong(&ok_s)), long(momento.value(1).toLong(&ok_ns))};
      if (barra > 0 && ok_s && ok_ns) borrar_descarga(QFile::decodeName(resto.mid(barra)), desde);
    }
  }
  lista.escribir({});
}

#include "platform/en_curso.h"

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
#include "platform/sistema.h"

namespace {

// Each record ends in a NUL, which no path holds: "A", who wrote it ("pid start boot namespace",
// each followed by a space) and a file's absolute path.
constexpr char ARCHIVO = 'A';

std::mutex mutex_lista;
bool avisado_escritura = false;  // guarded by mutex_lista
bool avisada_carpeta = false;

QString carpeta_estado() { return carpeta_de_estado(); }

// How a path is stored in the list, and where it starts.
#ifdef Q_OS_WIN
// UTF-8, whatever the code page; a path from a drive's root ("C:/...").
QByteArray bytes_de_ruta(const QString &ruta) { return ruta.toUtf8(); }
QString ruta_de_bytes(const QByteArray &b) { return QString::fromUtf8(b); }
qsizetype inicio_de_ruta(const QByteArray &reg) { return reg.indexOf(":/") - 1; }
// The root and the rest: "C:" and "Users/...".
bool partir_raiz(const QByteArray &ruta, QByteArray *raiz, QByteArray *resto) {
  if (ruta.size() < 3) return false;
  const char letra = ruta[0];
  if (!((letra >= 'A' && letra <= 'Z') || (letra >= 'a' && letra <= 'z')) || ruta[1] != ':' || ruta[2] != '/')
    return false;
  *raiz = ruta.left(2);
  *resto = ruta.mid(3);
  return true;
}
#else
QByteArray bytes_de_ruta(const QString &ruta) { return QFile::encodeName(ruta); }
QString ruta_de_bytes(const QByteArray &b) { return QFile::decodeName(b); }
qsizetype inicio_de_ruta(const QByteArray &reg) { return reg.indexOf('/'); }
bool partir_raiz(const QByteArray &ruta, QByteArray *raiz, QByteArray *resto) {
  if (!ruta.startsWith('/')) return false;
  raiz->clear();
  *resto = ruta.mid(1);
  return true;
}
#endif

QByteArray texto_de_autor(const AutorEnCurso &a) {
  return QByteArray::number(a.pid) + ' ' + QByteArray::number(a.inicio) + ' ' + a.arranque + ' ' + a.espacio + ' ';
}

#ifdef Q_OS_WIN
// A folder takes no byte-range lock there: a file of its own beside the list does.
int abrir_cerrojo(const QString &carpeta) {
  const QString ruta = carpeta + QStringLiteral("/en_curso.cerrojo");
  const int fd = crear_nuevo(ruta, 0600).valor_o(-1);
  return fd >= 0 ? fd : abrir_para_leer(ruta).valor_o(-1);
}
#else
int abrir_cerrojo(const QString &carpeta) { return abrir_carpeta(carpeta).valor_o(-1); }
#endif

// The list changes whole, one process at a time: each change reads it, changes it, and writes it
// anew beside it, renamed into place, so that a crash never leaves half of it and two programs
// sharing the state folder never drop each other's records. The state folder, 0700 and the
// user's own, is the lock; a holder that never lets go costs 2 s, then the change is skipped.
class ListaTomada {
 public:
  ListaTomada() : l_(mutex_lista) {
    const QString carpeta = carpeta_estado();
    if (const auto preparada = preparar_carpeta_privada(carpeta); !preparada) {
      if (!avisada_carpeta)
        linea_consola(QStringLiteral("Aviso: no se usa %1: %2; lo que quede de un cierre forzado no se borrará solo")
                          .arg(carpeta, preparada.error()));
      avisada_carpeta = true;
      return;
    }
    fd_ = abrir_cerrojo(carpeta);
    for (int i = 0; fd_ >= 0 && i < 200; ++i) {
      if ((tomada_ = bloquear(fd_) == Bloqueo::tomado)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ListaTomada() { cerrar_archivo(fd_); }
  ListaTomada(const ListaTomada &) = delete;
  ListaTomada &operator=(const ListaTomada &) = delete;

  std::multiset<QByteArray> leer() const {
    std::multiset<QByteArray> r;
    if (fd_ < 0) return r;
    const QString ruta = archivo_en_curso();
    const auto abierta = abrir_lista_propia(ruta, MAX_EN_CURSO);
    if (!abierta) {
      // Not a list this program wrote: it is never read, and goes aside so that a new one can be made.
      const QString aparte = ruta + QStringLiteral(".apartado");
      const bool apartada = tomada_ && renombrar(ruta, aparte, true);
      linea_consola(apartada ? QStringLiteral("Aviso: %1; se aparta como %2").arg(abierta.error(), aparte)
                             : QStringLiteral("Aviso: %1; no se lee").arg(abierta.error()));
      return r;
    }
    const int fd = *abierta;
    if (fd < 0) return r;
    QByteArray todo(MAX_EN_CURSO, Qt::Uninitialized);
    const qint64 n = leer_en(fd, todo.data(), todo.size(), 0).valor_o(-1);
    cerrar_archivo(fd);
    if (n <= 0) return r;
    todo.truncate(n);
    // A record cut short has no NUL: it is left out.
    const qsizetype ultimo = todo.lastIndexOf('\0');
    for (const QByteArray &reg : todo.left(ultimo + 1).split('\0'))
      if (reg.size() > 1) r.insert(reg);
    return r;
  }

  bool escribir(const std::multiset<QByteArray> &registros) const {
    // Only the holder of the lock writes: the name beside the list is then never written twice at once.
    if (!tomada_) return false;
    const QString destino = archivo_en_curso();
    const QString nuevo = destino + QStringLiteral(".nuevo");
    if (registros.empty()) {
      const auto borrado = borrar(destino);
      return borrado || borrado.codigo() == ENOENT;
    }
    QByteArray datos;
    for (const QByteArray &reg : registros) datos += reg + '\0';
    const auto abierto = abrir_para_escribir(nuevo, 0600);
    if (!abierto) return false;
    const int fd = *abierto;
    bool ok = bool(escribir_todo(fd, datos.constData(), datos.size()));
    ok = sincronizar_datos(fd) && ok;
    ok = cerrar_archivo(fd) && ok;
    return ok && renombrar(nuevo, destino, true);
  }

  // Once per process: the files are made all the same, a list that cannot be written loses only
  // the clean-up.
  void avisar_si_no(bool escrita) const {
    if (escrita || avisado_escritura || fd_ < 0) return;
    avisado_escritura = true;
    linea_consola(QStringLiteral("Aviso: no se pudo escribir %1; lo que quede de un cierre forzado no se borrará solo")
                      .arg(archivo_en_curso()));
  }

 private:
  std::lock_guard<std::mutex> l_;
  int fd_ = -1;
  bool tomada_ = false;
};

void cambiar(const QByteArray &registro, bool anotar) {
  const ListaTomada lista;
  std::multiset<QByteArray> registros = lista.leer();
  if (anotar) {
    registros.insert(registro);
  } else if (const auto it = registros.find(registro); it != registros.end()) {
    registros.erase(it);
  }
  lista.avisar_si_no(lista.escribir(registros));
}

QByteArray registro_de_archivo(const QString &ruta, const AutorEnCurso &autor) {
  return ARCHIVO + texto_de_autor(autor) + bytes_de_ruta(QFileInfo(ruta).absoluteFilePath());
}

// A regular file of this user's, never what a link leads to.
std::optional<InfoEntrada> archivo_del_usuario(const QString &ruta) {
  auto e = examinar_entrada(ruta);
  if (e && !(e->archivo_normal && e->del_usuario)) e.reset();
  return e;
}

// The names of the temp_download_ files in a folder.
QStringList nombres_de_descarga(const QDir &dir) {
  return dir.entryList({PREFIJO_DESCARGA + QLatin1Char('*')},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What the sweep does with a record.
enum class Destino { barrer, guardar, olvidar };

Destino destino_de(const QByteArray &autor_texto) {
  const QList<QByteArray> c = autor_texto.split(' ');
  if (c.size() != 4) return Destino::olvidar;  // a record of an older program, or damaged
  bool ok_pid = false, ok_inicio = false;
  const qint64 pid = c[0].toLongLong(&ok_pid), inicio = c[1].toLongLong(&ok_inicio);
  if (!ok_pid || !ok_inicio || pid <= 0) return Destino::olvidar;
  const AutorEnCurso &yo = autor_en_curso();
  // Every program of an earlier boot has ended.
  if (c[2] != yo.arranque) return Destino::barrer;
  // Another pid namespace (a container sharing the home): its ids say nothing here.
  if (c[3] != yo.espacio) return Destino::guardar;
  return inicio_de_proceso(pid) == inicio ? Destino::guardar : Destino::barrer;
}

// The sweep's look at a path: absolute, no "." or ".." and no empty part, and every folder on the
// way a real folder (no link); each folder is looked at once.
class Caminos {
 public:
  bool limpio(const QByteArray &ruta) {
    QByteArray carpeta, resto;
    if (!partir_raiz(ruta, &carpeta, &resto)) return false;
    const QList<QByteArray> partes = resto.split('/');
    for (qsizetype i = 0; i < partes.size(); ++i) {
      const QByteArray &p = partes[i];
      if (p.isEmpty() || p == "." || p == "..") return false;
      if (i + 1 == partes.size()) break;
      carpeta += '/' + p;
      auto [it, nueva] = vistas_.try_emplace(carpeta, false);
      if (nueva) {
        // A folder of someone else's (the root, /home) is fine to pass through: only a link is not.
        const QString c = ruta_de_bytes(carpeta);
        const auto e = estado_de_entrada(c);
        it->second = e && !e->enlace && !e->archivo_normal && QFileInfo(c).isDir();
      }
      if (!it->second) return false;
    }
    return true;
  }

 private:
  std::map<QByteArray, bool> vistas_;
};

}  // namespace

const AutorEnCurso &autor_en_curso() {
  static const AutorEnCurso yo = [] {
    AutorEnCurso a;
    a.pid = id_de_este_proceso();
    a.inicio = inicio_de_proceso(a.pid);
    a.arranque = arranque_del_sistema();
    a.espacio = espacio_de_procesos();
    return a;
  }();
  return yo;
}

QString archivo_en_curso() { return carpeta_estado() + QStringLiteral("/en_curso"); }

bool es_nombre_oculto_propio(const QString &nombre) {
  static const QRegularExpression patron(QStringLiteral("^\\.ondavox-[0-9a-f]{8}"));
  return patron.match(nombre).hasMatch();
}

bool es_nombre_propio(const QString &nombre) {
  static const QRegularExpression exacto(QStringLiteral("^\\.ondavox-[0-9a-f]{8}$"));
  return exacto.match(nombre).hasMatch() || nombre.startsWith(PREFIJO_DESCARGA);
}

QByteArray registro_en_curso(const QString &ruta, const AutorEnCurso &autor) {
  return registro_de_archivo(ruta, autor) + '\0';
}

void anotar_en_curso(const QString &ruta, const AutorEnCurso &autor) {
  cambiar(registro_de_archivo(ruta, autor), true);
}

void quitar_de_en_curso(const QString &ruta, const AutorEnCurso &autor) {
  cambiar(registro_de_archivo(ruta, autor), false);
}

ArchivoEnCurso::ArchivoEnCurso(QString ruta) : ruta_(std::move(ruta)) { anotar_en_curso(ruta_); }

ArchivoEnCurso::~ArchivoEnCurso() {
  if (!colocado_) borrar(ruta_);
  quitar_de_en_curso(ruta_);
}

DescargaEnCurso::DescargaEnCurso(QString carpeta) : carpeta_(std::move(carpeta)) { previos_ = presentes(); }

DescargaEnCurso::~DescargaEnCurso() {
  for (const QString &ruta : anotados_) quitar_de_en_curso(ruta);
}

std::map<QString, Identidad> DescargaEnCurso::presentes(std::vector<Archivo> *archivos) const {
  std::map<QString, Identidad> r;
  const QDir dir(carpeta_);
  for (const QString &n : nombres_de_descarga(dir)) {
    const QString ruta = dir.filePath(n);
    const auto e = archivo_del_usuario(ruta);
    if (!e) continue;
    r[n] = e->identidad;
    const auto previo = previos_.find(n);
    const bool aparecido = previo == previos_.end() || !(previo->second == e->identidad);
    if (!archivos) continue;  // the look when the download begins: nothing of it yet
    archivos->push_back({ruta, e->tamano, aparecido});
    if (aparecido && anotados_.insert(QFileInfo(ruta).absoluteFilePath()).second) anotar_en_curso(ruta);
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
  std::multiset<QByteArray> quedan;
  Caminos caminos;
  std::map<QByteArray, Destino> por_autor;  // each writer looked up once
  for (const QByteArray &reg : lista.leer()) {
    if (reg.front() != ARCHIVO) continue;
    const qsizetype barra = inicio_de_ruta(reg);
    if (barra < 2) continue;  // no writer: an older program's record
    const QByteArray autor = reg.mid(1, barra - 2);
    auto [it, nuevo] = por_autor.try_emplace(autor, Destino::olvidar);
    if (nuevo) it->second = destino_de(autor);
    switch (it->second) {
      case Destino::olvidar: break;
      case Destino::guardar: quedan.insert(reg); break;
      case Destino::barrer: {
        const QByteArray ruta = reg.mid(barra);
        if (!caminos.limpio(ruta)) break;
        const QString r = ruta_de_bytes(ruta);
        if (es_nombre_propio(QFileInfo(r).fileName()) && archivo_del_usuario(r)) borrar(r);
        break;
      }
    }
  }
  lista.avisar_si_no(lista.escribir(quedan));
}

#include "intake/catalogo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "platform/archivos.h"
#include "platform/canal_ui.h"
#include "platform/consola.h"
#include "platform/reloj.h"
#include "platform/sistema.h"

QString archivo_cache_catalogo(const AjustesCatalogo &ajustes) {
  if (!ajustes.archivo_cache.isEmpty()) return ajustes.archivo_cache;
  return carpeta_de_cache() + QStringLiteral("/catalogo.sqlite");
}

bool respuesta_vigente(bool con_resultado, qint64 edad_ms, const AjustesCatalogo &ajustes) {
  if (edad_ms < 0) return false;
  return edad_ms < (con_resultado ? ajustes.vida_resultado_ms : ajustes.vida_sin_resultado_ms);
}

namespace {

qint64 ahora_ms() { return Reloj::ahora_ms(); }

// The mark in the database header ("ondv") that tells this program's cache from any other
// SQLite file: nothing else is ever written to.
constexpr qint32 ID_APLICACION = 0x6F6E6476;
// The layout of the table (PRAGMA user_version). 0: the three names only; 1: the details of the
// answer, and `con_detalles` telling the answers stored since from those stored before.
constexpr int VERSION_ESQUEMA = 1;
const char *const COLUMNAS_DETALLES[] = {"portada TEXT",
                                         "fecha TEXT",
                                         "genero TEXT",
                                         "pista INTEGER",
                                         "pistas INTEGER",
                                         "disco INTEGER",
                                         "discos INTEGER",
                                         "artista_coleccion TEXT",
                                         "con_detalles INTEGER NOT NULL DEFAULT 0"};

// Answers on their way to the file. Readers look here first, so an answer is found the moment
// it is known, whichever thread writes it later.
struct Pendiente {
  RespuestaGuardada respuesta;
  qint64 guardado_ms = 0;
  int max_entradas = 0;
};
using ClavePendiente = std::pair<QString, QString>;  // service, term
constexpr size_t LOTE = 256;
constexpr qint64 LOTE_MAX_MS = 5000;

struct Memoria {
  std::mutex m;
  std::map<QString, std::map<ClavePendiente, Pendiente>> por_archivo;
  qint64 primero_ms = 0;  // when the oldest waiting answer arrived
  size_t cuantos = 0;
  std::mutex escritura;           // one batch written at a time; readers never wait for it
  std::set<QString> comprobados;  // files whose integrity this process has checked
  std::set<QString> avisados;     // cache folders and files refused, already named on the console
  std::mutex apertura;
};
Memoria &memoria() {
  static Memoria *m = new Memoria;  // never destroyed: threads may still be ending at exit
  return *m;
}

std::atomic<quint64> numero_conexion{0};

bool es_dano(const QSqlError &e) {
  // SQLITE_CORRUPT and SQLITE_NOTADB, with or without their extended codes.
  const int codigo = e.nativeErrorCode().toInt() & 0xff;
  return codigo == 11 || codigo == 26;
}

QVariant texto_o_nulo(const std::optional<QString> &v) {
  return v ? QVariant(*v) : QVariant(QMetaType::fromType<QString>());
}

QVariant entero_o_nulo(const std::optional<int> &v) { return v ? QVariant(*v) : QVariant(QMetaType::fromType<int>()); }

std::optional<QString> leer_campo(const QVariant &v) {
  if (v.isNull()) return std::nullopt;
  return v.toString();
}

std::optional<int> leer_entero(const QVariant &v) {
  if (v.isNull()) return std::nullopt;
  return v.toInt();
}

// One thread's connection to one cache file.
class Conexion {
 public:
  explicit Conexion(const QString &archivo) : archivo_(archivo) {}
  ~Conexion() { cerrar(); }

  // Opens on first use; a damaged file, or one that is not ours, is set aside once and a new one made.
  bool lista() {
    if (db_) return true;
    if (fallida_) return false;
    // One opening at a time in the process: two workers finding the same damaged file must not
    // both set it aside (the second would move the first one's new file).
    std::lock_guard<std::mutex> l(memoria().apertura);
    // Only in a folder closed to everyone else: nobody can swap the file for a link once checked.
    if (!carpeta_propia()) {
      fallida_ = true;
      return false;
    }
    QSqlError error;
    for (int intento = 0; intento < 2; ++intento) {
      error = QSqlError();
      const bool ajeno = ilegible();
      if (!ajeno && abrir(&error)) return true;
      cerrar();
      if (!(ajeno || es_dano(error)) || !apartar()) break;
    }
    fallida_ = true;
    Memoria &mem = memoria();
    bool avisar = false;
    {
      std::lock_guard<std::mutex> l(mem.m);
      avisar = mem.avisados.insert(archivo_).second;
    }
    if (avisar)
      linea_consola(QStringLiteral("Catálogo: no se pudo abrir la caché %1: %2")
                        .arg(archivo_, error.type() == QSqlError::NoError ? QStringLiteral("no es un archivo propio")
                                                                          : error.text()));
    return false;
  }

  std::optional<std::pair<RespuestaGuardada, qint64>> leer(const QString &servicio, const QString &termino) {
    if (!lista()) return std::nullopt;
    // Most lookups of a scan find nothing stored, or a stored "no result": three columns answer
    // them (the driver builds a field for each column of each query run); only a stored result
    // reads its whole row.
    QSqlQuery &c = *cabeza_;
    c.bindValue(0, servicio);
    c.bindValue(1, termino);
    if (!c.exec() || !c.next()) {
      c.finish();
      return std::nullopt;
    }
    const bool con_resultado = c.value(0).toBool(), con_detalles = c.value(2).toBool();
    const qint64 guardado_ms = c.value(1).toLongLong();
    c.finish();
    // An answer stored before the details were kept is as good as expired: asked again, it
    // brings them.
    if (!con_detalles) return std::nullopt;
    if (!con_resultado) return std::make_pair(RespuestaGuardada(), guardado_ms);
    QSqlQuery &q = *lectura_;
    q.bindValue(0, servicio);
    q.bindValue(1, termino);
    if (!q.exec() || !q.next()) {
      q.finish();
      return std::nullopt;
    }
    // Another program may have replaced the row since: this read alone decides.
    if (!q.value(5).toBool()) {
      q.finish();
      return std::nullopt;
    }
    RespuestaGuardada r;
    if (q.value(0).toBool()) {
      DetallesCatalogo d;
      d.portada = leer_campo(q.value(6));
      d.fecha = leer_campo(q.value(7));
      d.genero = leer_campo(q.value(8));
      d.pista = leer_entero(q.value(9));
      d.pistas = leer_entero(q.value(10));
      d.disco = leer_entero(q.value(11));
      d.discos = leer_entero(q.value(12));
      d.artista_coleccion = leer_campo(q.value(13));
      r = DatosItunes{leer_campo(q.value(1)), leer_campo(q.value(2)), leer_campo(q.value(3)), d};
    }
    const qint64 guardado = q.value(4).toLongLong();
    q.finish();
    return std::make_pair(r, guardado);
  }

  // One transaction for the whole batch, then the oldest entries past the limit go.
  // False with the reason in *error when the batch did not reach the file.
  bool escribir(const std::map<ClavePendiente, Pendiente> &lote, QString *error) {
    if (lote.empty()) return true;
    if (!lista()) return false;  // said on the console when it failed
    QSqlDatabase db = QSqlDatabase::database(nombre_, false);
    if (!db.transaction()) {
      *error = db.lastError().text();
      return false;
    }
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO respuestas(servicio, termino, con_resultado, artista, titulo, "
                       "album, guardado_ms, portada, fecha, genero, pista, pistas, disco, discos, "
                       "artista_coleccion, con_detalles) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)"));
    // Most answers of a scan are "no result": their row is the key and the time, every detail
    // null, and each value bound has a cost of its own.
    QSqlQuery vacia(db);
    vacia.prepare(
        QStringLiteral("INSERT OR REPLACE INTO respuestas(servicio, termino, con_resultado, guardado_ms, con_detalles) "
                       "VALUES (?, ?, 0, ?, 1)"));
    int max_entradas = 0;
    for (const auto &[clave, p] : lote) {
      max_entradas = p.max_entradas;
      if (!p.respuesta) {
        vacia.bindValue(0, clave.first);
        vacia.bindValue(1, clave.second);
        vacia.bindValue(2, p.guardado_ms);
        if (!vacia.exec()) {
          *error = vacia.lastError().text();
          db.rollback();
          return false;
        }
        continue;
      }
      q.bindValue(0, clave.first);
      q.bindValue(1, clave.second);
      q.bindValue(2, p.respuesta.has_value());
      q.bindValue(3, texto_o_nulo(p.respuesta ? p.respuesta->artist : std::nullopt));
      q.bindValue(4, texto_o_nulo(p.respuesta ? p.respuesta->title : std::nullopt));
      q.bindValue(5, texto_o_nulo(p.respuesta ? p.respuesta->album : std::nullopt));
      q.bindValue(6, p.guardado_ms);
      const DetallesCatalogo d = p.respuesta ? p.respuesta->detalles : DetallesCatalogo();
      q.bindValue(7, texto_o_nulo(d.portada));
      q.bindValue(8, texto_o_nulo(d.fecha));
      q.bindValue(9, texto_o_nulo(d.genero));
      q.bindValue(10, entero_o_nulo(d.pista));
      q.bindValue(11, entero_o_nulo(d.pistas));
      q.bindValue(12, entero_o_nulo(d.disco));
      q.bindValue(13, entero_o_nulo(d.discos));
      q.bindValue(14, texto_o_nulo(d.artista_coleccion));
      if (!q.exec()) {
        *error = q.lastError().text();
        db.rollback();
        return false;
      }
    }
    QSqlQuery cuenta(db);
    if (cuenta.exec(QStringLiteral("SELECT count(*) FROM respuestas")) && cuenta.next()) {
      const qint64 sobran = cuenta.value(0).toLongLong() - max_entradas;
      if (sobran > 0) {
        QSqlQuery borrar(db);
        borrar.prepare(
            QStringLiteral("DELETE FROM respuestas WHERE rowid IN (SELECT rowid FROM respuestas "
                           "ORDER BY guardado_ms, rowid LIMIT ?)"));
        borrar.bindValue(0, sobran);
        borrar.exec();
      }
    }
    cuenta.finish();
    if (db.commit()) return true;
    *error = db.lastError().text();
    db.rollback();
    return false;
  }

  void cerrar() {
    cabeza_.reset();
    lectura_.reset();
    if (!nombre_.isEmpty()) {
      {
        QSqlDatabase db = QSqlDatabase::database(nombre_, false);
        db.close();
      }
      QSqlDatabase::removeDatabase(nombre_);
      nombre_.clear();
    }
    db_ = false;
  }

 private:
  bool abrir(QSqlError *error) {
    nombre_ = QStringLiteral("ondavox_catalogo_%1").arg(++numero_conexion);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nombre_);
    db.setDatabaseName(archivo_);
    // Two programs at once wait a little for each other, never long: a lookup must not stall.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
    if (!db.open()) {
      *error = db.lastError();
      return false;
    }
    QSqlQuery q(db);
    auto ejecutar = [&](const QString &sql) {
      if (q.exec(sql)) return true;
      *error = q.lastError();
      return false;
    };
    if (!comprobar(q, error)) return false;
    const auto clase = clasificar(q, error);
    if (!clase) return false;
    if (*clase == Clase::ajena) {
      *error = QSqlError(QString(), QString(), QSqlError::StatementError, QStringLiteral("26"));
      return false;
    }
    // A new file gets the tables and the mark; one of ours from before the mark gets the mark.
    const QString marcar = QStringLiteral("PRAGMA application_id = %1").arg(ID_APLICACION);
    QStringList detalles;
    for (const char *c : COLUMNAS_DETALLES) detalles << QString::fromLatin1(c);
    if (*clase == Clase::nueva &&
        !(db.transaction() &&
          ejecutar(QStringLiteral("CREATE TABLE respuestas(servicio TEXT NOT NULL, termino TEXT NOT "
                                  "NULL, con_resultado INTEGER NOT NULL, artista TEXT, titulo TEXT, album TEXT, "
                                  "guardado_ms INTEGER NOT NULL, %1, UNIQUE(servicio, termino))")
                       .arg(detalles.join(QStringLiteral(", ")))) &&
          ejecutar(QStringLiteral("CREATE INDEX respuestas_por_edad ON respuestas(guardado_ms)")) && ejecutar(marcar) &&
          ejecutar(QStringLiteral("PRAGMA user_version = %1").arg(VERSION_ESQUEMA)) && db.commit())) {
      db.rollback();
      return false;
    }
    if (*clase == Clase::de_antes && !ejecutar(marcar)) return false;
    if (!migrar(q, detalles, error)) return false;
    // Forward only: a query that may scroll back makes room for 128 rows at each run.
    cabeza_ = std::make_unique<QSqlQuery>(db);
    cabeza_->setForwardOnly(true);
    lectura_ = std::make_unique<QSqlQuery>(db);
    lectura_->setForwardOnly(true);
    const bool esquema =
        (cabeza_->prepare(QStringLiteral("SELECT con_resultado, guardado_ms, con_detalles FROM respuestas WHERE "
                                         "servicio = ? AND termino = ?")) ||
         (*error = cabeza_->lastError(), false)) &&
        (lectura_->prepare(QStringLiteral("SELECT con_resultado, artista, titulo, album, guardado_ms, con_detalles, "
                                          "portada, fecha, genero, pista, pistas, disco, discos, artista_coleccion "
                                          "FROM respuestas WHERE servicio = ? AND termino = ?")) ||
         (*error = lectura_->lastError(), false));
    if (!esquema) {
      // SQLITE_ERROR here: a file marked as ours whose table was changed since: not ours to read.
      if (error->nativeErrorCode() == QLatin1String("1"))
        *error = QSqlError(QString(), QString(), QSqlError::StatementError, QStringLiteral("26"));
      return false;
    }
    // WAL lets an analysis and a scan read while one of them writes; NORMAL spares the fsync
    // of every commit (a crash may lose the last answers, never the file).
    if (!ejecutar(QStringLiteral("PRAGMA journal_mode=WAL")) || !ejecutar(QStringLiteral("PRAGMA synchronous=NORMAL")))
      return false;
    db_ = true;
    return true;
  }

  // A cache of an older layout gets the new columns, its rows kept. The write lock is taken
  // before the version is read, so two programs opening it at once migrate it once.
  bool migrar(QSqlQuery &q, const QStringList &columnas, QSqlError *error) {
    auto ejecutar = [&](const QString &sql) {
      if (q.exec(sql)) return true;
      *error = q.lastError();
      return false;
    };
    if (!ejecutar(QStringLiteral("BEGIN IMMEDIATE"))) return false;
    bool ok = ejecutar(QStringLiteral("PRAGMA user_version")) && q.next();
    const int version = ok ? q.value(0).toInt() : 0;
    q.finish();
    if (ok && version < VERSION_ESQUEMA) {
      for (const QString &c : columnas) ok = ok && ejecutar(QStringLiteral("ALTER TABLE respuestas ADD COLUMN ") + c);
      ok = ok && ejecutar(QStringLiteral("PRAGMA user_version = %1").arg(VERSION_ESQUEMA));
    }
    if (ok && ejecutar(QStringLiteral("COMMIT"))) return true;
    const QSqlError motivo = *error;
    q.exec(QStringLiteral("ROLLBACK"));
    *error = motivo;
    return false;
  }

  // Once per process and file: a file damaged inside still opens, and would answer rubbish.
  bool comprobar(QSqlQuery &q, QSqlError *error) {
    Memoria &mem = memoria();
    {
      std::lock_guard<std::mutex> l(mem.m);
      if (mem.comprobados.count(archivo_)) return true;
    }
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
      *error = q.lastError();
      return false;
    }
    if (q.value(0).toString() != QLatin1String("ok")) {
      *error = QSqlError(QString(), QString(), QSqlError::StatementError, QStringLiteral("11"));
      return false;
    }
    q.finish();
    std::lock_guard<std::mutex> l(mem.m);
    mem.comprobados.insert(archivo_);
    return true;
  }

  enum class Clase { nueva, nuestra, de_antes, ajena };

  // Ours by the mark; or unmarked and either empty or holding exactly our tables (a cache made
  // before the mark); anything else belongs to someone else and is never written to.
  std::optional<Clase> clasificar(QSqlQuery &q, QSqlError *error) {
    auto leer = [&](const QString &sql, const std::function<void()> &fila) {
      if (!q.exec(sql)) {
        *error = q.lastError();
        return false;
      }
      while (q.next()) fila();
      q.finish();
      return true;
    };
    qint64 id = 0;
    QStringList objetos, columnas;
    if (!leer(QStringLiteral("PRAGMA application_id"), [&] { id = q.value(0).toLongLong(); }) ||
        !leer(QStringLiteral("SELECT type || ' ' || name FROM sqlite_master ORDER BY 1"),
              [&] { objetos << q.value(0).toString(); }) ||
        !leer(QStringLiteral("SELECT name FROM pragma_table_info('respuestas') ORDER BY cid"),
              [&] { columnas << q.value(0).toString(); }))
      return std::nullopt;
    if (id == ID_APLICACION) return Clase::nuestra;
    if (id != 0) return Clase::ajena;
    if (objetos.isEmpty()) return Clase::nueva;
    const QStringList nuestros{QStringLiteral("index respuestas_por_edad"),
                               QStringLiteral("index sqlite_autoindex_respuestas_1"),
                               QStringLiteral("table respuestas")};
    const QStringList nuestras{QStringLiteral("servicio"),   QStringLiteral("termino"), QStringLiteral("con_resultado"),
                               QStringLiteral("artista"),    QStringLiteral("titulo"),  QStringLiteral("album"),
                               QStringLiteral("guardado_ms")};
    return objetos == nuestros && columnas == nuestras ? Clase::de_antes : Clase::ajena;
  }

  // The cache's folder: a real one of the user's, made 0700, or closed to others when it is not.
  bool carpeta_propia() {
    const QString carpeta = QFileInfo(archivo_).absolutePath();
    const auto preparada = preparar_carpeta_privada(carpeta);
    if (preparada) return true;
    const QString &motivo = preparada.error();
    Memoria &mem = memoria();
    bool avisar = false;
    {
      std::lock_guard<std::mutex> l(mem.m);
      avisar = mem.avisados.insert(carpeta).second;
    }
    if (avisar) linea_consola(QStringLiteral("Catálogo: no se usa la caché en %1: %2").arg(carpeta, motivo));
    return false;
  }

  // Something at the path that is not a regular file of the user's (a link, a folder, a file
  // of someone else's or one we may not read) is in the way just as a damaged file is.
  bool ilegible() const {
    if (!existe_entrada(archivo_)) return false;
    return !motivo_no_es_del_usuario(archivo_, ClaseDeRuta::archivo).isEmpty() || !QFileInfo(archivo_).isReadable();
  }

  // The damaged file is kept beside, under another name, for whoever wants to look at it. A link
  // is moved itself, never what it points to.
  bool apartar() {
    const QString apartado = archivo_ + QStringLiteral(".danado");
    QFile::remove(apartado);
    if (!renombrar(archivo_, apartado, true) && !QFile::remove(archivo_)) return false;
    QFile::remove(archivo_ + QStringLiteral("-wal"));
    QFile::remove(archivo_ + QStringLiteral("-shm"));
    return true;
  }

  QString archivo_;
  QString nombre_;
  std::unique_ptr<QSqlQuery> cabeza_;  // whether an answer is stored, and which kind
  std::unique_ptr<QSqlQuery> lectura_;
  bool db_ = false;
  bool fallida_ = false;
};

void escribir_pendientes();

// A thread's connections, one per cache file.
struct ConexionesDelHilo {
  std::map<QString, std::unique_ptr<Conexion>> por_archivo;
  ~ConexionesDelHilo() { terminar(); }
  void terminar() {
    if (por_archivo.empty()) return;
    escribir_pendientes();
    por_archivo.clear();
  }
  Conexion &de(const QString &archivo) {
    auto &c = por_archivo[archivo];
    if (!c) c = std::make_unique<Conexion>(archivo);
    return *c;
  }
};

// A worker's connections belong to the worker: made on first use, reused by every lookup of its
// intake and closed by its end, before the worker counts as ended, so none outlives the window.
// Only a plain pointer is kept per thread: MinGW destroys a thread_local object after freeing
// its storage, so no thread_local here has a destructor on Windows.
thread_local ConexionesDelHilo *conexiones_del_trabajador = nullptr;

ConexionesDelHilo *conexiones_del_hilo() {
  if (conexiones_del_trabajador) return conexiones_del_trabajador;
  auto propias = std::make_unique<ConexionesDelHilo>();
  ConexionesDelHilo *c = propias.get();
  if (al_terminar_trabajador([c] {
        c->terminar();
        conexiones_del_trabajador = nullptr;
        delete c;
      })) {
    conexiones_del_trabajador = propias.release();
    return c;
  }
#ifdef Q_OS_WIN
  return nullptr;  // no worker: a connection for each call
#else
  // Any other thread keeps its own until it ends.
  thread_local ConexionesDelHilo del_hilo;
  return &del_hilo;
#endif
}

// Runs f with this thread's connection to `archivo`.
template <typename F>
auto con_conexion(const QString &archivo, F f) {
  if (ConexionesDelHilo *c = conexiones_del_hilo()) return f(c->de(archivo));
  Conexion sola(archivo);
  return f(sola);
}

void escribir_pendientes() {
  Memoria &mem = memoria();
  std::lock_guard<std::mutex> escribiendo(mem.escritura);
  std::map<QString, std::map<ClavePendiente, Pendiente>> lote;
  {
    std::lock_guard<std::mutex> l(mem.m);
    if (mem.cuantos == 0) return;
    lote = mem.por_archivo;
  }
  for (const auto &entrada : lote) {
    const QString &archivo = entrada.first;
    const auto &respuestas = entrada.second;  // a lambda cannot capture a structured binding in C++17
    QString error;
    if (!con_conexion(archivo, [&](Conexion &c) { return c.escribir(respuestas, &error); }) && !error.isEmpty())
      linea_consola(QStringLiteral("Catálogo: no se guardaron en la caché %1 las últimas respuestas (%2): %3")
                        .arg(archivo, QString::number(respuestas.size()), error));
  }
  // Written or not, they leave memory: a cache that cannot be written is no reason to keep them.
  std::lock_guard<std::mutex> l(mem.m);
  for (const auto &[archivo, respuestas] : lote) {
    auto &actual = mem.por_archivo[archivo];
    for (const auto &[clave, p] : respuestas) {
      auto it = actual.find(clave);
      if (it != actual.end() && it->second.guardado_ms == p.guardado_ms) {
        actual.erase(it);
        --mem.cuantos;
      }
    }
    if (actual.empty()) mem.por_archivo.erase(archivo);
  }
  mem.primero_ms = mem.cuantos ? ahora_ms() : 0;
}

}  // namespace

std::optional<RespuestaGuardada> leer_cache_catalogo(const QString &servicio, const QString &termino,
                                                     const AjustesCatalogo &ajustes) {
  try {
    const QString archivo = archivo_cache_catalogo(ajustes);
    const qint64 ahora = ahora_ms();
    Memoria &mem = memoria();
    {
      std::lock_guard<std::mutex> l(mem.m);
      auto a = mem.por_archivo.find(archivo);
      if (a != mem.por_archivo.end()) {
        auto it = a->second.find({servicio, termino});
        if (it != a->second.end()) {
          const Pendiente &p = it->second;
          if (respuesta_vigente(p.respuesta.has_value(), ahora - p.guardado_ms, ajustes)) return p.respuesta;
          return std::nullopt;
        }
      }
    }
    const auto guardada = con_conexion(archivo, [&](Conexion &c) { return c.leer(servicio, termino); });
    if (!guardada || !respuesta_vigente(guardada->first.has_value(), ahora - guardada->second, ajustes))
      return std::nullopt;
    return guardada->first;
  } catch (...) {
    return std::nullopt;
  }
}

void guardar_en_cache_catalogo(const QString &servicio, const QString &termino, const RespuestaGuardada &respuesta,
                               const AjustesCatalogo &ajustes) {
  try {
    const QString archivo = archivo_cache_catalogo(ajustes);
    const qint64 ahora = ahora_ms();
    Memoria &mem = memoria();
    bool toca_escribir = false;
    {
      std::lock_guard<std::mutex> l(mem.m);
      auto &respuestas = mem.por_archivo[archivo];
      const bool nueva =
          respuestas.insert_or_assign({servicio, termino}, Pendiente{respuesta, ahora, ajustes.max_entradas}).second;
      if (nueva) ++mem.cuantos;
      if (mem.primero_ms == 0) mem.primero_ms = ahora;
      toca_escribir = mem.cuantos >= LOTE || ahora - mem.primero_ms >= LOTE_MAX_MS;
    }
#ifdef Q_OS_WIN
    // A thread that is no worker has no end at which its answers would be written (no thread_local
    // may have a destructor here): they are written now, or they could wait in memory until the exit.
    if (!conexiones_del_hilo()) toca_escribir = true;
#endif
    if (toca_escribir) escribir_pendientes();
  } catch (...) {
  }
}

void vaciar_cache_catalogo() {
  try {
    escribir_pendientes();
  } catch (...) {
  }
}

// ---- The gate ----

namespace {
// The HTTP date a server must send, "Sun, 06 Nov 1994 08:49:37 GMT", always in UTC.
QDateTime fecha_http(const QByteArray &valor) {
  const QString s = QString::fromLatin1(valor);
  if (s.size() != 29 || s.mid(3, 2) != QLatin1String(", ") || !s.endsWith(QLatin1String(" GMT"))) return {};
  const QDate dia = QLocale::c().toDate(s.mid(5, 11), QStringLiteral("dd MMM yyyy"));
  const QTime hora = QLocale::c().toTime(s.mid(17, 8), QStringLiteral("hh:mm:ss"));
  if (!dia.isValid() || !hora.isValid()) return {};
  return QDateTime(dia, hora, QTimeZone::utc());
}
}  // namespace

std::optional<qint64> pausa_pedida_ms(long estado, const std::map<QByteArray, QByteArray> &cabeceras,
                                      const AjustesCatalogo &ajustes, qint64 ahora_ms_epoca) {
  const auto it = cabeceras.find(QByteArrayLiteral("retry-after"));
  const bool rechazo = estado == 403 || estado == 429 || estado == 503;
  if (it == cabeceras.end()) {
    if (!rechazo) return std::nullopt;
    return std::min(ajustes.pausa_ms, ajustes.pausa_max_ms);
  }
  const QByteArray valor = it->second.trimmed();
  std::optional<qint64> pedida;
  bool es_numero = false;
  const qint64 segundos = valor.toLongLong(&es_numero);
  const bool solo_cifras =
      !valor.isEmpty() && std::all_of(valor.begin(), valor.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (solo_cifras) {
    // Too many digits for a number is still a number of seconds, and a long one.
    pedida = !es_numero || segundos > ajustes.pausa_max_ms / 1000 ? ajustes.pausa_max_ms : segundos * 1000;
  } else {
    const QDateTime fecha = fecha_http(valor);
    if (fecha.isValid()) pedida = std::max<qint64>(0, fecha.toMSecsSinceEpoch() - ahora_ms_epoca);
  }
  // An unreadable Retry-After still says "not now".
  return std::min(pedida.value_or(ajustes.pausa_ms), ajustes.pausa_max_ms);
}

namespace {
struct Puerta {
  qint64 hasta_ms = 0;  // on the monotonic clock
  bool cerrada = false;
};
std::mutex puertas_m;
std::map<QString, Puerta> &puertas() {
  static auto *p = new std::map<QString, Puerta>;
  return *p;
}
}  // namespace

bool puerta_abierta(const QString &servicio) {
  bool abre = false;
  {
    std::lock_guard<std::mutex> l(puertas_m);
    auto it = puertas().find(servicio);
    if (it == puertas().end() || !it->second.cerrada) return true;
    if (Reloj::monotono_ms() < it->second.hasta_ms) return false;
    it->second.cerrada = false;
    abre = true;
  }
  if (abre) linea_consola(QStringLiteral("Catálogo: se reanudan las consultas"));
  return true;
}

void cerrar_puerta(const QString &servicio, qint64 pausa_ms) {
  const qint64 ahora = Reloj::monotono_ms(), hasta = ahora + pausa_ms;
  bool cierra = false;
  {
    std::lock_guard<std::mutex> l(puertas_m);
    Puerta &p = puertas()[servicio];
    if (p.cerrada && ahora < p.hasta_ms) {
      p.hasta_ms = std::max(p.hasta_ms, hasta);
    } else {
      p = Puerta{hasta, true};
      cierra = true;
    }
  }
  if (cierra)
    linea_consola(QStringLiteral("Catálogo: pidió una pausa; sin consultas durante %1 s")
                      .arg(QString::number(double(pausa_ms) / 1000.0, 'g', 3)));
}

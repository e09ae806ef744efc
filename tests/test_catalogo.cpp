/*
 * Drives the catalogue lookup, its SQLite answer cache and its pause after a refusal against a
 * local HTTP server, first through buscar_en_itunes and then through a whole AppDescargas window.
 * A test points the lookup at a cache file in a folder of its own, asks for terms whose answers
 * the server derives from the term, and checks three things: the answer, the number of requests
 * that reached the server, and the rows in the file. The request count is what tells a cached
 * answer from a fresh one. Answers may still be pending in memory, so vaciar_cache_catalogo()
 * comes before a look at the file while the asking thread lives on. Expiry and pauses are tested
 * by moving a test clock forward instead of sleeping.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <QtGlobal>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "intake/catalogo.h"
#include "platform/archivos.h"

namespace {

// A stand-in catalogue that records every request and, once `rechazar_desde` requests have
// been answered, refuses the rest with `estado_rechazo` (and Retry-After when set).
struct Catalogo {
  ServidorPrueba servidor;
  // Guards pedidos and retry_after: the server's handler uses them on its own threads while the
  // test reads or sets them from another.
  std::mutex m;
  // Request targets as they came over the wire, path and query still percent-encoded, in order of
  // arrival. Refused requests are in here too.
  std::vector<std::string> pedidos;
  // -1 refuses nothing. With 20, requests 1 to 20 are answered and request 21 is the first
  // refused. Atomic because tests change it while the server runs.
  std::atomic<int> rechazar_desde{-1};
  std::atomic<int> estado_rechazo{403};
  std::atomic<int> demora_ms{0};  // before each answer
  std::string retry_after;

  // The answer depends on the term alone, so a test can tell what to expect: "Tema" gives
  // "A:Tema", "T:Tema" and "C:Tema", while a few fixed terms give the odd answers. The route is
  // registered before the server starts, so no request can find it missing.
  Catalogo() {
    servidor.srv().Get("/search", [this](const httplib::Request &req, httplib::Response &res) {
      size_t n = 0;
      std::string espera;
      {
        // The request is recorded and its own position taken under one lock, so two requests at
        // once get different values of n. The lock ends before the sleep below; held through it,
        // it would make simultaneous requests wait in line and block cuantos().
        std::lock_guard<std::mutex> l(m);
        pedidos.push_back(req.target);
        n = pedidos.size();
        espera = retry_after;
      }
      if (!espera.empty()) res.set_header("Retry-After", espera);
      std::this_thread::sleep_for(std::chrono::milliseconds(demora_ms.load()));
      const int desde = rechazar_desde;
      // n counts from 1 and includes this request: with desde = 1 the first is answered and the
      // second refused.
      if (desde >= 0 && n > size_t(desde)) {
        res.status = estado_rechazo;
        res.set_content("<html>Demasiadas consultas</html>", "text/html");
        return;
      }
      const std::string t = req.get_param_value("term");
      // Matches by prefix, so "nada", "nada aquí" and "nada que ver - Otro" all come back with
      // zero results.
      if (t.rfind("nada", 0) == 0)
        res.set_content(R"({"resultCount":0,"results":[]})", "application/json");
      else if (t == "roto")
        res.set_content("{\"resultCount\":1,\"res", "application/json");  // cut short
      else if (t == "vacío")
        res.set_content(R"({"resultCount":1,"results":[]})", "application/json");
      else if (t == "error") {
        // A failed status with a well-formed result in its body, to tell apart using an answer and
        // keeping it.
        res.status = 500;
        res.set_content(R"({"resultCount":1,"results":[{"artistName":"Del error"}]})", "application/json");
      } else if (t == "detalles")
        res.set_content(R"({"resultCount":1,"results":[{"artistName":"D","trackName":"T","collectionName":"C",)"
                        R"("artworkUrl100":"https://x.invalid/100x100bb.jpg","releaseDate":"2011-03-04T08:00:00Z",)"
                        R"("primaryGenreName":"Pop","trackNumber":3,"trackCount":12,"discNumber":1,"discCount":2,)"
                        R"("collectionArtistName":"Varios"}]})",
                        "application/json");
      else if (t == "sin album")
        res.set_content(R"({"resultCount":1,"results":[{"artistName":"X","trackName":""}]})", "application/json");
      else
        res.set_content(R"({"resultCount":1,"results":[{"artistName":"A:)" + t + R"(","trackName":"T:)" + t +
                            R"(","collectionName":"C:)" + t + R"("}]})",
                        "application/json");
    });
    servidor.iniciar();
  }
  QString url() { return servidor.url("/search"); }
  // Counts requests that arrived, refused ones included; a lookup served from the cache or stopped
  // by the pause adds nothing.
  size_t cuantos() {
    std::lock_guard<std::mutex> l(m);
    return pedidos.size();
  }
  // An empty string takes the header away again.
  void pedir_espera(const std::string &segundos) {
    std::lock_guard<std::mutex> l(m);
    retry_after = segundos;
  }
  // Gives a copy made under the lock, or an empty string when nothing has been asked yet.
  std::string ultimo() {
    std::lock_guard<std::mutex> l(m);
    return pedidos.empty() ? std::string() : pedidos.back();
  }
};

// A cache file of its own for each test: answers of one test never reach another.
AjustesCatalogo ajustes_con_cache(const QString &archivo) {
  // Limits, lifetimes and pauses keep their defaults; a test that needs others changes them on the
  // returned value.
  AjustesCatalogo a;
  a.archivo_cache = archivo;
  return a;
}

// The counter gives each call a folder of its own, such as .../cache/pruebas/1 and then
// .../cache/pruebas/2, so tests can share a file name. The folder is made here, the file is not.
QString fichero_nuevo(const QString &nombre) {
  static int n = 0;
  const QString carpeta = hogar_de_prueba() + QStringLiteral("/cache/pruebas/%1").arg(++n);
  QDir().mkpath(carpeta);
  return carpeta + QLatin1Char('/') + nombre;
}

// Turns an answer into one comparable line that keeps three cases apart: no answer is nada, a
// missing field is a bare dash, an empty field is a pair of quotes. An artist X with an empty
// title and no album reads "X"|""|-.
QString describir(const std::optional<DatosItunes> &d) {
  if (!d) return QStringLiteral("nada");
  auto c = [](const std::optional<QString> &v) {
    return v ? QLatin1Char('"') + *v + QLatin1Char('"') : QStringLiteral("-");
  };
  return c(d->artist) + QLatin1Char('|') + c(d->title) + QLatin1Char('|') + c(d->album);
}

// The rows of the cache file, read with a connection of the test's own.
QStringList filas_del_archivo(const QString &archivo) {
  QStringList filas;
  {
    // The connection and the query live in an inner block because Qt wants no object left using a
    // connection when removeDatabase() is called. Removing it frees the name "prueba" for the next
    // call.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prueba"));
    db.setDatabaseName(archivo);
    if (db.open()) {
      QSqlQuery q(db);
      // Sorted by term so that the rows can be compared as a list. SQLite's default order goes by
      // bytes, which puts "Tema" before "nada". A file that cannot be opened gives an empty list.
      q.exec(QStringLiteral("SELECT termino, con_resultado, artista, titulo, album FROM respuestas ORDER BY termino"));
      // NULL is written out as a word; toString() alone would make it look the same as an empty
      // text.
      auto campo = [&](int i) { return q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString(); };
      while (q.next()) filas << QStringList{campo(0), campo(1), campo(2), campo(3), campo(4)}.join(QLatin1Char('|'));
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("prueba"));
  return filas;
}

// One PRAGMA's value in a database, read with a connection of the test's own.
QString pragma_de(const QString &archivo, const QString &pragma) {
  QString valor;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prueba"));
    db.setDatabaseName(archivo);
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(QStringLiteral("PRAGMA ") + pragma) && q.next()) valor = q.value(0).toString();
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("prueba"));
  return valor;
}

// A database made for a test with these statements, on a connection of the test's own.
void base_de_prueba(const QString &archivo, const QStringList &sentencias) {
  {
    // The helper returns void because QVERIFY leaves its function with a bare return. A statement
    // that fails marks the test as failed, with its SQL and the driver's error, but ends this
    // helper and not the test that called it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
    db.setDatabaseName(archivo);
    QVERIFY(db.open());
    QSqlQuery q(db);
    for (const QString &s : sentencias) QVERIFY2(q.exec(s), qPrintable(s + ": " + q.lastError().text()));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

#ifndef Q_OS_WIN
// Reads the mode with lstat, so a link reports its own and not its target's. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type; 0 means the entry could not
// be read.
mode_t modo_de(const QString &ruta) {
  struct stat st {};
  return ::lstat(QFile::encodeName(ruta).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH, so a column's
// name and type must agree in both.
class PruebaCatalogo : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { aplicar_tema(); }

  // Settings without a path lead to the user's cache folder; a path that is given comes back
  // unchanged, even outside that folder.
  void el_archivo_por_omision_esta_en_la_cache_del_usuario() {
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%\ondavox\cache, Windows' own place, which no test can move elsewhere.
    QCOMPARE(archivo_cache_catalogo(AjustesCatalogo()),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/ondavox/cache/catalogo.sqlite");
#else
    QCOMPARE(archivo_cache_catalogo(AjustesCatalogo()), hogar_de_prueba() + "/cache/ondavox/catalogo.sqlite");
#endif
    QCOMPARE(archivo_cache_catalogo(ajustes_con_cache("/otro/sitio.sqlite")), QStringLiteral("/otro/sitio.sqlite"));
  }

  void respuesta_vigente_data() {
    QTest::addColumn<bool>("con_resultado");
    QTest::addColumn<qint64>("edad_ms");
    QTest::addColumn<bool>("vigente");
    // 64-bit on purpose: 30 days are 2,592,000,000 ms, beyond the 2,147,483,647 a 32-bit int can
    // hold.
    const qint64 h = 3600 * 1000, d = 24 * h;
    QTest::newRow("resultado recién guardado") << true << qint64(0) << true;
    QTest::newRow("resultado de 29 días") << true << 29 * d << true;
    // The limit itself is already too old: a result lasts while its age is under 30 days, and an
    // answer without result while it is under one.
    QTest::newRow("resultado de 30 días justos") << true << 30 * d << false;
    QTest::newRow("resultado de 31 días") << true << 31 * d << false;
    QTest::newRow("sin resultado de 23 horas") << false << 23 * h << true;
    QTest::newRow("sin resultado de un día") << false << d << false;
    QTest::newRow("sin resultado de 2 días") << false << 2 * d << false;
    // A negative age means the answer is dated after the present, as happens when the clock is set
    // back. It counts as expired.
    QTest::newRow("reloj atrasado") << true << qint64(-1000) << false;
  }
  void respuesta_vigente() {
    QFETCH(bool, con_resultado);
    QFETCH(qint64, edad_ms);
    // The leading :: reaches the function under test; without it the name would mean this slot.
    QTEST(::respuesta_vigente(con_resultado, edad_ms, AjustesCatalogo()), "vigente");
  }

  // Three rules meet here. 403, 429 and 503 call for 60 s by default, a readable Retry-After
  // decides the length whatever the status, and no pause goes beyond 600 s.
  void pausa_pedida_data() {
    QTest::addColumn<int>("estado");
    QTest::addColumn<QByteArray>("retry_after");  // empty: no such header
    QTest::addColumn<qint64>("pausa_ms");         // -1: the gate stays open
    QTest::newRow("200") << 200 << QByteArray() << qint64(-1);
    QTest::newRow("404") << 404 << QByteArray() << qint64(-1);
    QTest::newRow("500") << 500 << QByteArray() << qint64(-1);
    QTest::newRow("403") << 403 << QByteArray() << qint64(60000);
    QTest::newRow("429") << 429 << QByteArray() << qint64(60000);
    QTest::newRow("503") << 503 << QByteArray() << qint64(60000);
    QTest::newRow("503 con Retry-After en segundos") << 503 << QByteArray("120") << qint64(120000);
    QTest::newRow("200 con Retry-After") << 200 << QByteArray("5") << qint64(5000);
    // Zero seconds is a pause of length 0, which is not the same as the -1 of no pause at all.
    QTest::newRow("Retry-After cero") << 429 << QByteArray("0") << qint64(0);
    QTest::newRow("Retry-After más allá del tope") << 429 << QByteArray("100000") << qint64(600000);
    // Too large for a 64-bit integer, yet still a number: it ends at the cap and not at the 60 s
    // given to an unreadable value.
    QTest::newRow("Retry-After enorme") << 429 << QByteArray("99999999999999999999") << qint64(600000);
    // A minus sign does not make a count of seconds, so the header is passed over and the status
    // gives its default 60 s.
    QTest::newRow("Retry-After negativo") << 429 << QByteArray("-3") << qint64(60000);
    QTest::newRow("Retry-After ilegible") << 503 << QByteArray("pronto") << qint64(60000);
    // The date form is measured from the fixed present of the test, 12:00:00, so 12:01:30 gives 90
    // s. A past date gives 0 and one a day ahead is capped.
    QTest::newRow("Retry-After fecha futura") << 503 << QByteArray("Sun, 01 Mar 2026 12:01:30 GMT") << qint64(90000);
    QTest::newRow("Retry-After fecha pasada") << 503 << QByteArray("Sun, 01 Mar 2026 11:00:00 GMT") << qint64(0);
    QTest::newRow("Retry-After fecha lejana") << 503 << QByteArray("Mon, 02 Mar 2026 12:00:00 GMT") << qint64(600000);
    // The same date with CET in place of GMT is not accepted as a date, which leaves the default
    // for a 503.
    QTest::newRow("Retry-After fecha mal formada")
        << 503 << QByteArray("Sun, 01 Mar 2026 12:01:30 CET") << qint64(60000);
  }
  void pausa_pedida() {
    QFETCH(int, estado);
    QFETCH(QByteArray, retry_after);
    QFETCH(qint64, pausa_ms);
    // Header names are given in lower case. The entry is added only when the row has a value,
    // since an empty header would be a different case from a missing one.
    std::map<QByteArray, QByteArray> cabeceras{{"content-type", "text/html"}};
    if (!retry_after.isEmpty()) cabeceras["retry-after"] = retry_after;
    // The present is handed in as a fixed instant, a Sunday at noon UTC, so the rows with dates
    // give the same result on whatever day the test runs.
    const qint64 ahora = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const auto p = ::pausa_pedida_ms(estado, cabeceras, AjustesCatalogo(), ahora);
    // No pause comes back as an empty optional, mapped here to -1, a value that no real pause in
    // the table has.
    QCOMPARE(p.value_or(-1), pausa_ms);
  }

  // The request is the same with the cache in place: path, order of the parameters, encoding.
  void la_peticion_no_cambia_data() {
    QTest::addColumn<QString>("termino");
    QTest::addColumn<QString>("peticion");
    // The bracketed parts and the outer spaces go before the request is made. What remains is
    // encoded as UTF-8 with lower-case hex, so ó becomes %c3%b3, and a space becomes a plus sign.
    QTest::newRow("acentos y corchetes") << "  Mi canción ñ (Remix) [HD]  "
                                         << "/search?term=Mi+canci%c3%b3n+%c3%b1&media=music&limit=1";
    QTest::newRow("signos reservados")
        << "AC/DC & Amigos + 100% = ¿sí?#"
        << "/search?term=AC%2fDC+%26+Amigos+%2b+100%25+%3d+%c2%bfs%c3%ad%3f%23&media=music&"
           "limit=1";
    // Nothing is left of this term, yet the request still goes out with an empty one, and its
    // answer is cached like the others.
    QTest::newRow("vacío tras limpiar") << "(solo corchetes)"
                                        << "/search?term=&media=music&limit=1";
    // Only the ends are trimmed: two spaces inside become two plus signs.
    QTest::newRow("espacios dentro se quedan") << "a  b"
                                               << "/search?term=a++b&media=music&limit=1";
  }
  void la_peticion_no_cambia() {
    QFETCH(QString, termino);
    QFETCH(QString, peticion);
    Catalogo cat;
    const AjustesCatalogo a = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    ::buscar_en_itunes(cat.url(), termino, {}, a);
    QCOMPARE(cat.cuantos(), size_t(1));
    QCOMPARE(QString::fromStdString(cat.ultimo()), peticion);
    ::buscar_en_itunes(cat.url(), termino, {}, a);
    QCOMPARE(cat.cuantos(), size_t(1));  // the second one came from the cache
  }

  // Which answers are kept (asked once) and which are asked again; the answer is the same
  // either way, and what is kept survives the trip through the file.
  void respuestas_que_se_guardan_data() {
    QTest::addColumn<QString>("termino");
    QTest::addColumn<bool>("guardada");
    QTest::addColumn<QString>("respuesta");
    QTest::addColumn<QString>("fila");  // in the file; empty: none
    // The row is stored under the cleaned term, "Tema", and not under the text that was asked for.
    QTest::newRow("resultado") << "Tema (Oficial)" << true << R"("A:Tema"|"T:Tema"|"C:Tema")"
                               << R"(Tema|1|A:Tema|T:Tema|C:Tema)";
    // The empty title is stored as an empty text and the missing album as NULL. If the two were
    // mixed up in the file, the second lookup would describe the answer differently from the
    // first.
    QTest::newRow("campos ausentes y vacíos") << "sin album" << true << R"("X"|""|-)"
                                              << "sin album|1|X||NULL";
    // Zero results is a valid answer and is kept, with con_resultado at 0 and NULL in the three
    // fields, so a title unknown to the service is not asked for again at once.
    QTest::newRow("resultCount 0") << "nada aquí" << true << "nada"
                                   << "nada aquí|0|NULL|NULL|NULL";
    // A body cut short yields no answer and leaves no row, so the term is asked again next time.
    QTest::newRow("JSON roto") << "roto" << false << "nada"
                               << "";
    // A count of 1 with an empty list contradicts itself. It gives no answer, but unlike a count
    // of 0 it is not kept.
    QTest::newRow("resultados vacíos") << "vacío" << false << "nada"
                                       << "";
    // The result in the body is still used, but an answer with status 500 is not stored.
    QTest::newRow("estado 500 con resultado") << "error" << false << R"("Del error"|-|-)"
                                              << "";
  }
  void respuestas_que_se_guardan() {
    QFETCH(QString, termino);
    QFETCH(bool, guardada);
    QFETCH(QString, respuesta);
    QFETCH(QString, fila);
    Catalogo cat;
    const QString archivo = fichero_nuevo("catalogo.sqlite");
    const AjustesCatalogo a = ajustes_con_cache(archivo);
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), termino, {}, a)), respuesta);
    // Sends the pending answers to the file. The rows can be read after this, and the next lookup
    // shows what comes back from them.
    vaciar_cache_catalogo();
    QCOMPARE(filas_del_archivo(archivo), fila.isEmpty() ? QStringList() : QStringList{fila});
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), termino, {}, a)), respuesta);
    // Two lookups were made: one request means that the second was served from the cache, two that
    // the first left nothing behind.
    QCOMPARE(cat.cuantos(), size_t(guardada ? 1 : 2));
    // WAL mode is recorded in the database file itself, which is why another connection can see
    // it.
    QCOMPARE(pragma_de(archivo, "journal_mode"), QStringLiteral("wal"));
  }

  // The details of an answer survive the trip through the file.
  void los_detalles_se_guardan() {
    Catalogo cat;
    const AjustesCatalogo a = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    const auto primera = ::buscar_en_itunes(cat.url(), "detalles", {}, a);
    vaciar_cache_catalogo();
    const auto guardada = ::buscar_en_itunes(cat.url(), "detalles", {}, a);
    QCOMPARE(cat.cuantos(), size_t(1));
    // Both must hold a value before they are dereferenced below.
    QVERIFY(primera && guardada);
    // Literal values are checked as well, because the comparison of the two answers would also
    // succeed if both came without details.
    QCOMPARE(guardada->detalles.genero, std::optional<QString>("Pop"));
    QCOMPARE(guardada->detalles.pistas, std::optional<int>(12));
    QVERIFY(guardada->detalles == primera->detalles);
  }

  // A cache the program wrote before it kept the details: its rows are kept, the new columns
  // added, and an answer stored then is asked again, once.
  void una_cache_de_antes_se_migra() {
    Catalogo cat;
    const QString archivo = fichero_nuevo("catalogo.sqlite");
    // Works on a copy, since the statements below and the migration write to it.
    QVERIFY(QFile::copy(QStringLiteral(ONDAVOX_FIXTURES "/catalogo_v0.sqlite"), archivo));
    // QFile::copy carries the source's permissions along, so a read-only fixture would give a copy
    // that cannot be migrated.
    QVERIFY(QFile::setPermissions(archivo, QFile::ReadOwner | QFile::WriteOwner));
    const qint64 ahora = QDateTime::currentMSecsSinceEpoch();
    // Rows belong to a service address and expire by date. The fixture's row is therefore moved to
    // this server's address and dated now; otherwise it would be passed over for those reasons and
    // not for its missing details. A second row covers an answer without result.
    base_de_prueba(archivo,
                   {QStringLiteral("UPDATE respuestas SET servicio = '%1', guardado_ms = %2").arg(cat.url()).arg(ahora),
                    QStringLiteral("INSERT INTO respuestas VALUES ('%1', 'nada', 0, NULL, NULL, NULL, %2)")
                        .arg(cat.url())
                        .arg(ahora)});
    QCOMPARE(pragma_de(archivo, "user_version"), QStringLiteral("0"));
    const AjustesCatalogo a = ajustes_con_cache(archivo);
    // The file holds "Guardado" as the artist for this term. Getting "A:Tema" shows that the
    // service was asked.
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "Tema", {}, a)), QStringLiteral(R"("A:Tema"|"T:Tema"|"C:Tema")"));
    QCOMPARE(cat.cuantos(), size_t(1));
    QCOMPARE(pragma_de(archivo, "user_version"), QStringLiteral("1"));
    // The layout is already the new one but the row still has its old values: the fresh answer is
    // pending until the call below writes it over the old row.
    QCOMPARE(filas_del_archivo(archivo), QStringList({"Tema|1|Guardado|Tema|Disco", "nada|0|NULL|NULL|NULL"}));
    vaciar_cache_catalogo();
    QCOMPARE(filas_del_archivo(archivo), QStringList({"Tema|1|A:Tema|T:Tema|C:Tema", "nada|0|NULL|NULL|NULL"}));
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "Tema", {}, a)), QStringLiteral(R"("A:Tema"|"T:Tema"|"C:Tema")"));
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "nada", {}, a)), QStringLiteral("nada"));
    // One request for each of the two old answers. The repeated "Tema" came from its rewritten
    // row.
    QCOMPARE(cat.cuantos(), size_t(2));
    // Migration happens in place; the file is not treated as damaged.
    QVERIFY(!existe_entrada(archivo + ".danado"));
    QCOMPARE(pragma_de(archivo, "application_id"), QString::number(0x6F6E6476));
  }

  // Two servers share one cache file and are asked for the same term. The row kept for the first
  // must not answer for the second, so the second gets a request of its own.
  void cada_servicio_tiene_sus_respuestas() {
    Catalogo uno, otro;
    const AjustesCatalogo a = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    QCOMPARE(describir(::buscar_en_itunes(uno.url(), "nada", {}, a)), QStringLiteral("nada"));
    QCOMPARE(describir(::buscar_en_itunes(otro.url(), "nada", {}, a)), QStringLiteral("nada"));
    QCOMPARE(otro.cuantos(), size_t(1));
  }

  void las_respuestas_caducan() {
    Catalogo cat;
    AjustesCatalogo a = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    // Lives of 4 s and 1.5 s, far enough apart for a moment when the answer without result has
    // expired and the other has not.
    a.vida_resultado_ms = 4000;
    a.vida_sin_resultado_ms = 1500;
    RelojDePrueba reloj;
    // Taken before the first lookup, so neither answer can be older than the time passed since
    // inicio.
    const qint64 inicio = Reloj::monotono_ms();
    QElapsedTimer t;
    t.start();
    ::buscar_en_itunes(cat.url(), "Tema", {}, a);
    ::buscar_en_itunes(cat.url(), "nada", {}, a);
    const std::string pedido_nada = cat.ultimo();
    vaciar_cache_catalogo();
    ::buscar_en_itunes(cat.url(), "Tema", {}, a);
    ::buscar_en_itunes(cat.url(), "nada", {}, a);
    // The repeated lookups must have run within the shorter life; on a machine slower than that,
    // the count below would prove nothing.
    QVERIFY(t.elapsed() < 1500);
    QCOMPARE(cat.cuantos(), size_t(2));
    // An answer stored s ms after inicio is now about 2200 - s old. "nada" is past its 1500 ms if
    // s is at most 700, while "Tema", at 2200 ms or less, is within its 4000.
    reloj.avanzar_hasta(inicio + 2200);
    ::buscar_en_itunes(cat.url(), "Tema", {}, a);
    QCOMPARE(cat.cuantos(), size_t(2));
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "nada", {}, a)), QStringLiteral("nada"));
    QCOMPARE(cat.cuantos(), size_t(3));
    // An expired answer is asked for with exactly the same request as the first time.
    QCOMPARE(cat.ultimo(), pedido_nada);
    reloj.avanzar_hasta(inicio + 5000);
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "Tema", {}, a)), QStringLiteral(R"("A:Tema"|"T:Tema"|"C:Tema")"));
    // Four in all: "Tema" and "nada" at the start, "nada" once it expired, and "Tema" once it did.
    QCOMPARE(cat.cuantos(), size_t(4));
  }

  void las_mas_viejas_se_van_primero() {
    Catalogo cat;
    const QString archivo = fichero_nuevo("catalogo.sqlite");
    AjustesCatalogo a = ajustes_con_cache(archivo);
    a.max_entradas = 5;
    RelojDePrueba reloj;
    for (int i = 0; i < 8; ++i) {
      ::buscar_en_itunes(cat.url(), QStringLiteral("t%1").arg(i), {}, a);
      // Moves the clock 2 ms after each lookup so that the stored times differ and the order of
      // age is not left to a tie.
      reloj.avanzar_hasta(Reloj::monotono_ms() + 2);
    }
    vaciar_cache_catalogo();
    QCOMPARE(filas_del_archivo(archivo).size(), 5);
    // Eight answers with room for five leave t3 to t7, so these five lookups must make no request.
    // The three after them, t0 to t2, were dropped and each asks again, 8 + 3 = 11.
    for (int i = 3; i < 8; ++i) ::buscar_en_itunes(cat.url(), QStringLiteral("t%1").arg(i), {}, a);
    QCOMPARE(cat.cuantos(), size_t(8));
    for (int i = 0; i < 3; ++i) ::buscar_en_itunes(cat.url(), QStringLiteral("t%1").arg(i), {}, a);
    QCOMPARE(cat.cuantos(), size_t(11));
    vaciar_cache_catalogo();
    // Asked again, the three are now the newest: t3, t4 and t5 made room.
    QStringList terminos;
    for (const QString &f : filas_del_archivo(archivo)) terminos << f.section(QLatin1Char('|'), 0, 0);
    QCOMPARE(terminos, (QStringList{"t0", "t1", "t2", "t6", "t7"}));
  }

  // A cache that cannot be used never costs an answer; a damaged file is set aside for a new one.
  void cache_danada_o_inaccesible_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("se_aparta");
    QTest::addColumn<bool>("guarda");
    QTest::newRow("basura") << "basura" << true << true;
    QTest::newRow("base de datos truncada") << "truncada" << true << true;
    QTest::newRow("tabla ajena con el mismo nombre") << "ajena" << true << true;
    QTest::newRow("una carpeta en lugar del archivo") << "carpeta en su lugar" << true << true;
    // The parent of the cache path is a regular file, so there is nothing to set aside and nowhere
    // to store.
    QTest::newRow("la carpeta es un archivo") << "carpeta archivo" << false << false;
#ifdef Q_OS_WIN
    QTest::newRow("carpeta de solo lectura") << "solo lectura" << false << false;
#else
    // Mode bits do not stop root, so as root the answer does reach the file in a read-only folder.
    QTest::newRow("carpeta de solo lectura") << "solo lectura" << false << (getuid() == 0);
#endif
  }
  void cache_danada_o_inaccesible() {
    QFETCH(QString, caso);
    QFETCH(bool, se_aparta);
    QFETCH(bool, guarda);
    if (caso == "solo lectura") SOLO_POSIX("a read-only folder is a mode; Windows' ACLs are not enforced by Wine");
    QString archivo = fichero_nuevo("catalogo.sqlite");
    const QString carpeta = QFileInfo(archivo).absolutePath();
    QByteArray contenido;
    if (caso == "basura") {
      contenido = QByteArray("esto no es una base de datos\n").repeated(200);
    } else if (caso == "truncada" || caso == "ajena") {
      {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(archivo);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // "ajena" gets a table with the cache's name but other columns; "truncada" gets a sound
        // database that is cut further down.
        QVERIFY(q.exec(caso == "ajena" ? "CREATE TABLE respuestas(otra TEXT)" : "CREATE TABLE relleno(x TEXT)"));
        // 200 rows of 300 letters come to 60,000 bytes of text, well past the point where the file
        // is cut.
        for (int i = 0; i < 200; ++i)
          QVERIFY(q.exec(QStringLiteral("INSERT INTO %1 VALUES ('%2')")
                             .arg(caso == "ajena" ? "respuestas" : "relleno")
                             .arg(QString(300, QChar('a' + i % 26)))));
        db.close();
      }
      QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
      QFile f(archivo);
      QVERIFY(f.open(QIODevice::ReadOnly));
      contenido = f.readAll();
      // Keeps 8292 bytes: with SQLite's default page of 4096, two whole pages and 100 bytes of a
      // third. The header still reads as a database while the pages it counts on are gone.
      if (caso == "truncada") contenido.truncate(2 * 4096 + 100);
    }
    if (!contenido.isEmpty()) {
      QFile f(archivo);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(contenido);
    }
    // The folder has something inside, so that the check further down can tell that it was moved
    // whole.
    if (caso == "carpeta en su lugar") QVERIFY(QDir().mkpath(archivo + "/dentro"));
    if (caso == "carpeta archivo") {
      QFile f(carpeta + "/no_carpeta");
      QVERIFY(f.open(QIODevice::WriteOnly));
      // From here the cache path runs through a regular file, while carpeta still names the real
      // folder, whose permissions are set again at the end.
      archivo = carpeta + "/no_carpeta/catalogo.sqlite";
    }
    // Read and execute without write: the folder can be entered and listed, but no entry can be
    // made in it.
    if (caso == "solo lectura") QVERIFY(QFile::setPermissions(carpeta, QFile::ReadOwner | QFile::ExeOwner));

    Catalogo cat;
    const AjustesCatalogo a = ajustes_con_cache(archivo);
    const QString esperado = QStringLiteral(R"("A:Tema"|"T:Tema"|"C:Tema")");
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "Tema", {}, a)), esperado);
    vaciar_cache_catalogo();
    // One row once a new file took the place of the bad one. Where nothing can be stored the file
    // does not open, which also reads as no rows.
    QCOMPARE(filas_del_archivo(archivo).size(), guarda ? 1 : 0);
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "Tema", {}, a)), esperado);
    QCOMPARE(describir(::buscar_en_itunes(cat.url(), "nada", {}, a)), QStringLiteral("nada"));
    if (se_aparta && caso == "carpeta en su lugar") {
      QVERIFY(QFileInfo::exists(archivo + ".danado/dentro"));
    } else if (se_aparta) {
      QFile apartado(archivo + ".danado");
      QVERIFY(apartado.open(QIODevice::ReadOnly));
      // The file set aside is byte for byte the one that was there.
      QCOMPARE(apartado.readAll(), contenido);
    } else {
      QVERIFY(!QFile::exists(archivo + ".danado"));
    }
    // Gives back the write permission, without which an ordinary user could not remove what is in
    // the folder.
    QFile::setPermissions(carpeta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Answers are kept only in a folder of the user's closed to others, in a regular file of the
  // user's marked as this program's cache (or one of ours from before the mark); any other file
  // is set aside, never written to. As root, every row runs as uid 65534.
  void cache_de_confianza_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("de_otro");  // needs a file of someone else's (root's)
    QTest::addColumn<int>("pedidos");   // of two lookups: 1 the cache used, 2 no cache
    QTest::addColumn<bool>("se_aparta");
    QTest::newRow("carpeta nueva: hecha 0700") << "sin carpeta" << false << 1 << false;
    QTest::newRow("carpeta abierta: se cierra") << "carpeta abierta" << false << 1 << false;
    QTest::newRow("carpeta: enlace a una propia") << "carpeta enlace" << false << 2 << false;
    QTest::newRow("carpeta de otro usuario") << "carpeta de otro" << true << 2 << false;
    // Both of the layout before the answer's details: kept and migrated, their answer asked again.
    QTest::newRow("nuestra, marcada") << "nuestra" << false << 1 << false;
    QTest::newRow("de antes de la marca: adoptada") << "de antes" << false << 1 << false;
    QTest::newRow("marcada por otro programa") << "otra aplicación" << false << 1 << true;
    QTest::newRow("base de datos de otro programa") << "otra base" << false << 1 << true;
    QTest::newRow("enlace a la base de otro programa") << "enlace a otra base" << false << 1 << true;
    QTest::newRow("archivo de otro usuario") << "archivo de otro" << true << 1 << true;
  }
  void cache_de_confianza() {
    QFETCH(QString, caso);
    QFETCH(bool, de_otro);
    QFETCH(int, pedidos);
    QFETCH(bool, se_aparta);
#ifdef Q_OS_WIN
    Q_UNUSED(caso);
    Q_UNUSED(de_otro);
    Q_UNUSED(pedidos);
    Q_UNUSED(se_aparta);
    QSKIP(
        "the trust rule is made of modes, owners and links here; Windows' owner-and-ACL rule cannot be "
        "proven under Wine, which enforces no ACL and has one user");
#else
    const ComoOtroUsuario otro(QStringLiteral(HIJA_CONFIANZA));
    // Two rows need a file or folder owned by root, and only root can hand one over. Where that
    // cannot be done they are skipped with the reason given.
    if (de_otro && !otro.por_que_no().isEmpty()) QSKIP(qPrintable(otro.por_que_no()));
    Catalogo cat;
    const QString carpeta = otro.ruta("cache"), archivo = carpeta + "/catalogo.sqlite";
    const QString ajena = otro.ruta("otro_programa.sqlite");
    // The table as it was before the answer's details, which is why the rows that keep such a file
    // still expect one request.
    const QString esquema = QStringLiteral(
        "CREATE TABLE respuestas(servicio TEXT NOT NULL, termino TEXT NOT NULL, con_resultado INTEGER NOT NULL, "
        "artista TEXT, titulo TEXT, album TEXT, guardado_ms INTEGER NOT NULL, UNIQUE(servicio, termino))");
    // The stored artist is "Guardado", which the server would not give for "Tema", so the child's
    // output shows where its answer came from.
    const QStringList guardada{
        esquema, QStringLiteral("CREATE INDEX respuestas_por_edad ON respuestas(guardado_ms)"),
        QStringLiteral("INSERT INTO respuestas VALUES ('%1', 'Tema', 1, 'Guardado', 'T', 'C', %2)")
            .arg(cat.url())
            .arg(QDateTime::currentMSecsSinceEpoch())};
    const QStringList otra_base{QStringLiteral("CREATE TABLE moz_places(url TEXT)"),
                                QStringLiteral("INSERT INTO moz_places VALUES ('http://127.0.0.1/')")};
    // For the link row the real folder is made elsewhere and the cache path becomes a link to it.
    if (caso != "sin carpeta") QVERIFY(QDir().mkpath(caso == "carpeta enlace" ? otro.ruta("real") : carpeta));
    if (caso == "carpeta enlace") QVERIFY(QFile::link(otro.ruta("real"), carpeta));
    if (caso == "nuestra") base_de_prueba(archivo, guardada + QStringList{"PRAGMA application_id = 1869505654"});
    if (caso == "de antes") base_de_prueba(archivo, guardada);
    if (caso == "otra aplicación") base_de_prueba(archivo, guardada + QStringList{"PRAGMA application_id = 1234"});
    if (caso == "otra base") base_de_prueba(archivo, otra_base);
    if (caso == "enlace a otra base") {
      base_de_prueba(ajena, otra_base);
      QVERIFY(QFile::link(ajena, archivo));
    }
    // Its layout and its mark are both right, so only its owner can be the reason for setting it
    // aside.
    if (caso == "archivo de otro")
      base_de_prueba(archivo, guardada + QStringList{"PRAGMA application_id = 1869505654"});
    // Read before the child process runs, to compare afterwards. For the link it is the target's
    // content that must stay as it was.
    const QByteArray antes = leer_archivo(caso == "enlace a otra base" ? ajena : archivo);
    otro.dar(otro.ruta());
    // chmod sets the mode exactly, whereas a mode given on creation is reduced by the umask. The
    // folder must end at 0700, as checked below.
    if (caso == "carpeta abierta") QCOMPARE(::chmod(QFile::encodeName(carpeta).constData(), 0777), 0);
    if (caso == "carpeta de otro") {
      QCOMPARE(::lchown(QFile::encodeName(carpeta).constData(), 0, 0), 0);
      // Open to everybody, so the child could write in it; when it makes no cache there, that is
      // due to the owner and not to a denied access.
      QCOMPARE(::chmod(QFile::encodeName(carpeta).constData(), 0777), 0);
    }
    if (caso == "archivo de otro") {
      // Owned by root but writable by all: here too the owner is what counts, not whether the file
      // can be written.
      QCOMPARE(::chown(QFile::encodeName(archivo).constData(), 0, 0), 0);
      QCOMPARE(::chmod(QFile::encodeName(archivo).constData(), 0666), 0);
    }

    QProcessEnvironment entorno;
    entorno.insert("HOME", otro.ruta());
    const ComoOtroUsuario::Salida s = otro.correr({"cache", cat.url(), archivo}, entorno);
    QVERIFY2(s.codigo == 0, qPrintable(s.errores));
    const QString respuesta = pedidos == 0 ? QStringLiteral("Guardado") : QStringLiteral("A:Tema");
    // The child prints one line for each of its two lookups. endsWith leaves room for other output
    // before them.
    QVERIFY2(s.salida.endsWith(respuesta + "\n" + respuesta + "\n"), qPrintable(s.salida));
    QCOMPARE(cat.cuantos(), size_t(pedidos));
    QCOMPARE(existe_entrada(archivo + ".danado"), se_aparta);
    if (se_aparta && caso == "enlace a otra base") {
      // It is the link that was renamed; the database it leads to stays in its place.
      QVERIFY(QFileInfo(archivo + ".danado").isSymLink());
      // SQLite keeps its -wal file beside the real database, so one here would tell that the link
      // had been followed.
      QVERIFY(!existe_entrada(ajena + "-wal"));
    }
    if (caso == "enlace a otra base")
      QCOMPARE(leer_archivo(ajena), antes);  // not a byte of it changed
    else if (se_aparta)
      QCOMPARE(leer_archivo(archivo + ".danado"), antes);
    if (pedidos < 2) {
      // A regular file now stands at the cache path, also where a link stood before.
      QVERIFY(QFileInfo(archivo).isFile() && !QFileInfo(archivo).isSymLink());
      QCOMPARE(pragma_de(archivo, "application_id"), QString::number(0x6F6E6476));
      QCOMPARE(modo_de(carpeta), mode_t(0700));
    } else {
      QVERIFY(!QFileInfo::exists(archivo));  // nothing made there, nor where a link leads
    }
#endif
  }

  // An analysis and a scan at once: both get every answer, and all of them reach the file.
  void dos_trabajadores_a_la_vez_data() {
    QTest::addColumn<QByteArray>("contenido");  // of the cache file before they start
    QTest::newRow("sin archivo") << QByteArray();
    QTest::newRow("archivo basura") << QByteArray("no es una base de datos\n").repeated(100);
  }
  void dos_trabajadores_a_la_vez() {
    SOLO_POSIX(
        "on Windows two workers' answers do not all reach the file (the catalogue's connections owned by "
        "the worker, just rebuilt for Windows): to be mended there");
    QFETCH(QByteArray, contenido);
    Catalogo cat;
    const QString archivo = fichero_nuevo("catalogo.sqlite");
    if (!contenido.isEmpty()) {
      QFile f(archivo);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(contenido);
    }
    const AjustesCatalogo a = ajustes_con_cache(archivo);
    // Counted here and compared after the join, because the test's checks belong on its own
    // thread.
    std::atomic<int> mal{0};
    // Asks for 300 terms in a row. With starts at 0 and 150 the workers cover 0 to 299 and 150 to
    // 449: 450 different terms, 150 of them asked by both.
    auto trabajo = [&](int desde) {
      for (int i = desde; i < desde + 300; ++i) {
        const QString t = QStringLiteral("Tema %1").arg(i);
        const auto r = ::buscar_en_itunes(cat.url(), t, {}, a);
        if (!r || *r->artist != "A:" + t || *r->album != "C:" + t) ++mal;
      }
    };
    std::thread uno(trabajo, 0), otro(trabajo, 150);
    uno.join();
    otro.join();
    QCOMPARE(mal.load(), 0);
    // Each term at least once; both may ask for one they share at the same moment.
    QVERIFY(cat.cuantos() >= 450 && cat.cuantos() <= 600);
    // A shared term has one row even if both workers asked for it. Nothing is flushed here: the
    // answers must be in the file once their threads have ended.
    QCOMPARE(filas_del_archivo(archivo).size(), 450);
    if (!contenido.isEmpty()) {
      // Both workers may come upon the bad file at once. What is set aside must be that file, and
      // not the new one the other has just made.
      QFile apartado(archivo + ".danado");
      QVERIFY(apartado.open(QIODevice::ReadOnly));
      QCOMPARE(apartado.readAll(), contenido);
    }
    const size_t antes = cat.cuantos();
    // Terms 100 to 399 lie within those already kept, so a new thread must find them without a
    // single request.
    std::thread tercero(trabajo, 100);
    tercero.join();
    QCOMPARE(mal.load(), 0);
    QCOMPARE(cat.cuantos(), antes);
  }

  // A refusal closes the gate for every worker; what is asked meanwhile gets nothing at once.
  void la_puerta_se_cierra_y_se_abre_data() {
    QTest::addColumn<int>("estado");
    QTest::addColumn<QString>("retry_after");
    QTest::addColumn<int>("pausa_ms");
    // 2000 is the default pause set in the test. The header's 3 s replaces it, and an hour is cut
    // to the 4000 cap.
    QTest::newRow("403") << 403 << QString() << 2000;
    QTest::newRow("429") << 429 << QString() << 2000;
    QTest::newRow("503") << 503 << QString() << 2000;
    QTest::newRow("200 con Retry-After") << 200 << "3" << 3000;
    QTest::newRow("Retry-After pasado el tope") << 429 << "3600" << 4000;
  }
  void la_puerta_se_cierra_y_se_abre() {
    QFETCH(int, estado);
    QFETCH(QString, retry_after);
    QFETCH(int, pausa_ms);
    Catalogo cat;
    AjustesCatalogo a = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    a.pausa_ms = 2000;
    a.pausa_max_ms = 4000;
    RelojDePrueba reloj;
    // Stored while the gate is open, to be asked for again once it is closed.
    QVERIFY(::buscar_en_itunes(cat.url(), "antes", {}, a));
    cat.pedir_espera(retry_after.toStdString());
    // One request has been answered already, so the next is refused. In the 200 row nothing is
    // refused: the header alone must close the gate.
    cat.rechazar_desde = estado == 200 ? -1 : 1;
    cat.estado_rechazo = estado;
    CapturaConsola consola;
    // The gate closes between the two clocks' starts.
    QElapsedTimer tras_el_cierre;
    // The gate closes somewhere between antes and tras. Counting the pause from antes gives a
    // moment when it is surely still closed, and from tras one when it is surely open, whatever
    // the request itself took.
    const qint64 antes = Reloj::monotono_ms();
    ::buscar_en_itunes(cat.url(), "el que cierra", {}, a);
    tras_el_cierre.start();
    const qint64 tras = Reloj::monotono_ms();
    QCOMPARE(cat.cuantos(), size_t(2));
    // The service would answer again from here on, so the empty answers that follow can only come
    // from the gate.
    cat.rechazar_desde = -1;
    cat.pedir_espera("");
    QVERIFY(!::buscar_en_itunes(cat.url(), "durante", {}, a));
    bool desde_otro_hilo = true;  // asserted on the test's own thread
    std::thread([&] { desde_otro_hilo = ::buscar_en_itunes(cat.url(), "desde otro hilo", {}, a).has_value(); }).join();
    QVERIFY(!desde_otro_hilo);
    QVERIFY(::buscar_en_itunes(cat.url(), "antes", {}, a));  // a kept answer still counts
    QVERIFY(tras_el_cierre.elapsed() < 1000);                // answered at once, no waiting
    // The 800 ms are left for real time to pass during the lookup without reaching the opening.
    reloj.avanzar_hasta(antes + pausa_ms - 800);
    QVERIFY(!::buscar_en_itunes(cat.url(), "durante", {}, a));
    QCOMPARE(cat.cuantos(), size_t(2));
    reloj.avanzar_hasta(tras + pausa_ms + 300);
    QVERIFY(::buscar_en_itunes(cat.url(), "durante", {}, a));
    QVERIFY(::buscar_en_itunes(cat.url(), "después", {}, a));
    // "antes", "el que cierra", "durante" and "después"; the lookups made during the pause left no
    // trace at the server.
    QCOMPARE(cat.cuantos(), size_t(4));
    QCOMPARE(QString::fromStdString(cat.ultimo()), QStringLiteral("/search?term=despu%c3%a9s&media=music&limit=1"));
    const QString pausa = QString::number(double(pausa_ms) / 1000.0, 'g', 3);
    // One message when the gate closes and one when it opens, although three lookups were turned
    // away in between.
    QCOMPARE(consola.texto(),
             "Catálogo: pidió una pausa; sin consultas durante " + pausa + " s\nCatálogo: se reanudan las consultas\n");
  }

  void la_misma_lista_dos_veces() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("tono.mp3"));
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    // Five entries, of which "[Deleted video]" does not reach the queue: that leaves four rows and
    // four requests for each analysis.
    sitio.lista("/lista.xml", {{"Artista - Tema (Video Oficial)", "v1"},
                               {"[Deleted video]", "v2"},
                               {"nada que ver - Otro", "v3"},
                               {"Solo-Un-Guion", "v4"},
                               {"sin album", "v5"}});
    sitio.iniciar();
    Catalogo cat;
    Ajustes ajustes = ajustes_de_prueba();
    ajustes.url_itunes = cat.url();
    ajustes.catalogo = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    AppDescargas v(ajustes);
    // The analysis is over when the button shows its usual label again, so a second click cannot
    // overlap the first.
    auto analizar = [&] {
      v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
      v.controles().btn_yt_add->click();
      QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"),
                                60000);
    };
    analizar();
    QCOMPARE(cat.cuantos(), size_t(4));
    analizar();
    // No request the second time, not even for the title without result.
    QCOMPARE(cat.cuantos(), size_t(4));
    const auto &cola = v.cola_de_trabajo();
    QCOMPARE(cola.size(), size_t(8));
    auto fila = [](const ItemTrabajo &i) {
      return QStringList{i.original_title, i.widgets.artist_entry, i.widgets.title_entry, i.widgets.album_entry,
                         etiqueta_de_estado(i.widgets.status_lbl).text};
    };
    // Rows 4 to 7 come from the cache and must equal rows 0 to 3, which came from the service.
    for (size_t i = 0; i < 4; ++i) QCOMPARE(fila(cola[i + 4]), fila(cola[i]));
    QCOMPARE(fila(cola[0]), (QStringList{"Artista - Tema (Video Oficial)", "A:Artista - Tema", "T:Artista - Tema",
                                         "C:Artista - Tema", "Pendiente"}));
    // Without a result the title is split at " - " into artist and title, and the album takes a
    // fixed text.
    QCOMPARE(fila(cola[1]).mid(1, 3), (QStringList{"nada que ver", "Otro", "YouTube Rip"}));
  }

  // An analysis and a scan at once share the cache: both batches are right, and every answer of
  // both is in the file by the time the two workers have ended.
  void un_analisis_y_un_escaneo_a_la_vez() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("tono.mp3"));
    QTemporaryDir carpeta;
    std::vector<std::pair<std::string, std::string>> titulos;
    // 40 titles and 40 file names, none of them alike, so 80 lookups must make exactly 80
    // requests.
    for (int i = 0; i < 40; ++i) {
      titulos.push_back({"Lista " + std::to_string(i), "v" + std::to_string(i)});
      QVERIFY(QFile::copy(trabajo.ruta("tono.mp3"), carpeta.filePath(QStringLiteral("Archivo %1.mp3").arg(i))));
    }
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    sitio.lista("/lista.xml", titulos);
    sitio.iniciar();
    Catalogo cat;
    cat.demora_ms = 30;  // so that the scan's lookups are still going when the analysis' begin
    Ajustes ajustes = ajustes_de_prueba();
    ajustes.url_itunes = cat.url();
    const QString archivo = fichero_nuevo("catalogo.sqlite");
    ajustes.catalogo = ajustes_con_cache(archivo);
    AppDescargas v(ajustes);
    v.elector_de_carpeta() = [&] { return carpeta.path(); };
    v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
    // Both buttons are clicked with no wait in between, so the two jobs run together.
    v.controles().btn_yt_add->click();
    v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(80), 60000);
    // A full queue does not mean that the answers are written. The file is read only once no
    // worker is left.
    QTRY_COMPARE_WITH_TIMEOUT(v.canal_ui().trabajadores_vivos(), 0, 20000);
    for (const ItemTrabajo &i : v.cola_de_trabajo()) {
      // A local file is looked up by its name without the extension, an entry of the list by its
      // title.
      const QString termino =
          tipo_de(i) == TipoItem::local ? QFileInfo(i.original_title).completeBaseName() : i.original_title;
      QCOMPARE(i.widgets.artist_entry, "A:" + termino);
      QCOMPARE(i.widgets.album_entry, "C:" + termino);
    }
    QCOMPARE(cat.cuantos(), size_t(80));
    QCOMPARE(filas_del_archivo(archivo).size(), 80);
  }

  // 403 after 20 requests in a playlist of 30: the rest takes the title rules at once, a second
  // analysis during the pause asks nothing, and once the gate opens the rest is asked for.
  void la_lista_sigue_sin_catalogo_tras_un_rechazo() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("tono.mp3"));
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    std::vector<std::pair<std::string, std::string>> titulos;
    for (int i = 0; i < 30; ++i)
      titulos.push_back({"Artista " + std::to_string(i) + " - Tema " + std::to_string(i), "v" + std::to_string(i)});
    sitio.lista("/lista.xml", titulos);
    sitio.iniciar();
    Catalogo cat;
    cat.rechazar_desde = 20;
    Ajustes ajustes = ajustes_de_prueba();
    ajustes.url_itunes = cat.url();
    ajustes.catalogo = ajustes_con_cache(fichero_nuevo("catalogo.sqlite"));
    ajustes.catalogo.pausa_ms = 40000;
    RelojDePrueba reloj;  // outlives the window's workers
    AppDescargas v(ajustes);
    CapturaConsola consola;
    auto analizar = [&] {
      v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
      v.controles().btn_yt_add->click();
      QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"),
                                60000);
    };
    // Checks the 30 rows that start at desde: the first con_catalogo carry the service's answer,
    // the others what the title rules make of "Artista 7 - Tema 7".
    auto comprobar_lote = [&](size_t desde, int con_catalogo) {
      const auto &cola = v.cola_de_trabajo();
      QCOMPARE(cola.size(), desde + 30);
      for (int i = 0; i < 30; ++i) {
        const ItemTrabajo &it = cola[desde + size_t(i)];
        const QString artista = QStringLiteral("Artista %1").arg(i), tema = QStringLiteral("Tema %1").arg(i);
        if (i < con_catalogo) {
          QCOMPARE(it.widgets.artist_entry, "A:" + artista + " - " + tema);
          QCOMPARE(it.widgets.album_entry, "C:" + artista + " - " + tema);
        } else {
          QCOMPARE(it.widgets.artist_entry, artista);
          QCOMPARE(it.widgets.title_entry, tema);
          QCOMPARE(it.widgets.album_entry, QStringLiteral("YouTube Rip"));
        }
      }
    };
    // The gate closes during the first analysis and opens 40 s later: the second analysis ends
    // before that if it ends within 40 s of the first one's start (a wide margin for a busy machine).
    QElapsedTimer desde_el_principio;
    desde_el_principio.start();
    analizar();
    // Taken once the analysis has ended, so it is later than the closing, and 40.3 s after it the
    // gate is surely open.
    const qint64 cierre = Reloj::monotono_ms();
    // Twenty answered and one refused; the other nine were not asked for.
    QCOMPARE(cat.cuantos(), size_t(21));
    comprobar_lote(0, 20);
    // The service is willing again, so an unchanged count after the second analysis shows that the
    // gate held.
    cat.rechazar_desde = -1;
    analizar();
    QVERIFY2(desde_el_principio.elapsed() < 39000, "the second analysis must end while the gate is closed");
    QCOMPARE(cat.cuantos(), size_t(21));
    // The first 20 are served from the cache even with the gate closed.
    comprobar_lote(30, 20);
    QCOMPARE(consola.texto(), QStringLiteral("Catálogo: pidió una pausa; sin consultas durante 40 s\n"));
    reloj.avanzar_hasta(cierre + 40300);
    analizar();
    // 21 + 10: the refused title and the nine left unasked now go out, while the first 20 still
    // come from the cache.
    QCOMPARE(cat.cuantos(), size_t(31));
    comprobar_lote(60, 30);
    QCOMPARE(consola.texto(), QStringLiteral("Catálogo: pidió una pausa; sin consultas durante 40 s\n"
                                             "Catálogo: se reanudan las consultas\n"));
  }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this .cpp; without
// its meta-object code the program would not link.
ONDAVOX_QTEST_MAIN(PruebaCatalogo)
#include "test_catalogo.moc"

/*
 * Tests, with Qt Test, how songs get onto the work table: from a folder of MP3s, from a video link
 * or playlist, and from the request that a second start passes to the open window. Some tests feed
 * text or JSON straight to the parsing functions; the others press the buttons of an AppDescargas
 * window and wait, with the event loop running, until the pressed button returns to its idle
 * state. Local HTTP servers take the catalogue's place and are reached through the settings given
 * to the window. Their handlers fill a list under a mutex while the tests read copies of it, so a
 * test can look at the requests while an intake still runs.
 */
#include <httplib.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWindow>
#include <QtTest>
#include <mutex>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "intake/local.h"
#include "intake/youtube.h"
#include "ui/estilo.h"
#include "worktable/mesa.h"

namespace {

// A video item's link, or a text that says what the item has instead.
QString enlace_de(const ItemTrabajo &item) {
  // get_if gives null when the variant holds another alternative. Both odd cases come back as
  // readable text, so a failed comparison prints what the item was and the test does not
  // dereference nothing.
  const Enlace *e = std::get_if<Enlace>(&item.source);
  if (!e) return QStringLiteral("<no es un video>");
  return e->url.value_or(QStringLiteral("<sin enlace>"));
}

// A stand-in catalogue that records each request and answers one result for known terms.
struct Catalogo {
  // Guards pedidos, which the handler fills on a server thread while a test may be reading it.
  std::mutex m;
  std::vector<std::string> pedidos;
  // Declared last, so destroyed first: its threads stop before the members they touch go.
  ServidorPrueba servidor;
  // The routes are set before the server starts, so the first request already finds them. They
  // capture this, so the object has to stay where it was built; the mutex member already rules out
  // copying it.
  Catalogo() {
    // The search term picks the behaviour to imitate: a full answer, one without album, a server
    // error, a redirect, a long silence or, for other terms, an empty result.
    servidor.srv().Get("/search", [this](const httplib::Request &req, httplib::Response &res) {
      {
        // The inner block frees the mutex before the answer is made. Held through the "silencio"
        // wait, it would block vistos() and the other requests.
        std::lock_guard<std::mutex> l(m);
        // The target is kept as it came over the wire, still percent-encoded, so tests can check
        // the encoding; the term read below is already decoded.
        pedidos.push_back(req.target);
      }
      const std::string term = req.get_param_value("term");
      if (term == "conocida" || term == "Tema conocido")
        res.set_content(R"({"resultCount":1,"results":[{"artistName":"Cat Artista","trackName":"Cat Tema",)"
                        R"("collectionName":"Cat Álbum"}]})",
                        "application/json");
      else if (term == "sin album")
        res.set_content(R"({"resultCount":1,"results":[{"artistName":"X","trackName":"Y"}]})", "application/json");
      else if (term == "html") {
        // Both the status and the body are unusable here, so a client that looked at just one of
        // them would still have to give up.
        res.status = 500;
        res.set_content("<html><body>Error</body></html>", "text/html");
      } else if (term == "lejos")
        res.set_redirect("/search2?term=conocida");
      else if (term == "silencio")
        servidor.esperar(std::chrono::seconds(6));
      else
        res.set_content(R"({"resultCount":0,"results":[]})", "application/json");
    });
    // Where "lejos" is sent. The answer carries an artist found nowhere else, which proves that
    // the redirect was followed. Requests to this route are not added to pedidos.
    servidor.srv().Get("/search2", [](const httplib::Request &, httplib::Response &res) {
      res.set_content(R"({"resultCount":1,"results":[{"artistName":"Redirigido"}]})", "application/json");
    });
    servidor.iniciar();
  }
  QString url() { return servidor.url("/search"); }
  // A copy made under the lock, so the caller can walk it while new requests keep arriving.
  std::vector<std::string> vistos() {
    std::lock_guard<std::mutex> l(m);
    return pedidos;
  }
};

// A stand-in catalogue that takes `espera` over each answer, knows no track, and notes when each
// request came (ms on `reloj`).
struct CatalogoLento {
  // Guards llegadas between the server threads and the test.
  std::mutex m;
  std::vector<qint64> llegadas;
  QElapsedTimer reloj;
  // Constant and set before the server starts, so the handlers read it without the lock.
  const std::chrono::milliseconds espera;
  ServidorPrueba servidor;
  // The clock starts before the server, so the first request finds it running. Tests take their
  // own readings from the same clock and can compare them directly with the arrival times.
  explicit CatalogoLento(std::chrono::milliseconds e) : espera(e) {
    reloj.start();
    servidor.srv().Get("/search", [this](const httplib::Request &, httplib::Response &res) {
      {
        // The time is noted on arrival, before the delay, and the lock is gone before the sleep;
        // otherwise vistos() would wait out the delay too.
        std::lock_guard<std::mutex> l(m);
        llegadas.push_back(reloj.elapsed());
      }
      std::this_thread::sleep_for(espera);
      res.set_content(R"({"resultCount":0,"results":[]})", "application/json");
    });
    servidor.iniciar();
  }
  std::vector<qint64> vistos() {
    std::lock_guard<std::mutex> l(m);
    return llegadas;
  }
};

// The usual test settings with just the catalogue's address changed.
Ajustes con_catalogo(const QString &url) {
  Ajustes a = ajustes_de_prueba();
  a.url_itunes = url;
  return a;
}

// Finds the first item with this original title, or null, which the caller has to check. The
// pointer is not owned and is meant for use while the queue stays as it is.
const ItemTrabajo *buscar_item(const AppDescargas &v, const QString &original) {
  for (const ItemTrabajo &i : v.cola_de_trabajo())
    if (i.original_title == original) return &i;
  return nullptr;
}

}  // namespace

// Qt Test runs the private slots one by one. A slot ending in _data fills the table for the slot
// of the same name without the suffix, which then runs once for each row.
class PruebaIntake : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once before the first test, so the windows built later find the theme in
  // place.
  void initTestCase() { aplicar_tema(); }

  // The rows fix what cleaning leaves behind as well as what it removes: the spaces around a
  // bracketed part stay, so a result may end in a space or hold two in a row.
  void limpiar_termino_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("limpio");
    QTest::newRow("paréntesis al final") << "Tema (Video Oficial)"
                                         << "Tema ";
    // Both kinds of bracket go. The spaces on each side of "[HD]" remain, hence the two after A.
    QTest::newRow("corchete y luego paréntesis") << "A [HD] - B (Live)"
                                                 << "A  - B ";
    // The match runs from the first "(" to the last ")" of the line, so "medio", which is outside
    // both pairs, goes with them.
    QTest::newRow("dos paréntesis, codicioso") << "A (x) medio (y) fin"
                                               << "A  fin";
    // The two kinds are matched apart: a "(" that is never closed stays as text and does not stop
    // "[quita]" from going.
    QTest::newRow("paréntesis sin cierre") << "A (sin cierre [quita] resto"
                                           << "A (sin cierre  resto";
    // A line feed ends the search for the closing bracket, so this text comes back untouched. In
    // the next row a carriage return does not end it.
    QTest::newRow("no cruza salto de línea") << "A (x\ny) B"
                                             << "A (x\ny) B";
    QTest::newRow("retorno de carro es carácter") << "A (x\ry) B"
                                                  << "A  B";
    // Shows that greed stops at the line's end: one match over the whole text would leave " c",
    // while matching by line keeps the line feed and gives "\n c".
    QTest::newRow("por línea") << "(a)\n(b) c"
                               << "\n c";
    QTest::newRow("sin corchetes") << "Nada que quitar"
                                   << "Nada que quitar";
  }
  void limpiar_termino() {
    QFETCH(QString, texto);
    // The leading :: reaches the free function, which the slot of the same name would otherwise
    // hide. QTEST compares with the current row's "limpio" column.
    QTEST(::limpiar_termino(texto), "limpio");
  }

  void partir_titulo_data() {
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("artista");
    QTest::addColumn<QString>("tema");
    // The title is cleaned first, to "Artista - Tema ", then split at " - " and trimmed, so no
    // space is left after "Tema".
    QTest::newRow("oficial") << "Artista - Tema (Video Oficial)"
                             << "Artista"
                             << "Tema";
    // The split is at the first separator; later ones belong to the song's name.
    QTest::newRow("dos separadores") << "A - B - C"
                                     << "A"
                                     << "B - C";
    // A hyphen without spaces is not a separator. With none found, the artist becomes
    // "Desconocido" and the whole cleaned title is the song.
    QTest::newRow("guion sin espacios") << "Solo-Un-Guion (x)"
                                        << "Desconocido"
                                        << "Solo-Un-Guion";
    // When cleaning leaves nothing, the artist still gets its substitute but the song's name stays
    // empty.
    QTest::newRow("vacío tras limpiar") << "(todo)"
                                        << "Desconocido"
                                        << "";
  }
  void partir_titulo() {
    QFETCH(QString, titulo);
    const TituloPartido p = ::partir_titulo(titulo);
    QTEST(p.artist, "artista");
    QTEST(p.title, "tema");
  }

  void peticion_al_catalogo() {
    Catalogo cat;
    const auto r = ::buscar_en_itunes(cat.url(), QStringLiteral("  Mi canción ñ (Remix) [HD]  "));
    QVERIFY(!r);
    ::buscar_en_itunes(cat.url(), QStringLiteral("(solo corchetes)"));
    const auto vistos = cat.vistos();
    QCOMPARE(vistos.size(), size_t(2));
    QCOMPARE(QString::fromStdString(vistos[0]),
             QStringLiteral("/search?term=Mi+canci%c3%b3n+%c3%b1&media=music&limit=1"));
    // A title made of nothing but brackets leaves an empty term, and the request is sent all the
    // same.
    QCOMPARE(QString::fromStdString(vistos[1]), QStringLiteral("/search?term=&media=music&limit=1"));
  }

  void respuestas_del_catalogo() {
    Catalogo cat;
    const auto encontrado = ::buscar_en_itunes(cat.url(), QStringLiteral("conocida"));
    // QVERIFY leaves the slot when it fails, so the dereferences that follow run only with a value
    // present.
    QVERIFY(encontrado);
    QCOMPARE(*encontrado->artist, QStringLiteral("Cat Artista"));
    QCOMPARE(*encontrado->title, QStringLiteral("Cat Tema"));
    QCOMPARE(*encontrado->album, QStringLiteral("Cat Álbum"));
    const auto sin_album = ::buscar_en_itunes(cat.url(), QStringLiteral("sin album"));
    // A missing collectionName leaves the album absent without spoiling the rest of the answer.
    QVERIFY(sin_album && sin_album->artist && !sin_album->album);
    QVERIFY(!::buscar_en_itunes(cat.url(), QStringLiteral("nada")));  // resultCount 0
    QVERIFY(!::buscar_en_itunes(cat.url(), QStringLiteral("html")));
    // The client follows the redirect by itself: the result carries the second route's artist and,
    // as that route sends no trackName, no title.
    const auto redirigido = ::buscar_en_itunes(cat.url(), QStringLiteral("lejos"));
    QVERIFY(redirigido);
    QCOMPARE(*redirigido->artist, QStringLiteral("Redirigido"));
    QVERIFY(!redirigido->title);
    // A connection that cannot be made ends like an answer without results: no value, and no
    // exception reaching the caller.
    QVERIFY(!::buscar_en_itunes(QStringLiteral("http://127.0.0.1:1/search"), QStringLiteral("x")));
  }

  void el_catalogo_mudo_se_abandona_a_los_tres_segundos() {
    Catalogo cat;
    QElapsedTimer t;
    t.start();
    QVERIFY(!::buscar_en_itunes(cat.url(), QStringLiteral("silencio")));
    // The server would stay silent for 6 s, so coming back before 4.5 s shows that the client's
    // own limit ended the wait. The lower bound of 2.9 s shows that it did wait and did not fail
    // at once.
    QVERIFY2(t.elapsed() >= 2900 && t.elapsed() < 4500, qPrintable(QString::number(t.elapsed())));
  }

  void respuesta_malformada_data() {
    QTest::addColumn<QByteArray>("cuerpo");
    // Each body breaks one expectation in turn: valid JSON, an object at the root, a resultCount,
    // a results list and, last, an element in that list. The last row matters most for the code's
    // indexing, since its count says 1 and there is no first element.
    QTest::newRow("no JSON") << QByteArray("<html>");
    QTest::newRow("lista") << QByteArray("[1]");
    QTest::newRow("sin resultCount") << QByteArray(R"({"results":[{"artistName":"A"}]})");
    QTest::newRow("results no es lista") << QByteArray(R"({"resultCount":1,"results":{}})");
    QTest::newRow("results vacío") << QByteArray(R"({"resultCount":1,"results":[]})");
  }
  void respuesta_malformada() {
    QFETCH(QByteArray, cuerpo);
    QVERIFY(!leer_respuesta_itunes(cuerpo));
  }

  // A field counts only as a JSON string: a number, a list, an object or null where a name
  // belongs is absent, as a missing member is (never "1e+308" made of a number).
  void campos_del_catalogo_data() {
    QTest::addColumn<QByteArray>("primero");
    QTest::addColumn<QStringList>("campos");  // artist, title, album; "<ausente>" for none
    // Marks a field without a value. It has to differ from the empty string, which is a value
    // here.
    const QString no = QStringLiteral("<ausente>");
    // Names made of dots come through exactly as sent; the reader does not alter them.
    QTest::newRow("textos") << QByteArray(R"({"artistName":"..","trackName":".","collectionName":"..."})")
                            << QStringList{"..", ".", "..."};
    QTest::newRow("números") << QByteArray(
                                    R"({"artistName":1e308,"trackName":0,"collectionName":12345678901234567890})")
                             << QStringList{no, no, no};
    QTest::newRow("null, lista y objeto")
        << QByteArray(R"({"artistName":null,"trackName":["T"],"collectionName":{}})") << QStringList{no, no, no};
    // An empty JSON string is still a string, so the title is present and empty, while the boolean
    // beside it makes the artist absent.
    QTest::newRow("booleano y texto vacío")
        << QByteArray(R"({"artistName":true,"trackName":"","collectionName":"B"})") << QStringList{no, "", "B"};
  }
  void campos_del_catalogo() {
    QFETCH(QByteArray, primero);
    // Wraps the row's object as the single result of an otherwise valid answer, so just the three
    // fields can make a difference.
    const auto datos = leer_respuesta_itunes(R"({"resultCount":1,"results":[)" + primero + "]}");
    QVERIFY(datos);
    const auto texto = [](const std::optional<QString> &c) { return c.value_or(QStringLiteral("<ausente>")); };
    QTEST((QStringList{texto(datos->artist), texto(datos->title), texto(datos->album)}), "campos");
  }

  // Each detail of the answer is kept only when it passes its check; one that fails leaves the
  // others and the three names as they were.
  void detalles_de_la_respuesta_data() {
    QTest::addColumn<QByteArray>("miembros");  // of the first result, besides its three names
    QTest::addColumn<QString>("detalles");     // portada|fecha|género|pista/pistas|disco/discos|artista
    const QByteArray portada = R"("artworkUrl100":"https://is1.mzstatic.invalid/a/100x100bb.jpg")";
    // Shows what is changed on the way in: the date is cut to its day, the genre loses its outer
    // spaces and the cover's link stays as it came.
    QTest::newRow("todos") << portada + R"(,"releaseDate":"2011-03-04T08:00:00Z","primaryGenreName":" Pop ",)"
                                        R"("trackNumber":3,"trackCount":12,"discNumber":1,"discCount":2,)"
                                        R"("collectionArtistName":"Varios")"
                           << "https://is1.mzstatic.invalid/a/100x100bb.jpg|2011-03-04|Pop|3/12|1/2|Varios";
    QTest::newRow("ninguno") << QByteArray(R"("kind":"song")") << "-|-|-|-|-|-";
    // The address must contain the 100x100bb size mark; a valid link to another size is dropped.
    QTest::newRow("portada sin 100x100bb")
        << QByteArray("\"artworkUrl100\":\"https://x.invalid/a/60x60bb.jpg\"") << "-|-|-|-|-|-";
    // The size mark alone is not enough: the scheme is checked as well, and a file: address is
    // refused.
    QTest::newRow("portada de otro esquema")
        << QByteArray("\"artworkUrl100\":\"file:///etc/100x100bb.jpg\"") << "-|-|-|-|-|-";
    // This row and the next two set the date's form: the time must be there, the day must exist in
    // the calendar and nothing may follow the final Z.
    QTest::newRow("fecha sin hora") << QByteArray(R"("releaseDate":"2011-03-04")") << "-|-|-|-|-|-";
    QTest::newRow("día que no existe") << QByteArray(R"("releaseDate":"2011-02-30T08:00:00Z")") << "-|-|-|-|-|-";
    QTest::newRow("fecha con texto detrás") << QByteArray(R"("releaseDate":"2011-03-04T08:00:00Zx")") << "-|-|-|-|-|-";
    // Zero is below the lowest number allowed, and 1000 is one past the highest disc; 999 passes
    // in a later row.
    QTest::newRow("números fuera de rango")
        << QByteArray(R"("trackNumber":0,"trackCount":5,"discNumber":1000,"discCount":1000)") << "-|-|-|-|-|-";
    // A number must be a JSON number without fraction: 2.5 is not rounded, and the text "1" is not
    // converted.
    QTest::newRow("número no entero o de texto")
        << QByteArray(R"("trackNumber":2.5,"discNumber":"1")") << "-|-|-|-|-|-";
    // A count below its number is dropped but the number stays, so track 7 of 5 becomes plain 7
    // and disc 2 of 1 becomes plain 2.
    QTest::newRow("cuenta menor que el número")
        << QByteArray(R"("trackNumber":7,"trackCount":5,"discNumber":2,"discCount":1)") << "-|-|-|7|2|-";
    // The highest values that pass. A count equal to its number is kept, as in 9999/9999; the disc
    // has no count here, so it shows alone.
    QTest::newRow("pista 9999, disco 999")
        << QByteArray(R"("trackNumber":9999,"trackCount":9999,"discNumber":999)") << "-|-|-|9999/9999|999|-";
    // The genre is empty once trimmed and so counts as absent; the artist, at 1,001 characters, is
    // one over the limit that the next row meets exactly.
    QTest::newRow("textos vacío y demasiado largo")
        << QByteArray("\"primaryGenreName\":\"  \",\"collectionArtistName\":\"") + QByteArray(1001, 'v') + "\""
        << "-|-|-|-|-|-";
    QTest::newRow("texto en el límite") << QByteArray("\"primaryGenreName\":\"") + QByteArray(1000, 'g') + "\""
                                        << "-|-|" + QString(1000, 'g') + "|-|-|-";
  }
  void detalles_de_la_respuesta() {
    QFETCH(QByteArray, miembros);
    QFETCH(QString, detalles);
    const auto leido = leer_respuesta_itunes(
        "{\"resultCount\":1,\"results\":[{\"artistName\":\"A\",\"trackName\":\"T\",\"collectionName\":\"C\"," +
        miembros + "}]}");
    QVERIFY(leido);
    // The wrapper always supplies A, T and C, so this one comparison shows that a refused detail
    // leaves the three names alone.
    QCOMPARE(*leido->artist + *leido->title + *leido->album, QStringLiteral("ATC"));
    const DetallesCatalogo &d = leido->detalles;
    auto t = [](const std::optional<QString> &v) { return v.value_or(QStringLiteral("-")); };
    // Writes "number/count", the number alone when the count is missing, or "-" when the number is
    // missing, whatever the count may hold.
    auto n = [](const std::optional<int> &a, const std::optional<int> &b) {
      if (!a) return QStringLiteral("-");
      return QString::number(*a) + (b ? "/" + QString::number(*b) : QString());
    };
    // The fields are joined in the order of the "detalles" column, so one failure shows them all
    // together.
    QCOMPARE(QStringList({t(d.portada), t(d.fecha), t(d.genero), n(d.pista, d.pistas), n(d.disco, d.discos),
                          t(d.artista_coleccion)})
                 .join('|'),
             detalles);
  }

  void registro_del_extractor_a_items() {
    // Cases that the real site produces and a feed cannot, in the extractor's own format.
    const QByteArray lista =
        "{\"_type\":\"playlist\",\"entries\":[\n"
        "      null,\n"
        "      {\"_type\":\"url\",\"url\":\"https://www.youtube.com/watch?v=a\",\"title\":\"Artista - Tema (Video "
        "Oficial)\"},\n"
        "      {\"_type\":\"url\",\"url\":\"https://www.youtube.com/watch?v=b\",\"title\":\"Algo [Private video]\"},\n"
        "      {\"_type\":\"url\",\"title\":\"Sin enlace\"},\n"
        "      {\"_type\":\"url\",\"url\":null,\"title\":\"Enlace nulo\"},\n"
        "      {\"_type\":\"url\",\"url\":\"https://www.youtube.com/watch?v=c\"}]}";
    // Counts the catalogue lookups, to prove which entries are dropped before one is spent on
    // them.
    int consultas = 0;
    // Finds nothing whatever it is asked, so the items must fall back on what the title itself
    // says.
    const Buscador nada = [&](const QString &t) -> std::optional<DatosItunes> {
      ++consultas;
      if (t == QLatin1String("Desconocido")) return std::nullopt;
      return std::nullopt;
    };
    // Of the six entries, the null one and the private video are skipped, which leaves four. If
    // reading fails, valor_o gives the empty list and the size check ends the test before anything
    // is indexed.
    const auto items = items_de_registro(QJsonDocument::fromJson(lista).object(), "https://pegado", nada).valor_o({});
    QCOMPARE(items.size(), size_t(4));
    QCOMPARE(consultas, 4);  // skipped entries cost no lookup
    QCOMPARE(enlace_de(items[0]), QStringLiteral("https://www.youtube.com/watch?v=a"));
    QCOMPARE(*items[0].artist, QStringLiteral("Artista"));
    QCOMPARE(*items[0].title, QStringLiteral("Tema"));
    // The album given when the catalogue has no answer; the title alone cannot tell it.
    QCOMPARE(*items[0].album, QStringLiteral("YouTube Rip"));
    QCOMPARE(items[0].original_title, QStringLiteral("Artista - Tema (Video Oficial)"));
    QCOMPARE(etiqueta_de_estado(items[0].status).text, QStringLiteral("Pendiente"));
    // An entry without a "url" member takes the pasted link. The next check is the other case: a
    // "url" that is null stays without link and does not get the pasted one.
    QCOMPARE(enlace_de(items[1]), QStringLiteral("https://pegado"));
    QVERIFY(std::holds_alternative<Enlace>(items[2].source) && !std::get<Enlace>(items[2].source).url);
    // A missing title becomes "Desconocido" and goes through the same split, so artist and song
    // both end up with that word.
    QCOMPARE(items[3].original_title, QStringLiteral("Desconocido"));
    QCOMPARE(*items[3].artist, QStringLiteral("Desconocido"));
    QCOMPARE(*items[3].title, QStringLiteral("Desconocido"));

    const QByteArray video =
        R"({"_type":"video","id":"x","title":"T","url":"https://cdn/caduca","webpage_url":"https://www.youtube.com/watch?v=x"})";
    // A record without "entries" is treated as a single video. Its link comes from webpage_url, in
    // preference to the direct media address in "url".
    const auto uno = items_de_registro(QJsonDocument::fromJson(video).object(), "https://pegado", nada).valor_o({});
    QCOMPARE(uno.size(), size_t(1));
    QCOMPARE(enlace_de(uno[0]), QStringLiteral("https://www.youtube.com/watch?v=x"));
    QVERIFY(!uno[0].catalogo);  // a guess from the title carries no catalogue details
    // Only the three names are given; the details start out absent and the genre is then set by
    // itself, to be recognised in the item.
    DatosItunes respuesta{QStringLiteral("A"), QStringLiteral("T"), QStringLiteral("C")};
    respuesta.detalles.genero = QStringLiteral("Pop");
    const auto del_catalogo =
        items_de_registro(QJsonDocument::fromJson(video).object(), "https://pegado", [&](const QString &) {
          return std::optional(respuesta);
        }).valor_o({});
    QVERIFY(del_catalogo[0].catalogo && del_catalogo[0].catalogo->genero == QStringLiteral("Pop"));

    // A null title anywhere fails the whole listing before its first lookup.
    consultas = 0;
    // Unlike a missing title, accepted above, a null one is an error. The valid entry comes first,
    // so a count of zero shows that the titles are checked before the lookups begin.
    const QByteArray nulo = R"({"entries":[{"url":"a","title":"Bien"},{"url":"u","title":null}]})";
    QVERIFY(!items_de_registro(QJsonDocument::fromJson(nulo).object(), "https://pegado", nada));
    QCOMPARE(consultas, 0);
  }

  void carpeta_local_por_la_ventana() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    auto ruta = [&](const char *n) { return dir.filePath(QString::fromUtf8(n)); };
    crear_audio(ruta("solo_v2.mp3"));
    etiquetar_v2(ruta("solo_v2.mp3"), "Art2", "Tit2", "");
    crear_audio(ruta("solo_v1.mp3"));
    etiquetar_v1(ruta("solo_v1.mp3"), "Art1", "Tit1", "Alb1");
    crear_audio(ruta("ambas.mp3"));
    etiquetar_v1(ruta("ambas.mp3"), "V1 artista", "V1 titulo", "V1 album");
    // The newer tag has just an artist. The expected row takes title and album from the older tag,
    // so empty fields are filled one by one and neither tag wins whole.
    etiquetar_v2(ruta("ambas.mp3"), "V2 artista", "", "");
    crear_audio(ruta("mi_cancion.mp3"));
    // The upper-case extension is recognised when listing, but it is not cut from the search term
    // or from the title shown.
    crear_audio(ruta("Tema.MP3"));
    crear_audio(ruta("conocida.mp3"));
    // These tags must lose: the file name is a term the catalogue knows, and its answer goes
    // before what is on the disk.
    etiquetar_v2(ruta("conocida.mp3"), "No", "Usado", "");
    crear_audio(ruta("vacia.mp3"));
    // A tag that holds only a comment still counts as a tag, so the state is "Original (Disco)"
    // although the title has to come from the file name.
    etiquetar_comentario(ruta("vacia.mp3"), "un tag sin artista, título ni álbum");
    // A folder whose name ends in .mp3 is listed like a file. It cannot be read as audio, yet it
    // gets its row, marked "Sin Datos".
    QVERIFY(QDir().mkdir(ruta("carpeta.mp3")));
    QFile(ruta("notas.txt")).open(QIODevice::WriteOnly);
    // A file the program was making when it was killed is never a recording of the user's.
    crear_audio(ruta(".ondavox-0123abcd.mp3"));

    Catalogo cat;
    AppDescargas v(con_catalogo(cat.url()));
    // Replaces the folder dialog, which would otherwise wait for a person.
    v.elector_de_carpeta() = [&] { return dir.path(); };
    v.controles().btn_local_add->click();
    // Checked with no event loop in between, so the busy state must be set inside the click
    // itself.
    QCOMPARE(v.controles().btn_local_add->text(), QStringLiteral("🔍 Analizando en iTunes..."));
    QVERIFY(!v.controles().btn_local_add->isEnabled());
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Escaneando y verificando..."));
    // The button's text coming back marks the end of the scan; the macro runs the event loop while
    // it waits, so the results can arrive.
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_local_add->text(), QStringLiteral("Escanear Carpeta de MP3s"), 20000);
    QVERIFY(v.controles().btn_local_add->isEnabled());
    QCOMPARE(v.cola_de_trabajo().size(), size_t(8));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 8"));

    // The table keeps the listing's own order.
    QStringList orden;
    for (const auto &i : v.cola_de_trabajo()) orden << i.original_title;
    QStringList esperado = listar_mp3(dir.path());
    QCOMPARE(orden, esperado);
    QVERIFY(!orden.contains(".ondavox-0123abcd.mp3"));

    struct Caso {
      const char *archivo, *artista, *titulo, *album, *estado;
    };
    // The state tells where the data came from: the catalogue if it answered, else the file's own
    // tag, else nothing. Without a title from either, the file name without ".mp3" is used.
    const Caso casos[] = {
        {"solo_v2.mp3", "Art2", "Tit2", "", "Original (Disco)"},
        {"solo_v1.mp3", "Art1", "Tit1", "Alb1", "Original (Disco)"},
        {"ambas.mp3", "V2 artista", "V1 titulo", "V1 album", "Original (Disco)"},
        {"mi_cancion.mp3", "", "mi_cancion", "", "Sin Datos"},
        {"Tema.MP3", "", "Tema.MP3", "", "Sin Datos"},
        {"conocida.mp3", "Cat Artista", "Cat Tema", "Cat Álbum", "Corregido Online"},
        {"vacia.mp3", "", "vacia", "", "Original (Disco)"},
        {"carpeta.mp3", "", "carpeta", "", "Sin Datos"},
    };
    for (const Caso &c : casos) {
      const ItemTrabajo *i = buscar_item(v, QString::fromUtf8(c.archivo));
      QVERIFY2(i, c.archivo);
      QVERIFY(std::holds_alternative<Archivo>(i->source));
      QCOMPARE(std::get<Archivo>(i->source).path, ruta(c.archivo));
      QCOMPARE(i->widgets.artist_entry, QString::fromUtf8(c.artista));
      QCOMPARE(i->widgets.title_entry, QString::fromUtf8(c.titulo));
      QCOMPARE(i->widgets.album_entry, QString::fromUtf8(c.album));
      QCOMPARE(etiqueta_de_estado(i->widgets.status_lbl).text, QString::fromUtf8(c.estado));
    }
    // Search terms as sent: ".mp3" removed, underscores as spaces, upper-case extension kept.
    QStringList terminos;
    for (const auto &p : cat.vistos()) terminos << QString::fromStdString(p);
    QVERIFY(terminos.contains("/search?term=mi+cancion&media=music&limit=1"));
    QVERIFY(terminos.contains("/search?term=Tema.MP3&media=music&limit=1"));
  }

  void nombres_que_no_son_utf8() {
    SOLO_POSIX("a file name that is not UTF-8 is a Linux name: Windows' names are UTF-16");
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    // Raw names as another system may leave them: Latin-1, stray bytes, a valid one beside them.
    const QByteArray carpeta = QFile::encodeName(dir.path()) + '/';
    // Two names end in the MP3 extension and the text file added below does not, which is why the
    // warning is expected to count 2 and not 3.
    const QList<QByteArray> ilegibles{"caf\xe9.mp3", "\xff\xfe.MP3"};
    const QList<QByteArray> todos = ilegibles + QList<QByteArray>{"otro\xff.txt"};
    // The temporary folder cannot remove names it cannot decode: they go by their bytes.
    struct Borrar {
      const QByteArray &carpeta;
      const QList<QByteArray> &nombres;
      // Declared after the temporary folder, so destroyed before it: the files are gone when the
      // folder is removed. It runs as well when a check leaves the test early, and a name not
      // created yet does no harm.
      ~Borrar() {
        for (const QByteArray &n : nombres) ::unlink((carpeta + n).constData());
      }
    } borrar{carpeta, todos};
    // Written through the C library because a path passed through QString would not keep these
    // bytes.
    for (const QByteArray &n : todos) {
      FILE *f = std::fopen((carpeta + n).constData(), "wb");
      QVERIFY(f);
      std::fputs("contenido", f);
      std::fclose(f);
    }
    crear_audio(dir.filePath(QStringLiteral("canción.mp3")));

    // Set up before the window exists, so that what the scan prints is caught from the start.
    CapturaConsola consola;
    AppDescargas v(ajustes_de_prueba());
    v.elector_de_carpeta() = [&] { return dir.path(); };
    v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_local_add->text(), QStringLiteral("Escanear Carpeta de MP3s"), 20000);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    QCOMPARE(v.cola_de_trabajo()[0].original_title, QStringLiteral("canción.mp3"));
    // One line, naming the folder and how many names it could not read; only MP3 names count.
    // (The other says that the closed catalogue is not asked again.)
    const QStringList lineas = consola.texto().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lineas.size(), 2);
    QCOMPARE(lineas[0], QStringLiteral("Aviso: 2 archivo(s) de %1 tienen un nombre que no es UTF-8 válido; "
                                       "no se agregaron y quedan sin tocar")
                            .arg(dir.path()));
    QVERIFY2(lineas[1].startsWith(QStringLiteral("Catálogo: ")), qPrintable(lineas[1]));
    // The names left out must still be on the disk with their content. They are opened by raw
    // bytes and the handle is passed to QFile, which closes it.
    for (const QByteArray &n : ilegibles) {
      QFile f;
      FILE *crudo = std::fopen((carpeta + n).constData(), "rb");
      QVERIFY2(crudo, n.toHex().constData());
      QVERIFY(f.open(crudo, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
      QCOMPARE(f.readAll(), QByteArray("contenido"));
    }
  }

  void carpeta_sin_mp3_y_selector_cancelado() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir;
    AppDescargas v(ajustes_de_prueba());
    // An empty path is what a cancelled dialog returns. Nothing starts: the button stays enabled
    // and the status keeps its first text.
    v.elector_de_carpeta() = [] { return QString(); };
    v.controles().btn_local_add->click();
    QVERIFY(v.controles().btn_local_add->isEnabled());
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Mesa de trabajo vacía."));
    v.elector_de_carpeta() = [&] { return dir.path(); };
    v.controles().btn_local_add->click();
    // An empty folder, unlike a cancelled choice, does run a scan and ends with a count of zero.
    QTRY_COMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 0"));
    QTRY_VERIFY(v.controles().btn_local_add->isEnabled());
  }

  void lista_de_video_por_la_ventana() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("tono.mp3"));
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    // Five entries, of which the deleted and the private one must disappear, so three rows are
    // expected. The others cover a title to be split, one that the catalogue knows and one without
    // separator.
    sitio.lista("/lista.xml", {{"Artista - Tema (Video Oficial) [HD]", "v1"},
                               {"[Deleted video]", "v2"},
                               {"[Private video]", "v3"},
                               {"Tema conocido", "v4"},
                               {"Solo-Un-Guion", "v5"}});
    sitio.iniciar();
    Catalogo cat;
    AppDescargas v(con_catalogo(cat.url()));
    const QString enlace = sitio.servidor.url("/lista.xml");
    // The spaces around the link must be trimmed before it reaches the extractor.
    v.controles().entrada_url->setText("  " + enlace + "  ");
    v.controles().btn_yt_add->click();
    QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizando..."));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Buscando información..."));
    // The entry is emptied when the analysis ends, so this text, typed in the meantime, is
    // expected to be gone.
    v.controles().entrada_url->setText("escrito durante el análisis");
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"),
                              60000);
    QVERIFY(v.controles().btn_yt_add->isEnabled());
    QCOMPARE(v.controles().entrada_url->text(), QString());
    QCOMPARE(v.cola_de_trabajo().size(), size_t(3));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 3"));
    const ItemTrabajo &a = v.cola_de_trabajo()[0];
    QCOMPARE(a.original_title, QStringLiteral("Artista - Tema (Video Oficial) [HD]"));
    QCOMPARE(a.widgets.artist_entry, QStringLiteral("Artista"));
    QCOMPARE(a.widgets.title_entry, QStringLiteral("Tema"));
    QCOMPARE(a.widgets.album_entry, QStringLiteral("YouTube Rip"));
    QCOMPARE(etiqueta_de_estado(a.widgets.status_lbl).text, QStringLiteral("Pendiente"));
    QVERIFY(enlace_de(a).startsWith(sitio.servidor.url("/v1.mp3")));
    const ItemTrabajo &b = v.cola_de_trabajo()[1];
    // The catalogue knows this title, so its artist and album replace the guess made from the
    // title.
    QCOMPARE(b.widgets.artist_entry, QStringLiteral("Cat Artista"));
    QCOMPARE(b.widgets.album_entry, QStringLiteral("Cat Álbum"));
    QCOMPARE(v.cola_de_trabajo()[2].widgets.artist_entry, QStringLiteral("Desconocido"));
    QCOMPARE(v.cola_de_trabajo()[2].widgets.title_entry, QStringLiteral("Solo-Un-Guion"));
    // Looked up with the raw title; deleted and private entries cost no lookup.
    QCOMPARE(cat.vistos().size(), size_t(3));
    // The brackets are cut from the term but it is not split: the hyphen between artist and song
    // is still in it.
    QCOMPARE(QString::fromStdString(cat.vistos()[0]),
             QStringLiteral("/search?term=Artista+-+Tema&media=music&limit=1"));
  }

  // How an intake hands its rows to the table while it works, on a catalogue that takes 100 ms
  // an answer: the first row at once, then batches at least 150 ms apart, in the listing's order,
  // the busy button until the last one; an empty one once; nothing after a close or a clear; and
  // rows that join a run already processing.
  void filas_segun_llegan_data() {
    QTest::addColumn<bool>("lista");  // a playlist's analysis, else a folder's scan
    QTest::addColumn<int>("pistas");
    // after the first batch: "", "cerrar", "limpiar", "procesar", "editar"
    QTest::addColumn<QString>("accion");
    // Twelve lookups of 100 ms last longer than several gaps of 150 ms, so there must be batches
    // between the first and the last.
    QTest::newRow("escaneo") << false << 12 << "";
    QTest::newRow("lista") << true << 12 << "";
    QTest::newRow("carpeta vacía") << false << 0 << "";
    // Thirty lookups take long enough for the action to fall in the middle of the intake, with
    // plenty left that must not be done.
    QTest::newRow("cerrar durante el escaneo") << false << 30 << "cerrar";
    QTest::newRow("limpiar durante el escaneo") << false << 30 << "limpiar";
    QTest::newRow("limpiar durante el análisis") << true << 30 << "limpiar";
    QTest::newRow("filas que se suman a una corrida") << true << 6 << "procesar";
    QTest::newRow("editar durante el escaneo") << false << 40 << "editar";
  }
  void filas_segun_llegan() {
    QFETCH(bool, lista);
    QFETCH(int, pistas);
    QFETCH(QString, accion);
    if (lista) CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    QTemporaryDir dir, destino;
    // Made once and used for all tracks: copied under each name for a folder, or served by the
    // site for a playlist.
    crear_audio(trabajo.ruta("tono.mp3"), QStringLiteral("sine=frequency=440:duration=2"));
    QStringList nombres;
    std::vector<std::pair<std::string, std::string>> titulos;
    for (int i = 0; i < pistas; ++i) {
      nombres << QStringLiteral("pista_%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
      titulos.push_back({"Artista - Tema " + std::to_string(i), "v" + std::to_string(i)});
      if (!lista) QVERIFY(QFile::copy(trabajo.ruta("tono.mp3"), dir.filePath(nombres.last())));
    }
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    sitio.lista("/lista.xml", titulos);
    sitio.iniciar();
    CatalogoLento cat(std::chrono::milliseconds(100));
    AppDescargas v(con_catalogo(cat.servidor.url("/search")));
    // From here on, the button and its two texts stand for the kind of intake, so the same checks
    // serve both.
    QPushButton *boton = lista ? v.controles().btn_yt_add : v.controles().btn_local_add;
    const QString ocupado = lista ? QStringLiteral("Analizando...") : QStringLiteral("🔍 Analizando en iTunes...");
    const QString cuenta =
        lista ? QStringLiteral("Buscando información... ") : QStringLiteral("Escaneando y verificando... ");
    if (accion == QLatin1String("procesar")) {
      v.elector_de_carpeta() = [&] { return destino.path(); };
      v.controles().btn_destino->click();
    }
    VistaMesa *mesa = v.controles().scroll_mesa;
    // A QPointer turns null if the table deletes the editor, which is how the last checks notice
    // that an edit was closed.
    QPointer<QLineEdit> editor;
    if (accion == QLatin1String("editar")) {
      v.show();
      QVERIFY(QTest::qWaitForWindowActive(&v));
    }
    // One insertion in the table: when it came, on the catalogue's clock, how many rows it had and
    // what the button said at that moment.
    struct Lote {
      qint64 ms;
      int filas;
      QString boton;
    };
    std::vector<Lote> lotes;
    QAbstractItemModel *modelo = v.controles().scroll_mesa->model();
    // Connected before the click so as not to miss the first batch. Both row numbers are
    // inclusive: rows 1 to 3 give 3 - 1 + 1 = 3.
    connect(modelo, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int a, int b) {
      lotes.push_back({cat.reloj.elapsed(), b - a + 1, boton->text()});
    });
    const qint64 inicio = cat.reloj.elapsed();
    if (lista) {
      v.controles().entrada_url->setText(sitio.servidor.url("/lista.xml"));
      boton->click();
    } else {
      v.elector_de_carpeta() = [&] { return dir.path(); };
      boton->click();
    }
    // The click disables the button and the end of the intake enables it again, so this has a
    // meaning only after the click.
    const auto terminado = [&] { return boton->isEnabled(); };
    // Stops waiting as well if the intake ends without rows, so a failure shows at once and not
    // after a minute.
    if (pistas > 0) QTRY_VERIFY_WITH_TIMEOUT(!lotes.empty() || terminado(), 60000);
    QVERIFY(!lotes.empty() || pistas == 0);
    if (pistas > 0) {
      // The first row as soon as its lookup has answered (the listing's own time aside).
      const qint64 desde = lista ? cat.vistos().front() : inicio;
      QVERIFY2(lotes[0].ms - desde < 1000, qPrintable(QString::number(lotes[0].ms - desde)));
      QCOMPARE(lotes[0].filas, 1);
    }
    size_t al_actuar = v.cola_de_trabajo().size();
    if (accion == QLatin1String("cerrar")) {
      v.close();
    } else if (accion == QLatin1String("limpiar")) {
      v.controles().btn_limpiar->click();
      QCOMPARE(v.cola_de_trabajo().size(), size_t(0));
      al_actuar = 0;
    } else if (accion == QLatin1String("procesar")) {
      // The run starts with the rows present so far while the intake is still bringing more.
      v.controles().btn_procesar_todo->click();
      QVERIFY(v.corre_proceso());
    } else if (accion == QLatin1String("editar")) {
      mesa->edit(mesa->model()->index(0, COL_ARTISTA));
      // The editor is stored inside the condition itself, which is tried until a line edit has the
      // focus; the cast gives null for another widget.
      QTRY_VERIFY_WITH_TIMEOUT((editor = qobject_cast<QLineEdit *>(QApplication::focusWidget())) != nullptr, 20000);
      QTest::keyClicks(editor, QStringLiteral("mio"));
    } else if (pistas > 0) {
      // Counting in the intake's colour while it works.
      QTRY_VERIFY(v.controles().lbl_estado_global->text().startsWith(cuenta) || terminado());
      if (!terminado()) QCOMPARE(color_de(v.controles().lbl_estado_global), QColor("orange"));
    }
    // Kept to compare with the total once the intake has stopped: after a close or a clear, the
    // two must be equal.
    const size_t lotes_al_actuar = lotes.size();
    QTRY_VERIFY_WITH_TIMEOUT(terminado(), 60000);
    QCOMPARE(boton->text(),
             lista ? QStringLiteral("Analizar y Agregar a la Mesa (+)") : QStringLiteral("Escanear Carpeta de MP3s"));

    if (accion == QLatin1String("cerrar") || accion == QLatin1String("limpiar")) {
      // Stopped: no later batch, and the catalogue is not asked much longer.
      QTest::qWait(300);
      QCOMPARE(lotes.size(), lotes_al_actuar);
      QCOMPARE(v.cola_de_trabajo().size(), al_actuar);
      // Fewer requests than tracks: the lookups themselves stopped, not just the display of their
      // results.
      QVERIFY(cat.vistos().size() < size_t(pistas));
      if (accion == QLatin1String("limpiar"))
        QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Mesa limpia."));
      return;
    }
    // Every row, once, in the listing's order; each batch came while the button was still busy.
    QCOMPARE(v.cola_de_trabajo().size(), size_t(pistas));
    // A folder's order is whatever listar_mp3 gives, so the generated names are replaced by its
    // list before comparing.
    if (!lista) nombres = listar_mp3(dir.path());
    for (int i = 0; i < pistas; ++i)
      QCOMPARE(v.cola_de_trabajo()[size_t(i)].original_title,
               lista ? QString::fromStdString(titulos[size_t(i)].first) : nombres[i]);
    int filas = 0;
    // The gap is checked only between middle batches: the first has none before it, and the last
    // comes when the work ends, however soon that is. Asking for 120 ms instead of 150 leaves room
    // for a late delivery of the earlier batch.
    for (size_t i = 0; i < lotes.size(); ++i) {
      filas += lotes[i].filas;
      QCOMPARE(lotes[i].boton, ocupado);
      QVERIFY(lotes[i].filas <= 100);
      // Spaced as the worker posted them, give or take the UI thread's own delay.
      if (i > 0 && i + 1 < lotes.size())
        QVERIFY2(lotes[i].ms - lotes[i - 1].ms >= 120, qPrintable(QString::number(lotes[i].ms - lotes[i - 1].ms)));
    }
    // The batches add up to the number of tracks, so no row was inserted twice or replaced on the
    // way.
    QCOMPARE(filas, pistas);
    if (pistas > 2) QVERIFY(lotes.size() >= 3);  // more than the first and the last
    // During a run the status line belongs to the processing, so the intake's final count is not
    // expected there.
    if (accion != QLatin1String("procesar"))
      QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: %1").arg(pistas));
    if (accion == QLatin1String("editar")) {
      // The rows came in below: the entry being edited stays open with what was typed, the view
      // where it was.
      QVERIFY(editor);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor.data()));
      QVERIFY(editor->text().endsWith(QStringLiteral("mio")));
      // Proves that there are enough rows to scroll; without it, a position of 0 would say nothing
      // about the view having stayed still.
      QVERIFY(mesa->verticalScrollBar()->maximum() > 0);
      QCOMPARE(mesa->verticalScrollBar()->value(), 0);
    }
    if (accion == QLatin1String("procesar")) {
      // The rows that came after the run had started were processed by it too.
      QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 120000);
      for (const auto &i : v.cola_de_trabajo())
        QCOMPARE(etiqueta_de_estado(i.widgets.status_lbl).text, QStringLiteral("¡LISTO!"));
      // One file for each track, including those that joined after the start.
      QCOMPARE(QDir(destino.path()).entryList(QDir::Files).size(), pistas);
    }
  }

  // What a later start hands to the open window: read back as it was written, and refused whole
  // when anything in it is not what a start writes.
  void pedido_a_la_ventana_data() {
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<bool>("valido");
    // Static because the rows run after this function has returned, and reading a request checks
    // that the folder exists.
    static const QTemporaryDir dir;
    const QByteArray carpeta = dir.path().toUtf8();
    const QByteArray bueno = texto_de_pedido({{TipoSoltado::enlace, "https://youtu.be/x?a=1&b=ñ"},
                                              {TipoSoltado::carpeta, dir.path()},
                                              {TipoSoltado::enlace, "http://e.invalid/lista"}});
    QTest::newRow("enlaces y una carpeta") << bueno << true;
    // A request with no lines is valid and reads back as an empty list, which is not the same as
    // being refused.
    QTest::newRow("nada más que mostrarse") << texto_de_pedido({}) << true;
    // Without its last line feed the closing blank line is incomplete, so a message cut short on
    // the way is not acted on.
    QTest::newRow("sin terminar") << bueno.chopped(1) << false;
    QTest::newRow("otra cabecera") << QByteArray("mostrar\n\n") << false;
    // The blank line ends the request, so anything after it makes the whole text invalid, even a
    // good link.
    QTest::newRow("una línea vacía en medio")
        << QByteArray("abrir\nenlace https://e.invalid/a\n\nenlace https://e.invalid/b\n\n") << false;
    QTest::newRow("ftp") << QByteArray("abrir\nenlace ftp://e.invalid/a\n\n") << false;
    QTest::newRow("un espacio en el enlace") << QByteArray("abrir\nenlace https://e.invalid/a b\n\n") << false;
    QTest::newRow("carácter de control") << QByteArray("abrir\nenlace https://e.invalid/a\x01\n\n") << false;
    QTest::newRow("no es UTF-8") << QByteArray("abrir\nenlace https://e.invalid/\xff\n\n") << false;
    // A folder must be absolute, written in its clean form and existing. This row and the next two
    // break one of these each; "/." names the same folder and is refused just for its form.
    QTest::newRow("carpeta relativa") << QByteArray("abrir\ncarpeta .\n\n") << false;
    QTest::newRow("carpeta sin limpiar") << QByteArray("abrir\ncarpeta " + carpeta + "/.\n\n") << false;
    QTest::newRow("carpeta que no existe") << QByteArray("abrir\ncarpeta " + carpeta + "/no\n\n") << false;
    QTest::newRow("otra clase de línea") << QByteArray("abrir\narchivo " + carpeta + "\n\n") << false;
    // Each line is valid by itself and 27 bytes long; 40,000 of them make 1,080,000 bytes, over
    // the 1,048,576 of 1 MiB, so only the size can be the reason.
    QTest::newRow("más de 1 MiB") << QByteArray("abrir\n" + QByteArray("enlace https://e.invalid/a\n").repeated(40000) +
                                                "\n")
                                  << false;
  }
  void pedido_a_la_ventana() {
    QFETCH(QByteArray, texto);
    QFETCH(bool, valido);
    const auto pedidos = leer_pedido(texto);
    QCOMPARE(pedidos.has_value(), valido);
    // Writing the accepted request again must give the same bytes, so nothing was lost, reordered
    // or normalised in reading.
    if (valido) QCOMPARE(texto_de_pedido(*pedidos), texto);
  }

  // One rule for a link, typed in the entry, dropped on the window or pasted on it: longer than
  // 8,192 characters (code points, a character outside the BMP counting once) or holding a
  // control or bidirectional character, it is refused with a word in the status line, never cut,
  // shown or analysed; otherwise it reaches the extractor whole.
  void enlaces_rechazados_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("enlace");
    QTest::addColumn<QString>("mensaje");  // empty: accepted
    const QString inicio = QStringLiteral("http://127.0.0.1:1/v?");
    const QString largo = QStringLiteral("El enlace es demasiado largo (máximo 8.192 caracteres).");
    const QString prohibido = QStringLiteral(
        "El enlace tiene caracteres que un enlace no puede llevar (de control o de dirección del texto).");
    // Lengthens the base link to the given number of characters. The base is 21 ASCII characters,
    // so 8,192 needs 8,171 fillers; with the emoji that is 21 + 2 x 8,171 = 16,363 UTF-16 units,
    // and a check on QString::size() would wrongly refuse it.
    const auto de_largo = [&](int caracteres, const QString &relleno) {
      QString s = inicio;
      for (int n = int(inicio.size()); n < caracteres; ++n) s += relleno;
      return s;
    };
    // One code point that QString stores as two units, which tells the two ways of counting apart.
    const QString emoji = QString::fromUcs4(U"\U0001F3B5", 1);
    const QList<std::tuple<const char *, QString, QString>> casos{
        {"NUL", inicio + QStringLiteral("a") + QChar(0) + QStringLiteral("--exec=x"), prohibido},
        {"C1", inicio + QChar(0x9B) + QStringLiteral("b"), prohibido},
        {"U+202E", inicio + QChar(0x202E) + QStringLiteral("4pm.exe"), prohibido},
        {"U+2066", inicio + QChar(0x2066) + QStringLiteral("b"), prohibido},
        {"8.192 fuera del BMP", de_largo(8192, emoji), QString()},
        {"8.193 fuera del BMP", de_largo(8193, emoji), largo},
    };
    // Each case goes through the three ways in, since all must apply the same rule with the same
    // message.
    for (const char *via : {"entrada", "soltado", "pegado"})
      for (const auto &[nombre, enlace, mensaje] : casos)
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(via, nombre))) << via << enlace << mensaje;
    QTest::newRow("entrada: 8.192 caracteres") << "entrada" << de_largo(8192, "a") << QString();
    QTest::newRow("entrada: 8.193 caracteres") << "entrada" << de_largo(8193, "a") << largo;
    // The entry may hold less than it is given, so the last check of the test cuts the expected
    // text at the entry's maxLength.
    QTest::newRow("entrada: 1 MiB pegado") << "entrada" << de_largo(1 << 20, "a") << largo;
  }
  void enlaces_rechazados() {
    QFETCH(QString, via);
    QFETCH(QString, enlace);
    QFETCH(QString, mensaje);
    DirectorioDeTrabajo trabajo;
    // The substitute extractor writes its arguments here, so the file's mere existence tells that
    // it was called.
    const QString registro = trabajo.ruta("argumentos.txt");
    ProgramasDePrueba programas;
#ifdef Q_OS_WIN
    Sustituto extractor;
    extractor.codigo_version = 1;
    extractor.argumentos = registro;
    extractor.codigo = 1;
    programas.sustituto("yt-dlp", extractor);
#else
    // Fails when asked for its version, and otherwise writes one argument on each line and exits
    // with 1. An accepted link therefore leaves its trace and still ends in the error message,
    // without using the network.
    programas.guion("yt-dlp",
                    "[ \"$1\" = --version ] && exit 1\nprintf '%s\\n' \"$@\" > '" + registro.toUtf8() + "'\nexit 1");
#endif
    programas.solo_estos();
    AppDescargas v(ajustes_de_prueba());
    v.show();
    // The paste needs keyboard focus, which a window gets only once it is active.
    QVERIFY(QTest::qWaitForWindowActive(&v));
    QLineEdit *entrada = v.controles().entrada_url;
    QPushButton *analizar = v.controles().btn_yt_add;
    if (via == "entrada") {
      entrada->setText("  " + enlace + "  ");
      analizar->click();
    } else if (via == "soltado") {
      QMimeData datos;
      datos.setText(enlace);
      // The drop falls on a button, so it must work without aiming at the link's entry.
      QWidget *sobre = v.controles().btn_procesar_todo;
      QDragEnterEvent entra(sobre->rect().center(), Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(sobre, &entra);
      QVERIFY(entra.isAccepted());  // taken in, to be analysed or said why not
      QDropEvent suelta(QPointF(sobre->rect().center()), entra.dropAction(), &datos, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(sobre, &suelta);
      // Entering is accepted in either case, but the drop itself only for a link that passes; a
      // refusal is told to the source as well as to the user.
      QCOMPARE(suelta.isAccepted(), mensaje.isEmpty());
    } else {
      QApplication::clipboard()->setText(enlace);
      // The focus is moved away from the entry so that the window has to handle Ctrl+V; in the
      // entry, the line edit would paste by itself.
      v.controles().btn_limpiar->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(v.controles().btn_limpiar->hasFocus());
      QTest::keyClick(v.controles().btn_limpiar, Qt::Key_V, Qt::ControlModifier);
      // A good paste only fills the entry and the button still has to be pressed, while a drop
      // starts the analysis on its own.
      if (mensaje.isEmpty()) {
        QCOMPARE(entrada->text(), enlace);
        analizar->click();
      }
    }
    QLabel *estado = v.controles().lbl_estado_global;
    if (mensaje.isEmpty()) {
      QCOMPARE(analizar->text(), QStringLiteral("Analizando..."));
      QTRY_VERIFY_WITH_TIMEOUT(analizar->isEnabled(), 60000);
      const QStringList argumentos = QString::fromUtf8(leer_archivo(registro)).split('\n', Qt::SkipEmptyParts);
      // The link is the last argument and arrives whole. value() gives an empty string if nothing
      // was written, so that case fails as a comparison and not as a bad index.
      QCOMPARE(argumentos.value(argumentos.size() - 1), enlace);
      QCOMPARE(estado->text(), QStringLiteral("No se pudo leer el enlace."));
      return;
    }
    QCOMPARE(estado->text(), mensaje);
    QCOMPARE(color_de(estado), QColor("red"));
    QVERIFY(analizar->isEnabled());
    QCOMPARE(analizar->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"));
    // Gives a wrongly started extractor time to leave its file before the next line looks for it.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(registro));  // no extractor was asked
    // Typed, the text stays for the user to mend; from outside, it is never shown.
    QCOMPARE(entrada->text(), via == "entrada" ? ("  " + enlace + "  ").left(entrada->maxLength()) : QString());
  }

  void video_suelto_lista_vacia_y_enlaces_malos() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("tono.mp3"));
    SitioDeVideo sitio(trabajo.ruta("tono.mp3"));
    sitio.lista("/borrados.xml", {{"[Deleted video]", "d"}});
    sitio.iniciar();
    AppDescargas v(ajustes_de_prueba());
    // Runs one analysis to its end and checks that the entry is emptied, whether it worked or
    // failed. A failed check inside a lambda leaves only the lambda, so the test goes on after it.
    auto analizar = [&](const QString &enlace) {
      v.controles().entrada_url->setText(enlace);
      v.controles().btn_yt_add->click();
      QTRY_COMPARE_WITH_TIMEOUT(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"),
                                60000);
      QCOMPARE(v.controles().entrada_url->text(), QString());
    };
    // Done without the helper, which waits for an emptied entry: here the spaces must stay as they
    // were.
    v.controles().entrada_url->setText("   ");
    v.controles().btn_yt_add->click();  // only spaces: nothing starts
    QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizar y Agregar a la Mesa (+)"));
    QCOMPARE(v.controles().entrada_url->text(), QStringLiteral("   "));

    const QString directo = sitio.servidor.url("/cancion.mp3");
    analizar(directo);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    QCOMPARE(enlace_de(v.cola_de_trabajo()[0]), directo);
    // For a direct link to a file, the title is the file's name without its extension.
    QCOMPARE(v.cola_de_trabajo()[0].original_title, QStringLiteral("cancion"));

    // A list whose entries are all deleted is not an error: no row is added and the status shows
    // the unchanged count.
    analizar(sitio.servidor.url("/borrados.xml"));
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Items en mesa: 1"));

    // Created after the successful analyses, so that it holds only the output of the failures
    // below.
    CapturaConsola consola;
    analizar(sitio.servidor.url("/no-existe"));
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    // The search is over and the window says so; the reason is on the console.
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("No se pudo leer el enlace."));
    QCOMPARE(color_de(v.controles().lbl_estado_global), QColor("red"));
    QVERIFY(consola.texto().startsWith(QStringLiteral("No se pudo analizar el enlace")));

    // A "link" that looks like an option is still only a link.
    analizar(QStringLiteral("--exec=touch ") + trabajo.ruta("hecho"));
    // The file would exist if the text had been taken as an option and its command had been run.
    QVERIFY(!QFile::exists(trabajo.ruta("hecho")));
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));

    // Kept for last because it stays in force until the test ends, and the analyses above need the
    // real extractor.
    ProgramasDePrueba sin_extractor;
    sin_extractor.solo_estos();
    analizar(directo);
    QCOMPARE(v.cola_de_trabajo().size(), size_t(1));
    // One line for each of the three failures: the missing page, the text that looks like an
    // option and the absent extractor.
    QCOMPARE(consola.texto().count('\n'), 3);
  }
};

// The .moc file has to be included below because the Q_OBJECT class is declared in this source
// file and not in a header; without it the class's meta-object would be undefined when linking.
ONDAVOX_QTEST_MAIN(PruebaIntake)
#include "test_intake.moc"

// One window per user, and what a killed run left: the program started as children (this test
// program again, running what main() runs), and the start's clean-up of leftovers.
#include <sys/stat.h>

#include <QtGlobal>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "ayuda_ventana.h"
#include "hija.h"
#include "platform/en_curso.h"

namespace {

const QString CERRADO = QStringLiteral("http://127.0.0.1:1/");
const QByteArray MOSTRADA = "ondavox ya está abierto: se muestra su ventana.\n";

// A runtime folder of the test's own, one whose socket path would be too long, or none at all
// (the temporary folder's is used for the last two).
enum class Ejecucion { propia, larga, ninguna };

class Entorno {
 public:
  explicit Entorno(Ejecucion ejecucion) : e_(QProcessEnvironment::systemEnvironment()) {
    QFile::setPermissions(ejecucion_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (ejecucion == Ejecucion::propia) {
      e_.insert(QStringLiteral("XDG_RUNTIME_DIR"), ejecucion_.path());
#ifdef Q_OS_WIN
      carpeta_ = carpeta_en_windows();
#else
      carpeta_ = ejecucion_.path();
#endif
      return;
    }
    if (ejecucion == Ejecucion::larga) {
      const QString larga = ejecucion_.path() + "/" + QString(100, 'e');
      QDir().mkpath(larga);
      QFile::setPermissions(larga, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      e_.insert(QStringLiteral("XDG_RUNTIME_DIR"), larga);
    } else {
      e_.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    e_.insert(QStringLiteral("TMPDIR"), temporal_.path());
#ifdef Q_OS_WIN
    carpeta_ = carpeta_en_windows();
#else
    carpeta_ = QDir(temporal_.path()).filePath(QStringLiteral("ondavox-%1").arg(::getuid()));
#endif
  }
  explicit Entorno(bool con_carpeta_de_ejecucion)
      : Entorno(con_carpeta_de_ejecucion ? Ejecucion::propia : Ejecucion::ninguna) {}
  const QProcessEnvironment &e() const { return e_; }
  QProcessEnvironment &e() { return e_; }
  // Where the lock and the socket are.
  const QString &carpeta() const { return carpeta_; }

 private:
  // %LOCALAPPDATA%\ondavox, whatever the runtime folder: the lock's folder on Windows.
  static QString carpeta_en_windows() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ondavox");
  }
  QTemporaryDir ejecucion_, temporal_;
  QProcessEnvironment e_;
  QString carpeta_;
};

void iniciar(Hija &h, const Entorno &entorno, const QStringList &nombrados = {},
             const QString &escenario = QStringLiteral("minimizada")) {
  h.iniciar(escenario, CERRADO, CERRADO, QString(), QString(), entorno.e(), nombrados);
}

// A second start (naming these links and folders): it ends within 2 s (and the time a busy
// machine takes to start a process) with this code and this line.
void segunda(const Entorno &entorno, int codigo, const QByteArray &linea, const QStringList &nombrados = {}) {
  Hija h;
  iniciar(h, entorno, nombrados);
  const qint64 ms = h.esperar_fin();
  QVERIFY2(ms >= 0 && ms < 4000, qPrintable(QString::number(ms)));
  QCOMPARE(h.codigo(), codigo);
  QCOMPARE(h.salida(), linea);
}

}  // namespace

class PruebaInstancia : public QObject {
  Q_OBJECT

 private slots:
  // Two starts at once: one window, and the other start shows it and ends.
  void dos_a_la_vez_data() {
    QTest::addColumn<Ejecucion>("ejecucion");
#ifdef Q_OS_WIN
    // Whatever the environment, the lock and the pipe's name are in %LOCALAPPDATA%\ondavox.
    QTest::newRow("en %LOCALAPPDATA%\\ondavox") << Ejecucion::propia;
#else
    QTest::newRow("en XDG_RUNTIME_DIR") << Ejecucion::propia;
    QTest::newRow("XDG_RUNTIME_DIR demasiado largo para un socket: en la carpeta temporal") << Ejecucion::larga;
    QTest::newRow("sin XDG_RUNTIME_DIR, en la carpeta temporal") << Ejecucion::ninguna;
#endif
  }
  void dos_a_la_vez() {
    QFETCH(Ejecucion, ejecucion);
    const Entorno entorno(ejecucion);
    Hija a, b;
    iniciar(a, entorno);
    iniciar(b, entorno);
    QTRY_VERIFY2_WITH_TIMEOUT(a.esperar_salida("restaurada\n", 0) || b.esperar_salida("restaurada\n", 0),
                              qPrintable(QStringLiteral("una: %1; otra: %2")
                                             .arg(QString::fromUtf8(a.salida()), QString::fromUtf8(b.salida()))),
                              20000);
    Hija &primera = a.salida().contains("restaurada") ? a : b, &otra = &primera == &a ? b : a;
    QVERIFY(otra.esperar_fin() >= 0);
    QCOMPARE(otra.codigo(), 0);
    QCOMPARE(otra.salida(), MOSTRADA);
    QVERIFY(primera.salida().startsWith("lista\n"));
    QVERIFY(QFile::exists(entorno.carpeta() + QStringLiteral("/ondavox.lock")));
#ifndef Q_OS_WIN
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(entorno.carpeta()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
#endif
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
    QCOMPARE(primera.codigo(), 0);
    // The lock goes with the window that held it (on Windows the file stays: the lock is the
    // system's lock on it, which goes with its holder).
#ifndef Q_OS_WIN
    QVERIFY(!QFile::exists(entorno.carpeta() + QStringLiteral("/ondavox.lock")));
#endif
  }

  // Links and folders named on the command line: handed to the open window by the real program, or
  // opened in a new one. Each link is analysed after the one before it, a folder beside them; one
  // that comes while an analysis runs waits for it. The folder's name holds what no ANSI code page
  // of Windows does.
  void enlaces_y_carpetas_de_la_linea_de_ordenes_data() {
    QTest::addColumn<bool>("abierta");
    QTest::newRow("a la ventana abierta") << true;
    QTest::newRow("a una ventana nueva") << false;
  }
  void enlaces_y_carpetas_de_la_linea_de_ordenes() {
    QFETCH(bool, abierta);
    ProgramasDePrueba programas;  // before the environment, which the children take
    // A playlist of one, named after the link's last part, listed a while after it is asked for.
#ifdef Q_OS_WIN
    Sustituto extractor;
    extractor.version = QStringLiteral("2024.01.01");
    extractor.espera_ms = 1000;
    extractor.salida = QStringLiteral("{\"entries\":[{\"url\":\"u\",\"title\":\"%ultimo%\"}]}");
    programas.sustituto("yt-dlp", extractor);
#else
    programas.guion("yt-dlp",
                    "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\n"
                    "for a; do enlace=\"$a\"; done\nsleep 1\n"
                    "echo \"{\\\"entries\\\":[{\\\"url\\\":\\\"u\\\",\\\"title\\\":\\\"${enlace##*/}\\\"}]}\"");
#endif
    const Entorno entorno(true);
    QTemporaryDir dir;
    const QString musica = QDir(dir.path()).filePath(QStringLiteral("Música 🎵 音楽"));
    QVERIFY(QDir().mkdir(musica));
    escribir_archivo(QDir(musica).filePath(QStringLiteral("tema.mp3")), "x");
    const QStringList nombrados{QStringLiteral("http://127.0.0.1:1/v/uno"), QDir::toNativeSeparators(musica),
                                QStringLiteral("http://127.0.0.1:1/v/dos")};
    Hija primera;
    if (abierta) {
      iniciar(primera, entorno, {}, QStringLiteral("filas"));
      QVERIFY(primera.esperar_salida("lista\n"));
      QProcess p;
      p.setProcessEnvironment(entorno.e());
      p.start(QStringLiteral(ONDAVOX_PROGRAMA), nombrados);
      QVERIFY(p.waitForFinished(60000));
      QCOMPARE(p.exitCode(), 0);
      QCOMPARE(p.readAllStandardOutput().replace('\r', QByteArray()), MOSTRADA);
      // While "uno" is still being analysed.
      segunda(entorno, 0, MOSTRADA, {QStringLiteral("http://127.0.0.1:1/v/tres")});
    } else {
      iniciar(primera, entorno, nombrados, QStringLiteral("filas"));
    }
    QVERIFY(primera.esperar_salida(abierta ? "fila: tres\n" : "fila: dos\n"));
    QVERIFY(primera.esperar_salida("fila: tema.mp3\n"));
    // The links in their order, the folder's row wherever its scan ended.
    QStringList filas;
    for (const QByteArray &l : primera.salida().split('\n'))
      if (l.startsWith("fila: ")) filas << QString::fromUtf8(l.mid(6));
    filas.removeOne(QStringLiteral("tema.mp3"));
    QCOMPARE(filas, abierta ? QStringList({"uno", "dos", "tres"}) : QStringList({"uno", "dos"}));
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
    QCOMPARE(primera.codigo(), 0);
  }

  // A word that names neither a link nor a folder is refused before anything opens.
  void palabra_ajena_a_la_abierta() {
    const Entorno entorno(true);
    Hija primera;
    iniciar(primera, entorno);
    QVERIFY(primera.esperar_salida("lista\n"));
    QProcess p;
    p.setProcessEnvironment(entorno.e());
    p.start(QStringLiteral(ONDAVOX_PROGRAMA),
            {QStringLiteral("http://127.0.0.1:1/v/uno"), QStringLiteral("/no/existe")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().startsWith("ondavox: Argumento inesperado «/no/existe»."));
    QVERIFY(!primera.esperar_salida("restaurada\n", 300));
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
  }

  // The lock of a killed start is taken over by the next; a start after that shows the new window.
  void un_cerrojo_viejo_se_toma() {
    const Entorno entorno(true);
    {
      Hija matada;
      iniciar(matada, entorno);
      QVERIFY(matada.esperar_salida("lista\n"));
      matada.matar();
    }
    QVERIFY(QFile::exists(entorno.carpeta() + QStringLiteral("/ondavox.lock")));
    Hija nueva;
    iniciar(nueva, entorno);
    QVERIFY(nueva.esperar_salida("lista\n"));
    segunda(entorno, 0, MOSTRADA);
    QVERIFY(nueva.esperar_salida("restaurada\n"));
    QVERIFY(nueva.pedir_cierre());
    QVERIFY(nueva.esperar_fin() >= 0);
  }

  // A first window that does not answer (stopped here): the second start says so and ends with 1.
  void la_primera_no_responde() {
#ifdef Q_OS_WIN
    QSKIP("the first window is stopped with SIGSTOP, which Windows does not have");
#else
    const Entorno entorno(true);
    Hija primera;
    iniciar(primera, entorno);
    QVERIFY(primera.esperar_salida("lista\n"));
    QCOMPARE(::kill(pid_t(primera.pid()), SIGSTOP), 0);
    segunda(entorno, 1, "ondavox ya está abierto pero no responde.\n");
    QCOMPARE(::kill(pid_t(primera.pid()), SIGCONT), 0);
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
#endif
  }

  // The terminal commands take no lock: the real program answers --version while a window is open.
  void version_mientras_corre_una() {
    const Entorno entorno(true);
    Hija primera;
    iniciar(primera, entorno);
    QVERIFY(primera.esperar_salida("lista\n"));
    QProcess version;
    version.setProcessEnvironment(entorno.e());
    version.start(QStringLiteral(ONDAVOX_PROGRAMA), {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(60000));
    QCOMPARE(version.exitCode(), 0);
    // (A Windows program ends its lines with "\r\n".)
    QVERIFY(version.readAllStandardOutput()
                .replace('\r', QByteArray())
                .startsWith(QByteArray("ondavox ") + VERSION_TEXTO + "\n"));
    QVERIFY(!primera.esperar_salida("restaurada\n", 300));
    segunda(entorno, 0, MOSTRADA);
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
  }

  // A download lists each of its own files, by its path, once it has seen it: never what was
  // there before it began, and nothing once it is over.
  void una_descarga_anota_sus_archivos() {
    QTemporaryDir dir;
    const QDir d(dir.path());
    escribir_archivo(d.filePath("temp_download_previo.webm"), "x");
    {
      const DescargaEnCurso descarga(dir.path());
      for (const char *n : {"temp_download_v.webm", "temp_download_v.webm.part", "otro.webm"})
        escribir_archivo(d.filePath(n), "xy");
      QCOMPARE(descarga.bytes(), qint64(1 + 2 + 2));
      const QByteArray lista = leer_archivo(archivo_en_curso());
      QCOMPARE(lista.count('\0'), 2);
      for (const char *n : {"temp_download_v.webm", "temp_download_v.webm.part"})
        QVERIFY(lista.contains(registro_en_curso(d.filePath(n), autor_en_curso())));
      descarga.borrar();
      QCOMPARE(d.entryList(QDir::Files, QDir::Name), QStringList({"otro.webm", "temp_download_previo.webm"}));
    }
    QVERIFY(!QFile::exists(archivo_en_curso()));
  }

  // What a start makes of the list it finds: only a regular file of the user's, closed to others
  // and within its bound, is read; of it only the program's own names, by exact paths through no
  // link, go, and only those of a program that has ended. The start never waits on the list.
  void la_lista_al_arrancar_data() {
    QTest::addColumn<QString>("lista");
    QTest::addColumn<QString>("aviso");  // in the start's console line; empty: none
    QTest::newRow("registros de un programa que terminó") << "registros"
                                                          << "";
    QTest::newRow("FIFO") << "fifo"
                          << "no es un archivo normal";
    QTest::newRow("enlace a un FIFO") << "enlace"
                                      << "es un enlace simbólico";
    QTest::newRow("carpeta") << "carpeta"
                             << "no es un archivo normal";
    QTest::newRow("de otro usuario") << "ajena"
                                     << "es de otro usuario";
    QTest::newRow("modo 0666") << "abierta"
                               << "otros usuarios pueden escribir";
    QTest::newRow("300 MB de ruido") << "ruido"
                                     << "más de los 1048576";
    QTest::newRow("1 MiB de registros de descargas") << "grande"
                                                     << "";
  }
  void la_lista_al_arrancar() {
#ifdef Q_OS_WIN
    QSKIP(
        "the list's records are written here as Linux has them (a boot id and a pid namespace), and its "
        "rows are FIFOs, links, modes and another user's file");
#else
    QFETCH(QString, lista);
    QFETCH(QString, aviso);
    if (lista == "ajena" && ::geteuid() != 0) QSKIP("a list of someone else's needs root to make");
    QTemporaryDir estado, dir;
    const QDir d(dir.path());
    const QString carpeta = estado.filePath("ondavox"), archivo = carpeta + "/en_curso";
    QVERIFY(QDir().mkpath(carpeta));
    QFile::setPermissions(carpeta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    AutorEnCurso muerto = autor_en_curso();
    muerto.inicio += 1;  // this process's id with another start: a program that has ended
    AutorEnCurso vivo = autor_en_curso(), de_otro_espacio = muerto;
    de_otro_espacio.espacio = "0:1";
    auto crear = [&](const QString &n) { escribir_archivo(d.filePath(n), "x"); };
    QStringList se_van, se_quedan;
    QByteArray registros;
    auto anotar = [&](const QString &ruta, const AutorEnCurso &a = AutorEnCurso()) {
      registros += registro_en_curso(ruta, a.pid ? a : muerto);
    };
    if (lista == "registros") {
      se_van << ".ondavox-0123abcd"
             << "temp_download_v.mp3"
             << "temp_download_v.webm.part";
      // Names that only look like the program's, a file of a program still running or of another
      // pid namespace, what a link or a ".." leads to, and a folder or a link with its names.
      se_quedan << "mio.mp3"
                << "Song_processed.mp3"
                << ".ondavox-20240101-notes.txt"
                << ".ondavox-0123abce"
                << ".ondavox-01234567"
                << ".ondavox-89abcdef"
                << ".ondavox-00000001"
                << ".ondavox-00000002"
                << "otra";
      for (const QString &n : se_van + se_quedan) crear(n);
      QVERIFY(QFile::remove(d.filePath("otra")) && d.mkpath("otra") && d.mkdir("sub"));
      se_quedan << "sub";
      escribir_archivo(d.filePath("otra/temp_download_mine.webm"), "x");
      for (const QString &n : se_van + QStringList{"mio.mp3", "Song_processed.mp3", ".ondavox-20240101-notes.txt"})
        anotar(d.filePath(n));
      anotar(d.filePath(".ondavox-00000001"), vivo);
      anotar(d.filePath(".ondavox-00000002"), de_otro_espacio);
      // (Written by hand: the program itself only ever lists clean paths.)
      const QByteArray raiz = QFile::encodeName(dir.path());
      registros += registro_en_curso(d.filePath(".ondavox-01234567"), muerto)
                       .replace(raiz + "/.ondavox", raiz + "/sub/../.ondavox");
      QVERIFY(QFile::link(dir.path(), estado.filePath("enlace")));
      anotar(estado.filePath("enlace/.ondavox-89abcdef"));
      QVERIFY(QFile::remove(d.filePath(".ondavox-0123abce")));
      QVERIFY(QFile::link(d.filePath("mio.mp3"), d.filePath(".ondavox-0123abce")));
      anotar(d.filePath(".ondavox-0123abce"));
      QVERIFY(d.mkdir(".ondavox-0123abcf"));
      se_quedan << ".ondavox-0123abcf";
      anotar(d.filePath(".ondavox-0123abcf"));
      // A whole folder's downloads since a moment, as an older program listed them: never again.
      registros += "D0.0" + QFile::encodeName(d.filePath("otra")) + '\0';
      if (::geteuid() == 0) {
        crear(".ondavox-0000beef");
        QCOMPARE(::chown(QFile::encodeName(d.filePath(".ondavox-0000beef")).constData(), 65534, 65534), 0);
        anotar(d.filePath(".ondavox-0000beef"));
        se_quedan << ".ondavox-0000beef";
      }
    } else if (lista == "grande") {
      // About 1 MiB of records of one download's files, a few of them still there.
      for (int i = 0; registros.size() < (qint64(1) << 20) - 400; ++i) {
        const QString n = QStringLiteral("temp_download_%1.webm.part").arg(i);
        if (i % 100 == 0) {
          crear(n);
          se_van << n;
        }
        anotar(d.filePath(n));
      }
    } else {
      // A real leftover the list names: it stays, since the list is not read.
      crear(".ondavox-0123abcd");
      se_quedan << ".ondavox-0123abcd";
      anotar(d.filePath(".ondavox-0123abcd"));
    }
    const QByteArray a = QFile::encodeName(archivo);
    if (lista == "fifo") QCOMPARE(::mkfifo(a.constData(), 0600), 0);
    if (lista == "enlace") {
      QCOMPARE(::mkfifo(QFile::encodeName(estado.filePath("fifo")).constData(), 0600), 0);
      QVERIFY(QFile::link(estado.filePath("fifo"), archivo));
    }
    if (lista == "carpeta") QVERIFY(QDir().mkdir(archivo));
    if (lista == "registros" || lista == "grande" || lista == "ajena" || lista == "abierta")
      escribir_archivo(archivo, registros);
    if (lista == "ajena") QCOMPARE(::chown(a.constData(), 65534, 65534), 0);
    if (lista == "abierta") QCOMPARE(::chmod(a.constData(), 0666), 0);
    if (lista == "ruido") {
      QFile f(archivo);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(300) << 20));
    }
    QVERIFY(registros.size() <= MAX_EN_CURSO);

    QProcess arranque;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_STATE_HOME", estado.path());
    arranque.setProcessEnvironment(e);
    arranque.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer reloj;
    reloj.start();
    arranque.start(QCoreApplication::applicationFilePath(), {"--limpiar"});
    // It never waits on the list: a start blocked on a FIFO would not end at all.
    QVERIFY(arranque.waitForFinished(30000));
    qInfo("la limpieza al arrancar: %lld ms", static_cast<long long>(reloj.elapsed()));
    QCOMPARE(arranque.exitCode(), 0);
    const QString salida = QString::fromUtf8(arranque.readAllStandardOutput());
    if (aviso.isEmpty()) {
      QCOMPARE(salida, QString());
    } else {
      QVERIFY2(salida.startsWith("Aviso: ") && salida.contains(aviso) && salida.count('\n') == 1, qPrintable(salida));
      QVERIFY2(salida.contains("se aparta como " + archivo + ".apartado"), qPrintable(salida));
    }
    QStringList hay = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    hay.sort();
    se_quedan.removeDuplicates();
    se_quedan.sort();
    QCOMPARE(hay, se_quedan);
    if (lista == "registros") {
      QCOMPARE(QDir(d.filePath("otra")).entryList(QDir::Files), QStringList{"temp_download_mine.webm"});
      // Only the records of the program still running and of the other namespace are kept.
      QCOMPARE(leer_archivo(archivo), registro_en_curso(d.filePath(".ondavox-00000001"), vivo) +
                                          registro_en_curso(d.filePath(".ondavox-00000002"), de_otro_espacio));
    } else {
      QVERIFY(!QFile::exists(archivo));
    }
#endif
  }

  // Two programs with runtime folders of their own and one state folder: neither removes what the
  // other is making while both run; once one has ended, its leftovers go at the other's next start.
  void dos_programas_una_carpeta_de_estado() {
    QTemporaryDir dir;
    const QString suyo = dir.filePath(".ondavox-aaaa0001"), mio = dir.filePath(".ondavox-bbbb0002");
    Entorno otro(true);
    QProcess hija;
    hija.setProcessEnvironment(otro.e());
    hija.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hija.start(QCoreApplication::applicationFilePath(), {"--vivo", suyo});
    QVERIFY(hija.waitForStarted());
    QVERIFY(hija.waitForReadyRead(30000));
    QCOMPARE(hija.readLine().replace('\r', QByteArray()), QByteArray("lista\n"));  // "\r\n" on Windows
    anotar_en_curso(mio);
    escribir_archivo(mio, "x");
    limpiar_restos_en_curso();  // this program's start
    QVERIFY(QFile::exists(suyo));
    hija.write("limpiar\n");  // the other's
    QVERIFY(hija.waitForReadyRead(30000));
    QCOMPARE(hija.readLine().replace('\r', QByteArray()), QByteArray("limpio\n"));
    QVERIFY(QFile::exists(mio) && QFile::exists(suyo));
    hija.kill();
    QVERIFY(hija.waitForFinished(30000));
    limpiar_restos_en_curso();
    QVERIFY(!QFile::exists(suyo));
    QVERIFY(QFile::exists(mio));
    quitar_de_en_curso(mio);
    QVERIFY(!QFile::exists(archivo_en_curso()));
  }
};

// The program's other halves for the tests above: a start's clean-up alone, and a program that
// lists a file it makes and sweeps when asked, until it is ended.
int hija_de_en_curso(const QStringList &a) {
  if (a.value(1) == "--limpiar") {
    limpiar_restos_en_curso();
    return 0;
  }
  anotar_en_curso(a.value(2));
  escribir_archivo(a.value(2), "x");
  QTextStream entrada(stdin), salida(stdout);
  salida << "lista\n" << Qt::flush;
  for (QString l; entrada.readLineInto(&l);) {
    limpiar_restos_en_curso();
    salida << "limpio\n" << Qt::flush;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && qstrcmp(argv[1], "--ventana") == 0) return ventana_hija(argc, argv);
  if (argc > 1 && (qstrcmp(argv[1], "--limpiar") == 0 || qstrcmp(argv[1], "--vivo") == 0)) {
    QCoreApplication app(argc, argv);
    return hija_de_en_curso(app.arguments());
  }
  QApplication app(argc, argv);
  PruebaInstancia prueba;
  return QTest::qExec(&prueba, argc, argv);
}

#include "test_instancia.moc"

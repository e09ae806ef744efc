// One window per user, and what a killed run left: the program started as children (this test
// program again, running what main() runs), and the start's clean-up of leftovers.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "ayuda_ventana.h"
#include "hija.h"
#include "platform/en_curso.h"

namespace {

const QString CERRADO = QStringLiteral("http://127.0.0.1:1/");
const QByteArray MOSTRADA = "ondavox ya está abierto: se muestra su ventana.\n";

// A runtime folder of the test's own, or none at all (the temporary folder's is used then).
class Entorno {
 public:
  explicit Entorno(bool con_carpeta_de_ejecucion) : e_(QProcessEnvironment::systemEnvironment()) {
    QFile::setPermissions(ejecucion_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (con_carpeta_de_ejecucion) {
      e_.insert(QStringLiteral("XDG_RUNTIME_DIR"), ejecucion_.path());
      carpeta_ = ejecucion_.path();
    } else {
      e_.remove(QStringLiteral("XDG_RUNTIME_DIR"));
      e_.insert(QStringLiteral("TMPDIR"), temporal_.path());
      carpeta_ = QDir(temporal_.path()).filePath(QStringLiteral("ondavox-%1").arg(::getuid()));
    }
  }
  const QProcessEnvironment &e() const { return e_; }
  // Where the lock and the socket are.
  const QString &carpeta() const { return carpeta_; }

 private:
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
    QTest::addColumn<bool>("con_carpeta_de_ejecucion");
    QTest::newRow("en XDG_RUNTIME_DIR") << true;
    QTest::newRow("sin XDG_RUNTIME_DIR, en la carpeta temporal") << false;
  }
  void dos_a_la_vez() {
    QFETCH(bool, con_carpeta_de_ejecucion);
    const Entorno entorno(con_carpeta_de_ejecucion);
    Hija a, b;
    iniciar(a, entorno);
    iniciar(b, entorno);
    QTRY_VERIFY_WITH_TIMEOUT(a.esperar_salida("restaurada\n", 0) || b.esperar_salida("restaurada\n", 0), 20000);
    Hija &primera = a.salida().contains("restaurada") ? a : b, &otra = &primera == &a ? b : a;
    QVERIFY(otra.esperar_fin() >= 0);
    QCOMPARE(otra.codigo(), 0);
    QCOMPARE(otra.salida(), MOSTRADA);
    QVERIFY(primera.salida().startsWith("lista\n"));
    QVERIFY(QFile::exists(entorno.carpeta() + QStringLiteral("/ondavox.lock")));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(entorno.carpeta()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
    QCOMPARE(primera.codigo(), 0);
    // The lock goes with the window that held it.
    QVERIFY(!QFile::exists(entorno.carpeta() + QStringLiteral("/ondavox.lock")));
  }

  // Links and folders named on the command line: handed to the open window, or opened in a new
  // one. Each link is analysed after the one before it, a folder beside them; one that comes while
  // an analysis runs waits for it.
  void enlaces_y_carpetas_de_la_linea_de_ordenes_data() {
    QTest::addColumn<bool>("abierta");
    QTest::newRow("a la ventana abierta") << true;
    QTest::newRow("a una ventana nueva") << false;
  }
  void enlaces_y_carpetas_de_la_linea_de_ordenes() {
    QFETCH(bool, abierta);
    ProgramasDePrueba programas;  // before the environment, which the children take
    // A playlist of one, named after the link's last part, listed a while after it is asked for.
    programas.guion("yt-dlp",
                    "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\n"
                    "for a; do enlace=\"$a\"; done\nsleep 1\n"
                    "echo \"{\\\"entries\\\":[{\\\"url\\\":\\\"u\\\",\\\"title\\\":\\\"${enlace##*/}\\\"}]}\"");
    const Entorno entorno(true);
    QTemporaryDir musica;
    escribir_archivo(QDir(musica.path()).filePath(QStringLiteral("tema.mp3")), "x");
    const QStringList nombrados{QStringLiteral("http://127.0.0.1:1/v/uno"),
                                QUrl::fromLocalFile(musica.path()).toString(),
                                QStringLiteral("http://127.0.0.1:1/v/dos")};
    Hija primera;
    if (abierta) {
      iniciar(primera, entorno, {}, QStringLiteral("filas"));
      QVERIFY(primera.esperar_salida("lista\n"));
      segunda(entorno, 0, MOSTRADA, nombrados);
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
    const Entorno entorno(true);
    Hija primera;
    iniciar(primera, entorno);
    QVERIFY(primera.esperar_salida("lista\n"));
    QCOMPARE(::kill(pid_t(primera.pid()), SIGSTOP), 0);
    segunda(entorno, 1, "ondavox ya está abierto pero no responde.\n");
    QCOMPARE(::kill(pid_t(primera.pid()), SIGCONT), 0);
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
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
    QVERIFY(version.readAllStandardOutput().startsWith(QByteArray("ondavox ") + VERSION_TEXTO + "\n"));
    QVERIFY(!primera.esperar_salida("restaurada\n", 300));
    segunda(entorno, 0, MOSTRADA);
    QVERIFY(primera.pedir_cierre());
    QVERIFY(primera.esperar_fin() >= 0);
  }

  // At start the listed leftovers go: only regular files of this user with the program's names,
  // and of a download only what appeared after it began. Everything else stays, and the list is
  // emptied.
  void restos_de_un_arranque_anterior() {
    QTemporaryDir dir;
    const QDir d(dir.path());
    auto crear = [&](const QString &n) { escribir_archivo(d.filePath(n), "x"); };
    crear(QStringLiteral("temp_download_previo.webm"));  // a failed download's, kept before this one
    QTest::qWait(20);                                    // file times and the clock move in steps of a few milliseconds
    const QStringList se_van{QStringLiteral(".ondavox-0123abcd"), QStringLiteral("tema_processed.mp3"),
                             QStringLiteral("temp_download_v.mp3")};
    QStringList se_quedan{QStringLiteral("temp_download_previo.webm"), QStringLiteral("mio.mp3"),
                          QStringLiteral(".ondavox-0123abce"), QStringLiteral("sin_anotar_processed.mp3"),
                          QStringLiteral("otro.webm")};
    // What a killed run left: listed before each was made, never taken off.
    for (const QString &n : se_van + QStringList{QStringLiteral("mio.mp3")}) anotar_en_curso(d.filePath(n));
    auto descarga = std::make_unique<DescargaEnCurso>(dir.path());
    for (const QString &n :
         se_van + QStringList{QStringLiteral("mio.mp3"), QStringLiteral("sin_anotar_processed.mp3"),
                              QStringLiteral("otro.webm"), QStringLiteral("temp_download_v.webm.part")})
      crear(n);
    // A link and a folder with the program's names: neither is one of its files.
    QVERIFY(QFile::link(d.filePath(QStringLiteral("mio.mp3")), d.filePath(QStringLiteral(".ondavox-0123abce"))));
    QVERIFY(d.mkdir(QStringLiteral(".ondavox-0123abcf")));
    anotar_en_curso(d.filePath(QStringLiteral(".ondavox-0123abce")));
    anotar_en_curso(d.filePath(QStringLiteral(".ondavox-0123abcf")));
    if (::geteuid() == 0) {
      crear(QStringLiteral(".ondavox-89abcdef"));
      QCOMPARE(::chown(QFile::encodeName(d.filePath(QStringLiteral(".ondavox-89abcdef"))).constData(), 65534, 65534),
               0);
      anotar_en_curso(d.filePath(QStringLiteral(".ondavox-89abcdef")));
      se_quedan << QStringLiteral(".ondavox-89abcdef");
    }
    QVERIFY(QFile(archivo_en_curso()).size() > 0);

    limpiar_restos_en_curso();
    se_quedan << QStringLiteral(".ondavox-0123abcf");
    se_quedan.sort();
    QCOMPARE(d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name), se_quedan);
    QVERIFY(!QFile::exists(archivo_en_curso()));
    descarga.reset();
    QVERIFY(!QFile::exists(archivo_en_curso()));
  }
};

int main(int argc, char **argv) {
  if (argc > 1 && qstrcmp(argv[1], "--ventana") == 0) return ventana_hija(argc, argv);
  QApplication app(argc, argv);
  PruebaInstancia prueba;
  return QTest::qExec(&prueba, argc, argv);
}

#include "test_instancia.moc"

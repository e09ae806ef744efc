#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ajustes.h"
#include "platform/reloj.h"
#include "worktable/registros.h"

namespace httplib {
class Server;
}

// What only a POSIX system offers (a shell, fork, /proc, signals, other users): a test function
// or data row that needs it is skipped on Windows, with the reason.
#ifdef Q_OS_WIN
#define SOLO_POSIX(motivo) QSKIP(motivo)
#else
#define SOLO_POSIX(motivo) \
  do {                     \
  } while (false)
#endif

// A test that has the real yt-dlp read the loopback video site.
#define CON_YTDLP_REAL() \
  SOLO_POSIX("the real yt-dlp reads the loopback site: Debian's is a Python program, and no yt-dlp.exe is here")

// A test that records what the program opens with the stand-in xdg-open. On Windows the stand-in
// is the shell's handler of web addresses and folders, which is the whole machine's: it is put in
// place only in a Wine prefix that is the test's own (scripts/windows/aparte says so).
#ifdef Q_OS_WIN
#define CON_ABRIDOR()                                                                                     \
  do {                                                                                                    \
    if (!qEnvironmentVariableIsSet("ONDAVOX_PREFIJO_PROPIO"))                                             \
      QSKIP("what the program opens goes through the shell's handlers, which are the machine's: replaced " \
            "only in a Wine prefix of the test's own (scripts/windows/aparte)");                          \
  } while (false)
#else
#define CON_ABRIDOR() \
  do {                \
  } while (false)
#endif

// The home folder (and XDG data, cache, config, state and runtime folders beneath it) of this test
// process; the programs it starts inherit them.
QString hogar_de_prueba();

// Settings that never leave the machine: every address is a closed port on loopback.
Ajustes ajustes_de_prueba();

// The program's clock for as long as it lives: the system's time plus what the test has moved it
// on, so that an age or a pause passes at once while everything else keeps real time.
class RelojDePrueba : public Reloj {
 public:
  RelojDePrueba() { instalar(this); }
  ~RelojDePrueba() override { instalar(nullptr); }
  RelojDePrueba(const RelojDePrueba &) = delete;
  RelojDePrueba &operator=(const RelojDePrueba &) = delete;
  // Moves the clock on until Reloj::monotono_ms() reads at least `instante_ms`.
  void avanzar_hasta(qint64 instante_ms) {
    const qint64 falta = instante_ms - Reloj::monotono_ms();
    if (falta > 0) avanzar(falta);
  }
  // Moves the clock `ms` on, from any thread; what was to run by then runs within 10 ms.
  void avanzar(qint64 ms) { adelanto_ += ms; }
  qint64 adelanto() const { return adelanto_; }

 protected:
  qint64 leer_ahora_ms() const override { return Reloj::leer_ahora_ms() + adelanto_; }
  qint64 leer_monotono_ms() const override { return Reloj::leer_monotono_ms() + adelanto_; }
  void programar(qint64 ms, QObject *contexto, std::function<void()> fn) const override;

 private:
  std::atomic<qint64> adelanto_{0};
};

// A temporary folder that is the working directory for the test's lifetime.
class DirectorioDeTrabajo {
 public:
  DirectorioDeTrabajo();
  ~DirectorioDeTrabajo();
  QString ruta(const QString &nombre = QString()) const;

 private:
  QTemporaryDir dir_;
  QString anterior_;
};

#ifdef Q_OS_WIN
// What a stand-in program does, in this order: answers --version (with `version` and
// `codigo_version`, when either is set), leaves a partial download, starts a grandchild, writes its
// process id, writes (or appends) its arguments one a line, waits, prints `salida` (where
// "%ultimo%" is the last part of its last argument), then prints `repetir` without end, or ends
// with `codigo`, or with `colgar` runs until killed (ignoring the request to end), appending "x"
// every 50 ms to `escribir` ("%ultimo%": the file its last argument names).
struct Sustituto {
  QString version;
  std::optional<int> codigo_version;
  // A name: "datos" written to that file in the folder of the argument after -o.
  QString parcial;
  // A file for the id of a grandchild it starts, which holds its standard output and error and
  // ignores the request to end: it runs until killed, or for `nieto_ms` when that is set.
  QString nieto;
  int nieto_ms = 0;
  QString pid, argumentos, anadir_argumentos;
  QString marca;  // a line written before the arguments each time
  // When its last argument ends with `si_termina_en`, it prints `salida_si` and ends with 0 (after
  // the --version answer, before anything else).
  QString si_termina_en, salida_si;
  int espera_ms = 0;
  // When one of its arguments is `esperar_con`, it waits (at most 60 s) for the file `esperar_a`.
  QString esperar_con, esperar_a;
  QString salida;
  QString repetir;  // a line printed over and over, without end
  bool colgar = false;
  QString escribir;
  int codigo = 0;
};
// The stand-in program's bytes with what it must do carried inside them: a tool the program
// itself downloads and runs, under names of its own choosing.
QByteArray sustituto_con(const Sustituto &como);
#endif

// A folder of stand-in programs placed first on PATH; restores PATH when destroyed.
class ProgramasDePrueba {
 public:
  ProgramasDePrueba();
  ~ProgramasDePrueba();
  // A shell script named `nombre` with the given body (POSIX only).
  void guion(const QString &nombre, const QByteArray &cuerpo);
#ifdef Q_OS_WIN
  // The shell script's counterpart on Windows: `nombre`.exe, the test stand-in program
  // (tests/sustituto.cpp), with what it must do in `nombre`.txt beside it.
  void sustituto(const QString &nombre, const Sustituto &como);
#endif
  // A stand-in xdg-open that appends each argument it gets to a record file (on Windows, the
  // shell's handler of web addresses and folders; see CON_ABRIDOR).
  void abridor();
  QStringList abiertos() const;
  // PATH limited to this folder plus `extra` (to make a real program vanish).
  void solo_estos(const QStringList &extra = {});
  QString carpeta() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray path_anterior_;
};

// A cpp-httplib server on 127.0.0.1 with a port the system chose, run on its own thread.
// httplib 0.11 lets a worker wait out the keep-alive time (5 s) on a connection its client keeps
// open, even once the server has stopped, and the program keeps its connections open between
// requests: every server of a test would end 5 s late. Shuts down the server's own end of each
// connection accepted on `puerto` (after the server's stop), so that its worker reads the end at once.
void cortar_conexiones_aceptadas(int puerto);

class ServidorPrueba {
 public:
  ServidorPrueba();
  ~ServidorPrueba();
  httplib::Server &srv() { return *srv_; }
  // For a handler that keeps its client waiting: waits `tope`, or less once the server is being
  // destroyed, so that the test never waits for it at its end.
  void esperar(std::chrono::milliseconds tope) const;
  void iniciar();
  QString url(const QString &camino) const;
  int puerto() const { return puerto_; }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::thread hilo_;
  int puerto_ = 0;
  std::atomic<bool> terminando_{false};
};

// A stand-in video site on loopback serving one recording: "/<id>.mp3" is a direct media link
// (a single video) and each feed added with lista() is an RSS playlist of such links.
class SitioDeVideo {
 public:
  explicit SitioDeVideo(const QString &mp3);
  void lista(const std::string &camino, const std::vector<std::pair<std::string, std::string>> &titulos_e_ids);
  void iniciar() { servidor.iniciar(); }

 private:
  std::string audio_;

 public:
  // Declared last, so destroyed first: its threads stop before the recording they serve goes.
  ServidorPrueba servidor;
};

// A row for a file of this computer, with these first guesses, as a folder scan makes it.
ItemTrabajo item_local(const QString &ruta, const QString &artista, const QString &titulo, const QString &album);

// Whether a process is running (a zombie has ended).
bool proceso_vivo(qint64 pid);

// The process whose id a stand-in wrote in `archivo`; killed when the test ends, however it ends.
class ProcesoAnotado {
 public:
  explicit ProcesoAnotado(QString archivo) : archivo_(std::move(archivo)) {}
  ~ProcesoAnotado();
  qint64 pid() const;

 private:
  QString archivo_;
};

// Writes a whole file (the test fails if it cannot); reads one, "<ausente>" when it cannot.
void escribir_archivo(const QString &ruta, const QByteArray &bytes);
QByteArray leer_archivo(const QString &ruta);

// Audio made for the test with the real ffmpeg, with no tag at all.
void crear_audio(const QString &ruta, const QString &filtro = QStringLiteral("sine=frequency=440:duration=0.5"));
// Audio made with the real ffmpeg as a WAV file, whatever the name says.
void crear_wav(const QString &ruta, const QString &filtro);
// Silence, a tone, silence: what the finishing step must trim.
void crear_audio_con_silencios(const QString &ruta, double silencio_s, double tono_s);
void etiquetar_v2(const QString &ruta, const QString &artista, const QString &titulo, const QString &album);
void etiquetar_v1(const QString &ruta, const QString &artista, const QString &titulo, const QString &album);
void etiquetar_comentario(const QString &ruta, const QString &comentario);
double duracion_s(const QString &ruta);  // ffprobe

// Fixtures another user looks at: a new 0755 temporary folder, and a child program that runs
// there as uid/gid 65534 (setpriv) when this process is root, else as this user. A copy of the
// program is placed in the folder, so that the other user can reach it.
class ComoOtroUsuario {
 public:
  explicit ComoOtroUsuario(const QString &programa);
  QString ruta(const QString &nombre = QString()) const;
  // Why the child cannot run as another user; empty when it can. Fixtures of someone else's
  // (root's) can only be made when it can.
  QString por_que_no() const { return por_que_no_; }
  // Hands a path, and all below it, to the child's user (nothing to do when not root).
  void dar(const QString &ruta) const;
  struct Salida {
    int codigo = -1;
    QString salida, errores;
  };
  // Runs the program with these arguments; `entorno` is added to this process's environment.
  Salida correr(const QStringList &argumentos, const QProcessEnvironment &entorno) const;

 private:
  QTemporaryDir dir_;
  QString programa_;
  QString setpriv_;
  QString por_que_no_;
};

// The MPEG layer III frames of a file, walked header to header on its own (apart from the
// program's walker): every frame's bytes hashed, and what a leading Xing/Info frame says.
struct MarcoDePrueba {
  qint64 pos = 0;
  int bytes = 0;
  QByteArray huella;
};
struct MarcosDePrueba {
  std::vector<MarcoDePrueba> marcos;                       // the audio frames, a leading Xing/Info frame left out
  bool informacion = false;                                // a Xing/Info frame leads them
  QByteArray etiqueta_informacion;                         // "Xing" or "Info"
  qint64 informacion_marcos = -1, informacion_bytes = -1;  // its frame and byte counts
  int muestras = 0;                                        // per frame and channel
  int hz = 0;
  qint64 inicio = 0;  // the first frame, the Xing/Info frame if any
  qint64 fin = 0;     // the end of the last frame
};
MarcosDePrueba marcos_de(const QString &ruta);
// Whether `parte` is a run of consecutive frames of `todo`.
bool es_tramo_de(const std::vector<MarcoDePrueba> &parte, const std::vector<MarcoDePrueba> &todo);
// The frames of a finished file after its made lead-in frame, if it has one (its first frame,
// when that is none of the source's).
std::vector<MarcoDePrueba> tras_la_entrada(std::vector<MarcoDePrueba> hechos, const std::vector<MarcoDePrueba> &fuente);

// A file decoded with ffmpeg at 44.1 kHz: its length and where its sound (at or above -50 dBFS)
// starts and ends, in seconds.
struct Escucha {
  bool legible = false;
  double duracion_s = 0;
  double desde_s = 0;
  double hasta_s = 0;
};
Escucha escuchar_mpeg(const QString &ruta);

// Captures what this process writes on standard output while it lives.
class CapturaConsola {
 public:
  CapturaConsola();
  ~CapturaConsola();
  QString texto();

 private:
  QTemporaryDir dir_;
  int anterior_ = -1;
};

// The test program's arguments, with its report on standard error unless -o says otherwise: some
// tests capture what the program writes on standard output, and the report must not mix with it.
QStringList argumentos_de_prueba(int argc, char **argv);
// QTEST_GUILESS_MAIN with those arguments (ONDAVOX_QTEST_MAIN, for tests with a window, is in
// ayuda_ventana.h).
#define ONDAVOX_QTEST_GUILESS_MAIN(Clase)                            \
  int main(int argc, char **argv) {                                  \
    QCoreApplication app(argc, argv);                                \
    Clase pruebas;                                                   \
    QTEST_SET_MAIN_SOURCE_PATH                                       \
    return QTest::qExec(&pruebas, argumentos_de_prueba(argc, argv)); \
  }

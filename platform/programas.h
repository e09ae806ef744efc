#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// The tools' program names, as the search path and the tools folder hold them.
#ifdef _WIN32
inline const QString NOMBRE_FFMPEG = QStringLiteral("ffmpeg.exe");
inline const QString NOMBRE_YTDLP = QStringLiteral("yt-dlp.exe");
inline const QString NOMBRE_DENO = QStringLiteral("deno.exe");
#else
inline const QString NOMBRE_FFMPEG = QStringLiteral("ffmpeg");
inline const QString NOMBRE_YTDLP = QStringLiteral("yt-dlp");
inline const QString NOMBRE_DENO = QStringLiteral("deno");
#endif

// The FFmpeg command: the name when the search path has it, else ./ffmpeg of the working
// directory as a full path, else the bare name. On Windows the program's own folder, where the
// installer puts it, comes first.
QString comando_ffmpeg();

struct OpcionesPrograma {
  bool descartar_salida = false;         // standard output to the null device
  qint64 max_salida = qint64(64) << 20;  // more standard output than this ends the child
  int limite_s = 0;                      // the whole run; 0: no limit
  // Asked before the start (true: nothing is started) and at least every 100 ms while the child
  // runs; true ends it (terminate, then kill).
  std::function<bool()> cancelado;
  // The child leads a process group of its own, and ending it ends the whole group: what it
  // starts itself goes with it.
  bool grupo_propio = false;
  // Called whenever the child writes something on its standard output or error.
  std::function<void()> al_recibir;
  // A descriptor (O_PATH will do) of the file to start, checked by the caller: that very file
  // runs, whatever its name leads to by then; the program's name only names it (argv[0] and
  // messages). -1: the name is looked up as usual.
  int descriptor = -1;
  // Given each piece of standard output as it comes (a child's progress lines).
  std::function<void(const QByteArray &)> al_recibir_salida;
};

struct ResultadoPrograma {
  bool iniciado = false;
  bool interrumpido = false;  // ended by cancellation, the time limit or too much output
  int codigo = -1;
  QByteArray salida;
  QByteArray errores;  // standard error, always read; its last 64 KiB
  QString mensaje;     // why it could not start or was ended, or its last line of errors
};

// A started child, owned: its process (with its group, when it leads one) and the pipes of its
// output. Destroying it while the child runs ends it as terminar_programa does. Used by one thread.
class HijaEnMarcha {
 public:
  HijaEnMarcha() = default;
  HijaEnMarcha(HijaEnMarcha &&o) noexcept { *this = std::move(o); }
  HijaEnMarcha &operator=(HijaEnMarcha &&o) noexcept;
  HijaEnMarcha(const HijaEnMarcha &) = delete;
  HijaEnMarcha &operator=(const HijaEnMarcha &) = delete;
  ~HijaEnMarcha();

  bool en_marcha() const { return pid_ > 0; }  // started and not yet ended by terminar_programa
  int pid() const { return pid_; }
  bool grupo_propio() const { return grupo_propio_; }
  const QString &programa() const { return programa_; }
  // Whether the child has exited; it stays a zombie until terminar_programa, so its id (and its
  // group's) cannot be taken by another process before the group has been ended.
  bool ha_terminado() const;
  // Reads what the child has written so far into `r` (its errors: the last 64 KiB) without
  // waiting, and calls `al_recibir` when something came, `al_recibir_salida` with what came on
  // standard output.
  void leer_disponible(ResultadoPrograma &r, const std::function<void()> &al_recibir = {},
                       const std::function<void(const QByteArray &)> &al_recibir_salida = {});

 private:
  friend HijaEnMarcha iniciar_programa(const QString &, const QStringList &, const OpcionesPrograma &, QString *);
  friend QString bombear_salida(HijaEnMarcha &, const OpcionesPrograma &, ResultadoPrograma &);
  friend int terminar_programa(HijaEnMarcha &);
  void cerrar_descriptores();
  // Each system's own: what a pipe holds now, 1 MiB at most, so that the limits are looked at
  // between reads (false once it has reached its end); and its close.
  static bool leer_tuberia(int fd, QByteArray &destino);
  static void cerrar_tuberia(int &fd);

  int pid_ = -1;
  bool grupo_propio_ = false;
  QString programa_;
  int salida_ = -1, errores_ = -1;
  int fin_ = -1;  // the child's pidfd: readable once it has ended
#ifdef _WIN32
  // The process and the Job Object of its own that holds it and what it starts.
  void *proceso_ = nullptr;
  void *trabajo_ = nullptr;
#endif
};

// Starts a program with an argument list (never a shell), its input the null device, or the file
// of `op.descriptor`. The child
// dies with the calling thread (and so with the program): it is started with the parent's death
// signal set to SIGKILL. On failure nothing runs and `mensaje` says why.
HijaEnMarcha iniciar_programa(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op,
                              QString *mensaje);
// Reads the child's output into `r` until it has exited or one of `op`'s limits is reached (the
// cancellation, the time limit, too much output). Empty when the child exited; otherwise why it
// must be ended (the caller ends it).
QString bombear_salida(HijaEnMarcha &hija, const OpcionesPrograma &op, ResultadoPrograma &r);
// Ends the child: the request to end, a second's grace, then the kill, for its whole group when it
// leads one (which goes even when the child itself has already exited); then reaps it. Its exit
// code, or -1 when it did not exit by itself. What it wrote before its end can still be read.
// Nothing to do for a handle not running.
int terminar_programa(HijaEnMarcha &hija);

// Runs a program as the three above do and waits for it, on the calling thread.
ResultadoPrograma ejecutar(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op = {});

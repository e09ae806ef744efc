#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

inline const QString NOMBRE_FFMPEG = QStringLiteral("ffmpeg");  // "ffmpeg.exe" on Windows

// The FFmpeg command: the name when the search path has it, else ./ffmpeg of the working
// directory as a full path, else the bare name.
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
  // Given each piece of standard error as it comes (a child's progress lines).
  std::function<void(const QByteArray &)> al_recibir_errores;
};

struct ResultadoPrograma {
  bool iniciado = false;
  bool interrumpido = false;  // ended by cancellation, the time limit or too much output
  int codigo = -1;
  QByteArray salida;
  QByteArray errores;  // standard error, always read; its last 64 KiB
  QString mensaje;     // why it could not start or was ended, or its last line of errors
};

// Runs a program with an argument list (never a shell) and waits for it, on the calling thread.
// The child dies with that thread (and so with the program): it is started with the parent's
// death signal set to SIGKILL.
ResultadoPrograma ejecutar(const QString &programa, const QStringList &argumentos, const OpcionesPrograma &op = {});

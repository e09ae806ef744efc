#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

inline const QString NOMBRE_FFMPEG = QStringLiteral("ffmpeg");  // "ffmpeg.exe" on Windows

// The FFmpeg command: the name when the search path has it, else ./ffmpeg of the working
// directory as a full path, else the bare name.
QString comando_ffmpeg();

struct ResultadoPrograma {
  bool iniciado = false;
  int codigo = -1;
  QByteArray salida;
  QByteArray errores;
  QString mensaje;  // why it could not start, or its last line of errors
};

// Runs a program with an argument list (never a shell) and waits for it, with no time limit.
// With `descartar_salida` its output goes to the null device.
ResultadoPrograma ejecutar(const QString &programa, const QStringList &argumentos, bool descartar_salida = false);

// The silence cut's analysis of one long recording (20 minutes with a pause in the middle): the
// walk of its frames and its decoding for the silence, in a process of its own, beside decoding
// the same file once with `mpg123 -q -t`; the time, the peak memory of each and what is kept.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/archivos.h"
#include "processing/magia.h"

extern char **environ;

namespace {
struct Hijo {
  double ms = -1;
  long pico_kib = -1;
};

// Runs a program and waits for it: its time and its peak memory.
Hijo medir(std::vector<QByteArray> args) {
  std::vector<char *> argv;
  for (QByteArray &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  QElapsedTimer t;
  t.start();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int estado = 0;
  rusage r{};
  if (wait4(pid, &estado, 0, &r) != pid || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return {};
  return {double(t.nsecsElapsed()) / 1e6, r.ru_maxrss};
}
}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--analizar") == 0) {
    // The measured child: only the analysis, in a process of its own.
    const int fd = abrir_para_leer(QString::fromLocal8Bit(argv[2])).valor_o(-1);
    const auto c = planear_conservado(fd, {});
    if (!c) {
      std::fprintf(stderr, "el análisis falló: %s\n", c.error().toUtf8().constData());
      return 1;
    }
    return *c ? 0 : 1;
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString largo = dir.filePath("largo.mp3");
  // Silence, ten minutes of pink noise, a pause, ten more minutes, silence.
  QStringList args{"-loglevel", "error", "-y"};
  const QStringList partes{
      "anullsrc=r=44100:cl=stereo:d=3", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=600",
      "anullsrc=r=44100:cl=stereo:d=2", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=600",
      "anullsrc=r=44100:cl=stereo:d=3"};
  for (const QString &p : partes)
    args << "-f"
         << "lavfi"
         << "-i" << p;
  args << "-filter_complex"
       << "[1]aformat=channel_layouts=stereo[a];[3]aformat=channel_layouts=stereo[b];[0][a][2][b][4]concat=n=5:v=0:a=1"
       << largo;
  const int rc = QProcess::execute("ffmpeg", args);
  if (rc != 0) return 1;

  const Hijo corte =
      medir({QCoreApplication::applicationFilePath().toLocal8Bit(), "--analizar", QFile::encodeName(largo)});
  const int fd = abrir_para_leer(largo).valor_o(-1);
  const auto plan = planear_conservado(fd, {});
  cerrar_archivo(fd);
  const auto c = plan.valor_o(std::nullopt);
  const double conservado = c ? double(c->muestras) / c->flujo.formato.hz : -1;
  const Hijo suelo = medir({"mpg123", "-q", "-t", QFile::encodeName(largo)});
  std::printf(
      "análisis del corte de 20 min 8 s: %.0f ms, memoria máxima %ld MiB; mpg123 -q -t: %.0f ms, %ld MiB; razón "
      "%.2f; %.2f s conservados (el sonido son 1202 s, más los márgenes de marco)\n",
      corte.ms, corte.pico_kib / 1024, suelo.ms, suelo.pico_kib / 1024, corte.ms / suelo.ms, conservado);
  return 0;
}

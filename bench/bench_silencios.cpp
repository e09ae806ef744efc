// The silence cut on one long recording (20 minutes with a pause in the middle): its time, the
// peak memory of its ffmpeg passes, and, for scale, that of a filter chain that reverses the
// whole stream to find the trailing silence.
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

#include "processing/magia.h"

extern char **environ;

namespace {
// Runs a program and waits for it; the peak memory of it and of every process it waited for.
long pico_kib(std::vector<QByteArray> args) {
  std::vector<char *> argv;
  for (QByteArray &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int estado = 0;
  rusage r{};
  if (wait4(pid, &estado, 0, &r) != pid || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return -1;
  return r.ru_maxrss;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--recortar") == 0) {
    // The measured child: only the cut, in a process of its own.
    try {
      recortar_silencios(QStringLiteral("ffmpeg"), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
      return 0;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "el recorte falló: %s\n", e.what());
      return 1;
    }
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString largo = dir.filePath("largo.mp3");
  const int rc = QProcess::execute("ffmpeg", {"-loglevel",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "anullsrc=r=44100:cl=mono:d=3",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=440:sample_rate=44100:duration=600",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "anullsrc=r=44100:cl=mono:d=2",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=550:sample_rate=44100:duration=600",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "anullsrc=r=44100:cl=mono:d=3",
                                              "-filter_complex",
                                              "[0][1][2][3][4]concat=n=5:v=0:a=1",
                                              largo});
  if (rc != 0) return 1;

  QElapsedTimer t;
  t.start();
  const long pico = pico_kib({QCoreApplication::applicationFilePath().toLocal8Bit(), "--recortar",
                              QFile::encodeName(largo), QFile::encodeName(dir.filePath("largo_processed.mp3"))});
  const double ms = double(t.nsecsElapsed()) / 1e6;
  const long pico_invertido = pico_kib({"ffmpeg", "-loglevel", "error", "-y", "-i", QFile::encodeName(largo), "-af",
                                        "silenceremove=start_periods=1:start_threshold=-50dB,areverse,"
                                        "silenceremove=start_periods=1:start_threshold=-50dB,areverse",
                                        QFile::encodeName(dir.filePath("invertido.mp3"))});
  QProcess sonda;
  sonda.start("ffmpeg", argumentos_decodificar(dir.filePath("largo_processed.mp3")));
  sonda.waitForFinished(-1);
  const double kept = tiempo_alcanzado(sonda.readAllStandardOutput()).value_or(-1);
  std::printf(
      "recorte de 20 min 8 s: %.0f ms, %.2f s conservados (se esperaban 1202.00); memoria máxima del recorte "
      "(el programa y sus pasadas de ffmpeg): %ld MiB; con areverse de toda la grabación: %ld MiB\n",
      ms, kept, pico / 1024, pico_invertido / 1024);
  return 0;
}

// Hashes an installer-sized file the way a downloaded installer is verified (read back in
// pieces) and prints the time, the throughput and how much the peak resident memory grew: the
// growth must stay near the size of one piece, whatever the file's size. Then, for scale, what
// reading the largest one whole would cost.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "update/firma.h"

namespace {
// The most resident memory this process has had so far, in MiB.
double pico_residente_mb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &l : f.readAll().split('\n'))
    if (l.startsWith("VmHWM:")) return l.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}
}  // namespace

int main() {
  QTemporaryDir dir;
  const QByteArray ruta = QFile::encodeName(dir.filePath(QStringLiteral("instalador.deb")));
  for (const int mib : {16, 256}) {
    {
      QFile f(QFile::decodeName(ruta));
      if (!f.open(QIODevice::WriteOnly)) return 1;
      QByteArray trozo(1 << 20, '\0');
      for (int i = 0; i < mib; ++i) {
        trozo.fill(char(i));
        f.write(trozo);
      }
    }
    const int fd = ::open(ruta.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    const double antes = pico_residente_mb();
    QElapsedTimer t;
    t.start();
    const auto resumen = resumen_de_archivo(fd);
    const qint64 ms = t.elapsed();
    ::close(fd);
    if (!resumen) return 1;
    std::printf("installer of %d MiB: hashed in %lld ms (%.0f MiB/s), peak resident memory grew %.1f MiB\n", mib,
                static_cast<long long>(ms), ms > 0 ? mib * 1000.0 / double(ms) : 0.0, pico_residente_mb() - antes);
  }
  const double antes = pico_residente_mb();
  QFile f(QFile::decodeName(ruta));
  if (!f.open(QIODevice::ReadOnly)) return 1;
  const qsizetype leidos = f.readAll().size();
  std::printf("the same file read whole instead (%lld bytes): peak resident memory grew %.1f MiB\n",
              static_cast<long long>(leidos), pico_residente_mb() - antes);
  return 0;
}

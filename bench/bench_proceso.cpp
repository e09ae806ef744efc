// The processing run over local files beside its floor, decoding the same files once with
// `mpg123 -q -t` on the same file system: 20 files of 30 s, 20 of 120 s and 5 of 10 min, the two measured in
// turn (alternating which goes first), the median of several rounds; wall time and CPU time of the
// whole process tree (this process and every child it waited for), the time spent in fsync
// printed apart, and the UI thread's worst lateness. Then queues of items whose final names already
// exist (each old file goes to the trash): the cost per item must not grow with the queue. Last,
// the peak memory of a run of 10-minute files and of one of 60-minute files.
// Usage: bench_proceso [--rondas N] [--cola 500,5000]
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "medidas.h"
#include "platform/archivos.h"

namespace {

double cpu_s() {
  double s = 0;
  for (int quien : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage r{};
    getrusage(quien, &r);
    s += double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  }
  return s;
}

struct Medida {
  double pared_ms = 0;
  double cpu_ms = 0;
  double fsync_ms = 0;
  qint64 peor_ui_ms = 0;
  int terminados = 0;
};

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool ffmpeg(const QStringList &args) {
  return QProcess::execute("ffmpeg", QStringList{"-loglevel", "error", "-y"} + args) == 0;
}

// Pink noise between two silences, stereo, FFmpeg's default MP3 settings.
bool crear_grabacion(const QString &ruta, int silencio_s, int sonido_s) {
  const QString s = QString::number(silencio_s), t = QString::number(sonido_s);
  return ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=" + s, "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=" + t, "-f", "lavfi", "-i",
                 "anullsrc=r=44100:cl=stereo:d=" + s, "-filter_complex",
                 "[1]aformat=channel_layouts=stereo[r];[0][r][2]concat=n=3:v=0:a=1", "-id3v2_version", "0",
                 "-write_id3v1", "0", ruta});
}

ItemTrabajo item_local(const QString &ruta, int n) {
  ItemTrabajo it;
  it.source = Archivo{ruta};
  it.original_title = QFileInfo(ruta).fileName();
  it.artist = QStringLiteral("Artista");
  it.title = QString::number(n);
  it.album = QStringLiteral("Disco");
  it.status = EstadoItem::sin_datos;
  return it;
}

void vaciar(const QString &carpeta) {
  QDir(carpeta).removeRecursively();
  QDir().mkpath(carpeta);
}

// One run of the window over every file of `origen` into `destino`.
Medida correr(const QString &origen, const QString &destino) {
  std::vector<ItemTrabajo> lote;
  int n = 0;
  for (const QString &f : QDir(origen).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name))
    lote.push_back(item_local(QDir(origen).filePath(f), n++));
  AppDescargas v(ajustes_de_prueba());
  v.show();
  v.elector_de_carpeta() = [&] { return destino; };
  v.controles().btn_destino->click();
  v.agregar_lote_a_mesa(std::move(lote));
  esperar_respuesta_ui();
  Medida m;
  const double cpu0 = cpu_s();
  const qint64 fsync0 = nanosegundos_sincronizando();
  QElapsedTimer t;
  SondaLatenciaLigera sonda;
  t.start();
  v.controles().btn_procesar_todo->click();
  while (v.corre_proceso()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  m.pared_ms = double(t.nsecsElapsed()) / 1e6;
  m.cpu_ms = (cpu_s() - cpu0) * 1000;
  m.fsync_ms = double(nanosegundos_sincronizando() - fsync0) / 1e6;
  m.peor_ui_ms = sonda.peor_ms();
  m.terminados = int(QDir(destino).entryList({QStringLiteral("Artista - *")}, QDir::Files).size());
  v.canal_ui().cerrar();
  v.canal_ui().esperar_trabajadores();
  return m;
}

Medida decodificar(const QStringList &archivos) {
  Medida m;
  const double cpu0 = cpu_s();
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start("mpg123", QStringList{"-q", "-t"} + archivos);
  p.waitForFinished(-1);
  m.pared_ms = double(t.nsecsElapsed()) / 1e6;
  m.cpu_ms = (cpu_s() - cpu0) * 1000;
  m.terminados = p.exitCode() == 0 ? int(archivos.size()) : 0;
  return m;
}

void comparar(const char *nombre, const QString &modelo, int n, int rondas, const QString &raiz) {
  const QString suelo = raiz + "/suelo", origen = raiz + "/origen", destino = raiz + "/destino";
  vaciar(suelo);
  QStringList copias;
  for (int i = 0; i < n; ++i) {
    copias << QStringLiteral("%1/p%2.mp3").arg(suelo).arg(i);
    QFile::copy(modelo, copias.back());
  }
  std::vector<double> pared, sin_fsync, cpu, fsync, pared_suelo, cpu_suelo;
  qint64 peor_ui = 0;
  int mal = 0;
  for (int r = 0; r < rondas; ++r) {
    vaciar(origen);
    vaciar(destino);
    for (int i = 0; i < n; ++i) QFile::copy(modelo, QStringLiteral("%1/p%2.mp3").arg(origen).arg(i));
    Medida corrida, piso;
    if (r % 2) piso = decodificar(copias);
    corrida = correr(origen, destino);
    if (r % 2 == 0) piso = decodificar(copias);
    pared.push_back(corrida.pared_ms);
    sin_fsync.push_back(corrida.pared_ms - corrida.fsync_ms);
    cpu.push_back(corrida.cpu_ms);
    fsync.push_back(corrida.fsync_ms);
    pared_suelo.push_back(piso.pared_ms);
    cpu_suelo.push_back(piso.cpu_ms);
    peor_ui = std::max(peor_ui, corrida.peor_ui_ms);
    mal += (corrida.terminados != n) + (piso.terminados != n);
  }
  std::printf(
      "%s (mediana de %d rondas): corrida %.0f ms de pared, de ellos %.0f ms esperando a fsync, y %.0f ms de CPU; "
      "mpg123 -q -t %.0f ms de pared, %.0f ms de CPU; razón de CPU %.2f, de pared sin fsync %.2f, de pared %.2f; "
      "peor retraso del hilo de la interfaz %lld ms%s\n",
      nombre, rondas, mediana(pared), mediana(fsync), mediana(cpu), mediana(pared_suelo), mediana(cpu_suelo),
      mediana(cpu) / mediana(cpu_suelo), mediana(sin_fsync) / mediana(pared_suelo),
      mediana(pared) / mediana(pared_suelo), static_cast<long long>(peor_ui),
      mal ? qPrintable(QStringLiteral("; %1 rondas no terminaron todo").arg(mal)) : "");
  std::fflush(stdout);
}

// A queue of `n` items whose final names are taken by files of an earlier start: the cost per item.
void cola(const QString &modelo, int n, const QString &raiz) {
  const QString origen = raiz + "/origen", destino = raiz + "/destino";
  vaciar(origen);
  vaciar(destino);
  QDir(hogar_de_prueba() + "/datos/Trash").removeRecursively();
  for (int i = 0; i < n; ++i) {
    QFile::copy(modelo, QStringLiteral("%1/p%2.mp3").arg(origen).arg(i, 5, 10, QLatin1Char('0')));
    QFile::copy(modelo, QStringLiteral("%1/Artista - %2 - Disco.mp3").arg(destino).arg(i));
  }
  const Medida m = correr(origen, destino);
  std::printf(
      "cola de %d items con el nombre final ocupado: por item %.2f ms de pared, de ellos %.2f ms esperando a "
      "fsync, y %.2f ms de CPU; peor retraso del hilo de la interfaz %lld ms; terminados %d\n",
      n, m.pared_ms / n, m.fsync_ms / n, m.cpu_ms / n, static_cast<long long>(m.peor_ui_ms),
      n - int(QDir(origen).entryList(QDir::Files).size()));
  std::fflush(stdout);
}

// The process's resident peak since the last call, in KiB (the kernel's high-water mark, reset).
long pico_kib() {
  QFile f(QStringLiteral("/proc/self/status"));
  long kib = -1;
  if (f.open(QIODevice::ReadOnly))
    for (const QByteArray &l : f.readAll().split('\n'))
      if (l.startsWith("VmHWM:")) kib = l.mid(6).trimmed().split(' ').value(0).toLong();
  QFile r(QStringLiteral("/proc/self/clear_refs"));
  if (r.open(QIODevice::WriteOnly)) r.write("5");
  return kib;
}

// The peak of a run of `n` copies of `modelo` (a window shown, then its run), and of the same
// window with nothing to run, in KiB.
std::pair<long, long> pico_de_corrida(const QString &modelo, int n, const QString &raiz) {
  const QString origen = raiz + "/origen", destino = raiz + "/destino";
  vaciar(origen);
  vaciar(destino);
  for (int i = 0; i < n; ++i) QFile::copy(modelo, QStringLiteral("%1/p%2.mp3").arg(origen).arg(i));
  pico_kib();
  correr(origen, destino);
  const long con_corrida = pico_kib();
  vaciar(origen);
  vaciar(destino);
  correr(origen, destino);
  return {con_corrida, pico_kib()};
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  aplicar_tema();
  int rondas = 5;
  QList<int> colas{500, 5000};
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--rondas") rondas = std::max(1, args[i + 1].toInt());
    if (args[i] == "--cola") {
      colas.clear();
      for (const QString &c : args[i + 1].split(',')) colas << std::max(1, c.toInt());
    }
  }
  QTemporaryDir trabajo;
  DirectorioDeTrabajo cwd;
  const QString corta = trabajo.filePath("corta.mp3"), larga = trabajo.filePath("larga.mp3"),
                minima = trabajo.filePath("minima.mp3");
  if (!crear_grabacion(corta, 2, 26) || !crear_grabacion(larga, 3, 594) || !crear_grabacion(minima, 0, 2)) {
    std::fprintf(stderr, "ffmpeg could not make the recordings\n");
    return 1;
  }
  const QString media = trabajo.filePath("media.mp3"), hora = trabajo.filePath("hora.mp3");
  if (!crear_grabacion(media, 2, 116)) {
    std::fprintf(stderr, "ffmpeg could not make the recordings\n");
    return 1;
  }
  comparar("20 archivos de 30 s", corta, 20, rondas, trabajo.filePath("a"));
  comparar("20 archivos de 120 s", media, 20, rondas, trabajo.filePath("m"));
  comparar("5 archivos de 10 min", larga, 5, rondas, trabajo.filePath("b"));
  for (int n : colas) cola(minima, n, trabajo.filePath("c"));
  if (!crear_grabacion(hora, 3, 3594)) {
    std::fprintf(stderr, "ffmpeg could not make the recordings\n");
    return 1;
  }
  const auto diez = pico_de_corrida(larga, 3, trabajo.filePath("d"));
  const auto sesenta = pico_de_corrida(hora, 3, trabajo.filePath("e"));
  std::printf(
      "memoria máxima: corrida de 3 archivos de 10 min %.1f MiB (la ventana sin nada que hacer %.1f MiB), "
      "de 3 de 60 min %.1f MiB (%.1f MiB); diferencia entre las corridas %+.1f MiB\n",
      double(diez.first) / 1024, double(diez.second) / 1024, double(sesenta.first) / 1024,
      double(sesenta.second) / 1024, double(sesenta.first - diez.first) / 1024);
  return 0;
}

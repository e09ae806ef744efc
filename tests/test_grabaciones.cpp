// No recording is ever lost by a processing run: each recording is a tone of its own pitch, and
// after every run (or a crash of it) each tone must still be found, whole, in some file.
#include <QtGlobal>
#ifdef Q_OS_WIN
#include <shlobj.h>
#include <shlwapi.h>
#undef ERROR  // wingdi.h's, which the rows' status below is named as
#else
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <map>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "intake/local.h"
#include "platform/archivos.h"
#include "platform/en_curso.h"
#include "worktable/mesa.h"

namespace {

// Seconds of a recording: a positive value is a tone, a negative one silence.
using Partes = std::vector<double>;

void crear_tono(const QString &ruta, int hz, const Partes &partes, int volumen_db = 0) {
  QStringList args{"-loglevel", "error", "-y"};
  QString entradas;
  for (size_t i = 0; i < partes.size(); ++i) {
    const double d = std::abs(partes[i]);
    args << "-f"
         << "lavfi"
         << "-i"
         << (partes[i] > 0 ? QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(hz).arg(d)
                           : QStringLiteral("anullsrc=r=44100:cl=mono:d=%1").arg(d));
    entradas += QStringLiteral("[%1]").arg(i);
  }
  QString filtro = entradas + QStringLiteral("concat=n=%1:v=0:a=1").arg(partes.size());
  if (volumen_db) filtro += QStringLiteral(",volume=%1dB").arg(volumen_db);
  args << "-filter_complex" << filtro << "-id3v2_version"
       << "0" << ruta;
  int r = QProcess::execute("ffmpeg", args);
#ifdef Q_OS_WIN
  // Wine, loaded, now and then fails to start a process at all (-2): the recording is only made
  // again, it is not what is tested.
  for (int intento = 0; r == -2 && intento < 3; ++intento) r = QProcess::execute("ffmpeg", args);
#endif
  QCOMPARE(r, 0);
}

double sonido_de(const Partes &p) {
  double s = 0;
  for (double x : p) s += std::max(0.0, x);
  return s;
}

// From the first tone to the end of the last: what a finished file must hold.
double tramo_de(const Partes &p) {
  size_t a = 0, b = p.size();
  while (a < b && p[a] < 0) ++a;
  while (b > a && p[b - 1] < 0) --b;
  double s = 0;
  for (size_t i = a; i < b; ++i) s += std::abs(p[i]);
  return s;
}

// What a file sounds like, told by decoding it: its pitch, its seconds of sound (10 ms windows
// above -70 dBFS, low enough to hear a -53 dB tone) and its whole decoded length.
struct Sonido {
  bool legible = false;
  double hz = 0;
  double sonido_s = 0;
  double duracion_s = 0;
};

Sonido escuchar(const QString &ruta) {
  constexpr int TASA = 16000, VENTANA = TASA / 100;
  QProcess p;
  p.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", "file:" + ruta, "-ac", "1", "-ar", QString::number(TASA),
                     "-f", "s16le", "-"});
  p.waitForFinished(60000);
  Sonido s;
  if (p.exitCode() != 0) return s;
  const QByteArray pcm = p.readAllStandardOutput();
  const auto *m = reinterpret_cast<const qint16 *>(pcm.constData());
  const qsizetype n = pcm.size() / 2;
  s.legible = n > 0;
  s.duracion_s = double(n) / TASA;
  // Pitch by rising swings through half the window's level: MP3 noise around zero adds no count.
  qint64 subidas = 0, ventanas = 0;
  int estado = 0;
  for (qsizetype v = 0; v + VENTANA <= n; v += VENTANA) {
    double energia = 0;
    for (int i = 0; i < VENTANA; ++i) energia += double(m[v + i]) * m[v + i];
    const double nivel = std::sqrt(energia / VENTANA);
    if (nivel < 32768 * std::pow(10.0, -70 / 20.0)) {
      estado = 0;
      continue;
    }
    ++ventanas;
    for (int i = 0; i < VENTANA; ++i) {
      if (m[v + i] > nivel / 2 && estado != 1) {
        subidas += estado == -1;
        estado = 1;
      } else if (m[v + i] < -nivel / 2) {
        estado = -1;
      }
    }
  }
  s.sonido_s = ventanas * 0.01;
  s.hz = s.sonido_s > 0 ? double(subidas) / s.sonido_s : 0;
  return s;
}

bool misma_grabacion(const Sonido &s, int hz, double sonido_s) {
  return s.legible && std::abs(s.hz - hz) < hz * 0.03 && std::abs(s.sonido_s - sonido_s) < 0.2;
}

QString papelera() { return hogar_de_prueba() + "/datos/Trash"; }

#ifdef Q_OS_WIN
// What the shell's Recycle Bin lists, as Explorer shows it: each item's name and the folder it was
// deleted from (its first two columns).
struct Reciclado {
  QString nombre, carpeta;
};
QList<Reciclado> en_la_papelera_de_reciclaje() {
  QList<Reciclado> r;
  IShellFolder *escritorio = nullptr;
  LPITEMIDLIST donde = nullptr;
  IShellFolder2 *papelera = nullptr;
  IEnumIDList *lista = nullptr;
  if (SUCCEEDED(::SHGetDesktopFolder(&escritorio)) &&
      SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &donde)) &&
      SUCCEEDED(escritorio->BindToObject(donde, nullptr, IID_IShellFolder2, reinterpret_cast<void **>(&papelera))) &&
      papelera->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &lista) == S_OK) {
    LPITEMIDLIST item = nullptr;
    while (lista->Next(1, &item, nullptr) == S_OK) {
      QString columnas[2];
      for (UINT c = 0; c < 2; ++c) {
        SHELLDETAILS d{};
        wchar_t *texto = nullptr;
        if (SUCCEEDED(papelera->GetDetailsOf(item, c, &d)) && SUCCEEDED(::StrRetToStrW(&d.str, item, &texto))) {
          columnas[c] = QString::fromWCharArray(texto);
          ::CoTaskMemFree(texto);
        }
      }
      r << Reciclado{columnas[0], columnas[1]};
      ::CoTaskMemFree(item);
    }
  }
  if (lista) lista->Release();
  if (papelera) papelera->Release();
  if (donde) ::CoTaskMemFree(donde);
  if (escritorio) escritorio->Release();
  return r;
}
#endif

// Every regular file below these folders (hidden ones and the trash included), decoded once.
class Oido {
 public:
  explicit Oido(const QStringList &raices) {
    for (const QString &r : raices)
      for (QDirIterator it(r, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        const QString f = it.next();
        if (QFileInfo(f).isFile()) oidos_[f] = escuchar(f);
      }
  }
  // The files that hold this recording whole.
  QStringList donde(int hz, double sonido_s) const {
    QStringList r;
    for (const auto &[f, s] : oidos_)
      if (misma_grabacion(s, hz, sonido_s)) r << f;
    return r;
  }
  QString resumen() const {
    QStringList l;
    for (const auto &[f, s] : oidos_)
      l << QStringLiteral("%1: %2 Hz, %3 s de sonido").arg(f).arg(s.hz, 0, 'f', 0).arg(s.sonido_s, 0, 'f', 2);
    return l.join('\n');
  }

 private:
  std::map<QString, Sonido> oidos_;
};

QByteArray contenido(const QString &ruta) {
  QFile f(ruta);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#ifdef Q_OS_WIN
bool es_root() { return false; }
#else
bool es_root() { return ::geteuid() == 0; }
#endif

// A small tmpfs, mounted only when the tests run as root.
class Volumen {
 public:
  Volumen(const QString &ruta, int kib, bool solo_lectura = false) : ruta_(QFile::encodeName(ruta)) {
    QDir().mkpath(ruta);
#ifdef Q_OS_WIN
    Q_UNUSED(kib);
    Q_UNUSED(solo_lectura);
#else
    const QByteArray op = "size=" + QByteArray::number(kib) + "k";
    montado_ = ::mount("tmpfs", ruta_.constData(), "tmpfs", solo_lectura ? MS_RDONLY : 0, op.constData()) == 0;
#endif
  }
  ~Volumen() {
#ifndef Q_OS_WIN
    if (montado_) ::umount2(ruta_.constData(), MNT_DETACH);
#endif
  }
  bool montado() const { return montado_; }

 private:
  QByteArray ruta_;
  bool montado_ = false;
};

// Fills a volume until only `libres_kib` remain.
void llenar(const QString &carpeta, qint64 libres_kib) {
#ifdef Q_OS_WIN
  Q_UNUSED(carpeta);
  Q_UNUSED(libres_kib);
  QFAIL("no small volume to fill on Windows");
#else
  struct statvfs v {};
  QCOMPARE(::statvfs(QFile::encodeName(carpeta).constData(), &v), 0);
  const qint64 libres = qint64(v.f_bavail) * qint64(v.f_frsize);
  QFile f(carpeta + "/relleno");
  QVERIFY(f.open(QIODevice::WriteOnly));
  const QByteArray bloque(4096, 'x');
  for (qint64 n = 0; n + 4096 <= libres - libres_kib * 1024; n += 4096) QCOMPARE(f.write(bloque), qint64(4096));
  f.close();
#endif
}

enum class Entorno {
  normal,
  destino_es_origen,   // the destination is the scanned folder
  origen_lleno,        // the sources lie on a full volume
  destino_lleno,       // the destination is another volume, full
  destino_ro,          // a read-only destination
  destino_desaparece,  // the destination goes while the second item is processed
  anterior_al_final,   // a file of an earlier start of the program holds the first item's final name
  papelera_rota,       // the same, and the trash cannot be made (a file stands where it would go)
  destino_otro_volumen,
};

enum class Tipo { grabacion, fifo, enlace_roto };

struct Grabacion {
  QString archivo;
  Tipo tipo;
  int hz;
  Partes partes;
  QString artist, title, album;
  QString estado;      // the row's status at the end
  QString nombre;      // the finished file's name in the destination, for "¡LISTO!"
  int volumen_db = 0;  // below the tone's own -18 dBFS peak
};

struct Caso {
  const char *nombre;
  Entorno entorno;
  std::vector<Grabacion> grabaciones;
  QString pista = QString();  // found in every console line, empty: any "Error Magia: " line
  int hz_anterior = 0;
};

const QString LISTO = QStringLiteral("¡LISTO!"), ERROR = QStringLiteral("ERROR");
// A cut at frame boundaries keeps a little of each silence: at 128 kbps, the frames that hold the
// first sound frame's bit reservoir, one for the decoder's overlap and one after the last sound.
constexpr double MARGEN_DE_MARCOS_S = 0.25;
const Partes CORTA = {-1.2, 2.0, -1.2};

const std::vector<Caso> &casos() {
  static const std::vector<Caso> c = {
      // Nothing is written beside the source.
      {"volumen de origen lleno",
       Entorno::origen_lleno,
       {{"a.mp3", Tipo::grabacion, 310, {-1.5, 8, -1.5}, "A", "T", "", LISTO, "A - T - Single.mp3"}}},
      {"volumen de destino lleno",
       Entorno::destino_lleno,
       {{"a.mp3", Tipo::grabacion, 330, {-1.5, 8, -1.5}, "A", "T", "", ERROR, ""}},
       "No space left on device"},
      {"destino de solo lectura",
       Entorno::destino_ro,
       {{"a.mp3", Tipo::grabacion, 350, CORTA, "A", "T", "", ERROR, ""}},
       es_root() ? "Read-only file system" : "Permission denied"},
      {"destino que desaparece durante la corrida",
       Entorno::destino_desaparece,
       {{"a.mp3", Tipo::grabacion, 370, CORTA, "A", "1", "", LISTO, "A - 1 - Single.mp3"},
        {"b.mp3", Tipo::grabacion, 390, CORTA, "A", "2", "", ERROR, ""}},
       "No such file or directory"},
      {"NUL en el artista",
       Entorno::destino_es_origen,
       {{"a.mp3", Tipo::grabacion, 410, CORTA, QStringLiteral(u"b.mp3\0"), "T", "", LISTO, "b.mp3 - T - Single.mp3"},
        {"b.mp3", Tipo::grabacion, 430, CORTA, "B", "B", "B", LISTO, "B - B - B.mp3"}}},
      {"NUL en el título",
       Entorno::destino_es_origen,
       {{"a.mp3", Tipo::grabacion, 450, CORTA, "A", QStringLiteral(u"T\0"), "", LISTO, "A - T - Single.mp3"},
        {"b.mp3", Tipo::grabacion, 470, CORTA, "A", QStringLiteral(u"T\0x"), "", LISTO, "A - Tx - Single.mp3"}}},
      {"controles en el álbum",
       Entorno::destino_es_origen,
       {{"a.mp3", Tipo::grabacion, 490, CORTA, "A", "T", QStringLiteral(u"Uno\n"), LISTO, "A - T - Uno.mp3"},
        {"b.mp3", Tipo::grabacion, 510, CORTA, "A", "T",
         QStringLiteral(u"Uno\x7f\x1f"
                        u"2"),
         LISTO, "A - T - Uno2.mp3"}}},
      {"archivo de un arranque anterior en el nombre final",
       Entorno::anterior_al_final,
       {{"a.mp3", Tipo::grabacion, 530, CORTA, "A", "T", "", LISTO, "A - T - Single.mp3"}},
       "",
       550},
      {"papelera imposible para el archivo anterior",
       Entorno::papelera_rota,
       {{"a.mp3", Tipo::grabacion, 540, CORTA, "A", "T", "", ERROR, "A - T - Single.mp3"}},
       "papelera",
       560},
      {"FIFO llamado *.mp3",
       Entorno::normal,
       {{"x.mp3", Tipo::fifo, 0, {}, "X", "X", "", ERROR, ""},
        {"a.mp3", Tipo::grabacion, 570, CORTA, "A", "T", "", LISTO, "A - T - Single.mp3"}},
       "no es un archivo normal"},
      {"enlace roto llamado *.mp3",
       Entorno::normal,
       {{"x.mp3", Tipo::enlace_roto, 0, {}, "X", "X", "", ERROR, ""},
        {"a.mp3", Tipo::grabacion, 590, CORTA, "A", "T", "", LISTO, "A - T - Single.mp3"}},
       "no es un archivo normal"},
      {"pausa dentro de la grabación",
       Entorno::normal,
       {{"a.mp3", Tipo::grabacion, 610, {-1.5, 3, -1.5, 2, -2}, "A", "T", "", LISTO, "A - T - Single.mp3"}}},
      {"grabación casi en silencio",
       Entorno::normal,
       {{"a.mp3", Tipo::grabacion, 630, {6}, "A", "T", "", ERROR, "", -35}},
       "menos de un segundo de sonido"},
      {"medio segundo de sonido",
       Entorno::normal,
       {{"a.mp3", Tipo::grabacion, 650, {-1.5, 0.5, -1.5}, "A", "T", "", ERROR, ""}},
       "menos de un segundo de sonido"},
      // Shortened to 239 bytes, room for the trash's own names.
      {"nombre de 246 bytes en otro volumen",
       Entorno::destino_otro_volumen,
       {{"a.mp3", Tipo::grabacion, 670, CORTA, QString(229, 'n'), "T", "", LISTO,
         QString(222, 'n') + " - T - Single.mp3"}}},
  };
  return c;
}

QStringList estados(const AppDescargas &v) {
  QStringList s;
  for (const auto &i : v.cola_de_trabajo()) s << etiqueta_de_estado(i.widgets.status_lbl).text;
  return s;
}

}  // namespace

class PruebaGrabaciones : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { aplicar_tema(); }

  void matriz_de_fallos_data() {
    QTest::addColumn<int>("caso");
    for (size_t i = 0; i < casos().size(); ++i) QTest::newRow(casos()[i].nombre) << int(i);
  }
  void matriz_de_fallos() {
    QFETCH(int, caso);
    const Caso &c = casos()[size_t(caso)];
    const bool necesita_volumen = c.entorno == Entorno::origen_lleno || c.entorno == Entorno::destino_lleno ||
                                  c.entorno == Entorno::destino_otro_volumen;
    if (necesita_volumen) SOLO_POSIX("a small volume of its own is a tmpfs mounted as root");
    if (necesita_volumen && !es_root()) QSKIP("mounting a small tmpfs needs root");
    if (c.entorno == Entorno::destino_ro)
      SOLO_POSIX(
          "a read-only folder is a mode or a read-only tmpfs; a folder's read-only flag does not stop "
          "writing in it on Windows");
    for (const Grabacion &g : c.grabaciones) {
      if (g.tipo == Tipo::fifo) SOLO_POSIX("Windows has no FIFO");
      if (g.tipo == Tipo::enlace_roto) SOLO_POSIX("a symbolic link needs a privilege Wine's user lacks");
    }
    DirectorioDeTrabajo trabajo;
    QDir(papelera()).removeRecursively();
    QFile::remove(papelera());
    QTemporaryDir raiz;
    const QString origen = raiz.filePath("origen");
    QString destino = c.entorno == Entorno::destino_es_origen ? origen : raiz.filePath("destino");
    QVERIFY(QDir().mkpath(origen) && QDir().mkpath(destino));
    std::unique_ptr<Volumen> vol_origen, vol_destino;
    if (c.entorno == Entorno::origen_lleno) vol_origen = std::make_unique<Volumen>(origen, 512);
    if (c.entorno == Entorno::destino_lleno) vol_destino = std::make_unique<Volumen>(destino, 512);
    if (c.entorno == Entorno::destino_otro_volumen) vol_destino = std::make_unique<Volumen>(destino, 2048);
    if (c.entorno == Entorno::destino_ro) {
      if (es_root())
        vol_destino = std::make_unique<Volumen>(destino, 64, true);
      else
        QVERIFY(QFile::setPermissions(destino, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    for (const auto *v : {vol_origen.get(), vol_destino.get()})
      if (v && !v->montado()) QSKIP("mounting a tmpfs is refused here (a container without CAP_SYS_ADMIN)");

    std::vector<ItemTrabajo> lote;
    std::map<QString, QByteArray> fuentes;
    for (const Grabacion &g : c.grabaciones) {
      const QString ruta = origen + "/" + g.archivo;
#ifndef Q_OS_WIN
      if (g.tipo == Tipo::fifo) QCOMPARE(::mkfifo(QFile::encodeName(ruta).constData(), 0644), 0);
#endif
      if (g.tipo == Tipo::enlace_roto) QVERIFY(QFile::link(origen + "/no-existe.mp3", ruta));
      if (g.tipo == Tipo::grabacion) {
        crear_tono(ruta, g.hz, g.partes, g.volumen_db);
        fuentes[ruta] = contenido(ruta);
      }
      lote.push_back(item_local(ruta, g.artist, g.title, g.album));
    }
    if (c.hz_anterior) crear_tono(destino + "/" + c.grabaciones[0].nombre, c.hz_anterior, CORTA);
    if (c.entorno == Entorno::papelera_rota) {
#ifdef Q_OS_WIN
      // Where Wine's shell moves what it recycles: finding that it cannot recycle the file there, it
      // deletes it outright, as Windows does with a file its bin cannot take.
      QVERIFY(QDir().mkpath(papelera() + "/info"));
      QFile tapon(papelera() + "/files");
#else
      QFile tapon(papelera());
#endif
      QVERIFY(tapon.open(QIODevice::WriteOnly));
    }
    if (vol_origen) llenar(origen, 16);
    if (vol_destino && c.entorno == Entorno::destino_lleno) llenar(destino, 16);

    AppDescargas v(ajustes_de_prueba());
    v.elector_de_carpeta() = [&] { return destino; };
    v.controles().btn_destino->click();
    v.agregar_lote_a_mesa(std::move(lote));
    // The destination goes (moved away, so that what was finished in it stays to be heard) the
    // moment the second item starts.
    if (c.entorno == Entorno::destino_desaparece)
      connect(v.controles().scroll_mesa->model(), &QAbstractItemModel::dataChanged, this, [&] {
        if (estados(v).value(1) == QStringLiteral("Procesando...") && QFileInfo::exists(destino))
          QVERIFY(QDir().rename(destino, destino + ".fuera"));
      });
    CapturaConsola consola;
    v.controles().btn_procesar_todo->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 120000);
    QTRY_VERIFY(!v.corre_proceso());

    QStringList esperados;
    for (const Grabacion &g : c.grabaciones) esperados << g.estado;
    QCOMPARE(estados(v), esperados);
    const QStringList lineas = consola.texto().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lineas.size(), int(esperados.count(ERROR)));
    for (const QString &l : lineas) {
      QVERIFY2(l.startsWith("Error Magia: "), qPrintable(l));
      QVERIFY2(l.contains(c.pista), qPrintable(l));
    }

    if (c.entorno == Entorno::destino_ro && !es_root())
      QFile::setPermissions(destino, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Oido oido({raiz.path(), papelera()});
    for (const Grabacion &g : c.grabaciones) {
      const QString ruta = origen + "/" + g.archivo;
      if (g.estado == ERROR && fuentes.count(ruta))
        QVERIFY2(contenido(ruta) == fuentes[ruta], qPrintable("la fuente cambió: " + ruta));
      if (g.estado == LISTO) {
        const QString hecho = destino + "/" + g.nombre;
        const Sonido s = escuchar(QFileInfo::exists(hecho) ? hecho : destino + ".fuera/" + g.nombre);
        QVERIFY2(misma_grabacion(s, g.hz, sonido_de(g.partes)), qPrintable(hecho + "\n" + oido.resumen()));
        QVERIFY2(s.duracion_s > tramo_de(g.partes) - 0.05 && s.duracion_s < tramo_de(g.partes) + MARGEN_DE_MARCOS_S,
                 qPrintable(QString::number(s.duracion_s)));
        if (c.entorno != Entorno::destino_es_origen) QVERIFY2(!QFile::exists(ruta), qPrintable(ruta));
      }
      if (g.tipo == Tipo::grabacion)
        QVERIFY2(!oido.donde(g.hz, sonido_de(g.partes)).isEmpty(),
                 qPrintable(QStringLiteral("%1 Hz perdido\n").arg(g.hz) + oido.resumen()));
    }
    if (c.hz_anterior) {
      const QStringList en = oido.donde(c.hz_anterior, sonido_de(CORTA));
      // In the trash; or, when it could not go there, still in its place, and nothing replaced.
      // (Wine's shell keeps its Recycle Bin in the freedesktop.org trash, which the test's home
      // holds, so the recording is heard there too.)
      QCOMPARE(en, QStringList{(c.entorno == Entorno::papelera_rota ? destino : papelera() + "/files") + "/" +
                               c.grabaciones[0].nombre});
#ifdef Q_OS_WIN
      // What the user sees: the Recycle Bin lists it, deleted from the destination.
      const QList<Reciclado> reciclados = en_la_papelera_de_reciclaje();
      QStringList vistos;
      for (const Reciclado &r : reciclados) vistos << r.carpeta + " | " + r.nombre;
      if (c.entorno == Entorno::papelera_rota) {
        QCOMPARE(vistos, QStringList());
      } else {
        QCOMPARE(reciclados.size(), 1);
        QCOMPARE(reciclados[0].nombre, c.grabaciones[0].nombre);
        QVERIFY2(identidad_de(reciclados[0].carpeta) && identidad_de(reciclados[0].carpeta) == identidad_de(destino),
                 qPrintable(vistos.join('\n')));
      }
#endif
    }
    // Nothing of a failed item is left beside its source: no working copy, no partial one.
    for (const QString &n : QDir(origen).entryList(QDir::Files | QDir::Hidden | QDir::System))
      QVERIFY2(!es_nombre_propio(n), qPrintable(n));
    // Nothing of a failed trash left in the working directory either.
    QCOMPARE(QDir(trabajo.ruta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"config.json"});
    // Only finished files in the destination: no partial copy left behind.
    if (c.entorno != Entorno::destino_es_origen && QFileInfo::exists(destino)) {
      QStringList hechos;
      for (const Grabacion &g : c.grabaciones)
        if (g.estado == LISTO) hechos << g.nombre;
      if (c.entorno == Entorno::papelera_rota) hechos << c.grabaciones[0].nombre;
      hechos.sort();
      QStringList hay = QDir(destino).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
      hay.removeAll("relleno");
      QCOMPARE(hay, hechos);
    }
  }

  // A FIFO, a dangling link and a folder named *.mp3 become rows of their own, the scan does not
  // wait on the FIFO, and the run fails those rows at once and files the real recording.
  void carpeta_con_entradas_que_no_son_grabaciones() {
#ifdef Q_OS_WIN
    QSKIP("a FIFO and a dangling symbolic link, which Windows (a user without the link privilege) cannot make");
#else
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    crear_tono(origen.filePath("a.mp3"), 690, CORTA);
    etiquetar_v2(origen.filePath("a.mp3"), "Art", "Tema", "Disco");
    QCOMPARE(::mkfifo(QFile::encodeName(origen.filePath("x.mp3")).constData(), 0644), 0);
    QVERIFY(QFile::link(origen.filePath("no-existe.mp3"), origen.filePath("y.mp3")));
    QVERIFY(QDir(origen.path()).mkdir("z.mp3"));
    AppDescargas v(ajustes_de_prueba());
    v.elector_de_carpeta() = [&] { return origen.path(); };
    v.controles().btn_local_add->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.cola_de_trabajo().size(), size_t(4), 30000);
    auto por_archivo = [&] {
      std::map<QString, QString> m;
      for (const auto &i : v.cola_de_trabajo()) m[i.original_title] = etiqueta_de_estado(i.widgets.status_lbl).text;
      return m;
    };
    const std::map<QString, QString> escaneo{
        {"a.mp3", "Original (Disco)"}, {"x.mp3", "Sin Datos"}, {"y.mp3", "Sin Datos"}, {"z.mp3", "Sin Datos"}};
    QCOMPARE(por_archivo(), escaneo);

    v.elector_de_carpeta() = [&] { return destino.path(); };
    v.controles().btn_destino->click();
    CapturaConsola consola;
    v.controles().btn_procesar_todo->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 60000);
    const std::map<QString, QString> corrida{{"a.mp3", LISTO}, {"x.mp3", ERROR}, {"y.mp3", ERROR}, {"z.mp3", ERROR}};
    QCOMPARE(por_archivo(), corrida);
    QCOMPARE(consola.texto().count("Error Magia: no es un archivo normal: "), 3);
    QVERIFY(misma_grabacion(escuchar(destino.filePath("Art - Tema - Disco.mp3")), 690, sonido_de(CORTA)));
    QVERIFY(QFileInfo(origen.filePath("z.mp3")).isDir());
#endif
  }

  // The program killed at random moments of a run of local files, then started again on what
  // is left: no recording is ever lost. Round 0 runs to its end and times the run; each later
  // round cuts at a fraction of that time drawn from its seed.
  // ONDAVOX_SEMILLA=<seed> ONDAVOX_RONDAS=1 replays one round.
  void ningun_corte_pierde_una_grabacion() {
#ifdef Q_OS_WIN
    QSKIP(
        "each round's child leads a POSIX session (setsid) so that its process group can be killed when "
        "the round is over: Windows' jobs would need a way of their own here, not written yet");
#else
    const bool repetir = qEnvironmentVariableIsSet("ONDAVOX_SEMILLA");
    const int rondas =
        qEnvironmentVariableIsSet("ONDAVOX_RONDAS") ? qEnvironmentVariableIntValue("ONDAVOX_RONDAS") : 10;
    const quint32 base =
        repetir ? quint32(qEnvironmentVariable("ONDAVOX_SEMILLA").toUInt()) : QRandomGenerator::global()->generate();
    qint64 duracion_ms = 0;
    for (int ronda = 0; ronda <= rondas; ++ronda) {
      const bool cortar = ronda > 0;
      const quint32 semilla = base + quint32(ronda - 1);
      QRandomGenerator azar(semilla);
      QDir(papelera()).removeRecursively();
      QTemporaryDir raiz;
      const QString origen = raiz.filePath("origen"), destino = raiz.filePath("destino");
      QVERIFY(QDir().mkpath(origen) && QDir().mkpath(destino));
      // Half of the rounds file into another volume, so that the copy across volumes is cut too.
      std::unique_ptr<Volumen> otro;
      if (es_root() && cortar && semilla % 2 == 1) {
        otro = std::make_unique<Volumen>(destino, 8192);
        if (!otro->montado()) otro.reset();
      }
      struct Tono {
        int hz;
        Partes partes;
      };
      std::vector<Tono> tonos;
      for (int k = 0; k < 4; ++k) {
        tonos.push_back({700 + 60 * k, {-1.1, 1.5 + 0.25 * k, -1.1}});
        crear_tono(QStringLiteral("%1/r%2.mp3").arg(origen).arg(k), tonos.back().hz, tonos.back().partes);
      }
      // A file of an earlier start at one of the final names: it must reach the trash, not vanish.
      tonos.push_back({1300, CORTA});
      crear_tono(destino + "/Corrida - r2 - Single.mp3", 1300, CORTA);

      const double fraccion = azar.generateDouble();
      const qint64 retraso = qint64(fraccion * double(duracion_ms));
      if (cortar)
        qInfo("ronda %d: semilla %u, corte al %.0f %% de la corrida (%lld ms)%s", ronda, semilla, fraccion * 100,
              static_cast<long long>(retraso), otro ? ", destino en otro volumen" : "");
      auto comprobar = [&](const char *cuando) {
        const Oido oido({raiz.path(), papelera()});
        for (const Tono &t : tonos)
          QVERIFY2(!oido.donde(t.hz, sonido_de(t.partes)).isEmpty(),
                   qPrintable(QStringLiteral("semilla %1, %2: %3 Hz perdido\n").arg(semilla).arg(cuando).arg(t.hz) +
                              oido.resumen()));
      };
      // The child leads a process group of its own, so that what the cut leaves running (an
      // ffmpeg) can be ended when the round is over.
      qint64 grupo = 0;
      struct FinDelGrupo {
        qint64 &g;
        ~FinDelGrupo() {
          if (g > 0) ::kill(pid_t(-g), SIGKILL);
        }
      } fin_del_grupo{grupo};
      {
        QProcess hija;
        hija.setChildProcessModifier([] { ::setsid(); });
        hija.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer reloj;
        reloj.start();
        hija.start(CORRIDA_HIJA, {origen, destino});
        QVERIFY(hija.waitForStarted());
        grupo = hija.processId();
        if (cortar) {
          if (!hija.waitForFinished(int(retraso))) hija.kill();
          QVERIFY2(hija.state() == QProcess::NotRunning || hija.waitForFinished(60000),
                   qPrintable(QStringLiteral("estado %1, error %2").arg(hija.state()).arg(hija.error())));
        } else {
          QVERIFY(hija.waitForFinished(120000));
          QCOMPARE(hija.exitCode(), 0);
          duracion_ms = reloj.elapsed();
          qInfo("una corrida entera: %lld ms", static_cast<long long>(duracion_ms));
        }
      }
      comprobar(cortar ? "tras el corte" : "tras una corrida entera");
      if (QTest::currentTestFailed()) return;
      if (!cortar) {
        QCOMPARE(QDir(origen).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"Corrida - r0 - Single.mp3", "Corrida - r1 - Single.mp3", "Corrida - r2 - Single.mp3",
                              "Corrida - r3 - Single.mp3"}));
        continue;
      }
      // A start on nothing: it only removes what the killed run listed. Then a scan of either
      // folder finds only the user's recordings and the finished files.
      {
        QTemporaryDir nada;
        QProcess arranque;
        arranque.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        arranque.start(CORRIDA_HIJA, {nada.path(), destino});
        QVERIFY(arranque.waitForFinished(120000));
        QCOMPARE(arranque.exitCode(), 0);
      }
      static const QRegularExpression fuente(QStringLiteral("^r[0-3]\\.mp3$")),
          hecho(QStringLiteral("^Corrida - r[0-3] - Single\\.mp3$"));
      QStringList escaneados = listar_mp3(origen);
      escaneados.sort();
      QCOMPARE(escaneados, QDir(origen).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name));
      for (const QString &n : QDir(origen).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QVERIFY2(fuente.match(n).hasMatch(),
                 qPrintable(QStringLiteral("semilla %1: %2 en el origen").arg(semilla).arg(n)));
      for (const QString &n : QDir(destino).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QVERIFY2(hecho.match(n).hasMatch(),
                 qPrintable(QStringLiteral("semilla %1: %2 en el destino").arg(semilla).arg(n)));
      QVERIFY(!QFile::exists(archivo_en_curso()));
      comprobar("tras quitar los restos");
      if (QTest::currentTestFailed()) return;
      // A new start of the program on whatever the cut left.
      QProcess otra_vez;
      otra_vez.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      otra_vez.start(CORRIDA_HIJA, {origen, destino});
      QVERIFY(otra_vez.waitForFinished(120000));
      QCOMPARE(otra_vez.exitCode(), 0);
      comprobar("tras el nuevo arranque");
      if (QTest::currentTestFailed()) return;
    }
#endif
  }
};

ONDAVOX_QTEST_MAIN(PruebaGrabaciones)
#include "test_grabaciones.moc"

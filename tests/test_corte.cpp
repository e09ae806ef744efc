// The finishing step cuts a recording's own frames and never re-encodes one that is MPEG audio:
// recordings made by Debian's own encoders, each finished through the window's run and walked
// frame by frame beside its source.
#include <QtGlobal>
#ifndef Q_OS_WIN
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <functional>
#include <map>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "platform/canal_ui.h"
#include "platform/programas.h"
#include "processing/corrida.h"
#include "processing/magia.h"
#include "worktable/mesa.h"

namespace {

// Runs a program of the test's own; the test fails if it does.
void ejecutar_o_fallar(const QString &programa, const QStringList &args) {
  QProcess p;
  p.start(programa, args);
  QVERIFY2(p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
           qPrintable(programa + ": " + QString::fromUtf8(p.readAllStandardError())));
}

// Silence, a tone of `tono_s` seconds, silence, made by sox, then encoded by lame with `lame`.
void con_lame(const QString &ruta, int hz, int canales, const QStringList &lame, double silencio_s = 1.5,
              double tono_s = 3, double silencio_despues_s = 1.5) {
  const QString wav = QFileInfo(ruta).path() + "/muestra.wav";
  QStringList sox{"-n", "-r", QString::number(hz), "-c", QString::number(canales), wav};
  if (tono_s > 0)
    sox << "synth" << QString::number(tono_s) << "sine"
        << "440"
        << "gain"
        << "-12";
  else
    sox << "trim"
        << "0" << QString::number(silencio_despues_s);
  if (tono_s > 0 && silencio_s + silencio_despues_s > 0)
    sox << "pad" << QString::number(silencio_s) << QString::number(silencio_despues_s);
  ejecutar_o_fallar("sox", sox);
  ejecutar_o_fallar("lame", QStringList{"--quiet"} + lame + QStringList{wav, ruta});
  QFile::remove(wav);
}

QByteArray id3v2(const QString &titulo) {
  TagLib::ID3v2::Tag t;
  t.setTitle(TagLib::String(titulo.toUtf8().constData(), TagLib::String::UTF8));
  const TagLib::ByteVector b = t.render(TagLib::ID3v2::v4);
  return QByteArray(b.data(), int(b.size()));
}

QByteArray id3v1(const QByteArray &titulo) {
  QByteArray t("TAG");
  t += titulo.leftJustified(30, '\0') + QByteArray(30 + 30 + 4 + 30, '\0') + char(255);
  return t;
}

QByteArray lyrics3v2() {
  const QByteArray cuerpo = "LYRICSBEGININD0000210LYR00005letra";
  return cuerpo + QByteArray::number(cuerpo.size()).rightJustified(6, '0') + "LYRICS200";
}

// [two ID3v2 tags][bytes with false sync words][the audio][Lyrics3v2][ID3v1]
void con_basura(const QString &ruta) {
  con_lame(ruta, 44100, 2, {"-b", "128"});
  QByteArray basura("\xFF\xFB\x90\x64", 4);  // a header, but no frame follows it
  basura += QByteArray(150, '\0') + QByteArray("\xFF\xE2\x00\x00\xFF\xFF\xFF", 7) + QByteArray(150, 'x');
  escribir_archivo(ruta, id3v2("uno") + id3v2("dos") + basura + leer_archivo(ruta) + lyrics3v2() + id3v1("viejo"));
}

// 333 bytes of damage, false sync words among them, in the middle of the tone.
void con_dano_dentro(const QString &ruta) {
  con_lame(ruta, 44100, 2, {"-b", "128"});
  QByteArray d = leer_archivo(ruta);
  d.insert(d.size() / 2, QByteArray(160, '\x55') + QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(169, '\0'));
  escribir_archivo(ruta, d);
}

// 44.1 kHz stereo (silence and the tone), then 22.05 kHz mono (silence): FFmpeg's road.
void con_cambio_de_formato(const QString &ruta) {
  con_lame(ruta, 44100, 2, {"-b", "128"}, 1.5, 3, 0);
  const QByteArray primera = leer_archivo(ruta);
  con_lame(ruta, 22050, 1, {"-b", "32"}, 0, 0, 1.5);
  escribir_archivo(ruta, primera + leer_archivo(ruta));
}

// A tone with no silence at either end, VBR with its Xing/LAME frame, APEv2 and ID3v1 after it.
void sin_silencios(const QString &ruta) {
  con_lame(ruta, 44100, 2, {"-V", "2"}, 0, 3, 0);
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  f.APETag(true)->setTitle("ape");
  f.ID3v1Tag(true)->setTitle("v1");
  QVERIFY(f.save(TagLib::MPEG::File::APE | TagLib::MPEG::File::ID3v1, TagLib::File::StripNone));
}

void wav(const QString &ruta) {
  ejecutar_o_fallar("sox", {"-n", "-r", "44100", "-c", "2", "-t", "wav", ruta, "synth", "3", "sine", "440", "gain",
                            "-12", "pad", "1.5", "1.5"});
}

enum class Entorno { normal, origen_solo_lectura, bloqueada };

struct Fila {
  const char *nombre;
  std::function<void(const QString &)> crear;
  QString archivo = QStringLiteral("fuente.mp3");
  Entorno entorno = Entorno::normal;
  bool recorta = true;               // silence at both ends: a new header frame leads
  bool codificada = false;           // no MPEG audio: FFmpeg encodes it
  double margen_s = 0.25;            // silence a frame cut may keep beside the sound
  const char *informacion = "Info";  // the header frame's word: "Xing" when bitrates vary
  QString artist = QStringLiteral("A"), title = QStringLiteral("T"), album = QStringLiteral("B");
  QString final = QStringLiteral("A - T - B.mp3");
  double dano_s = 0;  // tone a decoder drops with the damaged frames
};

const QString LARGO_120 = QString(120, QChar(0xE9));  // "é": two bytes each

std::function<void(const QString &)> lame(int hz, int canales, const QStringList &args) {
  return [=](const QString &ruta) { con_lame(ruta, hz, canales, args); };
}

const std::vector<Fila> &filas() {
  const QString f = QStringLiteral("fuente.mp3");
  const Entorno normal = Entorno::normal;
  static const std::vector<Fila> filas = {
      {"CBR 128 kbps", lame(44100, 2, {"-b", "128", "--cbr"})},
      // Silent frames of a VBR stream are small: the first sound frame's reservoir reaches far back.
      {"VBR con Xing/LAME", lame(44100, 2, {"-V", "2"}), f, normal, true, false, 0.4, "Xing"},
      {"MPEG-2 22 kHz", lame(22050, 2, {"-b", "64"})},
      // 72-byte frames: too small for the header frame's seek table, which takes 16 kbps and
      // so calls itself "Xing"; the reservoir lies up to nine frames back.
      {"MPEG-2.5 8 kHz mono 8 kbps", lame(8000, 1, {"-b", "8", "-m", "m"}), f, normal, true, false, 1.0, "Xing"},
      {"48 kHz 320 kbps", lame(48000, 2, {"-b", "320"})},
      {"etiquetas y basura con falsos sincronismos alrededor", con_basura},
      {"bytes dañados dentro: se copian", con_dano_dentro, f, normal, true, false, 0.25, "Info", "A", "T", "B",
       "A - T - B.mp3", 0.1},
      {"frecuencia y canales que cambian", con_cambio_de_formato, f, normal, true, true},
      {"nada que recortar: byte a byte", sin_silencios, f, normal, false, false, 0.25, "Xing"},
      {"WAV llamado .mp3", wav, f, normal, true, true},
      {"carpeta de origen de solo lectura", lame(44100, 2, {"-b", "128"}), f, Entorno::origen_solo_lectura},
      {"nombre de origen de 255 bytes", lame(44100, 1, {"-b", "96"}), QString(251, 'x') + ".mp3"},
      {"respuesta del catálogo de 120 + 120 + 40 caracteres", lame(44100, 2, {"-b", "128"}), f, normal, true, false,
       0.25, "Info", QString(120, 'a'), LARGO_120, QString(40, 'b'),
       QString(120, 'a') + " - " + LARGO_120.left(34) + " - " + QString(40, 'b') + ".mp3"},
      {"fuente bloqueada por otro proceso", lame(44100, 2, {"-b", "128"}), f, Entorno::bloqueada},
  };
  return filas;
}

QStringList todo_en(const QString &carpeta) {
  return QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A read-only folder holding `crear`'s file: a read-only tmpfs as root, else a folder without
// write permission.
class SoloLectura {
 public:
#ifndef Q_OS_WIN
  explicit SoloLectura(const QString &carpeta) : ruta_(QFile::encodeName(carpeta)) {
    if (::geteuid() == 0) montado_ = ::mount("tmpfs", ruta_.constData(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SoloLectura() {
    if (montado_) ::umount2(ruta_.constData(), MNT_DETACH);
    QFile::setPermissions(QString::fromLocal8Bit(ruta_),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  bool cerrar() {
    if (::geteuid() != 0)
      return QFile::setPermissions(QString::fromLocal8Bit(ruta_), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return montado_ && ::mount("tmpfs", ruta_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m") == 0;
  }
#else
  explicit SoloLectura(const QString &) {}
  bool cerrar() { return false; }
#endif

 private:
  QByteArray ruta_;
  bool montado_ = false;
};

// Another process holding the lock on a file (flock), until this goes.
class CerrojoAjeno {
 public:
  explicit CerrojoAjeno(const QString &ruta) {
    shell_.start("sh", {"-c", "exec 9<\"$1\" && flock -x 9 && echo listo && read -r _", "sh", ruta});
    listo_ = shell_.waitForReadyRead(20000) && shell_.readAll().startsWith("listo");
  }
  ~CerrojoAjeno() {
    shell_.kill();
    shell_.waitForFinished(5000);
  }
  bool listo() const { return listo_; }

 private:
  QProcess shell_;
  bool listo_ = false;
};

// A file as a gapless decoder plays it (ffmpeg or mpg123, at its own rate, the channels mixed):
// its samples and where its sound (at or above -50 dBFS) starts and ends.
struct Oido {
  bool legible = false;
  qint64 muestras = 0;
  qint64 desde = 0, hasta = 0;  // the first sound sample and one past the last
};
Oido oir(const QString &decodificador, const QString &ruta) {
  QProcess p;
  if (decodificador == "ffmpeg")
    p.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", "file:" + ruta, "-ac", "1", "-f", "f32le", "-"});
  else
    p.start("mpg123", {"-q", "-m", "-e", "f32", "-s", ruta});
  p.waitForFinished(60000);
  Oido o;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return o;
  const QByteArray pcm = p.readAllStandardOutput();
  const auto *m = reinterpret_cast<const float *>(pcm.constData());
  o.muestras = pcm.size() / qsizetype(sizeof(float));
  o.desde = -1;
  for (qint64 i = 0; i < o.muestras; ++i)
    if (std::abs(m[i]) >= 0.0031622776f) {
      if (o.desde < 0) o.desde = i;
      o.hasta = i + 1;
    }
  o.legible = o.muestras > 0 && o.desde >= 0;
  return o;
}

// mutagen's length of a file, in samples.
qint64 muestras_de_mutagen(const QString &ruta) {
  QProcess p;
  // Debian's own Python, where its python3-mutagen lives.
  p.start("/usr/bin/python3", {"-c",
                               "import sys, mutagen.mp3\n"
                               "i = mutagen.mp3.MP3(sys.argv[1]).info\n"
                               "print(round(i.length * i.sample_rate))",
                               ruta});
  p.waitForFinished(60000);
  bool ok = false;
  const qint64 n = p.readAllStandardOutput().trimmed().toLongLong(&ok);
  return ok && p.exitCode() == 0 ? n : -1;
}

// A recording of tone and silence in turns, encoded by lame: each part's seconds, a tone (440 Hz
// at `db` dBFS) when positive, silence when negative.
void con_partes(const QString &ruta, int hz, int canales, const QStringList &lame, const QList<double> &partes,
                double db = -12) {
  QByteArray pcm;
  const double amplitud = 32767 * std::pow(10.0, db / 20);
  qint64 t = 0;
  for (const double p : partes)
    for (qint64 i = 0; i < std::llround(std::abs(p) * hz); ++i, ++t) {
      const auto v = qint16(p > 0 ? std::lround(amplitud * std::sin(2 * M_PI * 440 * double(t) / hz)) : 0);
      for (int c = 0; c < canales; ++c) pcm.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    }
  auto le = [](quint32 v, int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    return b;
  };
  const QByteArray wav = "RIFF" + le(quint32(36 + pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                         le(quint32(canales), 2) + le(quint32(hz), 4) + le(quint32(hz * canales * 2), 4) +
                         le(quint32(canales * 2), 2) + le(16, 2) + "data" + le(quint32(pcm.size()), 4) + pcm;
  const QString origen = QFileInfo(ruta).path() + "/partes.wav";
  escribir_archivo(origen, wav);
  ejecutar_o_fallar("lame", QStringList{"--quiet"} + lame + QStringList{origen, ruta});
  QFile::remove(origen);
}

// The cut, and what a gapless decoder trims, chosen from what hearing the stream's two ends gives,
// or the reason it refuses; `entero` hears the whole stream instead, as the reference.
QString corte_de(const QString &ruta, bool entero) {
  const int fd = abrir_para_leer(ruta).valor_o(-1);
  Lector l(fd, tamano_de(fd));
  const TramoAudio t = tramo_sin_etiquetas(l, l.fin());
  FlujoMpeg f;
  const auto primero = primer_marco(l, t.inicio, t.fin);
  if (!primero || !recorrer_marcos(l, *primero, t.fin, {}, &f)) return "ilegible";
  Sonido s;
  if (entero) {
    DetectorSilencio detector(f.formato.hz, f.formato.canales());
    decodificar_mpeg(l, f.inicio, f.fin, {}, [&](const MarcoDecodificado &m) {
      detector.agregar(m.pos, m.muestras, m.n);
      return true;
    });
    s = detector.sonido();
  } else {
    escuchar_extremos(l, f, {}, &s);
  }
  cerrar_archivo(fd);
  const auto c = elegir_corte(f.marcos, s, f.formato.hz);
  if (!c) return c.error();
  const Recorte h = recorte_sin_huecos(f.marcos, *c, s, f.formato.muestras, {f.retraso, f.relleno, {}});
  return QStringLiteral("%1-%2 %3/%4").arg(c->primero).arg(c->ultimo).arg(h.retraso).arg(h.relleno);
}

// A file decoded without trimming (libmpg123): each frame's samples, in order.
std::vector<std::vector<float>> decodificado(const QString &ruta) {
  std::vector<std::vector<float>> r;
  const int fd = abrir_para_leer(ruta).valor_o(-1);
  Lector l(fd, tamano_de(fd));
  decodificar_mpeg(l, 0, l.fin(), {}, [&](const MarcoDecodificado &m) {
    r.emplace_back(m.muestras, m.muestras + size_t(m.n) * size_t(m.canales));
    return true;
  });
  cerrar_archivo(fd);
  return r;
}

// Which frame of `todo` the run `parte` starts at; -1 when it is none.
qint64 donde_empieza(const std::vector<MarcoDePrueba> &parte, const std::vector<MarcoDePrueba> &todo) {
  for (size_t i = 0; i + parte.size() <= todo.size(); ++i) {
    size_t j = 0;
    while (j < parte.size() && todo[i + j].huella == parte[j].huella) ++j;
    if (j == parte.size()) return qint64(i);
  }
  return -1;
}

// CRC-16/ARC, bit by bit.
quint16 crc_arc(const QByteArray &d) {
  quint16 c = 0;
  for (const char b : d) {
    c ^= uchar(b);
    for (int i = 0; i < 8; ++i) c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
  }
  return c;
}

// Whether the LAME tag of a file's header frame holds the right CRCs: its own over the frame's
// bytes before it, the music's over the frames after the header frame.
bool crcs_de_lame_bien(const QString &ruta) {
  const MarcosDePrueba m = marcos_de(ruta);
  const QByteArray d = leer_archivo(ruta).mid(int(m.inicio), int(m.fin - m.inicio));
  if (m.marcos.empty()) return false;
  const int marco = int(m.marcos[0].pos - m.inicio);
  const QByteArray cabecera = d.left(marco);
  int i = -1;
  for (const char *nombre : {"LAME", "Lavf", "Lavc"})
    if (i < 0) i = int(cabecera.indexOf(nombre));
  if (i < 0 || i + 36 > cabecera.size()) return false;
  auto leido = [&](int en) { return quint16(uchar(cabecera[en]) << 8 | uchar(cabecera[en + 1])); };
  return leido(i + 34) == crc_arc(cabecera.left(i + 34)) && leido(i + 32) == crc_arc(d.mid(marco));
}

// The TLEN of a file's tag, or -1.
qint64 tlen_de(const QString &ruta) {
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  if (!f.hasID3v2Tag()) return -1;
  const auto &l = f.ID3v2Tag()->frameListMap()["TLEN"];
  return l.isEmpty() ? -1 : QString::fromStdString(l.front()->toString().to8Bit(true)).toLongLong();
}

}  // namespace

class PruebaCorte : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SOLO_POSIX(
        "the recordings are made by Debian's sox and lame and measured by its mutagen, the trash is "
        "freedesktop.org's: none of them runs under Wine");
    aplicar_tema();
  }

  void terminar_grabaciones_data() {
    QTest::addColumn<int>("fila");
    for (size_t i = 0; i < filas().size(); ++i) QTest::newRow(filas()[i].nombre) << int(i);
  }
  void terminar_grabaciones() {
    QFETCH(int, fila);
    const Fila &f = filas()[size_t(fila)];
    DirectorioDeTrabajo trabajo;
    QTemporaryDir raiz;
    const QString origen = raiz.filePath("origen"), destino = raiz.filePath("destino");
    QVERIFY(QDir().mkpath(origen) && QDir().mkpath(destino));
    std::unique_ptr<SoloLectura> solo_lectura;
    if (f.entorno == Entorno::origen_solo_lectura) solo_lectura = std::make_unique<SoloLectura>(origen);
    const QString fuente = origen + "/" + f.archivo;
    f.crear(fuente);
    if (QTest::currentTestFailed()) return;
    const QByteArray original = leer_archivo(fuente);
    const MarcosDePrueba de_la_fuente = marcos_de(fuente);
    if (solo_lectura && !solo_lectura->cerrar()) QSKIP("a read-only folder cannot be made here");
    std::unique_ptr<CerrojoAjeno> bloqueo;
    if (f.entorno == Entorno::bloqueada) {
      bloqueo = std::make_unique<CerrojoAjeno>(fuente);
      QVERIFY(bloqueo->listo());
    }

    AppDescargas v(ajustes_de_prueba());
    v.elector_de_carpeta() = [&] { return destino; };
    v.controles().btn_destino->click();
    v.agregar_lote_a_mesa({item_local(fuente, f.artist, f.title, f.album)});
    CapturaConsola consola;
    v.controles().btn_procesar_todo->click();
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 60000);
    const QString estado = etiqueta_de_estado(v.cola_de_trabajo()[0].widgets.status_lbl).text;
    const QString lineas = consola.texto();

    if (f.entorno == Entorno::bloqueada) {
      QCOMPARE(estado, QStringLiteral("ERROR"));
      QCOMPARE(lineas, QStringLiteral("Error Magia: otro proceso está terminando este archivo\n"));
      QCOMPARE(leer_archivo(fuente), original);
      QCOMPARE(todo_en(destino), QStringList());
      return;
    }
    QCOMPARE(todo_en(destino), QStringList{f.final});  // nothing hidden left beside it
    const QString hecho = destino + "/" + f.final;
    if (f.entorno == Entorno::origen_solo_lectura) {
      // Finished, but the source cannot go: the row fails and says where the finished file is.
      QCOMPARE(estado, QStringLiteral("ERROR"));
      QVERIFY2(lineas.startsWith("Error Magia: el archivo terminado está en " + hecho + ", pero no se pudo borrar " +
                                 fuente + ": "),
               qPrintable(lineas));
      QCOMPARE(leer_archivo(fuente), original);
    } else {
      QCOMPARE(estado, QStringLiteral("¡LISTO!"));
      QCOMPARE(lineas, QString());
      QCOMPARE(todo_en(origen), QStringList());
    }

    // The tag: every character of the three texts, and no tag of the source's other kinds.
    TagLib::MPEG::File t(QFile::encodeName(hecho).constData(), false);
    QVERIFY(t.hasID3v2Tag());
    QCOMPARE(int(t.ID3v2Tag()->header()->majorVersion()), 4);
    QCOMPARE(QString::fromStdString(t.ID3v2Tag()->title().to8Bit(true)), f.title);
    QCOMPARE(QString::fromStdString(t.ID3v2Tag()->artist().to8Bit(true)), f.artist);
    QVERIFY(!t.hasID3v1Tag() && !t.hasAPETag());
    const qint64 etiqueta = 10 + qint64(t.ID3v2Tag()->header()->tagSize());

    // The frames: a run of the source's (the same audio bytes when nothing is cut), led by a new
    // Xing/Info frame that counts them, and nothing after the last.
    const MarcosDePrueba m = marcos_de(hecho);
    QCOMPARE(m.inicio, etiqueta);
    QCOMPARE(m.fin, QFileInfo(hecho).size());
    QVERIFY(!m.marcos.empty());
    if (!f.codificada && f.recorta) {
      const auto suyos = tras_la_entrada(m.marcos, de_la_fuente.marcos);
      QVERIFY(!suyos.empty() && es_tramo_de(suyos, de_la_fuente.marcos));
      QVERIFY2(m.marcos.size() < de_la_fuente.marcos.size(), "nothing was cut");
      QVERIFY2(original.contains(leer_archivo(hecho).mid(int(suyos[0].pos))), "not one byte range of the source");
    }
    if (f.codificada && !de_la_fuente.marcos.empty()) QVERIFY(!es_tramo_de(m.marcos, de_la_fuente.marcos));
    if (!f.recorta) {
      QCOMPARE(leer_archivo(hecho).mid(int(etiqueta)),
               original.mid(int(de_la_fuente.inicio), int(de_la_fuente.fin - de_la_fuente.inicio)));
    }
    QVERIFY(m.informacion);
    QCOMPARE(m.etiqueta_informacion, QByteArray(f.informacion));
    QCOMPARE(m.informacion_marcos, qint64(m.marcos.size()));
    QCOMPARE(m.informacion_bytes, QFileInfo(hecho).size() - etiqueta);

    // Decoded: the whole tone is there, with at most a few frames of silence around it, and the
    // header frame's count tells that length.
    const Escucha e = escuchar_mpeg(hecho);
    QVERIFY(e.legible);
    const double tono = 3, frame_s = double(m.muestras) / m.hz;
    QVERIFY2(e.hasta_s - e.desde_s > tono - f.dano_s - 0.06 && e.hasta_s - e.desde_s < tono + 0.06,
             qPrintable(QString::number(e.hasta_s - e.desde_s)));
    if (f.recorta) {
      QVERIFY2(
          e.desde_s < f.margen_s && e.duracion_s - e.hasta_s < f.margen_s,
          qPrintable(QStringLiteral("%1 s de sonido entre %2 y %3 s").arg(e.duracion_s).arg(e.desde_s).arg(e.hasta_s)));
      // What the LAME tag trims (12 bits at each end) aside, the count tells that length.
      const double recortado_s = m.informacion_marcos * frame_s - e.duracion_s;
      QVERIFY2(recortado_s >= -frame_s - f.dano_s && recortado_s <= 2 * 4095.0 / m.hz + frame_s + f.dano_s,
               qPrintable(QStringLiteral("%1 marcos, %2 s").arg(m.informacion_marcos).arg(e.duracion_s)));
    }
  }

  // Played by gapless decoders, a finished file runs from the first sound sample the cut chose
  // to the last one at each cut end, and as the source did at an end not cut; every reader
  // agrees on its length, and finishing it again changes nothing.
  void extremos_exactos_data() {
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("canales");
    QTest::addColumn<QStringList>("lame");
    QTest::addColumn<double>("antes");
    QTest::addColumn<double>("despues");
    // Its tag's TLEN says the length: the finished one says the new one.
    QTest::newRow("CBR") << 44100 << 2 << QStringList{"-b", "128", "--cbr", "--tv", "TLEN=6000"} << 1.5 << 1.5;
    QTest::newRow("VBR") << 44100 << 2 << QStringList{"-V", "2"} << 1.5 << 1.5;
    QTest::newRow("ABR") << 44100 << 2 << QStringList{"--abr", "128"} << 1.5 << 1.5;
    QTest::newRow("MPEG-2 22 kHz") << 22050 << 2 << QStringList{"-b", "64"} << 1.5 << 1.5;
    QTest::newRow("MPEG-2.5 8 kHz mono") << 8000 << 1 << QStringList{"-b", "8", "-m", "m"} << 1.5 << 1.5;
    QTest::newRow("MPEG-2 VBR 22 kHz") << 22050 << 2 << QStringList{"-V", "6"} << 1.5 << 1.5;
    QTest::newRow("MPEG-2.5 VBR 11 kHz mono") << 11025 << 1 << QStringList{"-V", "4", "-m", "m"} << 1.5 << 1.5;
    QTest::newRow("48 kHz joint stereo") << 48000 << 2 << QStringList{"-b", "192", "-m", "j"} << 1.5 << 1.5;
    QTest::newRow("mono") << 44100 << 1 << QStringList{"-b", "96", "-m", "m"} << 1.5 << 1.5;
    QTest::newRow("silence before only") << 44100 << 2 << QStringList{"-b", "128"} << 1.5 << 0.0;
    QTest::newRow("silence after only, ABR") << 44100 << 2 << QStringList{"--abr", "128"} << 0.5 << 1.5;
    QTest::newRow("no silence") << 44100 << 2 << QStringList{"-b", "128"} << 0.0 << 0.0;
    QTest::newRow("free format") << 44100 << 2 << QStringList{"--freeformat", "-b", "400", "--tv", "TLEN=1"} << 1.5
                                 << 1.5;
  }
  void extremos_exactos() {
    QFETCH(int, hz);
    QFETCH(int, canales);
    QFETCH(QStringList, lame);
    QFETCH(double, antes);
    QFETCH(double, despues);
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("fuente.mp3");
    con_lame(fuente, hz, canales, lame, antes, 3, despues);
    if (QTest::currentTestFailed()) return;
    const MarcosDePrueba de_la_fuente = marcos_de(fuente);
    const qint64 fuente_tlen = tlen_de(fuente);
    const Oido fuente_ffmpeg = oir("ffmpeg", fuente), fuente_mpg123 = oir("mpg123", fuente);
    const auto fuente_decodificada = decodificado(fuente);
    QObject receptor;
    CanalUI canal(&receptor);
    ModeloMesa modelo(nullptr);
    Corrida corrida(canal, modelo, {[&] { return destino.path(); }, [](double) {}, [] {}});
    const auto hecho = corrida.aplicar_magia_final(fuente, {"A", "T", "B"}, NOMBRE_FFMPEG, false, {});
    QVERIFY(hecho);

    const MarcosDePrueba m = marcos_de(*hecho);
    const auto suyos = tras_la_entrada(m.marcos, de_la_fuente.marcos);
    QVERIFY(!suyos.empty() && es_tramo_de(suyos, de_la_fuente.marcos));
    const bool corta_inicio = antes >= 1, corta_fin = despues >= 1;
    if (m.marcos.size() == suyos.size() + 1) {
      // A made lead-in frame, then the real ones the decoder's overlap needs (one of MPEG-1's two
      // granules, two of MPEG-2's one): every sample after them is the source's.
      const int reales = hz >= 32000 ? 1 : 2;
      const qint64 desde = donde_empieza(suyos, de_la_fuente.marcos);
      const auto hecho_decodificado = decodificado(*hecho);
      QVERIFY(desde >= 0 && hecho_decodificado.size() == m.marcos.size());
      QCOMPARE(fuente_decodificada.size(), de_la_fuente.marcos.size());
      // Equal but for the order in which libmpg123's synthesis filter sums them, which follows
      // how many granules came before (its buffer turns every 8 of MPEG-2's, 4 of MPEG-1's
      // frames): at most a few units in the last place, under -140 dBFS.
      float peor = 0;
      int comparados = 0;
      for (size_t i = size_t(1 + reales); i < m.marcos.size(); ++i, ++comparados) {
        const auto &x = hecho_decodificado[i], &y = fuente_decodificada[size_t(desde) + i - 1];
        QCOMPARE(x.size(), y.size());
        for (size_t q = 0; q < x.size(); ++q) peor = std::max(peor, std::abs(x[q] - y[q]));
      }
      QVERIFY(comparados > 0);
      QVERIFY2(peor < 1e-7f, qPrintable(QString::number(double(peor))));
    }
    if (corta_inicio || corta_fin) QVERIFY(crcs_de_lame_bien(*hecho));
    const qint64 margen = hz * 5 / 1000;
    // FFmpeg 5.1 and mutagen read no free format: mpg123 alone hears it.
    const bool libre = lame.contains("--freeformat");
    for (const auto &[decodificador, de_fuente] : {std::pair{"ffmpeg", fuente_ffmpeg}, {"mpg123", fuente_mpg123}}) {
      if (libre && decodificador == QByteArray("ffmpeg")) continue;
      const Oido o = oir(decodificador, *hecho);
      QVERIFY2(o.legible && de_fuente.legible, decodificador);
      // The goal: no silence at a cut end, the source's own at one not cut.
      const qint64 meta_inicio = corta_inicio ? 0 : de_fuente.desde;
      const qint64 meta_fin = corta_fin ? 0 : de_fuente.muestras - de_fuente.hasta;
      const QString dicho = QStringLiteral("%1: %2 muestras antes del sonido (meta %3), %4 después (meta %5)")
                                .arg(decodificador)
                                .arg(o.desde)
                                .arg(meta_inicio)
                                .arg(o.muestras - o.hasta)
                                .arg(meta_fin);
      QVERIFY2(std::abs(o.desde - meta_inicio) <= margen, qPrintable(dicho));
      QVERIFY2(std::abs(o.muestras - o.hasta - meta_fin) <= margen, qPrintable(dicho));
      if (libre)
        QCOMPARE(o.muestras * 1000 / hz, tlen_de(*hecho));
      else if (corta_inicio || corta_fin)
        QCOMPARE(o.muestras, muestras_de_mutagen(*hecho));
      else
        QCOMPARE(o.muestras, de_fuente.muestras);
    }
    if (fuente_tlen >= 0 && !libre) QCOMPARE(tlen_de(*hecho), muestras_de_mutagen(*hecho) * 1000 / hz);

    // Finished again, nothing changes.
    const QByteArray una_vez = leer_archivo(*hecho);
    QCOMPARE(corrida.aplicar_magia_final(*hecho, {"A", "T", "B"}, NOMBRE_FFMPEG, false, {}), hecho);
    QCOMPARE(leer_archivo(*hecho), una_vez);
  }

  // Hearing only the two ends chooses the cut that hearing the whole stream does.
  void extremos_como_el_todo_data() {
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("canales");
    QTest::addColumn<QStringList>("lame");
    QTest::addColumn<QList<double>>("partes");
    QTest::addColumn<double>("db");
    const QStringList cbr{"-b", "128"};
    QTest::newRow("corta") << 44100 << 2 << cbr << QList<double>{-1.2, 1.5, -1.2} << -12.0;
    QTest::newRow("sonido desde el principio") << 44100 << 2 << cbr << QList<double>{2.5, -1.5} << -12.0;
    QTest::newRow("sonido hasta el final") << 44100 << 2 << cbr << QList<double>{-1.5, 2.5} << -12.0;
    QTest::newRow("sin silencios") << 44100 << 2 << cbr << QList<double>{3} << -12.0;
    QTest::newRow("pausa cerca del principio") << 44100 << 2 << cbr << QList<double>{-1.5, 0.3, -1.2, 3, -1.5} << -12.0;
    QTest::newRow("pausa cerca del final") << 44100 << 2 << cbr << QList<double>{-1.5, 3, -1.2, 0.3, -1.5} << -12.0;
    QTest::newRow("sonido desde el principio, larga") << 44100 << 2 << cbr << QList<double>{7, -1.5} << -12.0;
    QTest::newRow("sonido hasta el final, larga") << 44100 << 2 << cbr << QList<double>{-1.5, 7} << -12.0;
    QTest::newRow("silencio largo al final") << 44100 << 2 << cbr << QList<double>{-1.5, 8, -8} << -12.0;
    QTest::newRow("pasaje bajo, sobre el umbral") << 44100 << 2 << cbr << QList<double>{-1.5, 3, -1.5} << -45.0;
    QTest::newRow("menos de un segundo entre pausas")
        << 44100 << 2 << cbr << QList<double>{-1.5, 0.4, -1.2, 0.4, -1.5} << -12.0;
    QTest::newRow("VBR") << 44100 << 2 << QStringList{"-V", "2"} << QList<double>{-1.5, 3, -1.2, 0.3, -1.5} << -12.0;
    QTest::newRow("MPEG-2.5 8 kHz mono") << 8000 << 1 << QStringList{"-b", "8", "-m", "m"}
                                         << QList<double>{-1.5, 0.5, -1.1, 3, -1.5} << -12.0;
    QTest::newRow("formato libre") << 44100 << 2 << QStringList{"--freeformat", "-b", "400"}
                                   << QList<double>{-1.5, 3, -1.2, 0.3, -1.5} << -12.0;
  }
  void extremos_como_el_todo() {
    QFETCH(int, hz);
    QFETCH(int, canales);
    QFETCH(QStringList, lame);
    QFETCH(QList<double>, partes);
    QFETCH(double, db);
    QTemporaryDir d;
    const QString ruta = d.filePath("fuente.mp3");
    con_partes(ruta, hz, canales, lame, partes, db);
    if (QTest::currentTestFailed()) return;
    const QString todo = corte_de(ruta, true);
    QVERIFY(!todo.isEmpty());
    QCOMPARE(corte_de(ruta, false), todo);
  }

  // Stopped at any of its polls, the finishing step fails the item and leaves the source as it
  // was and nothing of the item behind. Each poll is tried in turn, until the item ends unasked.
  // The source changes between building and placing: the finished file takes its name, but the
  // source is never removed, so the recording read and whatever now stands at its name both stay.
  void cambio_durante_el_acabado_data() {
    QTest::addColumn<QString>("cambio");
    for (const char *c : {"renombrada encima", "alargada", "acortada", "carpeta", "enlace", "FIFO", "borrada"})
      QTest::newRow(c) << QString(c);
  }
  void cambio_durante_el_acabado() {
    QFETCH(QString, cambio);
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("fuente.mp3"), otra = origen.filePath("otra.mp3");
    con_lame(fuente, 44100, 2, {"-b", "128"});
    con_lame(otra, 22050, 1, {"-b", "64"});
    auto huella = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); };
    const QByteArray primera = leer_archivo(fuente), segunda = leer_archivo(otra);
    const MarcosDePrueba de_la_primera = marcos_de(fuente);
    QObject receptor;
    CanalUI canal(&receptor);
    ModeloMesa modelo(nullptr);
    Corrida corrida(canal, modelo, {[&] { return destino.path(); }, [](double) {}, [] {}});
    const auto obra = corrida.construir_y_probar(fuente, {"A", "T", "B"}, NOMBRE_FFMPEG, {});
    QVERIFY(obra);
    QByteArray queda;  // what must be at the source's name afterwards
    const QByteArray f = QFile::encodeName(fuente);
    if (cambio == "renombrada encima") {
      QCOMPARE(::rename(QFile::encodeName(otra).constData(), f.constData()), 0);
      queda = segunda;
    } else if (cambio == "alargada") {
      QFile a(fuente);
      QVERIFY(a.open(QIODevice::Append));
      a.write("mas");
      queda = primera + "mas";
    } else if (cambio == "acortada") {
      QVERIFY(QFile::resize(fuente, 1000));
      queda = primera.left(1000);
    } else {
#ifdef Q_OS_WIN
      QVERIFY(QFile::remove(fuente));
      if (cambio == "carpeta") QVERIFY(QDir().mkdir(fuente));
#else
      QCOMPARE(::unlink(f.constData()), 0);
      if (cambio == "carpeta") QCOMPARE(::mkdir(f.constData(), 0700), 0);
#endif
      if (cambio == "enlace") QVERIFY(QFile::link(otra, fuente));
#ifndef Q_OS_WIN
      if (cambio == "FIFO") QCOMPARE(::mkfifo(f.constData(), 0600), 0);
#endif
    }
    QString linea;
    if (const auto colocado = corrida.colocar(**obra, false); !colocado) linea = colocado.error();
    const QString hecho = destino.filePath("A - T - B.mp3");
    QCOMPARE(linea, QStringLiteral("el archivo cambió mientras se terminaba; se deja donde estaba: ") + fuente);
    QCOMPARE(todo_en(destino.path()), QStringList{"A - T - B.mp3"});
    // The recording read lives on as the finished file: its frames, byte for byte.
    const MarcosDePrueba m = marcos_de(hecho);
    QVERIFY(m.marcos.size() > 100);
    QVERIFY(es_tramo_de(m.marcos, de_la_primera.marcos));
    if (cambio != "renombrada encima") QCOMPARE(huella(leer_archivo(otra)), huella(segunda));
    if (!queda.isEmpty()) QCOMPARE(huella(leer_archivo(fuente)), huella(queda));
    if (cambio == "carpeta") QVERIFY(QFileInfo(fuente).isDir());
    if (cambio == "enlace") QVERIFY(QFileInfo(fuente).isSymLink());
#ifndef Q_OS_WIN
    if (cambio == "FIFO") {
      struct stat st {};
      QVERIFY(::lstat(f.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
#endif
  }

  // A file at the final name goes to the trash only as it was looked at: one put in its place
  // between the look and the move is put back, and no other file is in the trash.
  void papelera_de_lo_mirado() {
    QTemporaryDir carpeta;
    const QString ruta = carpeta.filePath("A - T - B.mp3"), otro = carpeta.filePath("otro");
    escribir_archivo(ruta, "viejo");
    escribir_archivo(otro, "nuevo");
    const auto visto = estado_de_entrada(ruta);
    QVERIFY(visto);
    QVERIFY(QFile::remove(ruta) && QFile::rename(otro, ruta));
    QCOMPARE(mover_a_la_papelera(ruta, *visto).valor_o(EnPapelera::movido), EnPapelera::cambiado);
    QCOMPARE(leer_archivo(ruta), QByteArray("nuevo"));
    const QString papelera = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    QCOMPARE(todo_en(papelera + "/files"), QStringList());
    QCOMPARE(todo_en(papelera + "/info"), QStringList());
    // As it was looked at, it goes, with the record the desktop restores it from.
    const auto ahora = estado_de_entrada(ruta);
    QCOMPARE(mover_a_la_papelera(ruta, *ahora).valor_o(EnPapelera::cambiado), EnPapelera::movido);
    QVERIFY(!QFile::exists(ruta));
    QCOMPARE(leer_archivo(papelera + "/files/A - T - B.mp3"), QByteArray("nuevo"));
    const QByteArray info = leer_archivo(papelera + "/info/A - T - B.mp3.trashinfo");
    QVERIFY2(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(ruta, "/") + "\nDeletionDate="),
             info.constData());
    QDir(papelera).removeRecursively();
  }

  void cancelar_en_cada_punto_data() {
    QTest::addColumn<bool>("codificada");
    QTest::newRow("MP3") << false;
    QTest::newRow("WAV llamado .mp3") << true;
  }
  void cancelar_en_cada_punto() {
    QFETCH(bool, codificada);
    DirectorioDeTrabajo trabajo;
    QTemporaryDir origen, destino;
    const QString fuente = origen.filePath("fuente.mp3");
    if (codificada)
      wav(fuente);
    else
      con_lame(fuente, 44100, 2, {"-b", "128"});
    const QByteArray original = leer_archivo(fuente);
    QObject receptor;
    CanalUI canal(&receptor);
    ModeloMesa modelo(nullptr);
    Corrida corrida(canal, modelo, {[&] { return destino.path(); }, [](double) {}, [] {}});
    for (int punto = 1;; ++punto) {
      int preguntas = 0;
      CapturaConsola consola;
      const auto r = corrida.aplicar_magia_final(fuente, {"A", "T", "B"}, NOMBRE_FFMPEG, false,
                                                 [&] { return ++preguntas >= punto; });
      if (preguntas < punto) {
        QVERIFY(r);
        QVERIFY2(punto > 3, "the walk, the copy and the proof each ask");
        break;
      }
      QVERIFY(!r);
      QVERIFY2(consola.texto().startsWith("Error Magia: "), qPrintable(consola.texto()));
      QCOMPARE(leer_archivo(fuente), original);
      QCOMPARE(todo_en(destino.path()), QStringList());
    }
  }
};

ONDAVOX_QTEST_MAIN(PruebaCorte)
#include "test_corte.moc"

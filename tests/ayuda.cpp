#include "ayuda.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <QtTest>
#include <optional>

namespace {
// Each test process gets a home of its own, made before anything runs: nothing a test writes
// (the tools folder, the lookup cache, the trash, the list of files in progress) ever reaches the
// user's own folders. The programs a test starts keep that home, with its runtime folder (and so
// its one-instance lock): a program started again finds what the one before it left.
struct HogarPropio {
  std::optional<QTemporaryDir> dir;
  QString ruta;
  HogarPropio() {
    ruta = qEnvironmentVariable("ONDAVOX_HOGAR_DE_PRUEBA");
    if (!ruta.isEmpty()) return;
    ruta = dir.emplace().path();
    const QDir hogar(ruta);
    for (const char *sub : {"datos", "cache", "config", "estado", "ejecucion"}) hogar.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(hogar.filePath("ejecucion"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("ONDAVOX_HOGAR_DE_PRUEBA", ruta.toUtf8());
    qputenv("HOME", ruta.toUtf8());
    qputenv("XDG_DATA_HOME", hogar.filePath("datos").toUtf8());
    qputenv("XDG_CACHE_HOME", hogar.filePath("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", hogar.filePath("config").toUtf8());
    qputenv("XDG_STATE_HOME", hogar.filePath("estado").toUtf8());
    qputenv("XDG_RUNTIME_DIR", hogar.filePath("ejecucion").toUtf8());
  }
} hogar_propio;
}  // namespace

QString hogar_de_prueba() { return hogar_propio.ruta; }

Ajustes ajustes_de_prueba() {
  Ajustes a;
  a.url_version_info = QStringLiteral("http://127.0.0.1:1/kelvo-app/version.json");
  a.url_itunes = QStringLiteral("http://127.0.0.1:1/search");
  a.clave_publicador.clear();
  a.autor = QStringLiteral("Autor de Prueba");
  a.web = QStringLiteral("http://127.0.0.1:1/web");
  a.url_ytdlp = QStringLiteral("http://127.0.0.1:1/yt-dlp/");
  a.url_deno = QStringLiteral("http://127.0.0.1:1/deno/");
  a.herramientas = false;
  return a;
}

DirectorioDeTrabajo::DirectorioDeTrabajo() : anterior_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
DirectorioDeTrabajo::~DirectorioDeTrabajo() { QDir::setCurrent(anterior_); }
QString DirectorioDeTrabajo::ruta(const QString &nombre) const {
  return nombre.isEmpty() ? dir_.path() : dir_.filePath(nombre);
}

ProgramasDePrueba::ProgramasDePrueba() : path_anterior_(qgetenv("PATH")) {
  qputenv("PATH", dir_.path().toUtf8() + ':' + path_anterior_);
}
ProgramasDePrueba::~ProgramasDePrueba() { qputenv("PATH", path_anterior_); }

void ProgramasDePrueba::guion(const QString &nombre, const QByteArray &cuerpo) {
  QFile f(dir_.filePath(nombre));
  f.open(QIODevice::WriteOnly);
  f.write("#!/bin/sh\n" + cuerpo + "\n");
  f.close();
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

void ProgramasDePrueba::abridor() {
  guion(QStringLiteral("xdg-open"),
        "printf '%s\\n' \"$@\" >> '" + dir_.filePath(QStringLiteral("abiertos.txt")).toUtf8() + "'");
}

QStringList ProgramasDePrueba::abiertos() const {
  QFile f(dir_.filePath(QStringLiteral("abiertos.txt")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ProgramasDePrueba::solo_estos(const QStringList &extra) {
  QStringList partes{dir_.path()};
  partes += extra;
  qputenv("PATH", partes.join(QLatin1Char(':')).toUtf8());
}

ServidorPrueba::ServidorPrueba() : srv_(std::make_unique<httplib::Server>()) {}

void ServidorPrueba::iniciar() {
  puerto_ = srv_->bind_to_any_port("127.0.0.1");
  hilo_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServidorPrueba::~ServidorPrueba() {
  srv_->stop();
  if (hilo_.joinable()) hilo_.join();
}

QString ServidorPrueba::url(const QString &camino) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(puerto_).arg(camino);
}

SitioDeVideo::SitioDeVideo(const QString &mp3) {
  QFile f(mp3);
  f.open(QIODevice::ReadOnly);
  audio_ = f.readAll().toStdString();
  servidor.srv().Get(R"(/(\w+)\.mp3)", [this](const httplib::Request &, httplib::Response &res) {
    res.set_content(audio_, "audio/mpeg");
  });
}

void SitioDeVideo::lista(const std::string &camino, const std::vector<std::pair<std::string, std::string>> &items) {
  servidor.srv().Get(camino, [this, items](const httplib::Request &, httplib::Response &res) {
    const std::string base = servidor.url("").toStdString();
    std::string rss = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lista</title><link>" + base +
                      "</link><description>d</description>";
    for (const auto &[titulo, id] : items)
      rss += "<item><title>" + titulo + "</title><guid>" + id + "</guid><enclosure url=\"" + base + "/" + id +
             ".mp3\" type=\"audio/mpeg\" length=\"1\"/></item>";
    res.set_content(rss + "</channel></rss>", "application/rss+xml");
  });
}

QColor color_pintado(QWidget *w) {
  // Halfway between the top edge and the text line: no letter of any font falls there.
  const int hueco = std::max(2, (w->height() - w->fontMetrics().height()) / 2);
  const QImage img = w->grab().toImage();
  return img.pixelColor(img.width() / 2, hueco / 2);
}

QPushButton *boton_con_texto(QWidget *raiz, const QString &texto) {
  for (QPushButton *b : raiz->findChildren<QPushButton *>())
    if (b->text() == texto) return b;
  return nullptr;
}

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <QProcess>
#include <cstdio>

namespace {
void ffmpeg(const QStringList &args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{"-loglevel", "error", "-y"} + args);
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
}
TagLib::String tl(const QString &s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }
}  // namespace

void crear_audio(const QString &ruta, const QString &filtro) {
  ffmpeg({"-f", "lavfi", "-i", filtro, "-id3v2_version", "0", "-write_id3v1", "0", ruta});
}

void crear_audio_con_silencios(const QString &ruta, double silencio_s, double tono_s) {
  const QString s = QString::number(silencio_s), t = QString::number(tono_s);
  ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=" + s, "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=" + t, "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=" + s,
          "-filter_complex", "[0][1][2]concat=n=3:v=0:a=1", "-id3v2_version", "0", "-write_id3v1", "0", ruta});
}

void etiquetar_v2(const QString &ruta, const QString &artista, const QString &titulo, const QString &album) {
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  auto *t = f.ID3v2Tag(true);
  t->setArtist(tl(artista));
  t->setTitle(tl(titulo));
  t->setAlbum(tl(album));
  QVERIFY(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
}

void etiquetar_v1(const QString &ruta, const QString &artista, const QString &titulo, const QString &album) {
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  auto *t = f.ID3v1Tag(true);
  t->setArtist(tl(artista));
  t->setTitle(tl(titulo));
  t->setAlbum(tl(album));
  QVERIFY(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripNone));
}

void etiquetar_comentario(const QString &ruta, const QString &comentario) {
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  f.ID3v2Tag(true)->setComment(tl(comentario));
  QVERIFY(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
}

double duracion_s(const QString &ruta) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"),
          {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", ruta});
  p.waitForFinished(60000);
  return p.readAllStandardOutput().trimmed().toDouble();
}

CapturaConsola::CapturaConsola() {
  std::fflush(stdout);
  anterior_ = dup(STDOUT_FILENO);
  FILE *f = std::fopen(QFile::encodeName(dir_.filePath("salida.txt")).constData(), "w");
  dup2(fileno(f), STDOUT_FILENO);
  std::fclose(f);
}

CapturaConsola::~CapturaConsola() {
  std::fflush(stdout);
  dup2(anterior_, STDOUT_FILENO);
  close(anterior_);
}

QString CapturaConsola::texto() {
  std::fflush(stdout);
  QFile f(dir_.filePath("salida.txt"));
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

void escribir_archivo(const QString &ruta, const QByteArray &bytes) {
  QFile f(ruta);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray leer_archivo(const QString &ruta) {
  QFile f(ruta);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

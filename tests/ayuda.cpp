/*
 * Gives the tests a private home and a set of controlled surroundings, and builds and measures the
 * MP3 files they work on. A static object sets the home's environment variables before main, so
 * both the tests and the programs they start inherit them. Other objects change state shared by
 * the whole process (the current directory, PATH, standard output) and put it back in their
 * destructors, so overlapping ones must end in reverse order. Audio is made by ffmpeg and tagged
 * through TagLib, then read back either frame by frame, with a hash for each frame, or as decoded
 * samples. Checks made with QVERIFY inside these helpers record a failure and leave the helper,
 * but the calling test goes on.
 */
#include "ayuda.h"

#include <httplib.h>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {
// Each test process gets a home of its own, made before anything runs: nothing a test writes
// (the tools folder, the lookup cache, the trash, the list of files in progress) ever reaches the
// user's own folders. The programs a test starts keep that home, with its runtime folder (and so
// its one-instance lock): a program started again finds what the one before it left.
struct HogarPropio {
  // Filled only in the process that makes the home, which removes it on exit. A program that
  // inherits the home leaves this empty, so its own exit does not delete folders the test still
  // uses.
  std::optional<QTemporaryDir> dir;
  QString ruta;
  HogarPropio() {
#ifdef Q_OS_WIN
    // As the program's main does: MinGW frees a thread_local object's storage before destroying
    // it, and Qt keeps the regular expressions' JIT stack in one, so a worker that had matched one
    // would crash as it ended.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    // Windows' folders do not follow the environment: a test writes (and clears) the user's own
    // %LOCALAPPDATA%\ondavox, so it runs only in a Wine prefix that is its own.
    if (!qEnvironmentVariableIsSet("ONDAVOX_PREFIJO_PROPIO")) {
      std::fputs("These tests write %LOCALAPPDATA%\\ondavox: run them with scripts/test --windows, each in a Wine "
                 "prefix of its own (scripts/windows/aparte)\n",
                 stderr);
      std::exit(2);
    }
#endif
    // Set means a test started this process: it takes the path and returns, since the folders
    // exist and the other variables were inherited along with this one.
    ruta = qEnvironmentVariable("ONDAVOX_HOGAR_DE_PRUEBA");
    if (!ruta.isEmpty()) return;
    ruta = dir.emplace().path();
    const QDir hogar(ruta);
    for (const char *sub : {"datos", "cache", "config", "estado", "ejecucion"}) hogar.mkpath(QString::fromLatin1(sub));
    // The XDG rules want the runtime folder open to its owner alone, and Qt checks its
    // permissions.
    QFile::setPermissions(hogar.filePath("ejecucion"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("ONDAVOX_HOGAR_DE_PRUEBA", ruta.toUtf8());
    qputenv("HOME", ruta.toUtf8());
    qputenv("XDG_DATA_HOME", hogar.filePath("datos").toUtf8());
#ifdef Q_OS_WIN
    // Wine's shell keeps the Recycle Bin in the freedesktop.org trash of $XDG_DATA_HOME when that
    // names a folder of the host, and else in the host user's own: there it is the test's.
    using RutaDelAnfitrion = char *(CDECL *)(const wchar_t *);
    // Windows itself does not export this function, so there the lookup gives null and the block
    // is skipped.
    if (const auto del_anfitrion = reinterpret_cast<RutaDelAnfitrion>(reinterpret_cast<void *>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")))) {
      const std::wstring datos = QDir::toNativeSeparators(hogar.filePath("datos")).toStdWString();
      if (char *unix = del_anfitrion(datos.c_str())) {
        // Replaces the Windows form of the path set above with the host's form of the same folder.
        // If the conversion gives null, the earlier value stays.
        qputenv("XDG_DATA_HOME", unix);
        ::HeapFree(::GetProcessHeap(), 0, unix);
      }
    }
#endif
    qputenv("XDG_CACHE_HOME", hogar.filePath("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", hogar.filePath("config").toUtf8());
    qputenv("XDG_STATE_HOME", hogar.filePath("estado").toUtf8());
    qputenv("XDG_RUNTIME_DIR", hogar.filePath("ejecucion").toUtf8());
  }
} hogar_propio;
}  // namespace

QString hogar_de_prueba() { return hogar_propio.ruta; }

// Every address points at port 1 of the local machine, where normally nothing listens: a request
// that a test has not redirected to its own server fails quickly and does not leave the machine.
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

void RelojDePrueba::programar(qint64 ms, QObject *contexto, std::function<void()> fn) const {
  // Looked at every 10 ms on the context's own thread: moving the clock, from any
  // thread, only changes the figure it reads.
  const qint64 hasta = Reloj::monotono_ms() + ms;
  // The timer is a child of the context, so destroying the context cancels the call. Qt wants
  // parent and child on one thread, so this must run on the context's thread.
  auto *mirada = new QTimer(contexto);
  QObject::connect(mirada, &QTimer::timeout, mirada, [mirada, hasta, fn = std::move(fn)] {
    if (Reloj::monotono_ms() < hasta) return;
    // Stopped before fn runs: if fn spins an event loop of its own, the timer cannot fire a second
    // time. deleteLater keeps the timer, and with it this lambda and its captures, alive until fn
    // has returned.
    mirada->stop();
    mirada->deleteLater();
    fn();
  });
  mirada->start(10);
}

DirectorioDeTrabajo::DirectorioDeTrabajo() : anterior_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
// Runs before dir_ is destroyed, so the process has already left the folder when it is removed;
// Windows refuses to remove a current directory.
DirectorioDeTrabajo::~DirectorioDeTrabajo() { QDir::setCurrent(anterior_); }
QString DirectorioDeTrabajo::ruta(const QString &nombre) const {
  return nombre.isEmpty() ? dir_.path() : dir_.filePath(nombre);
}

namespace {
#ifdef Q_OS_WIN
constexpr char SEPARADOR_PATH = ';';
#else
constexpr char SEPARADOR_PATH = ':';
#endif
}  // namespace

// The folder goes in front of the old PATH, so a program placed here hides an installed one of the
// same name while the rest can still be found.
ProgramasDePrueba::ProgramasDePrueba() : path_anterior_(qgetenv("PATH")) {
  qputenv("PATH", QDir::toNativeSeparators(dir_.path()).toUtf8() + SEPARADOR_PATH + path_anterior_);
}
ProgramasDePrueba::~ProgramasDePrueba() { qputenv("PATH", path_anterior_); }

// Opening for writing truncates, so a second call with the same name replaces the script. The body
// runs under /bin/sh, and the execute permission is what lets a PATH search pick it up.
void ProgramasDePrueba::guion(const QString &nombre, const QByteArray &cuerpo) {
  QFile f(dir_.filePath(nombre));
  f.open(QIODevice::WriteOnly);
  f.write("#!/bin/sh\n" + cuerpo + "\n");
  f.close();
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

#ifdef Q_OS_WIN
namespace {
// Writes one key=value line per setting and leaves out empty texts and zero figures. A line break
// inside a value becomes a backslash and an n, so that a value of two lines still takes one line
// here.
QByteArray ajustes_de(const Sustituto &como) {
  QByteArray ajustes;
  auto linea = [&](const char *clave, const QString &valor) {
    if (!valor.isEmpty()) ajustes += QByteArray(clave) + '=' + valor.toUtf8().replace('\n', "\\n") + '\n';
  };
  linea("version", como.version);
  // An optional, unlike codigo below: a 0 set on purpose is written, and only an unset value is
  // left out.
  if (como.codigo_version) linea("codigo_version", QString::number(*como.codigo_version));
  linea("parcial", como.parcial);
  linea("nieto", como.nieto);
  if (como.nieto_ms > 0) linea("nieto_ms", QString::number(como.nieto_ms));
  linea("pid", como.pid);
  linea("argumentos", como.argumentos);
  linea("anadir_argumentos", como.anadir_argumentos);
  linea("marca", como.marca);
  linea("si_termina_en", como.si_termina_en);
  linea("salida_si", como.salida_si);
  if (como.espera_ms > 0) linea("espera_ms", QString::number(como.espera_ms));
  linea("esperar_con", como.esperar_con);
  linea("esperar_a", como.esperar_a);
  linea("salida", como.salida);
  linea("repetir", como.repetir);
  linea("escribir", como.escribir);
  if (como.colgar) linea("colgar", QStringLiteral("1"));
  if (como.codigo) linea("codigo", QString::number(como.codigo));
  return ajustes;
}
}  // namespace

void ProgramasDePrueba::sustituto(const QString &nombre, const Sustituto &como) {
  const QString programa = dir_.filePath(nombre + QStringLiteral(".exe"));
  // QFile::copy refuses to overwrite, so without this a second call with the same name would fail.
  QFile::remove(programa);
  QVERIFY2(QFile::copy(QStringLiteral(ONDAVOX_SUSTITUTO), programa), ONDAVOX_SUSTITUTO);
  escribir_archivo(dir_.filePath(nombre + QStringLiteral(".txt")), ajustes_de(como));
}

QByteArray sustituto_con(const Sustituto &como) {
  // As tests/sustituto.cpp reads them: the text, its length in 8 hexadecimal digits, a mark.
  const QByteArray ajustes = ajustes_de(como);
  // The length and the mark take a fixed 19 bytes, so the settings can be found from the end of
  // the file: 26 bytes of settings give "0000001a" before the mark.
  return leer_archivo(QStringLiteral(ONDAVOX_SUSTITUTO)) + ajustes +
         QByteArray::number(ajustes.size(), 16).rightJustified(8, '0') + "@@ajustes@@";
}
#endif

void ProgramasDePrueba::abridor() {
#ifdef Q_OS_WIN
  // ShellExecuteW finds the handlers under HKEY_CLASSES_ROOT, which Wine takes from the machine's
  // classes only. A folder's default handler also speaks DDE to the shell, which the stand-in
  // does not: without that key the shell just runs the command.
  Sustituto como;
  como.anadir_argumentos = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("abiertos.txt")));
  sustituto(QStringLiteral("abridor"), como);
  // Both values go in through one arg call, which does not look again at what it inserts. The
  // second is a literal %1, so the finished command still holds "%1" for the shell to fill with
  // the address or folder.
  const QString orden =
      QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(dir_.filePath(QStringLiteral("abridor.exe"))),
                                          QStringLiteral("%1"));
  for (const char *clase : {"http", "https", "Folder"}) {
    QSettings s(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes\\%1\\shell\\open").arg(QLatin1String(clase)),
                QSettings::NativeFormat);
    s.remove(QStringLiteral("ddeexec"));
    // In QSettings' native format a final "." names the key's default value, which is where the
    // shell looks for the command.
    s.setValue(QStringLiteral("command/."), orden);
    s.sync();
    QVERIFY2(s.status() == QSettings::NoError, clase);
  }
#else
  // Appends one line per argument, so several openings add up in the order they happened.
  guion(QStringLiteral("xdg-open"),
        "printf '%s\\n' \"$@\" >> '" + dir_.filePath(QStringLiteral("abiertos.txt")).toUtf8() + "'");
#endif
}

QStringList ProgramasDePrueba::abiertos() const {
  QFile f(dir_.filePath(QStringLiteral("abiertos.txt")));
  // No file yet means that nothing has been opened, which gives the same empty list as an empty
  // file.
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList r = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Windows' shell hands a folder over in the system's form.
  for (QString &linea : r) linea = QDir::fromNativeSeparators(linea);
  return r;
}

// Drops the old PATH altogether, so a program outside this folder and the extra ones counts as not
// installed. The destructor still restores the value saved at construction.
void ProgramasDePrueba::solo_estos(const QStringList &extra) {
  QStringList partes{QDir::toNativeSeparators(dir_.path())};
  partes += extra;
  qputenv("PATH", partes.join(QLatin1Char(SEPARADOR_PATH)).toUtf8());
}

ServidorPrueba::ServidorPrueba() : srv_(std::make_unique<httplib::Server>()) {
  // As real servers do: a connection kept open between requests answers without waiting for
  // the client's delayed acknowledgement of the headers sent before the body.
  srv_->set_tcp_nodelay(true);
}

// Binding comes first, so the port is known before the thread starts, and the wait makes sure the
// server is running on return. The system picks a free port, so test processes running side by
// side do not collide. url() gives a usable address only after this.
void ServidorPrueba::iniciar() {
  puerto_ = srv_->bind_to_any_port("127.0.0.1");
  hilo_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void cortar_conexiones_aceptadas(int puerto) {
#ifndef Q_OS_WIN
  DIR *d = opendir("/proc/self/fd");
  if (!d) return;
  while (const dirent *e = readdir(d)) {
    const int fd = atoi(e->d_name);
    sockaddr_in propia{};
    socklen_t largo = sizeof propia;
    // "." and ".." turn into 0 and are skipped with the standard streams; getsockname fails on
    // whatever is not a socket.
    if (fd <= 2 || fd == dirfd(d) || getsockname(fd, reinterpret_cast<sockaddr *>(&propia), &largo) != 0) continue;
    if (propia.sin_family == AF_INET && ntohs(propia.sin_port) == puerto &&
        ntohl(propia.sin_addr.s_addr) == INADDR_LOOPBACK)
      shutdown(fd, SHUT_RDWR);
  }
  closedir(d);
#else
  Q_UNUSED(puerto);
#endif
}

// For handlers that answer late: sleeps in 5 ms steps up to the limit, but gives up early once the
// destructor has begun.
void ServidorPrueba::esperar(std::chrono::milliseconds tope) const {
  const auto fin = std::chrono::steady_clock::now() + tope;
  while (!terminando_ && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ServidorPrueba::~ServidorPrueba() {
  // Set first, so handlers held in esperar() return. Then the listener stops, open connections are
  // cut so that workers waiting for another request wake up, and only then is the thread joined;
  // without the earlier steps the join could wait on a slow handler or an idle connection. The two
  // conditions cover a server that was never started.
  terminando_ = true;
  srv_->stop();  // no connection is accepted from here on
  if (puerto_ > 0) cortar_conexiones_aceptadas(puerto_);
  if (hilo_.joinable()) hilo_.join();
}

QString ServidorPrueba::url(const QString &camino) const {
  // The path goes in last, so percent codes in it, as in "/a%20b", are not taken for places to
  // fill. It should begin with a slash; an empty one gives the bare base address.
  return QStringLiteral("http://127.0.0.1:%1%2").arg(puerto_).arg(camino);
}

// Loads the file once and serves the same bytes for any name made of letters, digits and
// underscores, so the ids given to lista() must keep to those characters. The handlers capture
// this, so the object must not move while the server lives.
SitioDeVideo::SitioDeVideo(const QString &mp3) {
  QFile f(mp3);
  f.open(QIODevice::ReadOnly);
  audio_ = f.readAll().toStdString();
  servidor.srv().Get(R"(/(\w+)\.mp3)", [this](const httplib::Request &, httplib::Response &res) {
    res.set_content(audio_, "audio/mpeg");
  });
}

// The base address is worked out at each request, not here, so a list may be registered before the
// server has a port. An id "uno" yields an enclosure at /uno.mp3, which the constructor's route
// answers. Titles and ids enter the XML as given, so they must already be valid there.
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

bool proceso_vivo(qint64 pid) {
#ifdef Q_OS_WIN
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (!h) return false;
  // Opening a process can succeed after it has ended, while somebody still holds a handle to it.
  // The handle is signalled at exit, so a wait of zero that times out means it still runs.
  const bool vivo = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return vivo;
#else
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray estado = f.readAll();
  // The name field stands in parentheses and may itself hold spaces or a ")", so the last one is
  // the end of it. In "12 (a) b) S 1" the state is the S two places after that. A Z is a process
  // that has ended but has not been reaped, and counts as not alive.
  const qsizetype cierre = estado.lastIndexOf(')');
  return cierre > 0 && estado.mid(cierre + 2, 1) != "Z";
#endif
}

ProcesoAnotado::~ProcesoAnotado() {
  const qint64 p = pid();
  // The test for p <= 0 matters: on POSIX, kill with 0 or a negative figure signals whole groups
  // of processes. A file that is missing or holds no number gives 0 and stops here too.
  if (p <= 0 || !proceso_vivo(p)) return;
#ifdef Q_OS_WIN
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(p))) {
    TerminateProcess(h, 9);
    CloseHandle(h);
  }
#else
  ::kill(pid_t(p), SIGKILL);
#endif
}

qint64 ProcesoAnotado::pid() const {
  QFile f(archivo_);
  return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {
void ffmpeg(const QStringList &args) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), QStringList{"-loglevel", "error", "-y"} + args);
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
}
// Goes through UTF-8 and says so, because TagLib otherwise takes a plain char string as Latin-1
// and would garble accents.
TagLib::String tl(const QString &s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }
}  // namespace

// Turns off both ID3 versions, so the file starts without tags and holds only those a test adds
// later with the etiquetar functions.
void crear_audio(const QString &ruta, const QString &filtro) {
  ffmpeg({"-f", "lavfi", "-i", filtro, "-id3v2_version", "0", "-write_id3v1", "0", ruta});
}

void crear_wav(const QString &ruta, const QString &filtro) { ffmpeg({"-f", "lavfi", "-i", filtro, "-f", "wav", ruta}); }

// Joins silence, a 440 Hz tone and the same silence again: with 1 and 3 seconds the file lasts
// about 5, and the tone runs from about 1 to 4.
void crear_audio_con_silencios(const QString &ruta, double silencio_s, double tono_s) {
  const QString s = QString::number(silencio_s), t = QString::number(tono_s);
  ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=" + s, "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=" + t, "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=" + s,
          "-filter_complex", "[0][1][2]concat=n=3:v=0:a=1", "-id3v2_version", "0", "-write_id3v1", "0", ruta});
}

// Opens without reading the audio properties, creates the ID3v2 tag if there is none, and saves
// that tag alone as version 2.4. StripNone leaves an ID3v1 tag already in the file in place, so a
// file can carry both with different values.
void etiquetar_v2(const QString &ruta, const QString &artista, const QString &titulo, const QString &album) {
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  auto *t = f.ID3v2Tag(true);
  t->setArtist(tl(artista));
  t->setTitle(tl(titulo));
  t->setAlbum(tl(album));
  QVERIFY(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
}

// An ID3v1 field holds 30 bytes, so a longer value comes back cut. An ID3v2 tag already in the
// file stays.
void etiquetar_v1(const QString &ruta, const QString &artista, const QString &titulo, const QString &album) {
  TagLib::MPEG::File f(QFile::encodeName(ruta).constData(), false);
  auto *t = f.ID3v1Tag(true);
  t->setArtist(tl(artista));
  t->setTitle(tl(titulo));
  t->setAlbum(tl(album));
  QVERIFY(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripNone));
}

// Edits the tag already there, so an artist or title set earlier is kept.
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
  // Output that is not a number, or no output at all, comes back as 0.
  return p.readAllStandardOutput().trimmed().toDouble();
}

// Redirects the descriptor and not just the C stream, so direct writes and child processes that
// inherit it are caught too. The first flush sends earlier buffered text to the real output, and
// the file's first descriptor can be closed because dup2 made a second one.
CapturaConsola::CapturaConsola() {
  std::fflush(stdout);
  anterior_ = dup(fileno(stdout));
  FILE *f = std::fopen(QFile::encodeName(dir_.filePath("salida.txt")).constData(), "w");
  dup2(fileno(f), fileno(stdout));
  std::fclose(f);
}

CapturaConsola::~CapturaConsola() {
  // Flushed while the file is still in place; otherwise captured text left in the buffer would
  // come out on the real output.
  std::fflush(stdout);
  dup2(anterior_, fileno(stdout));
  close(anterior_);
}

// Reads through a second handle, from the start, so each call returns everything captured so far
// and the capture goes on.
QString CapturaConsola::texto() {
  std::fflush(stdout);
  QFile f(dir_.filePath("salida.txt"));
#ifdef Q_OS_WIN
  // A Windows program's standard output ends its lines with "\r\n".
  f.open(QIODevice::ReadOnly | QIODevice::Text);
#else
  f.open(QIODevice::ReadOnly);
#endif
  return QString::fromUtf8(f.readAll());
}

ItemTrabajo item_local(const QString &ruta, const QString &artista, const QString &titulo, const QString &album) {
  ItemTrabajo i;
  i.source = Archivo{ruta};
  i.original_title = QFileInfo(ruta).fileName();
  i.artist = artista;
  i.title = titulo;
  i.album = album;
  i.status = EstadoItem::sin_datos;
  return i;
}

void escribir_archivo(const QString &ruta, const QByteArray &bytes) {
  QFile f(ruta);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray leer_archivo(const QString &ruta) {
  QFile f(ruta);
  // The marker lets a comparison tell a missing file from an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

// Copies the program into a folder opened up to other users, because the temporary one is private
// to its owner, and then checks whether a child can really run as user 65534. A filled setpriv_
// means that it can; otherwise por_que_no_ says why, dar() does nothing and correr() runs the copy
// as the current user.
ComoOtroUsuario::ComoOtroUsuario(const QString &programa) {
  programa_ = dir_.filePath(QFileInfo(programa).fileName());
#ifdef Q_OS_WIN
  por_que_no_ = QStringLiteral("Windows under Wine has one user: no file can be someone else's, no child another's");
#else
  ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
  if (!QFile::copy(programa, programa_)) {
    por_que_no_ = QStringLiteral("no se pudo copiar ") + programa;
    return;
  }
  ::chmod(QFile::encodeName(programa_).constData(), 0755);
  if (::geteuid() != 0) {
    por_que_no_ = QStringLiteral("not root: no file can be made someone else's, nor can the child drop to 65534");
    return;
  }
  setpriv_ =
      QStandardPaths::findExecutable(QStringLiteral("setpriv"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
  if (setpriv_.isEmpty()) {
    por_que_no_ = QStringLiteral("setpriv (util-linux) is missing");
    return;
  }
  // A trial run: the program must answer the argument uid with its user number. setpriv_ is
  // already set, so correr() takes the route under test; any other answer clears it again.
  const Salida s = correr({QStringLiteral("uid")}, {});
  if (s.codigo != 0 || s.salida.trimmed() != QLatin1String("65534")) {
    por_que_no_ = QStringLiteral("setpriv could not run the child as 65534: ") + s.errores.trimmed();
    setpriv_.clear();
  }
#endif
}

QString ComoOtroUsuario::ruta(const QString &nombre) const {
  return nombre.isEmpty() ? dir_.path() : dir_.filePath(nombre);
}

void ComoOtroUsuario::dar(const QString &ruta) const {
  if (setpriv_.isEmpty()) return;
#ifndef Q_OS_WIN
  // lchown changes a link itself and not its target, which may lie outside the test's folder. For
  // the same reason a link to a folder is not walked into.
  QVERIFY(::lchown(QFile::encodeName(ruta).constData(), 65534, 65534) == 0);
  if (QFileInfo(ruta).isSymLink() || !QFileInfo(ruta).isDir()) return;
  QDirIterator it(ruta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) QVERIFY(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534) == 0);
#else
  Q_UNUSED(ruta);
#endif
}

ComoOtroUsuario::Salida ComoOtroUsuario::correr(const QStringList &argumentos,
                                                const QProcessEnvironment &entorno) const {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  // Merged over the inherited environment, so the caller's values win and the private home is
  // still passed on.
  e.insert(entorno);
  QProcess p;
  p.setProcessEnvironment(e);
  p.setWorkingDirectory(dir_.path());
  if (setpriv_.isEmpty())
    p.start(programa_, argumentos);
  else
    p.start(setpriv_, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", programa_} + argumentos);
  Salida s;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    s.errores = QStringLiteral("no terminó a tiempo");
    return s;
  }
  // Only a normal exit has a meaningful exit code; a crash is given as -1.
  s.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  s.salida = QString::fromUtf8(p.readAllStandardOutput());
  s.errores = QString::fromUtf8(p.readAllStandardError());
  return s;
}

namespace {
// One frame header, decoded. bytes is the whole frame, header and padding included; muestras
// counts samples per channel; lado is the distance from the end of the 4-byte header to where an
// information tag would begin.
struct CabeceraDePrueba {
  int bytes = 0, muestras = 0, hz = 0, lado = 0;
  bool mpeg1 = false;
};

// Layer III only: the frames these tests look at. A free-format frame (bitrate index 0) is one
// with its stream's length without padding, `libre`.
std::optional<CabeceraDePrueba> cabecera_l3(const uchar *p, int libre = 0) {
  static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int hz1[] = {44100, 48000, 32000};
  // Wants the 11 sync bits set and the layer bits equal to 1, which is how Layer III is coded.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1) return std::nullopt;
  // Version 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 and 1 is reserved. Bitrate index 15 and rate
  // index 3 are not valid either, and the refusal below also keeps the table lookups within
  // bounds.
  const int v = (p[1] >> 3) & 3, b = p[2] >> 4, r = (p[2] >> 2) & 3;
  if (v == 1 || (b == 0 && libre <= 0) || b == 15 || r == 3) return std::nullopt;
  CabeceraDePrueba c;
  c.mpeg1 = v == 3;
  // The later versions halve and quarter the rate: index 0 gives 44100, 22050 or 11025 Hz.
  c.hz = hz1[r] / (v == 3 ? 1 : v == 2 ? 2 : 4);
  c.muestras = c.mpeg1 ? 1152 : 576;
  // The bytes FF FB 90 give 128 kbps at 44100 Hz: 144 * 128000 / 44100 is 417 in whole bytes, and
  // with the padding bit set (FF FB 92) it is 418.
  c.bytes = (b == 0 ? libre : (c.mpeg1 ? 144 : 72) * (c.mpeg1 ? kbps1[b] : kbps2[b]) * 1000 / c.hz) + ((p[2] >> 1) & 1);
  const bool mono = (p[3] >> 6) == 3;
  // A protection bit of 0 means that a 2-byte checksum follows the header and pushes the rest
  // along.
  c.lado = (c.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + ((p[1] & 1) ? 0 : 2);
  return c;
}
}  // namespace

// Finds the audio frames in four steps: skip leading tags, learn the free-format length if there
// is one, find the first solid frame, then walk by frame length until a closing tag or the end. A
// missing file gives no frames.
MarcosDePrueba marcos_de(const QString &ruta) {
  const QByteArray d = leer_archivo(ruta);
  const auto *u = reinterpret_cast<const uchar *>(d.constData());
  const qint64 n = d.size();
  MarcosDePrueba r;
  qint64 p = 0;
  // Several tags may stand one after another. Each size byte carries 7 bits, so 00 00 02 01 is 2 *
  // 128 + 1 = 257, and with its own 10 bytes the tag takes 267.
  while (p + 10 <= n && d.mid(int(p), 3) == "ID3")
    p += 10 + (qint64(u[p + 6]) << 21 | qint64(u[p + 7]) << 14 | qint64(u[p + 8]) << 7 | u[p + 9]);
  // Free format: the distance from the first such header to the next alike, less its padding.
  int libre = 0;
  for (qint64 q = p; q + 4 <= n && !libre; ++q) {
    if (u[q] != 0xFF || (u[q + 1] & 0xE0) != 0xE0) continue;
    if (cabecera_l3(u + q)) break;
    // The 1000 only lets a header with bitrate index 0 pass the other checks; the length it
    // produces is not used.
    if ((u[q + 2] >> 4) != 0 || !cabecera_l3(u + q, 1000)) continue;
    for (qint64 k = q + 40; k + 4 <= n && k < q + 6000; ++k)
      if (u[k] == u[q] && u[k + 1] == u[q + 1] && (u[k + 2] & 0xFC) == (u[q + 2] & 0xFC)) {
        // If the next header is 1045 bytes on and this frame is padded, the plain length is 1044.
        libre = int(k - q) - ((u[q + 2] >> 1) & 1);
        break;
      }
  }
  auto marco_en = [&](qint64 q) -> std::optional<CabeceraDePrueba> {
    const auto c = q + 4 <= n ? cabecera_l3(u + q, libre) : std::nullopt;
    // A frame cut short by the end of the file does not count as one.
    if (!c || q + c->bytes > n) return std::nullopt;
    return c;
  };
  // Where a stream starts again: a frame followed by another, or by the end of the file.
  auto seguido = [&](qint64 q) {
    // Sync bits turn up by chance inside tags and audio data, so one plausible header is not
    // enough: the place where it ends must hold another frame or have no room left for a header.
    const auto c = marco_en(q);
    return c && (q + c->bytes + 4 > n || marco_en(q + c->bytes));
  };
  while (p + 4 <= n && !seguido(p)) ++p;
  r.inicio = p;
  bool primero = true;
  while (p + 4 <= n) {
    // Looks for the trailing tags before trying a header, so they end the walk instead of starting
    // a search for more frames.
    if (d.mid(int(p), 3) == "TAG" || d.mid(int(p), 8) == "APETAGEX" || d.mid(int(p), 11) == "LYRICSBEGIN") break;
    const auto c = marco_en(p);
    if (!c) {
      // Moves on at least one byte before testing, since the current place has just failed. An
      // empty body is enough.
      while (p + 4 <= n && !seguido(++p)) {
      }
      continue;
    }
    // Only the first frame can be the information frame. It describes the stream and is kept out
    // of marcos, though inicio still points at it.
    const QByteArray x = d.mid(int(p + 4 + c->lado), 4);
    if (primero && (x == "Xing" || x == "Info")) {
      r.informacion = true;
      r.etiqueta_informacion = x;
      // Skips the 4-letter name and 4 bytes of flags to reach two big-endian figures, frames and
      // then bytes. The flags are not consulted, so the figures hold only for a tag that carries
      // both.
      const uchar *f = u + p + 4 + c->lado + 8;
      r.informacion_marcos = qint64(f[0]) << 24 | f[1] << 16 | f[2] << 8 | f[3];
      r.informacion_bytes = qint64(f[4]) << 24 | f[5] << 16 | f[6] << 8 | f[7];
    } else {
      r.marcos.push_back({p, c->bytes, QCryptographicHash::hash(d.mid(int(p), c->bytes), QCryptographicHash::Sha1)});
    }
    primero = false;
    r.muestras = c->muestras;
    r.hz = c->hz;
    p += c->bytes;
    // Moves with each frame accepted, so it ends just past the last one and leaves trailing tags
    // out.
    r.fin = p;
  }
  return r;
}

bool es_tramo_de(const std::vector<MarcoDePrueba> &parte, const std::vector<MarcoDePrueba> &todo) {
  if (parte.empty()) return false;
  for (size_t i = 0; i + parte.size() <= todo.size(); ++i) {
    if (todo[i].huella != parte[0].huella) continue;
    size_t k = 1;
    while (k < parte.size() && todo[i + k].huella == parte[k].huella) ++k;
    if (k == parte.size()) return true;
  }
  return false;
}

Escucha escuchar_mpeg(const QString &ruta) {
  constexpr int TASA = 44100;
  QProcess p;
  // The "file:" prefix stops ffmpeg from reading a name with a colon as a protocol. The output is
  // mono 32-bit floats at a fixed rate, so a sample's index divided by TASA is its time in
  // seconds.
  p.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-i", "file:" + ruta, "-ac", "1", "-ar",
                                     QString::number(TASA), "-f", "f32le", "-"});
  p.waitForFinished(60000);
  Escucha e;
  if (p.exitCode() != 0) return e;
  const QByteArray pcm = p.readAllStandardOutput();
  const auto *m = reinterpret_cast<const float *>(pcm.constData());
  const qsizetype n = pcm.size() / qsizetype(sizeof(float));
  // First loud sample and one past the last, with -1 for none. Sound in samples 44100 to 88199
  // gives 1.0 and 2.0 seconds; a file of pure silence gives 0 and 0, yet is still readable and has
  // its full duration.
  qsizetype desde = -1, hasta = -1;
  for (qsizetype i = 0; i < n; ++i)
    if (std::abs(m[i]) >= 0.0031622776f) {
      if (desde < 0) desde = i;
      hasta = i + 1;
    }
  e.legible = n > 0;
  e.duracion_s = double(n) / TASA;
  e.desde_s = double(std::max<qsizetype>(desde, 0)) / TASA;
  e.hasta_s = double(std::max<qsizetype>(hasta, 0)) / TASA;
  return e;
}

#ifdef Q_OS_WIN
namespace {
// Windows has no name for standard error: the report goes to a file of its own, copied to
// standard error as it grows (a test that hangs or crashes still shows what it did), and at the
// end.
struct InformeEnErrores {
  QString ruta;
  // How much of the report has been passed on. The worker thread alone uses it until terminar()
  // has joined that thread, so it needs no lock.
  qint64 copiado = 0;
  std::atomic<bool> fin{false};
  std::thread hilo;
  void copiar() {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(copiado)) return;
    const QByteArray nuevo = f.readAll();
    copiado += nuevo.size();
    std::fwrite(nuevo.constData(), 1, size_t(nuevo.size()), stderr);
    std::fflush(stderr);
  }
  void empezar(const QString &archivo) {
    ruta = archivo;
    hilo = std::thread([this] {
      while (!fin) {
        copiar();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // Registered after informe() has built its static object, so at exit it runs before that
    // object's destructor. Destroying a thread that is still joinable would end the program with
    // std::terminate.
    std::atexit([] { informe().terminar(); });
  }
  void terminar() {
    fin = true;
    if (hilo.joinable()) hilo.join();
    // Picks up what was written after the worker's last look, and must come before the file is
    // removed.
    copiar();
    QFile::remove(ruta);
  }
  static InformeEnErrores &informe() {
    static InformeEnErrores i;
    return i;
  }
};
}  // namespace
#endif

QStringList argumentos_de_prueba(int argc, char **argv) {
  QStringList a;
  for (int i = 0; i < argc; ++i) a << QString::fromLocal8Bit(argv[i]);
  // QtTest reports on standard output by default, which CapturaConsola redirects; sending the
  // report to standard error keeps it out of captured text. A -o given by the caller is respected.
  if (!a.contains(QStringLiteral("-o"))) {
#ifdef Q_OS_WIN
    // The process number keeps runs of the same test side by side from sharing a report.
    const QString archivo = QDir(QDir::tempPath())
                                .filePath(QStringLiteral("informe-%1-%2.txt")
                                              .arg(QFileInfo(a.value(0)).baseName())
                                              .arg(QCoreApplication::applicationPid()));
    InformeEnErrores::informe().empezar(archivo);
    a << QStringLiteral("-o") << archivo + QStringLiteral(",txt");
#else
    a << QStringLiteral("-o") << QStringLiteral("/dev/stderr,txt");
#endif
  }
  return a;
}

std::vector<MarcoDePrueba> tras_la_entrada(std::vector<MarcoDePrueba> hechos,
                                           const std::vector<MarcoDePrueba> &fuente) {
  // Drops at most the first frame, and only if its hash occurs nowhere in the source: X B C
  // against A B C leaves B C, while B C stays whole. Later frames that differ are kept, so a
  // comparison afterwards still notices them.
  if (!hechos.empty() && !es_tramo_de({hechos.front()}, fuente)) hechos.erase(hechos.begin());
  return hechos;
}

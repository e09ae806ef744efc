// Uses each library of the Windows build once, and the program's own Windows calls, and says which
// worked: prueba_piezas GROUP, in a working folder of its own, with ffmpeg.exe beside it. The
// groups: widgets sqlite audio sodium libarchive curl tuberia hijos canal archivos.
#include <curl/curl.h>
// After curl.h, which brings winsock2.h before windows.h.
#include <archive.h>
#include <archive_entry.h>
#include <mpg123.h>
#include <sodium.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/archivos.h"
#include "platform/canal_ui.h"
#include "platform/programas.h"

namespace {
// Failed checks so far; the exit code at the end comes from this, so one failure doesn't stop the
// rest of its group.
int fallos = 0;
// Checks reported, passed or not. Zero at the end means the argument matched no group, which would
// otherwise look like a clean pass.
int comprobados = 0;
void informar(const char *que, bool bien, const QString &detalle = {}) {
  // UTF-8 whatever the console's code page: Wine hands the bytes to the terminal as they are.
  std::printf("prueba_piezas: %s %s%s%s\n", bien ? "ok  " : "FAIL", que, detalle.isEmpty() ? "" : ": ",
              detalle.toUtf8().constData());
  // Flushed line by line, so that what was already reported is still seen if the next library call
  // crashes or hangs.
  std::fflush(stdout);
  ++comprobados;
  if (!bien) ++fallos;
}

// curl's write callback: `s` is the std::string given as CURLOPT_WRITEDATA. It may run several
// times for one body, so it appends; returning anything but t * n would make curl abort the
// transfer.
size_t a_texto(char *p, size_t t, size_t n, void *s) {
  static_cast<std::string *>(s)->append(p, t * n);
  return t * n;
}
}  // namespace

// Runs the one group named by the argument and exits with 0 when all its checks passed, 1 when one
// failed, and 2 for a wrong argument count or an unknown group.
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  const QString grupo = QString::fromLocal8Bit(argv[1]);
  // An absolute path, so that the working folder and PATH play no part. applicationDirPath() needs
  // the QApplication above to exist already.
  const QString ffmpeg = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("ffmpeg.exe"));
  const QDir dir = QDir::current();
  // Holds accents, an inverted question mark and an emoji beyond U+FFFF (two UTF-16 units, four
  // UTF-8 bytes), so a conversion through a narrow code page would show as a changed string.
  const QString texto = QString::fromUtf8("¿Dónde Jugarán? 🎵");

  if (grupo == QLatin1String("widgets")) {
    // Widgets on the platform's own plugin and style, emoji in the text.
    QLabel etiqueta(texto);
    etiqueta.show();
    // grab() renders the label into a pixmap itself, so this does not depend on the window having
    // been painted on screen yet.
    const QImage imagen = etiqueta.grab().toImage();
    informar("widgets", !imagen.isNull() && imagen.width() > 20,
             QApplication::platformName() + QLatin1Char(' ') + QApplication::style()->name());
  }

  if (grupo == QLatin1String("sqlite")) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("p"));
    db.setDatabaseName(dir.filePath(QStringLiteral("p.sqlite")));
    bool bien = db.open();
    QSqlQuery q(db);
    // Each step runs only if the one before it worked. The table must not exist yet: a p.sqlite
    // left by an earlier run would make "create table" fail.
    bien = bien && q.exec(QStringLiteral("create table t (v text)")) &&
           q.exec(QStringLiteral("insert into t values ('%1')").arg(texto)) &&
           q.exec(QStringLiteral("select v from t")) && q.next() && q.value(0).toString() == texto;
    informar("sqlite", bien);
  }
  // Kept outside the block above because `db` and `q` must be destroyed first: Qt warns that a
  // connection is still in use when it is removed while objects refer to it.
  if (grupo == QLatin1String("sqlite")) QSqlDatabase::removeDatabase(QStringLiteral("p"));

  if (grupo == QLatin1String("audio")) {
    const QString mp3 = dir.filePath(QStringLiteral("tono.mp3"));
    QProcess p;
    // One second of a 440 Hz tone with neither ID3v2 nor ID3v1 tags, so any tag found below was
    // written by TagLib.
    p.start(ffmpeg, {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                     "-id3v2_version", "0", "-write_id3v1", "0", mp3});
    informar("ffmpeg.exe", p.waitForFinished(60000) && p.exitCode() == 0 && QFileInfo(mp3).size() > 1000,
             QString::fromLocal8Bit(p.readAllStandardError()).trimmed());

    {
      bool guardado = false;
      {
        // On Windows wchar_t is 16 bits wide, as QString's units are, so the cast passes the path
        // unconverted. The inner scope closes this File before `g` opens the same path, and `g`
        // therefore reads what reached the disk.
        TagLib::MPEG::File f(reinterpret_cast<const wchar_t *>(mp3.utf16()));
        if (f.isValid()) {
          // `true` creates the ID3v2 tag, which the file does not have yet; without it the pointer
          // could be null.
          f.ID3v2Tag(true)->setTitle(TagLib::String(texto.toStdWString()));
          guardado = f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4);
        }
      }
      TagLib::MPEG::File g(reinterpret_cast<const wchar_t *>(mp3.utf16()));
      // hasID3v2Tag() tells of a tag really present in the file, and guards the header and title
      // reads that follow.
      const bool v24 = g.isValid() && g.hasID3v2Tag() && g.ID3v2Tag()->header()->majorVersion() == 4;
      const QString titulo = v24 ? QString::fromStdWString(g.ID3v2Tag()->title().toWString()) : QString();
      informar("taglib", guardado && v24 && titulo == texto,
               QStringLiteral("saved %1, v2.4 %2, title \"%3\"").arg(guardado).arg(v24).arg(titulo));
    }

    {
      mpg123_handle *h = mpg123_new(nullptr, nullptr);
      long muestras = 0;
      if (h && mpg123_open(h, QDir::toNativeSeparators(mp3).toLocal8Bit().constData()) == MPG123_OK) {
        unsigned char buf[16384];
        size_t hecho = 0;
        int r;
        // MPG123_NEW_FORMAT announces the output format and is no error, so reading goes on after
        // it; the end of the file or a fault ends the loop.
        do {
          r = mpg123_read(h, buf, sizeof buf, &hecho);
          // `hecho` counts bytes; the tone is mono and decodes to 16-bit samples, so two bytes
          // make one. One second at 44100 Hz is about 88200 bytes, or 44100 samples, hence the
          // bound of 40000 below.
          muestras += long(hecho / 2);
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
        mpg123_close(h);
      }
      mpg123_delete(h);
      informar("mpg123", muestras > 40000, QString::number(muestras) + QStringLiteral(" samples"));
    }
  }

  if (grupo == QLatin1String("sodium")) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], firma[crypto_sign_BYTES];
    unsigned char mensaje[] = "ondavox";
    // sodium_init() gives 0 the first time, 1 when already initialised and -1 on failure, so
    // anything from 0 up is good.
    bool bien = sodium_init() >= 0 && crypto_sign_keypair(pk, sk) == 0 &&
                crypto_sign_detached(firma, nullptr, mensaje, sizeof mensaje, sk) == 0 &&
                crypto_sign_verify_detached(firma, mensaje, sizeof mensaje, pk) == 0;
    // One flipped bit turns "ondavox" into "nndavox"; the signature made before must now be
    // rejected. Without this, a verification that accepts everything would pass.
    mensaje[0] ^= 1;
    informar("sodium", bien && crypto_sign_verify_detached(firma, mensaje, sizeof mensaje, pk) != 0);
  }

  if (grupo == QLatin1String("libarchive")) {
    // A zip written in memory, then read back.
    char zip[4096];
    size_t usado = 0;
    archive *w = archive_write_new();
    archive_write_set_format_zip(w);
    archive_write_open_memory(w, zip, sizeof zip, &usado);
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, "deno.exe");
    // The size belongs in the entry before its header is written; 5 is the length of "hola\n".
    archive_entry_set_size(e, 5);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(w, e);
    archive_write_data(w, "hola\n", 5);
    archive_entry_free(e);
    // Freeing the writer also closes it, which writes the zip's central directory. `usado` is the
    // full length only from here on, so reading back must come after.
    archive_write_free(w);
    archive *r = archive_read_new();
    archive_read_support_format_zip(r);
    archive_entry *leida = nullptr;
    // Zeroed and larger than the 5 bytes read, so the text is terminated when it is compared as a
    // string.
    char datos[16] = {};
    const bool bien = archive_read_open_memory(r, zip, usado) == ARCHIVE_OK &&
                      archive_read_next_header(r, &leida) == ARCHIVE_OK &&
                      std::string(archive_entry_pathname(leida)) == "deno.exe" &&
                      archive_read_data(r, datos, sizeof datos) == 5 && std::string(datos) == "hola\n";
    archive_read_free(r);
    informar("libarchive", bien);
  }

  if (grupo == QLatin1String("curl")) {
    // curl against a server of this process on loopback, with Schannel as its TLS.
    QTcpServer servidor;
    // Port 0 lets the system pick a free one; serverPort() gives it for the address below.
    servidor.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&servidor, &QTcpServer::newConnection, [&] {
      QTcpSocket *s = servidor.nextPendingConnection();
      QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
        s->readAll();
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhola\n");
        s->disconnectFromHost();
      });
    });
    std::string cuerpo;
    long codigo = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(servidor.serverPort()) + "/";
    bool listo = false;
    // curl_easy_perform() blocks, while the server answers from this thread's event loop. Run
    // here, the request would wait for a reply that could not be sent until its 20 s timeout.
    std::thread t([&] {
      CURL *c = curl_easy_init();
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, a_texto);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &cuerpo);
      curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
      if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
      curl_easy_cleanup(c);
      // Queued to the thread of `app`, so `listo` is written and read on the main thread alone and
      // needs no atomic; the event also wakes the loop below.
      QMetaObject::invokeMethod(&app, [&] { listo = true; });
    });
    while (!listo) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Joined before `cuerpo` and `codigo` are read, since the other thread writes them.
    t.join();
    // The request above is plain HTTP, so the TLS library is checked by its reported name, not by
    // a handshake.
    const char *tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
    informar("curl", codigo == 200 && cuerpo == "hola\n" && tls && QString::fromLatin1(tls).contains("Schannel"),
             QString::fromLatin1(tls ? tls : ""));
  }

  if (grupo == QLatin1String("tuberia")) {
    QLocalServer servidor;
    // The process ID in the name keeps runs going on at the same time from meeting on one pipe.
    const bool escucha = servidor.listen(QStringLiteral("ondavox-prueba-%1").arg(QCoreApplication::applicationPid()));
    QLocalSocket cliente;
    cliente.connectToServer(servidor.serverName());
    informar("named pipe", escucha && cliente.waitForConnected(5000) && servidor.waitForNewConnection(5000));
  }

  if (grupo == QLatin1String("hijos")) {
    // One argument each, whatever it holds: ffmpeg names the input it could not open.
    const QString raro = dir.filePath(QStringLiteral("a b\\\"c d\\"));
    // The name joins a space, a backslash before a quote and a trailing backslash, the cases where
    // Windows command-line quoting is easily got wrong. Finding it unchanged in ffmpeg's error
    // proves it arrived as one argument.
    const ResultadoPrograma r = ejecutar(ffmpeg, {"-nostdin", "-hide_banner", "-i", raro});
    informar("children: arguments", r.iniciado && r.codigo == 1 && QString::fromUtf8(r.errores).contains(raro),
             QString::fromUtf8(r.errores).trimmed());
    OpcionesPrograma op;
    // The tone below has no duration, so only this one-second limit can end it; the check allows
    // up to 10 s in all for the stop itself.
    op.limite_s = 1;
    op.grupo_propio = true;
    QElapsedTimer reloj;
    reloj.start();
    const ResultadoPrograma sin_fin =
        ejecutar(ffmpeg, {"-nostdin", "-f", "lavfi", "-i", "sine=frequency=440", "-f", "null", "-"}, op);
    informar("children: time limit", sin_fin.interrumpido && reloj.elapsed() < 10000, sin_fin.mensaje);
    const ResultadoPrograma falta = ejecutar(QStringLiteral("no-existe.exe"), {});
    informar("children: missing program", !falta.iniciado && !falta.mensaje.isEmpty(), falta.mensaje);
    informar("ffmpeg beside the program",
             comando_ffmpeg() == QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(NOMBRE_FFMPEG),
             comando_ffmpeg());
  }

  if (grupo == QLatin1String("canal")) {
    // Workers reach the UI thread through the channel's event object.
    QObject receptor;
    CanalUI canal(&receptor);
    std::atomic<int> en_ui{0};
    const auto hilo_ui = QThread::currentThread();
    for (int i = 0; i < 4; ++i)
      canal.iniciar_trabajador([&] {
        for (int k = 0; k < 250; ++k)
          canal.publicar([&] {
            // Counts only closures run on the UI thread: 4 workers times 250 make 1000, and one
            // run elsewhere or lost leaves the total short.
            if (QThread::currentThread() == hilo_ui) ++en_ui;
          });
      });
    QElapsedTimer reloj;
    reloj.start();
    while (en_ui < 1000 && reloj.elapsed() < 20000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Closed, then waited for, while the variables that the workers and closures hold by reference
    // still exist.
    canal.cerrar();
    canal.esperar_trabajadores();
    informar("UI channel", en_ui == 1000, QString::number(en_ui) + QStringLiteral(" closures"));
  }

  if (grupo == QLatin1String("archivos")) {
    // The file calls behind the program's descriptors.
    const auto oculto = crear_oculto(dir.absolutePath());
    const QByteArray datos("0123456789");
    bool bien = oculto && escribir_todo(oculto->fd, datos.constData(), datos.size()) && sincronizar(oculto->fd) &&
                tamano_de(oculto->fd) == 10;
    char tres[4] = {};
    // Three bytes from offset 4 of "0123456789" are "456"; the fourth byte of `tres` stays zero
    // and ends the string.
    bien = bien && leer_en(oculto->fd, tres, 3, 4).valor_o(-1) == 3 && QByteArray(tres) == "456";
    // The identity is first checked to exist, because two empty results would also compare equal.
    bien = bien && identidad_de(oculto->fd) && identidad_de(oculto->ruta) == identidad_de(oculto->fd) &&
           estado_de(oculto->fd) == estado_de_entrada(oculto->ruta);
    informar("files: write, read at an offset, identity", bien,
             oculto ? QFileInfo(oculto->ruta).fileName() : oculto.error());
    // The failure is already counted by the report above; everything below dereferences `oculto`.
    if (!oculto) return 1;

    const int otro = abrir_para_leer(oculto->ruta).valor_o(-1);
    // The lock belongs to the open descriptor, not the process: a second one on the same file
    // finds it taken, yet can still read.
    informar("files: lock", bloquear(oculto->fd) == Bloqueo::tomado && otro >= 0 &&
                                bloquear(otro) == Bloqueo::ocupado && leer_en(otro, tres, 3, 0).valor_o(-1) == 3 &&
                                QByteArray(tres) == "012");
    cerrar_archivo(otro);

    const QString segundo = dir.absoluteFilePath(QStringLiteral("segundo"));
    // The unnamed QFile creates an empty file and closes it at the end of the statement, leaving
    // no handle open to hinder the renames.
    QFile(segundo).open(QIODevice::WriteOnly);
    const EstadoArchivo visto = *estado_de_entrada(oculto->ruta);
    cerrar_archivo(oculto->fd);
    // The sizes tell the files apart: after the refused rename the source still has its 10 bytes,
    // and after the replacing one `segundo` has 10 instead of 0.
    informar("files: rename without replacing",
             renombrar(oculto->ruta, segundo, false).codigo() == EEXIST && QFileInfo(oculto->ruta).size() == 10 &&
                 renombrar(oculto->ruta, segundo, true) && QFileInfo(segundo).size() == 10);
    // The rename changed the file's change time, as it does on Linux: what was seen before is stale.
    const bool viejo = borrar_si_es(segundo, visto).codigo() == ESTALE && existe_entrada(segundo);
    // With the state read afresh the removal goes through; a second one then reports ENOENT.
    informar("files: removed only as it was seen", viejo && borrar_si_es(segundo, *estado_de_entrada(segundo)) &&
                                                       !existe_entrada(segundo) && borrar(segundo).codigo() == ENOENT);

    const auto primero = crear_nuevo(dir.absoluteFilePath(QStringLiteral("n")), 0600);
    const auto repetido = crear_nuevo(dir.absoluteFilePath(QStringLiteral("n")), 0600);
    informar("files: a new name only", primero && !repetido && repetido.codigo() == EEXIST);
    const QString privada = dir.absoluteFilePath(QStringLiteral("privada"));
    const auto preparada = preparar_carpeta_privada(privada);
    informar("files: a private folder", preparada && motivo_no_propia(privada, ClaseDeRuta::carpeta).isEmpty(),
             preparada.error());
    // Windows reserves NUL as a device name in every folder, and an ordinary open of it succeeds,
    // so the refusal must come with its own code.
    const auto nulo = abrir_para_leer(QStringLiteral("NUL"));
    informar("files: the device is no file", !nulo && nulo.codigo() == NO_ES_ARCHIVO_NORMAL, nulo.error());
  }

  if (comprobados == 0) {
    std::printf("prueba_piezas: no group %s\n", argv[1]);
    return 2;
  }
  return fallos == 0 ? 0 : 1;
}

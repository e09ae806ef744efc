// winsock2.h (through httplib.h) before libarchive's header, which includes windows.h on Windows.
// clang-format off
#include <httplib.h>
// clang-format on
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QtGlobal>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtTest>
#include <atomic>
#include <map>
#include <mutex>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "platform/archivo_zip.h"
#include "platform/extractor.h"
#include "platform/firma_pgp.h"
#include "platform/http.h"
#include "platform/programas.h"
#include "tools/herramientas.h"

namespace {

// The path is joined at compile time from the fixtures folder macro. The tests hand this file to
// python() as an argument instead of starting it by itself, and they expect it to report version
// 2026.08.19.
const QString YTDLP_ACTUAL = QStringLiteral(ONDAVOX_FIXTURES "/yt-dlp");

// Debian's python3, named in full: a test PATH holds only stand-ins, and /usr/bin has a node.
QString python() {
  // Given a folder list, findExecutable looks only there and ignores PATH. The fallback on the
  // next line does read PATH, so once a test has narrowed PATH with solo_estos() only the /usr/bin
  // answer can still be found.
  const QString debian = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
  return debian.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : debian;
}

// A yt-dlp that writes each call's arguments to `registro`, then runs `real`.
QByteArray envoltorio(const QString &registro, const QString &real) {
  // printf repeats its format for each argument, so the marker and the arguments take one line
  // each, and >> keeps the earlier calls. exec replaces the shell, so the caller gets the real
  // program's own exit code and signals. Both paths sit between single quotes and so must not
  // contain one.
  return "printf '%s\\n' @@llamada \"$@\" >> '" + registro.toUtf8() + "'\nexec '" + real.toUtf8() + "' \"$@\"";
}
QByteArray envoltorio_python(const QString &registro, const QString &zipapp) {
  return "printf '%s\\n' @@llamada \"$@\" >> '" + registro.toUtf8() + "'\nexec '" + python().toUtf8() + "' '" +
         zipapp.toUtf8() + "' \"$@\"";
}

// The argument list of each recorded call that was not a --version question.
QList<QStringList> llamadas(const QString &registro) {
  // If no call was recorded the file does not exist. The open then fails, readAll() gives nothing
  // and the result is an empty list, which analisis_y_corrida_esperan_la_instalacion() relies on
  // to show that nothing ran.
  QFile f(registro);
  f.open(QIODevice::ReadOnly);
  QList<QStringList> todas;
  for (const QString &linea : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
    // Each marker line opens a new list and the lines after it fill it. For example, the lines
    // @@llamada, --version, @@llamada, --flat-playlist, URL give two lists, of one and two
    // arguments. Empty lines are dropped, so an empty argument leaves no trace here.
    if (linea == QLatin1String("@@llamada"))
      todas.append(QStringList());
    else if (!todas.isEmpty() && !linea.isEmpty())
      todas.last().append(linea);
  }
  // Only a call whose whole argument list is --version goes. The choice of an extractor asks that
  // question an unfixed number of times, and counting it would upset the tests that expect exactly
  // one or two calls.
  todas.removeIf([](const QStringList &a) { return a == QStringList{QStringLiteral("--version")}; });
  return todas;
}

// Isolates the runtime options, which the program puts ahead of its fixed ones: --js-runtimes,
// node, --flat-playlist and the rest give the first two. Without --flat-playlist the whole list
// comes back, so a comparison with the expected options fails visibly.
QStringList antes_de_opciones(const QStringList &argumentos) {
  const qsizetype i = argumentos.indexOf(QStringLiteral("--flat-playlist"));
  return i < 0 ? argumentos : argumentos.mid(0, i);
}

// The runtime options name the tools folder's deno by this process's descriptor of it (the file
// checked, whatever its name leads to later); while the choice is held, that leads to `deno`.
bool nombra_el_deno(const QStringList &opciones, const QString &deno, bool abierto) {
#ifdef Q_OS_WIN
  // No descriptor paths there: deno by the name checked, which the program holds open meanwhile.
  Q_UNUSED(abierto);
  return opciones == QStringList({QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno});
#else
  // Static, so the pattern is compiled once. The first group captures the process number, which is
  // compared below with this process's own. The descriptor number is free, since it depends on
  // what else is open.
  static const QRegularExpression por_descriptor(QStringLiteral("^deno:/proc/(\\d+)/fd/\\d+$"));
  // value(1) gives an empty string when the list is too short, so the match can be tried before
  // the size is checked. The condition below tests the size before it reads opciones[0].
  const QRegularExpressionMatch m = por_descriptor.match(opciones.value(1));
  if (opciones.size() != 2 || opciones[0] != QLatin1String("--js-runtimes") || !m.hasMatch() ||
      m.captured(1).toLongLong() != QCoreApplication::applicationPid())
    return false;
  // mid(5) drops the "deno:" prefix and leaves the descriptor's path. The two are compared by
  // identity because their names differ even when the file is the same. With abierto false the
  // descriptor may be closed already and its number reused, so the shape of the option is all that
  // is checked.
  return !abierto || identidad_de(opciones[1].mid(5)) == identidad_de(deno);
#endif
}

// Gives 64 lower-case hexadecimal digits, the form written into the published sums files.
QString hex_sha256(const QByteArray &b) {
  return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

QByteArray guion_sh(const QByteArray &cuerpo) { return "#!/bin/sh\n" + cuerpo + "\n"; }

// The tools of a release: a yt-dlp or a deno that answers --version with `version` and does
// nothing else, and one that fails --version. A shell script, or on Windows the stand-in program
// with what it must do carried inside (the program runs it under names of its own).
#ifdef Q_OS_WIN
QByteArray que_dice(const char *version) {
  // Only the version is set and the other fields keep their defaults, so the bytes depend on the
  // version text. The tests of an up-to-date copy need that: they publish and plant the same bytes
  // and expect equal hashes.
  Sustituto s;
  s.version = QString::fromUtf8(version);
  return sustituto_con(s);
}
QByteArray que_no_responde() {
  // Both codes are set so that the program fails when asked its version and also on any other
  // call, as the shell script for the other systems does with its plain exit 1.
  Sustituto s;
  s.codigo_version = 1;
  s.codigo = 1;
  return sustituto_con(s);
}
const char *const VERSION_DENO = "deno 2.1.4 (stable, release, x86_64-pc-windows-msvc)";
#else
// The version goes between single quotes because deno's contains parentheses, which the shell
// would otherwise read as syntax. The text itself must therefore hold no single quote.
QByteArray que_dice(const char *version) { return guion_sh(QByteArray("echo '") + version + "'"); }
QByteArray que_no_responde() { return guion_sh("exit 1"); }
// The install message repeats this line in full, so the tests compare against the constant itself.
// Its major version must be 2 or more: runtime_deno() shows that a deno 1.46.3 is refused.
const char *const VERSION_DENO = "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)";
#endif
QByteArray deno_bueno() { return que_dice(VERSION_DENO); }

// A program on the stand-ins' search path that answers --version with `version`.
void programa_que_dice(ProgramasDePrueba &programas, const QString &nombre, const char *version) {
#ifdef Q_OS_WIN
  Sustituto s;
  s.version = QString::fromUtf8(version);
  programas.sustituto(nombre, s);
#else
  // Unquoted here, unlike que_dice(), so it suits plain versions such as v20.1.0 or 2023.03.04 but
  // not a text with parentheses or other shell signs.
  programas.guion(nombre, QByteArray("echo ") + version);
#endif
}

#ifdef Q_OS_WIN
// Two OpenPGP keys made for this test run: the publisher's, and a stranger's. gpg does not run
// under Wine: these are version 4 EdDSA keys over Ed25519 made with libsodium, each with its user
// id certified by itself, and their detached signatures of a binary document, the packets written
// here as gpg writes them (gpgv takes both).
class ClavesDePrueba {
 public:
  ClavesDePrueba() {
    // sodium_init() gives 0 the first time, 1 when the library was already set up and -1 on
    // failure, so both good answers pass. It has to come before the key pair is made.
    QVERIFY(sodium_init() >= 0);
    for (const char *quien : {"publicador", "otro"}) {
      Clave c;
      unsigned char publica[crypto_sign_PUBLICKEYBYTES], secreta[crypto_sign_SECRETKEYBYTES];
      crypto_sign_keypair(publica, secreta);
      // libsodium's secret key holds the public key in its second half, so this one field is
      // enough to sign with later. The size is given explicitly because the bytes may include
      // zeros.
      c.secreta = QByteArray(reinterpret_cast<const char *>(secreta), sizeof secreta);
      // Version, creation time, EdDSA, Ed25519's curve, the point in its native form (0x40 first).
      const QByteArray cuerpo = "\x04" + en_bytes(QDateTime::currentSecsSinceEpoch(), 4) + "\x16\x09" +
                                QByteArray("\x2b\x06\x01\x04\x01\xda\x47\x0f\x01", 9) +
                                mpi("\x40" + QByteArray(reinterpret_cast<const char *>(publica), sizeof publica));
      // The prefix, the two-byte length and the key's body are what a version 4 fingerprint hashes
      // with SHA-1. The same bytes begin the data of the self-certification below, so they are
      // kept in one variable for both uses.
      const QByteArray clave = "\x99" + en_bytes(cuerpo.size(), 2) + cuerpo;
      c.huella = QCryptographicHash::hash(clave, QCryptographicHash::Sha1);
      // The address is in the reserved .invalid domain, so it can belong to nobody. The same form
      // is used by the other version of this class, where gpg picks its signing key by it.
      const QByteArray uid = QStringLiteral("%1 <%1@prueba.invalid>").arg(QLatin1String(quien)).toUtf8();
      // A positive certification of the user id.
      const QByteArray bloque =
          paquete(6, cuerpo) + paquete(13, uid) + firma(c, 0x13, clave + "\xb4" + en_bytes(uid.size(), 4) + uid);
      // The blank line ends the armour's header section and has to be there even with no headers.
      // The base64 follows in lines of 64 characters: 200 characters would give three full lines
      // and one of 8. The checksum line is optional in the format and is left out.
      QByteArray armada = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n";
      const QByteArray base64 = bloque.toBase64();
      for (qsizetype i = 0; i < base64.size(); i += 64) armada += base64.mid(i, 64) + '\n';
      c.armada = armada + "-----END PGP PUBLIC KEY BLOCK-----\n";
      claves_[quien] = c;
    }
  }
  // at() throws for a name that has no key, where operator[] would quietly add an empty one. The
  // map is keyed by std::string, so names are compared by their text and not by pointer.
  QByteArray armada(const char *quien) const { return claves_.at(quien).armada; }
  QByteArray firmar(const char *quien, const QByteArray &datos) const { return firma(claves_.at(quien), 0x00, datos); }

 private:
  // secreta is libsodium's 64-byte secret key, huella the 20-byte SHA-1 fingerprint, and armada
  // the public block as text, ready for Ajustes::clave_ytdlp.
  struct Clave {
    QByteArray secreta, huella, armada;
  };
  // A version 4 signature packet of class `clase` (0x00: a binary document) over `datos`, EdDSA
  // with SHA-256; hashed: its creation time and the key's fingerprint; not hashed: the key's id.
  static QByteArray firma(const Clave &c, char clase, const QByteArray &datos) {
    // These subpackets are covered by the hash, so changing either the time or the fingerprint
    // breaks the signature. The byte before the fingerprint is the key's version.
    const QByteArray firmadas =
        subpaquete(2, en_bytes(QDateTime::currentSecsSinceEpoch(), 4)) + subpaquete(33, "\x04" + c.huella);
    // parte is both hashed below and written into the packet, from one variable, so what is signed
    // and what is sent cannot drift apart. The length field counts the hashed subpackets alone.
    const QByteArray parte = "\x04" + QByteArray(1, clase) + "\x16\x08" + en_bytes(firmadas.size(), 2) + firmadas;
    // A version 4 key's id is the last 8 bytes of its 20-byte fingerprint. It stays outside the
    // hash and serves only to find the key.
    const QByteArray sueltas = subpaquete(16, c.huella.right(8));
    // The order is fixed by the format: first the data, then the signature's own head, then a
    // closing trailer with the head's length in four bytes. Any other order gives a digest that no
    // reader can reproduce.
    const QByteArray resumen =
        QCryptographicHash::hash(datos + parte + "\x04\xff" + en_bytes(parte.size(), 4), QCryptographicHash::Sha256);
    // EdDSA signs the hash itself; R and S go as two integers.
    unsigned char rs[crypto_sign_BYTES];
    // The message given to libsodium is the 32-byte digest, not the document. The length pointer
    // may be null because a detached Ed25519 signature is always 64 bytes.
    crypto_sign_detached(rs, nullptr, reinterpret_cast<const unsigned char *>(resumen.constData()),
                         quint64(resumen.size()), reinterpret_cast<const unsigned char *>(c.secreta.constData()));
    // The 64 bytes split into two halves of 32. mpi() strips leading zeros from each, so a half
    // may go out shorter than 32 bytes and a reader has to pad it back before verifying.
    const QByteArray r(reinterpret_cast<const char *>(rs), 32), s(reinterpret_cast<const char *>(rs) + 32, 32);
    // After the unhashed subpackets come the first two bytes of the digest, which let a reader
    // reject a wrong digest early, and then the two integers.
    return paquete(2, parte + en_bytes(sueltas.size(), 2) + sueltas + resumen.left(2) + mpi(r) + mpi(s));
  }
  // Writes n with its highest byte first, as OpenPGP wants: en_bytes(300, 2) gives 0x01 0x2c. Bits
  // above the requested width are cut off, so the caller must choose enough bytes.
  static QByteArray en_bytes(qint64 n, int bytes) {
    QByteArray r;
    for (int i = bytes - 1; i >= 0; --i) r += char((n >> (8 * i)) & 0xff);
    return r;
  }
  // A multiprecision integer: its length in bits, then its bytes without leading zeros.
  static QByteArray mpi(QByteArray b) {
    while (b.size() > 1 && b[0] == '\0') b.remove(0, 1);
    // Starts from the full width and takes one off for each zero bit at the top of the first byte.
    // The 33-byte public point starts with 0x40, which has one such bit, so its length is 264 - 1
    // = 263. The bits > 0 test ends the loop for a value of zero.
    int bits = int(b.size()) * 8;
    for (uchar alto = uchar(b[0]); bits > 0 && !(alto & 0x80); alto = uchar(alto << 1)) --bits;
    return en_bytes(bits, 2) + b;
  }
  // A packet in the new format (every one here is shorter than 192 bytes), and a subpacket.
  static QByteArray paquete(int etiqueta, const QByteArray &cuerpo) {
    // From 192 bytes on, the length no longer fits in one byte and the single char written below
    // would be read as part of a longer form. The tag goes in the low six bits: tag 6 gives 0xc6.
    Q_ASSERT(cuerpo.size() < 192);
    return QByteArray(1, char(0xc0 | etiqueta)) + char(cuerpo.size()) + cuerpo;
  }
  // The length counts the type byte as well as the data, so a four-byte time is announced as 5. It
  // is one byte here too, so the data has to stay short.
  static QByteArray subpaquete(int tipo, const QByteArray &datos) {
    return QByteArray(1, char(datos.size() + 1)) + char(tipo) + datos;
  }
  std::map<std::string, Clave> claves_;
};
#else
// Two OpenPGP keys made for this test run: the publisher's, and a stranger's.
class ClavesDePrueba {
 public:
  ClavesDePrueba() {
    for (const char *quien : {"publicador", "otro"}) {
      const QString uid = QStringLiteral("%1 <%1@prueba.invalid>").arg(QLatin1String(quien));
      // Makes a signing key that has no expiry. The empty passphrase that gpg() passes lets this
      // run, and every later signature, go on without a prompt.
      gpg({"--quick-gen-key", uid, "ed25519", "sign", "never"});
      armadas_[quien] = gpg({"--armor", "--export", uid});
    }
  }
  // gpg starts an agent that keeps working in the temporary home folder. It is told to end here,
  // in the destructor's body, because dir_ is deleted only after the body has finished.
  ~ClavesDePrueba() {
    QProcess p;
    p.setProcessEnvironment(entorno());
    p.start(gpgconf_, {"--kill", "all"});
    p.waitForFinished(10000);
  }
  QByteArray armada(const char *quien) const { return armadas_.at(quien); }
  QByteArray firmar(const char *quien, const QByteArray &datos) {
    // gpg signs a file, so the data goes through one. It must be closed before gpg starts, or
    // bytes still in the buffer would be left out of the signature.
    QFile f(dir_.filePath("a_firmar"));
    f.open(QIODevice::WriteOnly);
    f.write(datos);
    f.close();
    // In batch mode gpg refuses to write over an existing output file. Without this removal a
    // second signature would fail, and the bytes read back below would be the first one's.
    QFile::remove(dir_.filePath("a_firmar.sig"));
    gpg({"--local-user", QStringLiteral("%1@prueba.invalid").arg(QLatin1String(quien)), "--detach-sign", "--output",
         dir_.filePath("a_firmar.sig"), dir_.filePath("a_firmar")});
    QFile sig(dir_.filePath("a_firmar.sig"));
    sig.open(QIODevice::ReadOnly);
    return sig.readAll();
  }

 private:
  QProcessEnvironment entorno() const {
    // Everything but GNUPGHOME comes from the real environment. That one variable keeps the keys
    // in the temporary folder and leaves the user's own keyring untouched.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("GNUPGHOME"), dir_.path());
    return e;
  }
  QByteArray gpg(const QStringList &args) {
    QProcess p;
    p.setProcessEnvironment(entorno());
    // The loopback mode makes gpg take the passphrase from the command line instead of opening a
    // prompt, which would hang an unattended run.
    p.start(gpg_, QStringList{"--batch", "--pinentry-mode", "loopback", "--passphrase", ""} + args);
    p.waitForFinished(60000);
    // A failure is only a warning and the caller gets whatever reached standard output, perhaps
    // nothing. initTestCase() catches a failed key by checking that the publisher's block is not
    // empty.
    if (p.exitCode() != 0) qWarning() << "gpg" << args << p.readAllStandardError();
    return p.readAllStandardOutput();
  }
  QTemporaryDir dir_;
  // Found once: tests later narrow PATH to their stand-ins.
  const QString gpg_ = QStandardPaths::findExecutable(QStringLiteral("gpg"));
  const QString gpgconf_ = QStandardPaths::findExecutable(QStringLiteral("gpgconf"));
  std::map<std::string, QByteArray> armadas_;
};
#endif

// A stand-in release server: files by path, a request log, a cut transfer and a slow one.
struct Publicacion {
  ServidorPrueba servidor;
  // Guards archivos and pedidos, which the server's threads and the test's thread both use. It is
  // not recursive, so code that already holds it must not call poner(), quitar(), vistos() or
  // pedido(). The tests set cortado and lento before the first request goes out.
  std::mutex m;
  std::map<std::string, std::string> archivos;
  std::vector<std::string> pedidos;
  std::string cortado;  // sent half, then the connection drops
  std::string lento;    // a trickle that never ends while the client listens
  // Atomic because the slow transfer reads it without the mutex: its provider runs after the
  // handler has returned and given the lock back.
  std::atomic<bool> fin{false};

  Publicacion() {
    servidor.srv().Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard<std::mutex> l(m);
      // Recorded before any decision, so a path answered with 404 counts as asked for too. The
      // tests use the list to prove what was not requested.
      pedidos.push_back(req.path);
      if (req.path == lento) {
        // Announces 200 MiB but sends 1 KiB every 50 ms, about 20 KiB a second, so the transfer
        // would take hours. A test that ends quickly therefore shows a cancelled download and not
        // a finished one.
        res.set_content_provider(size_t(200) << 20, "application/octet-stream",
                                 [this](size_t, size_t, httplib::DataSink &sink) {
                                   const std::string trozo(1024, 'x');
                                   // The loop ends when the client goes away or when fin is set.
                                   // Returning false then tells the library that the body was not
                                   // completed.
                                   while (!fin && sink.is_writable() && sink.write(trozo.data(), trozo.size()))
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                   return false;
                                 });
        return;
      }
      const auto it = archivos.find(req.path);
      if (it == archivos.end()) {
        res.status = 404;
        return;
      }
      if (req.path == cortado) {
        // The full length is announced and half of it sent (5 bytes would give 2), and the false
        // below drops the connection. The client can tell the cut from a normal end only by the
        // announced length. The half is captured by value because the provider outlives this
        // handler.
        const std::string mitad = it->second.substr(0, it->second.size() / 2);
        res.set_content_provider(it->second.size(), "application/octet-stream",
                                 [mitad](size_t desde, size_t, httplib::DataSink &sink) {
                                   if (desde == 0) sink.write(mitad.data(), mitad.size());
                                   return false;
                                 });
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Started last, when the route is in place, so a first request cannot arrive before there is
    // something to answer it.
    servidor.iniciar();
  }
  // Ends a slow transfer that is still going at its next turn, so that it does not hold up the
  // server's end.
  ~Publicacion() { fin = true; }
  // Replaces whatever was at that path. The tests of refusals count on it: they publish a good
  // release first and then overwrite one piece of it.
  void poner(const std::string &camino, const QByteArray &bytes) {
    std::lock_guard<std::mutex> l(m);
    archivos[camino] = bytes.toStdString();
  }
  void quitar(const std::string &camino) {
    std::lock_guard<std::mutex> l(m);
    archivos.erase(camino);
  }
  // Returns a copy made under the lock, so the caller can go through it while new requests are
  // still arriving.
  std::vector<std::string> vistos() {
    std::lock_guard<std::mutex> l(m);
    return pedidos;
  }
  bool pedido(const std::string &camino) {
    const auto v = vistos();
    return std::find(v.begin(), v.end(), camino) != v.end();
  }
  // yt-dlp's release: the executable for this machine, its hash in SHA2-256SUMS, signed.
  void ytdlp(ClavesDePrueba &claves, const QByteArray &ejecutable, const char *firmante = "publicador") {
    const QString nombre = ejecutable_ytdlp_para(QSysInfo::currentCpuArchitecture());
    // Beside it, the files of other systems.
    const QString otro =
        nombre == QLatin1String("yt-dlp.exe") ? QStringLiteral("yt-dlp_linux") : QStringLiteral("yt-dlp.exe");
    // The first line's name begins with yt-dlp_linux and carries another hash. On x86_64 Linux a
    // lookup that matched only the start of a name would take that wrong sum, so a passing install
    // also shows that whole names are compared.
    const QByteArray sumas = (hex_sha256("otro") + "  yt-dlp_linux.zip\n" + hex_sha256(ejecutable) + "  " + nombre +
                              "\n" + hex_sha256("otro") + "  " + otro + "\n")
                                 .toUtf8();
    poner("/yt-dlp/" + nombre.toStdString(), ejecutable);
    poner("/yt-dlp/SHA2-256SUMS", sumas);
    // The signature covers the sums text and the sums cover the executable. Replacing the
    // executable later thus breaks the sum but not the signature, while replacing the sums breaks
    // the signature. rechazos() uses both.
    poner("/yt-dlp/SHA2-256SUMS.sig", claves.firmar(firmante, sumas));
  }
  std::string camino_ytdlp() const {
    return "/yt-dlp/" + ejecutable_ytdlp_para(QSysInfo::currentCpuArchitecture()).toStdString();
  }
  std::string camino_deno() const {
    return "/deno/" + zip_deno_para(arquitectura_deno_para(QSysInfo::currentCpuArchitecture())).toStdString();
  }
  // The sum is passed in instead of computed here, so that runtime_deno() can publish a wrong one.
  // mid(6) drops "/deno/" from the path and leaves the file name that a sums line carries.
  void deno(const QByteArray &zip, const QString &suma) {
    poner(camino_deno(), zip);
    poner(camino_deno() + ".sha256sum", (suma + "  " + QString::fromStdString(camino_deno()).mid(6) + "\n").toUtf8());
  }
  // Points both downloads at this server and puts the test's public key in the place of the
  // built-in one, so that releases signed in this run are the ones accepted.
  Ajustes ajustes(const QByteArray &clave) {
    Ajustes a = ajustes_de_prueba();
    a.url_ytdlp = servidor.url("/yt-dlp/");
    a.url_deno = servidor.url("/deno/");
    a.clave_ytdlp = clave;
    a.herramientas = true;
    return a;
  }
};

// A zip holding one file, made with libarchive.
QByteArray zip_con(const QString &nombre, const QByteArray &contenido) {
  QTemporaryDir dir;
  const QByteArray ruta = QFile::encodeName(dir.filePath("a.zip"));
  archive *a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, ruta.constData());
  archive_entry *e = archive_entry_new();
  archive_entry_set_pathname(e, nombre.toUtf8().constData());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0755);
  // The size has to be known before archive_write_header(), which writes it, and the data must
  // follow its header. archive_write_data() is then given exactly that many bytes.
  archive_entry_set_size(e, contenido.size());
  archive_write_header(a, e);
  archive_write_data(a, contenido.constData(), size_t(contenido.size()));
  archive_entry_free(e);
  // Closing writes the zip's central directory at the end of the file. Reading the file back
  // before this call would give an incomplete zip.
  archive_write_close(a);
  archive_write_free(a);
  QFile f(QString::fromLocal8Bit(ruta));
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// What one of the two ways of opening a zip takes out of it as "deno".
struct Sacado {
  bool ok = false;
  QByteArray bytes;
  QString error;
};
Sacado sacar_deno(const QByteArray &zip, qint64 limite, bool en_memoria) {
  QTemporaryDir dir;
  QFile archivo(dir.filePath("deno.zip"));
  // A failure of the set-up returns ok false with an empty error. The test expects a reason with
  // every refusal, so such a failure cannot pass for one.
  if (!archivo.open(QIODevice::WriteOnly) || archivo.write(zip) != zip.size()) return {};
  archivo.close();
  QFile destino(dir.filePath("deno"));
  if (!destino.open(QIODevice::WriteOnly)) return {};
  Sacado s;
  // Both ways get the same zip, entry name, limit and kind of destination, so a difference in the
  // results can come only from how the zip is opened. They write through the raw descriptor, past
  // QFile's own buffer.
  s.ok = en_memoria ? extraer_de_zip_en_memoria(zip, "deno", destino.handle(), limite, &s.error)
                    : extraer_de_zip(archivo.fileName(), "deno", destino.handle(), limite, &s.error);
  // Closed and opened again to read from the start what was written through the descriptor. The
  // bytes are read even after a failure, so a partial output can be compared too.
  destino.close();
  if (destino.open(QIODevice::ReadOnly)) s.bytes = destino.readAll();
  return s;
}

// What the tools folder holds: each name with its hash.
QStringList contenido_herramientas() {
  // Hidden files are included and the names come sorted, so two calls can be compared directly and
  // a leftover part or stamp shows up as a difference. With no tools folder the list is empty.
  QStringList r;
  const QDir d(carpeta_herramientas());
  for (const QString &n : d.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    QFile f(d.filePath(n));
    f.open(QIODevice::ReadOnly);
    r << n + QLatin1Char(' ') + hex_sha256(f.readAll());
  }
  return r;
}

// Writes a file into the tools folder, creating the folder if needed and replacing a file of that
// name. The rights go to the owner alone, because a copy that others could write to would be
// refused. A failed QVERIFY here returns from this helper only, and the test that called it goes
// on, marked as failed.
void poner_gestionado(const QString &nombre, const QByteArray &bytes) {
  QDir d(carpeta_herramientas());
  QVERIFY(d.mkpath("."));
  QFile f(d.filePath(nombre));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Collects the console lines of one maintenance run. The callback keeps a pointer to this object,
// so it has to outlive the run. The tests read todas without the lock only after
// mantener_herramientas() has returned.
struct Lineas {
  std::mutex m;
  QStringList todas;
  OpcionesMantenimiento opciones() {
    OpcionesMantenimiento op;
    op.linea = [this](const QString &l) {
      std::lock_guard<std::mutex> g(m);
      todas << l;
    };
    return op;
  }
};

// PATH limited to the stand-ins, plus the real gpgv (its folder also holds the machine's node).
// Windows checks the signature in the program.
void solo_estos_y_gpgv(ProgramasDePrueba &programas) {
#ifndef Q_OS_WIN
  // The link has to be made before solo_estos(), because findExecutable looks gpgv up on the PATH
  // that the next call narrows.
  QFile::link(QStandardPaths::findExecutable(QStringLiteral("gpgv")), programas.carpeta() + QStringLiteral("/gpgv"));
#endif
  programas.solo_estos();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows of the one it is named after. The tests share one pair of keys and one tools
// folder. The chosen extractor is remembered between calls, so a test that changes the programs by
// hand has to call releer_extractor() to see the change.
class PruebaHerramientas : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    aplicar_tema();
    claves_ = std::make_unique<ClavesDePrueba>();
    // Stops the run here if no key could be made. Otherwise each signature test would fail later
    // for a reason that has nothing to do with what it checks.
    QVERIFY(!claves_->armada("publicador").isEmpty());
  }
  void cleanupTestCase() {
    // Destroys the keys while the application still runs: outside Windows their destructor starts
    // a process to end gpg's agent.
    claves_.reset();
    // (On Windows the folder is the user's own: nothing of the tests' stays there.)
    QDir(carpeta_herramientas()).removeRecursively();
  }
  // Each test starts with an empty tools folder and a fresh look at the extractor.
  void init() {
    // The folder goes first and the choice is reread after it. The other way round, a choice made
    // in between could still name a copy that the previous test had left.
    QDir(carpeta_herramientas()).removeRecursively();
    releer_extractor();
  }

  void fecha_de_version_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QDate>("fecha");
    QTest::newRow("publicada") << "2026.08.19" << QDate(2026, 8, 19);
    QTest::newRow("debian") << "2023.03.04\n" << QDate(2023, 3, 4);
    // The fourth group of digits, a nightly build's time, is ignored. The rows below show the
    // limits: the date has to open the text, and a month 13 that fits the pattern is still no
    // date.
    QTest::newRow("nocturna") << "2025.11.12.232151" << QDate(2025, 11, 12);
    QTest::newRow("vacía") << "" << QDate();
    QTest::newRow("con nombre delante") << "yt-dlp 2026.08.19" << QDate();
    QTest::newRow("mes imposible") << "2026.13.01" << QDate();
    QTest::newRow("mensaje de error") << "Traceback (most recent call last):" << QDate();
  }
  void fecha_de_version() {
    QFETCH(QString, texto);
    QFETCH(QDate, fecha);
    // The leading :: reaches the program's function, which the test slot of the same name hides.
    // An invalid QDate in the row stands for no answer.
    const auto d = ::fecha_de_version(texto);
    QCOMPARE(d.has_value(), fecha.isValid());
    if (d) QCOMPARE(*d, fecha);
  }

  void version_mayor_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("mayor");  // -1: none
    QTest::newRow("node 20") << "v20.1.0" << 20;
    QTest::newRow("node 18") << "v18.19.0" << 18;
    // The number taken is the first in the line, after the program's name. The later numbers, such
    // as those in the architecture, do not count.
    QTest::newRow("deno") << "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)" << 2;
    QTest::newRow("deno 1") << "deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)" << 1;
    QTest::newRow("nada") << "" << -1;
    QTest::newRow("sin número") << "command not found" << -1;
  }
  void version_mayor() {
    QFETCH(QString, texto);
    QFETCH(int, mayor);
    // No answer is turned into -1, a value no major version can have, so one comparison covers
    // both the rows with a number and those without.
    const auto m = ::version_mayor(texto);
    QCOMPARE(m ? *m : -1, mayor);
  }

  void opciones_runtime_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("deno_gestionado");
    QTest::addColumn<bool>("deno_en_path");
    QTest::addColumn<int>("node");  // -1: none
    QTest::addColumn<QStringList>("opciones");
    QTest::addColumn<bool>("utilizable");
    const QStringList nada;
    const QStringList con_node{"--js-runtimes", "node"};
    const QStringList con_deno{"--js-runtimes", "deno:/h/deno"};
    QTest::newRow("deno propio primero") << "2026.08.19"
                                         << "/h/deno" << true << 20 << con_deno << true;
    // A deno on the search path comes before node and needs no option, since yt-dlp looks for deno
    // there by itself. The list is empty even with a node 20 present.
    QTest::newRow("deno del path: lo de yt-dlp") << "2026.08.19"
                                                 << "" << true << 20 << nada << true;
    QTest::newRow("node 20") << "2026.08.19"
                             << "" << false << 20 << con_node << true;
    QTest::newRow("node 22") << "2025.11.12"
                             << "" << false << 22 << con_node << true;
    // An 18 is passed over and a 20 is accepted. With no other runtime there is then neither an
    // option to give nor anything usable.
    QTest::newRow("node 18 no sirve") << "2026.08.19"
                                      << "" << false << 18 << nada << false;
    QTest::newRow("ninguno") << "2026.08.19"
                             << "" << false << -1 << nada << false;
    // The two answers are independent here: a yt-dlp older than the option gets none, yet a
    // runtime is still counted as usable because hay_runtime_utilizable() looks at the runtimes
    // alone.
    QTest::newRow("yt-dlp viejo, deno propio") << "2023.03.04"
                                               << "/h/deno" << false << -1 << nada << true;
    QTest::newRow("yt-dlp viejo, node 20") << "2023.03.04"
                                           << "" << false << 20 << nada << true;
    // The border is 2025.11.12: the node 22 row above has that very date and gets the option, and
    // this one, a day older, does not. A version that cannot be read is treated like an old one in
    // the next row.
    QTest::newRow("un día antes") << "2025.11.11"
                                  << "" << false << 20 << nada << true;
    QTest::newRow("yt-dlp sin versión") << ""
                                        << "/h/deno" << false << -1 << nada << true;
  }
  void opciones_runtime() {
    QFETCH(QString, version);
    QFETCH(QString, deno_gestionado);
    QFETCH(bool, deno_en_path);
    QFETCH(int, node);
    RuntimesVistos v;
    v.deno_gestionado = deno_gestionado;
    v.deno_en_path = deno_en_path;
    // Left unset for -1, so the function sees that there is no node and not a node of version -1.
    if (node >= 0) v.node_mayor = node;
    QTEST(::opciones_runtime(::fecha_de_version(version), v), "opciones");
    QTEST(hay_runtime_utilizable(v), "utilizable");
  }

  // The real extractors against a loopback feed, with stand-in runtimes on a PATH of their own.
  void runtime_del_path_data() {
    QTest::addColumn<bool>("actual");  // the current yt-dlp, else Debian's
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<bool>("deno");
    QTest::addColumn<QStringList>("opciones");
    const QStringList con_node{"--js-runtimes", "node"};
    QTest::newRow("node 20") << true << QByteArray("v20.1.0") << false << con_node;
    QTest::newRow("node 18") << true << QByteArray("v18.19.0") << false << QStringList();
    QTest::newRow("deno en el path") << true << QByteArray("v20.1.0") << true << QStringList();
    QTest::newRow("sin runtime") << true << QByteArray() << false << QStringList();
    QTest::newRow("yt-dlp de debian") << false << QByteArray("v20.1.0") << false << QStringList();
  }
  void runtime_del_path() {
    CON_YTDLP_REAL();
    QFETCH(bool, actual);
    QFETCH(QByteArray, node);
    QFETCH(bool, deno);
    DirectorioDeTrabajo trabajo;
    crear_audio(trabajo.ruta("v.mp3"));
    SitioDeVideo sitio(trabajo.ruta("v.mp3"));
    sitio.lista("/lista.rss", {{"Artista - Uno", "a1"}, {"Artista - Dos", "a2"}});
    sitio.iniciar();
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (!actual) QVERIFY2(!debian.isEmpty(), "Debian's yt-dlp is part of the setup");
    ProgramasDePrueba programas;
    const QString registro = trabajo.ruta("llamadas.txt");
    programas.guion("yt-dlp", actual ? envoltorio_python(registro, YTDLP_ACTUAL) : envoltorio(registro, debian));
    // Each runtime just prints its version. That is enough because the feed read here needs no
    // JavaScript to be run.
    if (!node.isEmpty()) programas.guion("node", "echo " + node);
    if (deno) programas.guion("deno", "echo 'deno 2.1.4 (stable)'");
    programas.solo_estos();

    const ExtractorElegido e = extractor_elegido();
    QVERIFY(!e.gestionado);
    QCOMPARE(e.version, actual ? QStringLiteral("2026.08.19") : QStringLiteral("2023.03.04"));
    const auto registro_json = listar_enlace(sitio.servidor.url("/lista.rss"));
    QVERIFY2(registro_json, qPrintable(registro_json.error()));
    QCOMPARE(registro_json->value("entries").toArray().size(), 2);
    const QList<QStringList> hechas = llamadas(registro);
    // Listing a link starts the extractor once, apart from the version questions that llamadas()
    // leaves out. A second run would double the wait for the user.
    QCOMPARE(hechas.size(), 1);
    QTEST(antes_de_opciones(hechas[0]), "opciones");
    // The link comes last, after a "--", so that a link starting with a dash cannot be taken for
    // an option.
    QCOMPARE(hechas[0].mid(hechas[0].size() - 2), QStringList({"--", sitio.servidor.url("/lista.rss")}));
  }

  // The tools folder's copy runs when it answers --version, and its deno is named in full.
  void copia_gestionada_elegida() {
    CON_YTDLP_REAL();
    DirectorioDeTrabajo trabajo;
    ProgramasDePrueba programas;
    const QString registro = trabajo.ruta("llamadas.txt");
    // The search path has a working yt-dlp and a good node, so the tools folder's copies are
    // chosen on preference and not because nothing else is there.
    programas.guion("yt-dlp", "echo 2023.03.04");
    programas.guion("node", "echo v20.1.0");
    programas.solo_estos();
    QDir carpeta(carpeta_herramientas());
    QVERIFY(carpeta.mkpath("."));
    auto guion = [&](const QString &nombre, const QByteArray &cuerpo) {
      QFile f(carpeta.filePath(nombre));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("#!/bin/sh\n" + cuerpo + "\n");
      f.close();
      QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    guion("yt-dlp", envoltorio_python(registro, YTDLP_ACTUAL));
    guion("deno", "echo 'deno 2.1.4 (stable)'");
    // The scripts were written by hand, without the program's own install, so the choice has to be
    // reread before it can see them.
    releer_extractor();
    ExtractorElegido e = extractor_elegido();
    QVERIFY(e.gestionado);
    QCOMPARE(e.programa, carpeta.filePath("yt-dlp"));
    // The choice e is still held here, so its descriptor is open and can be followed to the deno
    // it names.
    QVERIFY2(nombra_el_deno(e.opciones, carpeta.filePath("deno"), true), qPrintable(e.opciones.join(' ')));

    // A copy that no longer answers gives way to the search path's.
    guion("yt-dlp", "exit 3");
    releer_extractor();
    e = extractor_elegido();
    QVERIFY(!e.gestionado);
    QCOMPARE(e.programa, QStringLiteral("yt-dlp"));
    QCOMPARE(e.version, QStringLiteral("2023.03.04"));
    QVERIFY(e.opciones.isEmpty());
    QVERIFY(carpeta.removeRecursively());
    releer_extractor();
  }

  // The tools folder's copies run only where nobody but the user can have put them; otherwise one
  // line says why and the search path's yt-dlp runs. As root, every row runs as uid 65534.
  void carpeta_de_confianza_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("de_otro");    // needs a file of someone else's (root's)
    QTest::addColumn<QString>("motivo");  // %d data, %o ondavox, %c tools folder, %y its yt-dlp; empty: trusted
    QTest::addColumn<bool>("deno");       // the tools folder's deno is used
    QTest::newRow("todo propio") << "propio" << false << "" << true;
    QTest::newRow("datos por un enlace propio") << "datos enlace" << false << "" << true;
    // The last column shows how far a refusal reaches. A fault in the tools folder or in a folder
    // above it rules out both programs. A fault in yt-dlp alone, as in the rows further down,
    // leaves deno in use.
    QTest::newRow("carpeta escribible por el grupo")
        << "carpeta 0770" << false << "otros usuarios pueden escribir en %c (permisos 0770)" << false;
    QTest::newRow("carpeta escribible por todos")
        << "carpeta 0777" << false << "otros usuarios pueden escribir en %c (permisos 0777)" << false;
    QTest::newRow("carpeta de otro usuario") << "carpeta de otro" << true << "%c es de otro usuario (uid 0)" << false;
    QTest::newRow("carpeta: enlace a una ajena") << "carpeta enlace" << true << "%c es un enlace simbólico" << false;
    QTest::newRow("yt-dlp: enlace a uno propio") << "yt-dlp enlace" << false << "%y es un enlace simbólico" << true;
    QTest::newRow("yt-dlp de otro usuario") << "yt-dlp de otro" << true << "%y es de otro usuario (uid 0)" << true;
    QTest::newRow("yt-dlp escribible por todos")
        << "yt-dlp 0777" << false << "otros usuarios pueden escribir en %y (permisos 0777)" << true;
    QTest::newRow("ondavox escribible por todos")
        << "ondavox 0777" << false << "otros usuarios pueden escribir en %o (permisos 0777)" << false;
    QTest::newRow("ondavox de otro usuario") << "ondavox de otro" << true << "%o es de otro usuario (uid 0)" << false;
    QTest::newRow("datos escribibles por todos")
        << "datos 1777" << false << "otros usuarios pueden escribir en %d (permisos 1777)" << false;
    // Here the link itself is the user's and its target is root's. Together with the second row it
    // shows that the data folder may be reached through a link, but that the folder it leads to is
    // still checked.
    QTest::newRow("datos por un enlace a una ajena")
        << "datos ajenos" << true << "%d es de otro usuario (uid 0)" << false;
  }
  void carpeta_de_confianza() {
#ifdef Q_OS_WIN
    QSKIP(
        "the trust rule is made of modes, owners and links here; Windows' owner-and-ACL rule cannot be proven under "
        "Wine, which enforces no ACL and has one user");
#else
    QFETCH(QString, caso);
    QFETCH(bool, de_otro);
    QFETCH(QString, motivo);
    QFETCH(bool, deno);
    const ComoOtroUsuario otro(QStringLiteral(HIJA_CONFIANZA));
    // Rows that need a file of root's are skipped, with the reason, where the test cannot make
    // one. The other rows still run.
    if (de_otro && !otro.por_que_no().isEmpty()) QSKIP(qPrintable(otro.por_que_no()));
    const QString datos = otro.ruta("datos"), ondavox = datos + "/ondavox", carpeta = ondavox + "/herramientas";
    const QString ytdlp = carpeta + "/yt-dlp";
    // The search path's yt-dlp is root's, as a system program is; the planted copy claims a far date.
    QVERIFY(QDir().mkpath(otro.ruta("bin")));
    // Others may read and run this one because the program is started as another user. Its version
    // differs from the planted 2099.01.01, so the output tells which copy was used.
    escribir_archivo(otro.ruta("bin/yt-dlp"), guion_sh("echo 2023.03.04"));
    QVERIFY(QFile::setPermissions(otro.ruta("bin/yt-dlp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                               QFile::ReadOther | QFile::ExeOther));
    // Two cases keep the real tree elsewhere and make the data path a link to it. "datos 1777"
    // begins with the same word but changes the mode of a plain folder, so it is left out.
    const QString real = caso.startsWith("datos ") && caso != "datos 1777" ? otro.ruta("datos_reales") : datos;
    const QString carpeta_real = real + "/ondavox/herramientas";
    QVERIFY(QDir().mkpath(carpeta_real));
    auto programa = [](const QString &ruta, const QByteArray &cuerpo, QFile::Permissions permisos) {
      escribir_archivo(ruta, guion_sh(cuerpo));
      QVERIFY(QFile::setPermissions(ruta, permisos));
    };
    const auto solo_dueno = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    programa(carpeta_real + "/yt-dlp", "echo 2099.01.01", solo_dueno);
    programa(carpeta_real + "/deno", "echo 'deno 2.1.4 (stable)'", solo_dueno);
    QVERIFY(QFile::setPermissions(carpeta_real, solo_dueno));
    // The sound tree is handed over first and the one change of each case is made after it. Were
    // it the other way round, the hand-over could undo the owner that a case has just set.
    otro.dar(real);
    // chmod is called directly because a case needs 01777, whose sticky bit QFile's permissions
    // cannot express. It also sets the mode exactly, whatever the umask.
    auto modo = [](const QString &ruta, mode_t m) { QCOMPARE(::chmod(QFile::encodeName(ruta).constData(), m), 0); };
    // lchown changes a link itself and not what it points to, so no owner is changed by accident
    // through a link.
    auto de_root = [](const QString &ruta) { QCOMPARE(::lchown(QFile::encodeName(ruta).constData(), 0, 0), 0); };
    if (real != datos) {
      QVERIFY(QFile::link(real, datos));
      // Only the top folder changes owner and its contents stay the user's, so the refusal has to
      // come from checking the folder.
      if (caso == "datos ajenos") de_root(real);
    }
    if (caso == "carpeta 0770") modo(carpeta, 0770);
    if (caso == "carpeta 0777") modo(carpeta, 0777);
    if (caso == "carpeta de otro") {
      de_root(carpeta);
      modo(carpeta, 0755);
    }
    if (caso == "carpeta enlace") {
      // Someone else's folder, with a yt-dlp that anyone may run, behind the tools folder's name.
      QVERIFY(QDir(carpeta).removeRecursively());
      QVERIFY(QDir().mkpath(otro.ruta("ajena")));
      programa(otro.ruta("ajena/yt-dlp"), "echo 2099.01.01", solo_dueno | QFile::ReadOther | QFile::ExeOther);
      programa(otro.ruta("ajena/deno"), "echo 'deno 2.1.4 (stable)'", solo_dueno | QFile::ReadOther | QFile::ExeOther);
      QVERIFY(QFile::link(otro.ruta("ajena"), carpeta));
    }
    if (caso == "yt-dlp enlace") {
      // The link's target is the bare name "otro", which is resolved inside the same folder. The
      // file reached is the user's own and sound, so the link alone is the reason for the refusal.
      QVERIFY(QFile::rename(ytdlp, carpeta + "/otro"));
      QVERIFY(QFile::link("otro", ytdlp));
      otro.dar(ytdlp);
    }
    if (caso == "yt-dlp de otro") {
      de_root(ytdlp);
      // Anyone may read and run the file, so nothing but its owner can stop it from being used.
      // The cases for the folders do the same.
      modo(ytdlp, 0755);
    }
    if (caso == "yt-dlp 0777") modo(ytdlp, 0777);
    if (caso == "ondavox 0777") modo(ondavox, 0777);
    if (caso == "ondavox de otro") {
      de_root(ondavox);
      modo(ondavox, 0755);
    }
    // The sticky bit stops users from deleting each other's files, but they can still create new
    // ones. A folder with this mode is refused all the same.
    if (caso == "datos 1777") modo(datos, 01777);

    // Starts empty instead of from the system's environment, so the child sees these three
    // variables and nothing of the machine's own folders or programs.
    QProcessEnvironment entorno;
    entorno.insert("HOME", otro.ruta());
    entorno.insert("XDG_DATA_HOME", datos);
    entorno.insert("PATH", otro.ruta("bin"));
    const ComoOtroUsuario::Salida s = otro.correr({"version"}, entorno);
    QVERIFY2(s.codigo == 0, qPrintable(s.errores));
    const QStringList lineas = s.salida.split('\n', Qt::SkipEmptyParts);
    const QStringList avisos = lineas.filter(QRegularExpression("^Herramientas: "));
    if (motivo.isEmpty()) {
      QVERIFY2(avisos.isEmpty(), qPrintable(s.salida));
      QVERIFY2(lineas.contains("yt-dlp: 2099.01.01 (" + ytdlp + ")"), qPrintable(s.salida));
    } else {
      // The row's placeholders become this run's temporary paths. The reason is then searched
      // between ": " and "; ", so it has to match as a whole and not as part of a longer one.
      motivo.replace("%d", datos).replace("%o", ondavox).replace("%c", carpeta).replace("%y", ytdlp);
      QCOMPARE(avisos.size(), 1);
      QVERIFY2(avisos[0].contains(": " + motivo + "; "), qPrintable(avisos[0] + "\n" + motivo));
      QVERIFY2(lineas.contains("yt-dlp: 2023.03.04 (" + otro.ruta("bin/yt-dlp") + ")"), qPrintable(s.salida));
    }
    // value(0) gives an empty string when no runtime line was printed, so the check is then simply
    // false instead of reading past the list.
    QCOMPARE(lineas.filter("runtime de JavaScript: ").value(0).contains(carpeta + "/deno"), deno);
#endif
  }

  // The tools folder is checked at every use, and what runs is the file checked: a folder swapped
  // for a link after a first use, a yt-dlp with a second name, a FIFO and another user's file are
  // each passed over with one console line, and the search path's yt-dlp runs, never the other.
  // Each stand-in leaves its own name in the record.
  void usado_tal_como_se_comprobo_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("motivo");  // %c the tools folder, %y its yt-dlp
    QTest::newRow("carpeta cambiada por un enlace entre dos usos")
        << "enlace"
        << "no se usa la carpeta %c: %c es un enlace simbólico; se usan los programas del sistema";
    QTest::newRow("yt-dlp con otro nombre (enlace duro)")
        << "duro"
        << "no se usa %y: %y tiene 2 nombres (enlaces duros); se usa el del sistema";
    QTest::newRow("yt-dlp es una FIFO") << "fifo"
                                        << "no se usa %y: %y no es un archivo normal; se usa el del sistema";
    QTest::newRow("yt-dlp de otro usuario") << "otro"
                                            << "no se usa %y: %y es de otro usuario (uid 65534); se usa el del sistema";
  }
  void usado_tal_como_se_comprobo() {
#ifdef Q_OS_WIN
    QSKIP(
        "what runs is the file checked through its O_PATH descriptor, with links, hard links and FIFOs planted: "
        "Linux's own; Windows starts the checked name");
#else
    QFETCH(QString, caso);
    QFETCH(QString, motivo);
    if (caso == "otro" && ::geteuid() != 0) QSKIP("another user's file needs root to be made");
    DirectorioDeTrabajo trabajo;
    const QString registro = trabajo.ruta("corridas.txt");
    // Asked for its version, the script answers and leaves no record. On any other call it writes
    // its own name and prints a minimal JSON. All copies claim the same version, so the record is
    // the only thing that tells them apart.
    auto extractor = [&](const QByteArray &quien) {
      return guion_sh("[ \"$1\" = --version ] && { echo 2026.08.19; exit 0; }\necho " + quien + " >> '" +
                      registro.toUtf8() + "'\necho '{\"title\": \"x\"}'");
    };
    ProgramasDePrueba programas;
    programas.guion("yt-dlp", extractor("sistema"));
    programas.guion("node", "echo v20.1.0");
    programas.solo_estos();
    poner_gestionado("yt-dlp", extractor("propio"));
    const QString carpeta = carpeta_herramientas(), ytdlp = carpeta + "/yt-dlp";
    QTemporaryDir otra;
    // This is the copy that must not run: its name would appear in the record as "ajeno".
    escribir_archivo(otra.filePath("yt-dlp"), extractor("ajeno"));
    QVERIFY(QFile::setPermissions(otra.filePath("yt-dlp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    auto usar = [] {
      const auto r = listar_enlace(QStringLiteral("http://127.0.0.1:1/v"));
      QVERIFY2(r && r->value("title").toString() == "x", qPrintable(r.error()));
    };
    CapturaConsola consola;
    // A first use has to succeed with the tools folder's copy, so that the change below comes
    // after a check that passed. The record is then removed, and what it holds later belongs to
    // the uses after the change.
    usar();
    QCOMPARE(QString::fromUtf8(leer_archivo(registro)), QStringLiteral("propio\n"));
    QVERIFY(QFile::remove(registro));
    if (caso == "enlace") {
      // The real folder is moved aside instead of deleted, so that a link can take its name while
      // the good copy still exists to be put back at the end.
      QVERIFY(QFile::rename(carpeta, carpeta + ".real"));
      QVERIFY(QFile::link(otra.path(), carpeta));
    }
    // A hard link needs both names on one file system, so the temporary folder and the tools
    // folder have to share one. The file's content and owner stay as they were and only its count
    // of names goes from 1 to 2.
    if (caso == "duro")
      QCOMPARE(::link(QFile::encodeName(ytdlp).constData(), QFile::encodeName(otra.filePath("copia")).constData()), 0);
    if (caso == "fifo") {
      QVERIFY(QFile::remove(ytdlp));
      // Opening a FIFO to read waits until somebody writes to it. The program must see what kind
      // of file it is without a plain open, or this case would hang.
      QCOMPARE(::mkfifo(QFile::encodeName(ytdlp).constData(), 0700), 0);
    }
    if (caso == "otro") QCOMPARE(::chown(QFile::encodeName(ytdlp).constData(), 65534, 65534), 0);
    for (int vez = 0; vez < 2; ++vez) usar();  // the refusal said once, however many uses follow
    // Both uses ran the search path's copy. Neither "propio" nor "ajeno" is there, so the refused
    // file was not run even once.
    QCOMPARE(QString::fromUtf8(leer_archivo(registro)), QStringLiteral("sistema\nsistema\n"));
    const QStringList avisos = consola.texto().split('\n').filter(QRegularExpression("^Herramientas: "));
    QCOMPARE(avisos, QStringList{"Herramientas: " + QString(motivo).replace("%c", carpeta).replace("%y", ytdlp)});
    if (caso == "enlace") {
      // remove() takes away the link and not the folder behind it. The real folder then gets its
      // name back, so that the next init() can clear it.
      QVERIFY(QFile::remove(carpeta));
      QVERIFY(QFile::rename(carpeta + ".real", carpeta));
    }
#endif
  }

  // The program's own reading of OpenPGP packets, with which Windows (no gpgv there) checks the
  // extractor's signature: yt-dlp's real key, and signatures made with the test keys (by gpg; on
  // Windows by the test's own writer), whose Ed25519 half is checked here as Windows checks it.
  void paquetes_openpgp() {
    // A default Ajustes carries the built-in key. An accidental change to that text, or to the
    // reading of the armour, shows up in the id, the algorithm or the sizes below.
    const auto ytdlp = leer_claves_pgp(desarmar_clave(Ajustes().clave_ytdlp));
    QCOMPARE(int(ytdlp.size()), 1);
    QCOMPARE(ytdlp[0].id.toHex(), QByteArray("57cf65933b5a7581"));
    QCOMPARE(ytdlp[0].algoritmo, AlgoritmoPgp::rsa);
    // 512 bytes are 4096 bits. The exponent in the next line is given with its length because it
    // has a zero byte in the middle, where a plain C string would end.
    QCOMPARE(ytdlp[0].n.size(), 512);
    QCOMPARE(ytdlp[0].e, QByteArray("\x01\x00\x01", 3));

    const auto publicador = leer_claves_pgp(desarmar_clave(claves_->armada("publicador")));
    const auto otro = leer_claves_pgp(desarmar_clave(claves_->armada("otro")));
    QVERIFY(!publicador.empty() && publicador[0].algoritmo == AlgoritmoPgp::ed25519);
    const QByteArray datos = "abc  yt-dlp.exe\n";
    const QByteArray firma = claves_->firmar("publicador", datos);
    QString error;
    const auto leida = leer_firma_pgp(firma, QDateTime::currentSecsSinceEpoch(), &error);
    QVERIFY2(leida, qPrintable(error));
    QCOMPARE(leida->algoritmo, AlgoritmoPgp::ed25519);
    // The key is picked by what the signature says of its maker. The stranger's key and yt-dlp's
    // give an empty list, so no verification is even tried with them.
    const auto suyas = claves_de_la_firma(publicador, *leida);
    QCOMPARE(int(suyas.size()), 1);
    QVERIFY(claves_de_la_firma(otro, *leida).empty());
    QVERIFY(claves_de_la_firma(ytdlp, *leida).empty());
    // Rebuilds the digest from the data and the head kept in the signature, then verifies it with
    // libsodium. It relies on the reader's form for Ed25519: s holds both halves joined in 64
    // bytes and n the bare 32-byte key.
    auto valida = [&](const QByteArray &d) {
      const auto resumen = resumen_firmado(d, *leida);
      return resumen && crypto_sign_verify_detached(
                            reinterpret_cast<const unsigned char *>(leida->s.constData()),
                            reinterpret_cast<const unsigned char *>(resumen->constData()), quint64(resumen->size()),
                            reinterpret_cast<const unsigned char *>(suyas[0].n.constData())) == 0;
    };
    QVERIFY(valida(datos));
    // One letter differs from the signed text, abd for abc. The signature is well formed, so the
    // refusal comes from the digest.
    QVERIFY(!valida("abd  yt-dlp.exe\n"));
    // Cut anywhere, or with a byte changed in its header, it is no signature.
    for (qsizetype n = 0; n < firma.size(); ++n) QVERIFY(!leer_firma_pgp(firma.left(n), 0, &error));
    // The first byte of value 4 is the signature's version, and the class comes right after it.
    // Changing the class to 1 leaves a packet that is still well built but is not of the one
    // accepted kind.
    QByteArray otra_clase = firma;
    otra_clase[firma.indexOf(char(4)) + 1] = 1;  // a canonical text document's
    QVERIFY(!leer_firma_pgp(otra_clase, 0, &error));
    // Two good signatures in a row are refused, so a .sig file has to hold exactly one. The line
    // below shows that a key cut off inside its header gives an empty list.
    QVERIFY(!leer_firma_pgp(firma + firma, 0, &error));
    QVERIFY(leer_claves_pgp(QByteArray("\x99\xff", 2)).empty());
  }

  // yt-dlp's releases are signed with RSA: signatures gpg made with an RSA key of that size, kept
  // as fixtures, checked as the program checks a release (on Windows by CNG, here by gpgv).
  void firma_rsa_de_gpg_data() {
    QTest::addColumn<QString>("firma");
    QTest::newRow("SHA-256") << "rsa_sumas.sha256.sig";
    QTest::newRow("SHA-512") << "rsa_sumas.sha512.sig";
  }
  void firma_rsa_de_gpg() {
    QFETCH(QString, firma);
    const QDir fixtures(QStringLiteral(ONDAVOX_FIXTURES));
    const QByteArray clave = leer_archivo(fixtures.filePath("rsa_clave.asc"));
    const QByteArray sumas = leer_archivo(fixtures.filePath("rsa_sumas"));
    const QByteArray buena = leer_archivo(fixtures.filePath(firma));
    const auto claves = leer_claves_pgp(desarmar_clave(clave));
    QCOMPARE(int(claves.size()), 1);
    // 512 bytes again, the size of the real yt-dlp key checked in paquetes_openpgp(), so both take
    // the same path through the program.
    QCOMPARE(claves[0].n.size(), 512);
    QString error;
    QVERIFY2(verificar_firma_pgp(sumas, buena, clave, &error), qPrintable(error));
    QVERIFY(!verificar_firma_pgp(sumas + "x", buena, clave, &error));
    QByteArray cambiada = buena;
    // Flips the lowest bit of the last byte, which belongs to the RSA number. The packet can still
    // be read in full, so the refusal has to come from the arithmetic and not from the reader.
    cambiada[cambiada.size() - 1] = char(cambiada[cambiada.size() - 1] ^ 1);
    QVERIFY(!verificar_firma_pgp(sumas, cambiada, clave, &error));
    // The data and the signature are both good here and only the key is another one, yt-dlp's own.
    QVERIFY(!verificar_firma_pgp(sumas, buena, Ajustes().clave_ytdlp, &error));
  }

  void reglas_de_publicacion() {
#ifdef Q_OS_WIN
    QCOMPARE(ejecutable_ytdlp_para("x86_64"), QStringLiteral("yt-dlp.exe"));
    QCOMPARE(ejecutable_ytdlp_para("arm64"), QStringLiteral("yt-dlp_arm64.exe"));
    QCOMPARE(ejecutable_ytdlp_para("i386"), QString());
    QCOMPARE(arquitectura_deno_para("x86_64"), QStringLiteral("x86_64"));
    // On Windows for arm64 there is an extractor to install but no deno. The two functions answer
    // separately, and an empty string means that nothing is published for the machine.
    QCOMPARE(arquitectura_deno_para("arm64"), QString());
    QCOMPARE(zip_deno_para("x86_64"), QStringLiteral("deno-x86_64-pc-windows-msvc.zip"));
#else
    QCOMPARE(ejecutable_ytdlp_para("x86_64"), QStringLiteral("yt-dlp_linux"));
    QCOMPARE(ejecutable_ytdlp_para("arm64"), QStringLiteral("yt-dlp_linux_aarch64"));
    // A processor without a build gives an empty name instead of some default, so a program for
    // another machine is not downloaded.
    QCOMPARE(ejecutable_ytdlp_para("i386"), QString());
    QCOMPARE(ejecutable_ytdlp_para("riscv64"), QString());
    QCOMPARE(arquitectura_deno_para("x86_64"), QStringLiteral("x86_64"));
    QCOMPARE(arquitectura_deno_para("arm64"), QStringLiteral("aarch64"));
    QCOMPARE(arquitectura_deno_para("armv7"), QString());
    QCOMPARE(zip_deno_para("x86_64"), QStringLiteral("deno-x86_64-unknown-linux-gnu.zip"));
#endif

    // b is in capitals while its expected sum below is in small letters, so the lookup has to
    // bring the digits to one form. Otherwise it would not match the hash computed from the file.
    const QByteArray a(64, 'a'), b(64, 'B'), c(64, 'c');
    // The first name begins with the second, and the third has the " *" that marks binary mode.
    // Asking for plain "yt-dlp", the start of all three, must find nothing.
    const QByteArray sumas = a + "  yt-dlp_linux.zip\n" + b + "  yt-dlp_linux\n" + c + " *yt-dlp_linux_aarch64\n";
    QCOMPARE(suma_de(sumas, "yt-dlp_linux"), std::optional<QByteArray>(QByteArray(64, 'b')));
    QCOMPARE(suma_de(sumas, "yt-dlp_linux_aarch64"), std::optional<QByteArray>(c));
    QCOMPARE(suma_de(sumas, "yt-dlp"), std::nullopt);
    // 63 digits are no SHA-256, so the line does not count although its name matches. A run of 65
    // is refused too, further down, instead of being cut to its first 64.
    QCOMPARE(suma_de(QByteArray(63, 'a') + "  yt-dlp_linux\n", "yt-dlp_linux"), std::nullopt);
    QCOMPARE(suma_suelta(c + "  deno-x86_64-unknown-linux-gnu.zip\n"), std::optional<QByteArray>(c));
    QCOMPARE(suma_suelta("Hash: " + b.toLower()), std::optional<QByteArray>(QByteArray(64, 'b')));
    QCOMPARE(suma_suelta("404: Not Found"), std::nullopt);
    QCOMPARE(suma_suelta(QByteArray(65, 'a')), std::nullopt);
  }

  void zip_en_memoria_y_en_archivo_data() {
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<qint64>("limite");
    QTest::addColumn<bool>("sacado");
    QTest::addColumn<QByteArray>("contenido");
    const QByteArray deno = guion_sh("echo 'deno 2.1.4 (stable)'");
    QTest::newRow("deno") << zip_con("deno", deno) << qint64(1 << 20) << true << deno;
    // The limit is included: 5 bytes pass with a limit of 5, and the 6 of the next row do not.
    QTest::newRow("justo en el límite") << zip_con("deno", "12345") << qint64(5) << true << QByteArray("12345");
    QTest::newRow("sobre el límite") << zip_con("deno", "123456") << qint64(5) << false << QByteArray();
    // The entry's name has to be exactly "deno". One inside a folder is not taken, although its
    // last part matches.
    QTest::newRow("sin deno") << zip_con("bin/deno", deno) << qint64(1 << 20) << false << QByteArray();
    QTest::newRow("no es un zip") << QByteArray("esto no es un zip") << qint64(1 << 20) << false << QByteArray();
    QTest::newRow("vacío") << QByteArray() << qint64(1 << 20) << false << QByteArray();
  }
  // The same zip gives the same bytes, or the same reason, from memory as from a file.
  void zip_en_memoria_y_en_archivo() {
    QFETCH(QByteArray, zip);
    QFETCH(qint64, limite);
    QFETCH(bool, sacado);
    QFETCH(QByteArray, contenido);
    const Sacado de_archivo = sacar_deno(zip, limite, false);
    const Sacado de_memoria = sacar_deno(zip, limite, true);
    QCOMPARE(de_archivo.ok, sacado);
    QCOMPARE(de_memoria.ok, sacado);
    QCOMPARE(de_memoria.error, de_archivo.error);
    // A reason is there exactly when nothing was taken out: a success leaves no message, and a
    // failure does not stay silent.
    QCOMPARE(de_archivo.error.isEmpty(), sacado);
    // In the rows that are refused, contenido is empty, so this compares nothing with nothing and
    // allows a partial output. The next line still requires both ways to leave the same bytes.
    QCOMPARE(de_archivo.bytes.left(contenido.size()), contenido);
    QCOMPARE(de_memoria.bytes, de_archivo.bytes);
  }

  void path_al_dia_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QDate>("hoy");
    QTest::addColumn<bool>("al_dia");
    QTest::newRow("reciente") << "2026.08.19" << QDate(2026, 9, 1) << true;
    // From 19 August there are 12 days to the end of the month, 30 in September and 18 in October,
    // 60 in all. The limit is included, and the day after is too late.
    QTest::newRow("60 días justos") << "2026.08.19" << QDate(2026, 10, 18) << true;
    QTest::newRow("61 días") << "2026.08.19" << QDate(2026, 10, 19) << false;
    // Only nine days old, but from before 2025.11.12, the first version with the runtime option.
    // Being recent is not enough, as Debian's row shows too.
    QTest::newRow("sin opción de runtime") << "2025.11.11" << QDate(2025, 11, 20) << false;
    QTest::newRow("el primero con runtime") << "2025.11.12" << QDate(2025, 11, 20) << true;
    QTest::newRow("debian") << "2023.03.04" << QDate(2023, 3, 10) << false;
    QTest::newRow("sin versión") << "" << QDate(2026, 1, 1) << false;
  }
  void path_al_dia() {
    QFETCH(QString, version);
    QFETCH(QDate, hoy);
    QTEST(::path_al_dia(::fecha_de_version(version), hoy), "al_dia");
  }

  void sello_vigente() {
    const QDateTime ahora = QDateTime::currentDateTime();
    QVERIFY(!::sello_vigente(archivo_sello(), ahora));  // none yet
    poner_gestionado("ultima_revision", "x");
    QFile f(archivo_sello());
    // setFileTime() works on an open file, so it is opened even though nothing is written. The age
    // is read from the file's date, and the single "x" inside does not matter.
    QVERIFY(f.open(QIODevice::ReadWrite));
    struct Caso {
      qint64 hace_s;
      bool vigente;
    };
    // Ages are in seconds: a minute and 23 hours hold, and 24 hours and 5 seconds do not. The
    // negative one puts the stamp an hour in the future, as after a clock set back. It does not
    // count, or checks could stop for a long time.
    for (const Caso c : {Caso{60, true}, Caso{23 * 3600, true}, Caso{24 * 3600 + 5, false}, Caso{-3600, false}}) {
      QVERIFY(f.setFileTime(ahora.addSecs(-c.hace_s), QFileDevice::FileModificationTime));
      QCOMPARE(::sello_vigente(archivo_sello(), ahora), c.vigente);
    }
  }

  // A good release on a fresh install: the first analysis waits for it, and runs it.
  void publicacion_buena_instalada_y_usada() {
    DirectorioDeTrabajo trabajo;
    const QString registro = trabajo.ruta("llamadas.txt");
    Publicacion pub;
#ifdef Q_OS_WIN
    // The stand-in lists the playlist as yt-dlp would.
    Sustituto extractor;
    extractor.version = QStringLiteral("2026.08.19");
    extractor.marca = QStringLiteral("@@llamada");
    extractor.anadir_argumentos = registro;
    extractor.salida = QStringLiteral(
        "{\"_type\": \"playlist\", \"entries\": [{\"title\": \"Artista - Uno\", \"url\": \"http://127.0.0.1:1/a1\"}, "
        "{\"title\": \"Artista - Dos\", \"url\": \"http://127.0.0.1:1/a2\"}]}");
    pub.ytdlp(*claves_, sustituto_con(extractor));
    const QString lista = QStringLiteral("http://127.0.0.1:1/lista.rss");
#else
    crear_audio(trabajo.ruta("v.mp3"));
    SitioDeVideo sitio(trabajo.ruta("v.mp3"));
    sitio.lista("/lista.rss", {{"Artista - Uno", "a1"}, {"Artista - Dos", "a2"}});
    sitio.iniciar();
    const QString lista = sitio.servidor.url("/lista.rss");
    pub.ytdlp(*claves_, guion_sh(envoltorio_python(registro, YTDLP_ACTUAL)));
#endif
    // The zip is itself a release file, so the published sum is that of the zip and not that of
    // the deno inside.
    const QByteArray zip = zip_con(NOMBRE_DENO, deno_bueno());
    pub.deno(zip, hex_sha256(zip));
    ProgramasDePrueba programas;
    solo_estos_y_gpgv(programas);  // no yt-dlp, no node, no deno
    CapturaConsola consola;
    {
      AppDescargas v(pub.ajustes(claves_->armada("publicador")));
      // The button is pressed right after the window is made, while the install has only just
      // begun. With no yt-dlp on PATH, the analysis can succeed only by waiting for it.
      v.controles().entrada_url->setText(lista);
      v.controles().btn_yt_add->click();
      // Ends on success or when the button comes back, which means that the analysis has finished
      // without its two items. A failure is thus reported at once by the next check instead of
      // after the full 120 s.
      QTRY_VERIFY2_WITH_TIMEOUT(v.cola_de_trabajo().size() == 2 || v.controles().btn_yt_add->isEnabled(),
                                qPrintable(consola.texto()), 120000);
      QVERIFY2(v.cola_de_trabajo().size() == 2, qPrintable(consola.texto()));
    }
    const QDir carpeta(carpeta_herramientas());
#ifndef Q_OS_WIN
    // (Windows' folder is private by its owner and ACL, which Wine does not keep.)
    struct stat st {};
    // The mask keeps the special bits as well as the usual nine, so the folder's mode has to be
    // 0700 and nothing more.
    QCOMPARE(::stat(QFile::encodeName(carpeta.path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
#endif
    // The names come in alphabetical order and nothing else may be there, so a leftover .part or
    // an unpacked zip would fail this.
    QCOMPARE(carpeta.entryList(QDir::Files | QDir::Hidden).join(' '),
             NOMBRE_DENO + QStringLiteral(" ultima_revision ") + NOMBRE_YTDLP);
    const QList<QStringList> hechas = llamadas(registro);
    QCOMPARE(hechas.size(), 1);
    // false because the window has been closed and the choice behind that call may be gone. The
    // descriptor number in the record may no longer lead anywhere.
    QVERIFY2(nombra_el_deno(antes_de_opciones(hechas[0]), carpeta.filePath(NOMBRE_DENO), false),
             qPrintable(hechas[0].join(' ')));
    const QString salida = consola.texto();
    QVERIFY2(salida.contains("Herramientas: yt-dlp 2026.08.19 instalado en " + carpeta.filePath(NOMBRE_YTDLP)),
             qPrintable(salida));
    QVERIFY2(salida.contains(QStringLiteral("Herramientas: %1 instalado en ").arg(QLatin1String(VERSION_DENO)) +
                             carpeta.filePath(NOMBRE_DENO)),
             qPrintable(salida));
  }

  // Each refusal keeps what the tools folder held, and says why in one line.
  void rechazos_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("motivo");
    QTest::addColumn<bool>("sigue");  // the copy in place still runs afterwards
    QTest::newRow("firma de otra clave") << "otra clave"
                                         << "SHA2-256SUMS no pasa la firma" << true;
    QTest::newRow("SHA2-256SUMS alterado") << "alterado"
                                           << "SHA2-256SUMS no pasa la firma" << true;
    QTest::newRow("sin .sig") << "sin firma"
                              << "falta la firma SHA2-256SUMS.sig" << true;
    QTest::newRow("suma que no coincide") << "otra suma"
                                          << "no coincide con su suma SHA-256 firmada" << true;
    QTest::newRow("descarga cortada") << "cortada"
                                      << "no se pudo descargar" << true;
    QTest::newRow("no responde a --version") << "no responde"
                                             << "no responde a --version" << true;
    // The release offers 2025.06.01 while the copy in place says 2025.12.01. It is signed and its
    // sum is right, so its age is the one reason to refuse it.
    QTest::newRow("versión más antigua") << "antigua"
                                         << "es más antiguo que el que hay (2025.12.01)" << true;
    // Its execute bit lost, the copy no longer answers: the stamp still knows what it was.
    QTest::newRow("más antigua que la que ya no responde")
        << "antigua sin respuesta"
        << "es más antiguo que el último instalado (2025.12.01)" << false;
    QTest::newRow("carpeta abierta a otros")
        << "carpeta abierta"
        << "no se usa la carpeta " + carpeta_herramientas() + ": otros usuarios pueden escribir en " +
               carpeta_herramientas() + " (permisos 0777); no se instala nada"
        << false;
    QTest::newRow("SHA2-256SUMS demasiado grande") << "sumas grandes"
                                                   << "SHA2-256SUMS es demasiado grande (más de 1 MiB)" << true;
    QTest::newRow("firma demasiado grande") << "firma grande"
                                            << "SHA2-256SUMS.sig es demasiado grande (más de 1 MiB)" << true;
  }
  void rechazos() {
    QFETCH(QString, caso);
    QFETCH(QString, motivo);
    QFETCH(bool, sigue);
#ifdef Q_OS_WIN
    if (caso == "carpeta abierta")
      QSKIP(
          "the folder is opened to others by its mode here; Windows' owner-and-ACL rule cannot be proven under "
          "Wine, which enforces no ACL and has one user");
#endif
    ProgramasDePrueba programas;
    programa_que_dice(programas, "node", "v20.1.0");  // a runtime is there: only yt-dlp is in question
    solo_estos_y_gpgv(programas);
    // This date lies between the two that the release may offer: older than 2026.08.19, so an
    // update is due, and newer than 2025.06.01, so that one is a step back.
    poner_gestionado(NOMBRE_YTDLP, que_dice("2025.12.01"));
    if (caso == "antigua sin respuesta") {
      // The stamp has the time in its first line and the last installed version in the next. That
      // version sets the floor when the copy itself can no longer say what it is.
      poner_gestionado("ultima_revision", "2026-01-01T00:00:00Z\nyt-dlp 2025.12.01\n");
#ifdef Q_OS_WIN
      // No execute bit to lose there: the copy fails --version.
      poner_gestionado(NOMBRE_YTDLP, que_no_responde());
#else
      QVERIFY(
          QFile::setPermissions(QDir(carpeta_herramientas()).filePath("yt-dlp"), QFile::ReadOwner | QFile::WriteOwner));
#endif
    }
    if (caso == "carpeta abierta") QVERIFY(::chmod(QFile::encodeName(carpeta_herramientas()).constData(), 0777) == 0);
    // Taken after the case has prepared the folder and before the maintenance. The later
    // comparison covers the stamp too, so a refusal must not write one, and the next start is free
    // to try again.
    const QStringList antes = contenido_herramientas();

    Publicacion pub;
    QByteArray ejecutable = que_dice("2026.08.19");
    if (caso == "no responde") ejecutable = que_no_responde();
    if (caso.startsWith("antigua")) ejecutable = que_dice("2025.06.01");
    pub.ytdlp(*claves_, ejecutable, caso == "otra clave" ? "otro" : "publicador");
    // The sums are replaced after pub.ytdlp() has signed them, so the published .sig belongs to
    // the earlier text.
    if (caso == "alterado") pub.poner("/yt-dlp/SHA2-256SUMS", QByteArray(64, 'a') + "  yt-dlp_linux\n");
    if (caso == "sin firma") pub.quitar("/yt-dlp/SHA2-256SUMS.sig");
    // The new executable works and is even more recent, but the signed sums still describe the
    // first one.
    if (caso == "otra suma") pub.poner(pub.camino_ytdlp(), que_dice("2026.08.20"));
    if (caso == "cortada") pub.cortado = pub.camino_ytdlp();
    // One byte over the limit, the smallest size that must be refused.
    if (caso == "sumas grandes") pub.poner("/yt-dlp/SHA2-256SUMS", QByteArray(UN_MIB + 1, '\n'));
    if (caso == "firma grande") pub.poner("/yt-dlp/SHA2-256SUMS.sig", QByteArray(UN_MIB + 1, 'x'));

    Lineas lineas;
    const EstadoHerramientas estado =
        mantener_herramientas(pub.ajustes(claves_->armada("publicador")), lineas.opciones());
    QCOMPARE(estado.extractor, sigue);
    // The node 20 on the search path counts as a runtime in every case, whatever becomes of the
    // tools folder.
    QVERIFY(estado.runtime);
    QCOMPARE(contenido_herramientas(), antes);
    QCOMPARE(lineas.todas.size(), 1);
    QVERIFY2(lineas.todas[0].startsWith("Herramientas: ") && lineas.todas[0].contains(motivo),
             qPrintable(lineas.todas[0]));
    // The signature and the sums are checked before the executable is asked for, so a fault in
    // them costs no large download. In these cases the fault can be seen only during the download
    // or after it.
    const bool descargo =
        caso == "otra suma" || caso == "cortada" || caso == "no responde" || caso.startsWith("antigua");
    QCOMPARE(pub.pedido(pub.camino_ytdlp()), descargo);
    // Asked again after the maintenance: the old copy is still the one in use, except in the cases
    // where it could not be used to begin with.
    QCOMPARE(extractor_elegido().gestionado, sigue);
    if (sigue) QCOMPARE(extractor_elegido().version, QStringLiteral("2025.12.01"));
  }

  // The copy in place is the published one: nothing is downloaded, and for 24 hours nothing is asked.
  void al_dia_y_sello() {
    ProgramasDePrueba programas;
    programa_que_dice(programas, "node", "v20.1.0");
    solo_estos_y_gpgv(programas);
    const QByteArray publicado = que_dice("2026.08.19");
    poner_gestionado(NOMBRE_YTDLP, publicado);
    Publicacion pub;
    pub.ytdlp(*claves_, publicado);
    const Ajustes ajustes = pub.ajustes(claves_->armada("publicador"));
    Lineas lineas;
    mantener_herramientas(ajustes, lineas.opciones());
    QCOMPARE(lineas.todas, QStringList({"Herramientas: yt-dlp 2026.08.19 está al día"}));
    // These two requests are all it takes: the copy's own hash is compared with the signed sum,
    // and equal hashes leave nothing to download.
    QCOMPARE(pub.vistos(), std::vector<std::string>({"/yt-dlp/SHA2-256SUMS", "/yt-dlp/SHA2-256SUMS.sig"}));
    QVERIFY(::sello_vigente(archivo_sello(), QDateTime::currentDateTime()));
    // The stamp keeps the newest copy ever in place, the floor for any later release.
    QVERIFY2(leer_archivo(archivo_sello()).endsWith("\nyt-dlp 2026.08.19\n"), leer_archivo(archivo_sello()));

    // Opens a window with maintenance on and waits until no background worker is left. By then any
    // request it was going to make has reached the server's list.
    auto abrir_y_esperar = [&] {
      AppDescargas v(ajustes);
      QTRY_COMPARE_WITH_TIMEOUT(v.canal_ui().trabajadores_vivos(), 0, 30000);
    };
    abrir_y_esperar();
    QCOMPARE(pub.vistos().size(), size_t(2));  // the stamp held

    QFile sello(archivo_sello());
    QVERIFY(sello.open(QIODevice::ReadWrite));
    // 25 hours is just past the 24 for which a stamp holds.
    QVERIFY(sello.setFileTime(QDateTime::currentDateTime().addSecs(-25 * 3600), QFileDevice::FileModificationTime));
    sello.close();
    abrir_y_esperar();
    // The first two requests plus the same two again. The executable is still not among them,
    // since the copy is the published one.
    QCOMPARE(pub.vistos().size(), size_t(4));  // a day later it asks again
    QVERIFY(!pub.pedido(pub.camino_ytdlp()));
  }

  // Downloads cut short more than an hour ago go at the next maintenance, even without a network;
  // a recent one may be another instance's, still under way.
  void partes_abandonadas() {
    ProgramasDePrueba programas;
    programas.guion("yt-dlp", "echo 2023.03.04");
    solo_estos_y_gpgv(programas);
    const QDir carpeta(carpeta_herramientas());
    const QDateTime ahora = QDateTime::currentDateTime();
    // The ages are 2 hours, 3700 seconds (just over the hour), 30 days and 10 minutes. Only the
    // last is young enough to be a download still going on.
    const std::pair<const char *, qint64> partes[] = {{"yt-dlp_linux.0123456789abcdef.part", 2 * 3600},
                                                      {"yt-dlp_linux.1123456789abcdef.part", 3700},
                                                      {"deno-x86_64.zip.2123456789abcdef.part", 30 * 24 * 3600},
                                                      {"yt-dlp_linux.3123456789abcdef.part", 600}};
    for (const auto &[nombre, edad] : partes) {
      // The file is written first and dated afterwards, because writing sets its date to now.
      poner_gestionado(nombre, QByteArray(4096, 'x'));
      QFile f(carpeta.filePath(nombre));
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.setFileTime(ahora.addSecs(-edad), QFileDevice::FileModificationTime));
    }
    // Two hours old, like the first part, but without the .part ending. It shows that the clean-up
    // goes by name as well as by age.
    poner_gestionado("otro_archivo", "x");
    QFile viejo(carpeta.filePath("otro_archivo"));
    QVERIFY(viejo.open(QIODevice::ReadWrite));
    QVERIFY(viejo.setFileTime(ahora.addSecs(-7200), QFileDevice::FileModificationTime));
    Lineas lineas;
    mantener_herramientas(ajustes_de_prueba(), lineas.opciones());
    QCOMPARE(carpeta.entryList(QDir::Files | QDir::Hidden),
             QStringList({"otro_archivo", "yt-dlp_linux.3123456789abcdef.part"}));
  }

  // No network: not a word, and nothing changes (not even the folder appears).
  void sin_red() {
    ProgramasDePrueba programas;
    programa_que_dice(programas, "yt-dlp", "2023.03.04");
    solo_estos_y_gpgv(programas);
    Lineas lineas;
    Ajustes a = ajustes_de_prueba();
    a.clave_ytdlp = claves_->armada("publicador");
    const EstadoHerramientas estado = mantener_herramientas(a, lineas.opciones());
    // The search path's yt-dlp is enough for an extractor, while no runtime is there. The state
    // tells what can be used, not what was installed.
    QVERIFY(estado.extractor);
    QVERIFY(!estado.runtime);
    QCOMPARE(lineas.todas, QStringList());
    QVERIFY(!QFileInfo::exists(carpeta_herramientas()));
  }

  void runtime_deno_data() {
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<bool>("suma_buena");
    QTest::addColumn<QString>("linea");  // empty: installed
    QTest::newRow("bueno") << zip_con(NOMBRE_DENO, deno_bueno()) << true << "";
    QTest::newRow("suma mala") << zip_con(NOMBRE_DENO, deno_bueno()) << false << "no coincide con su suma SHA-256";
    QTest::newRow("deno 1") << zip_con(NOMBRE_DENO, que_dice("deno 1.46.3 (stable)")) << true
                            << "no es 2.0 o más nuevo";
    QTest::newRow("zip sin deno") << zip_con("otro", deno_bueno()) << true << "el zip no contiene deno";
    QTest::newRow("no es un zip") << QByteArray("esto no es un zip") << true << "no se pudo sacar deno";
  }
  void runtime_deno() {
    QFETCH(QByteArray, zip);
    QFETCH(bool, suma_buena);
    QFETCH(QString, linea);
    ProgramasDePrueba programas;
    solo_estos_y_gpgv(programas);  // neither node nor deno
    const QByteArray publicado = que_dice("2026.08.19");
    // The yt-dlp in place is already the published one, so the first line is the same in every row
    // and only deno is left to decide.
    poner_gestionado(NOMBRE_YTDLP, publicado);
    Publicacion pub;
    pub.ytdlp(*claves_, publicado);
    // The wrong sum is that of the zip with one more byte, a well-formed hash that just does not
    // match.
    pub.deno(zip, suma_buena ? hex_sha256(zip) : hex_sha256(zip + "x"));
    Lineas lineas;
    const QStringList antes = contenido_herramientas();
    const EstadoHerramientas estado =
        mantener_herramientas(pub.ajustes(claves_->armada("publicador")), lineas.opciones());
    QCOMPARE(lineas.todas.size(), 2);
    QCOMPARE(lineas.todas[0], QStringLiteral("Herramientas: yt-dlp 2026.08.19 está al día"));
    const QString deno = QDir(carpeta_herramientas()).filePath(NOMBRE_DENO);
    QVERIFY2(estado.runtime == linea.isEmpty(), qPrintable(lineas.todas.join('\n')));
    if (linea.isEmpty()) {
      QCOMPARE(lineas.todas[1],
               QStringLiteral("Herramientas: %1 instalado en ").arg(QLatin1String(VERSION_DENO)) + deno);
      const ExtractorElegido e = extractor_elegido();
      QVERIFY2(nombra_el_deno(e.opciones, deno, true), qPrintable(e.opciones.join(' ')));
    } else {
      QVERIFY2(lineas.todas[1].contains(linea), qPrintable(lineas.todas[1]));
      QVERIFY(!QFileInfo::exists(deno));
      QStringList despues = contenido_herramientas();
      // The stamp is left out because the maintenance may write it even though deno was refused.
      // Everything else has to be as before, with no zip or part left behind.
      despues.removeIf([](const QString &n) { return n.startsWith("ultima_revision "); });
      QCOMPARE(despues, antes);
      QVERIFY(extractor_elegido().opciones.isEmpty());
    }
  }

  // Closing the window while an executable downloads ends the worker at once and leaves no file.
  void cierre_durante_la_descarga() {
    ProgramasDePrueba programas;
    programa_que_dice(programas, "node", "v20.1.0");
    solo_estos_y_gpgv(programas);
    Publicacion pub;
    pub.ytdlp(*claves_, que_dice("2026.08.19"));
    // The sums and the signature arrive at normal speed and only the executable trickles, so the
    // close below falls in the middle of the download itself.
    pub.lento = pub.camino_ytdlp();
    auto v = std::make_unique<AppDescargas>(pub.ajustes(claves_->armada("publicador")));
    const QDir carpeta(carpeta_herramientas());
    auto partes = [&] { return carpeta.entryList({"*.part"}, QDir::Files | QDir::Hidden); };
    // The part file's name has random digits, so the test waits for one with that ending. Its
    // appearance shows that the sums have passed and the download has begun.
    QTRY_COMPARE_WITH_TIMEOUT(partes().size(), 1, 30000);
    QTRY_VERIFY(QFileInfo(carpeta.filePath(partes().value(0))).size() > 4096);  // bytes are arriving
    QElapsedTimer reloj;
    reloj.start();
    v->close();
    v.reset();
    // The whole transfer would take hours, so an end within two seconds means that the worker was
    // stopped and not waited for.
    QVERIFY2(reloj.elapsed() < 2000, qPrintable(QString::number(reloj.elapsed())));
    QCOMPARE(partes(), QStringList());
    QVERIFY(!QFileInfo::exists(carpeta.filePath(NOMBRE_YTDLP)));
  }

  // The two command-line entries, against the stand-in release.
  void ordenes_de_terminal() {
    ProgramasDePrueba programas;
    solo_estos_y_gpgv(programas);
    Publicacion pub;
#ifdef Q_OS_WIN
    pub.ytdlp(*claves_, que_dice("2026.08.19"));
#else
    const QString registro = QDir(hogar_de_prueba()).filePath("llamadas.txt");
    pub.ytdlp(*claves_, guion_sh(envoltorio_python(registro, YTDLP_ACTUAL)));
#endif
    const QByteArray zip = zip_con(NOMBRE_DENO, deno_bueno());
    pub.deno(zip, hex_sha256(zip));
    const QDir carpeta(carpeta_herramientas());
    const QString cpu = QSysInfo::currentCpuArchitecture();
    const QString runtime = QStringLiteral("runtime de JavaScript: %1 (%2)")
                                .arg(QLatin1String(VERSION_DENO), carpeta.filePath(NOMBRE_DENO));
    {
      CapturaConsola consola;
      // Returns 0, success, and prints its steps as it goes. The list below looks for the progress
      // line of each download, the installs, and the summary of what is now in use.
      QCOMPARE(orden_herramientas(pub.ajustes(claves_->armada("publicador"))), 0);
      const QString salida = consola.texto();
      for (const QString &esperado : {"Herramientas: comprobando yt-dlp en " + pub.servidor.url("/yt-dlp/"),
                                      "  " + ejecutable_ytdlp_para(cpu) + ": ",
                                      "Herramientas: yt-dlp 2026.08.19 instalado en " + carpeta.filePath(NOMBRE_YTDLP),
                                      "  " + zip_deno_para(arquitectura_deno_para(cpu)) + ": ",
                                      "yt-dlp: 2026.08.19 (" + carpeta.filePath(NOMBRE_YTDLP) + ")", runtime})
        QVERIFY2(salida.contains(esperado), qPrintable(esperado + "\n---\n" + salida));
    }
    {
      CapturaConsola consola;
      QCOMPARE(orden_version(), 0);
      // The whole output is compared here, not parts of it: three lines, with nothing from the
      // maintenance between them.
      QCOMPARE(consola.texto(), QStringLiteral("ondavox ") + QLatin1String(VERSION_TEXTO) + "\nyt-dlp: 2026.08.19 (" +
                                    carpeta.filePath(NOMBRE_YTDLP) + ")\n" + runtime + "\n");
    }
    // Without the tools and without a network, the foreground run says so and fails.
    QVERIFY(QDir(carpeta_herramientas()).removeRecursively());
    // The folder was deleted behind the program's back, so the remembered choice would still name
    // the copies that are gone.
    releer_extractor();
    {
      CapturaConsola consola;
      Ajustes cerrado = ajustes_de_prueba();
      cerrado.herramientas = true;
      QCOMPARE(orden_herramientas(cerrado), 1);
      QVERIFY2(consola.texto().contains("Herramientas: sin conexión con http://127.0.0.1:1/yt-dlp/"),
               qPrintable(consola.texto()));
      QVERIFY(consola.texto().contains("yt-dlp: ninguno\n"));
    }
    // An old yt-dlp with node 20 beside it cannot serve the site: still a failure.
    programa_que_dice(programas, "yt-dlp", "2023.03.04");
    programa_que_dice(programas, "node", "v20.1.0");
    releer_extractor();
    {
      CapturaConsola consola;
      Ajustes cerrado = ajustes_de_prueba();
      cerrado.herramientas = true;
      // The node alone would be good enough, but a yt-dlp from 2023 has no option to be told about
      // it, so the pair counts as a failure.
      QCOMPARE(orden_herramientas(cerrado), 1);
      QVERIFY2(
          consola.texto().contains("yt-dlp: 2023.03.04 (" + QDir(programas.carpeta()).filePath(NOMBRE_YTDLP) + ")\n"),
          qPrintable(consola.texto()));
    }
  }

  // While an install is under way, a new analysis and a run wait for it, with their usual status.
  // Both say their end on the one status line: the run's download fails only once the analysis
  // has ended, so that each end is seen in turn.
  void analisis_y_corrida_esperan_la_instalacion() {
    DirectorioDeTrabajo trabajo;
    QTemporaryDir destino;
    ProgramasDePrueba programas;
    const QString registro = trabajo.ruta("llamadas.txt");
    const QString sigue = trabajo.ruta("sigue");
#ifdef Q_OS_WIN
    Sustituto falla;
    falla.marca = QStringLiteral("@@llamada");
    falla.anadir_argumentos = registro;
    falla.esperar_con = QStringLiteral("bestaudio/best");
    falla.esperar_a = sigue;
    falla.codigo = 1;
    programas.sustituto("yt-dlp", falla);
#else
    programas.guion("yt-dlp", "printf '%s\\n' @@llamada \"$@\" >> '" + registro.toUtf8() +
                                  "'\ncase \" $* \" in *\" bestaudio/best \"*)\n  i=0\n  while [ ! -e '" +
                                  sigue.toUtf8() +
                                  "' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i + 1)); done;;\nesac\nexit 1");
#endif
    programas.solo_estos();
    // Holding the turn stands in for an install under way. It is taken before the window exists,
    // so nothing that the window starts can get ahead of it.
    auto turno = std::make_unique<TurnoInstalacion>();
    AppDescargas v(ajustes_de_prueba());
    // Replaces the folder dialog, which would otherwise stop the test waiting for a person.
    v.elector_de_carpeta() = [&] { return destino.path(); };
    v.controles().btn_destino->click();
    ItemTrabajo video;
    video.source = Enlace{QStringLiteral("http://127.0.0.1:1/v.mp3")};
    video.original_title = QStringLiteral("x");
    video.artist = video.title = video.album = QStringLiteral("x");
    video.status = EstadoItem::pendiente;
    v.agregar_lote_a_mesa({video});
    v.controles().entrada_url->setText(QStringLiteral("http://127.0.0.1:1/lista.rss"));
    v.controles().btn_yt_add->click();
    v.controles().btn_procesar_todo->click();
    // Gives both tasks a second and a half to do the wrong thing. The empty record that follows
    // shows that neither has started the extractor for its work.
    QTest::qWait(1500);
    QCOMPARE(llamadas(registro), QList<QStringList>());
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("Buscando información..."));
    QCOMPARE(v.controles().btn_yt_add->text(), QStringLiteral("Analizando..."));
    QCOMPARE(etiqueta_de_estado(v.cola_de_trabajo()[0].widgets.status_lbl).text, QStringLiteral("Procesando..."));

    turno.reset();
    // The analysis gets its exit 1 at once, while the run's call is still waiting for the signal.
    // That fixes the order of the two ends on the shared status line.
    QTRY_VERIFY_WITH_TIMEOUT(v.controles().btn_yt_add->isEnabled(), 30000);
    QCOMPARE(v.controles().lbl_estado_global->text(), QStringLiteral("No se pudo leer el enlace."));
    QCOMPARE(etiqueta_de_estado(v.cola_de_trabajo()[0].widgets.status_lbl).text, QStringLiteral("Procesando..."));
    escribir_archivo(sigue, "");
    QTRY_COMPARE_WITH_TIMEOUT(v.controles().lbl_estado_global->text(), QStringLiteral("¡Todo Finalizado!"), 30000);
    QCOMPARE(etiqueta_de_estado(v.cola_de_trabajo()[0].widgets.status_lbl).text, QStringLiteral("ERROR"));
    QList<QStringList> hechas = llamadas(registro);
    QCOMPARE(hechas.size(), 2);
    // The two calls may be recorded in either order. The listing has fewer arguments than the
    // download, so sorting by length gives each a fixed place.
    std::sort(hechas.begin(), hechas.end(),
              [](const QStringList &a, const QStringList &b) { return a.size() < b.size(); });
    QVERIFY(hechas[0].contains("--flat-playlist"));
    QVERIFY(hechas[1].contains("bestaudio/best"));
    // Both bound their waits on the network.
    for (const QStringList &h : hechas) QVERIFY(h.join(' ').contains("--socket-timeout 20 --"));
  }

  // The real program answers --version with no display at all: no window is ever made.
  void programa_version_sin_pantalla() {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Without these variables the program has no display to connect to, so creating a window
    // application would end it with an error instead of exit code 0.
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    e.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(ONDAVOX_PROGRAMA), {"--version"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // (A Windows program ends its lines with "\r\n".)
    const QStringList lineas =
        QString::fromUtf8(p.readAllStandardOutput()).remove(QLatin1Char('\r')).split('\n', Qt::SkipEmptyParts);
    // value() gives an empty string for a line that was not printed, so a short output fails the
    // check instead of reading past the list.
    QCOMPARE(lineas.value(0), QStringLiteral("ondavox ") + QLatin1String(VERSION_TEXTO));
    QVERIFY(lineas.value(1).startsWith("yt-dlp: "));
    QVERIFY(lineas.value(2).startsWith("runtime de JavaScript: "));
  }

  // A yt-dlp that never answers --version (and ignores the request to end) costs the terminal
  // command 5 s, and is named as such.
  void programa_version_con_un_extractor_colgado() {
    ProgramasDePrueba programas;
#ifdef Q_OS_WIN
    Sustituto colgado;
    colgado.colgar = true;
    programas.sustituto(QStringLiteral("yt-dlp"), colgado);
    const QString ytdlp = QDir(programas.carpeta()).filePath("yt-dlp.exe");
#else
    // With TERM ignored, a polite request does not end the script, so the program has to go on to
    // a forced end.
    programas.guion(QStringLiteral("yt-dlp"), "trap '' TERM\nwhile :; do sleep 0.05; done");
    const QString ytdlp = QDir(programas.carpeta()).filePath("yt-dlp");
#endif
    QProcess p;
    QElapsedTimer reloj;
    reloj.start();
    p.start(QStringLiteral(ONDAVOX_PROGRAMA), {"--version"});
    QVERIFY(p.waitForFinished(60000));
    // The bound is well above the 5 s, to allow for a slow machine, yet far below the minute that
    // waitForFinished() would allow.
    QVERIFY2(reloj.elapsed() < 15000, qPrintable(QString::number(reloj.elapsed())));
    // A yt-dlp that does not answer is something to report, not a failure of the version command.
    QCOMPARE(p.exitCode(), 0);
    // (A Windows program ends its lines with "\r\n".)
    const QStringList lineas =
        QString::fromUtf8(p.readAllStandardOutput()).remove(QLatin1Char('\r')).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lineas.value(1), QStringLiteral("yt-dlp: no responde (%1)").arg(ytdlp));
  }

 private:
  // Made in initTestCase() and destroyed in cleanupTestCase(), so its programs and temporary files
  // live inside the test run and not as long as this object.
  std::unique_ptr<ClavesDePrueba> claves_;
};

// The class is declared with Q_OBJECT in a .cpp file, so the code that moc generates for it has to
// be included below, after the declaration.
ONDAVOX_QTEST_MAIN(PruebaHerramientas)
#include "test_herramientas.moc"

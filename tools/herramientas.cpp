/*
 * Keeps yt-dlp, and deno when no usable JavaScript runtime is found, installed in the program's
 * own tools folder. mantener_herramientas runs paso_ytdlp and then paso_runtime over one shared
 * Contexto; both fetch a published checksum, download into a .part file, compare hashes, run the
 * program for its version, and only then rename it into place. A process-wide count of
 * installations, raised and lowered by TurnoInstalacion, lets esperar_instalacion hold an analysis
 * back until the tools are ready. The stamp file spares the window a new check for a day and
 * remembers the newest yt-dlp installed, so that an older one is refused. The window goes through
 * MantenimientoVentana and the terminal through the orden_ functions.
 */
#include "tools/herramientas.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/archivo_zip.h"
#include "platform/archivos.h"
#include "platform/consola.h"
#include "platform/extractor.h"
#include "platform/firma_pgp.h"
#include "platform/http.h"
#include "platform/programas.h"
#include "update/actualizacion.h"

namespace {

constexpr int ESPERA_S = 10;                             // the connection, and each wait for data
constexpr qint64 MAX_DENO_EXTRAIDO = qint64(500) << 20;  // deno itself, once out of its zip
constexpr qint64 EDAD_PARTE_ABANDONADA_S = 3600;

// A count rather than a flag, because turns overlap: the window's turn and the one inside Contexto
// can be held at once, and waiters may pass only when both are gone. Read and written only under
// m.
struct Puerta {
  std::mutex m;
  std::condition_variable cv;
  int instalando = 0;
} puerta;

// mantener_herramientas tells only cancelado apart: it skips the runtime step, while after any
// other result that step still gets its chance.
enum class Paso { al_dia, instalado, rechazado, sin_red, cancelado };

// State of one maintenance run, shared by both steps. The settings and options are held by
// reference, so they must outlive it. The turn stays empty until something has to be installed,
// and once taken it is held until this object goes.
struct Contexto {
  const Ajustes &ajustes;
  const OpcionesMantenimiento &op;
  std::optional<TurnoInstalacion> turno;
  QDir carpeta{carpeta_herramientas()};

  bool cancelado() const { return op.cancelado && op.cancelado(); }
  void decir(const QString &texto) const {
    if (op.linea) op.linea(QStringLiteral("Herramientas: ") + texto);
  }
  // The folder holds executables that will be run: nobody else may write into it, nor into any
  // folder above it. Empty when it is ready, else why not.
  QString preparar_carpeta() const {
    // Preparing comes before the check, so the check judges the folder in the state in which it
    // will be used.
    if (const auto preparada = preparar_carpeta_privada(carpeta.path()); !preparada) return preparada.error();
    return motivo_desconfianza(carpeta.path(), ClaseDeRuta::carpeta);
  }
  // Without a date it renews the stamp and keeps the version already recorded.
  void escribir_sello(const std::optional<QDate> &instalada = std::nullopt) const;
};

// File names are simply appended to the configured address, so "a/b" must become "a/b/" while
// "a/b/" stays as it is.
QString con_barra(QString url) {
  if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
  return url;
}

// Gives lowercase hex, the same form suma_de and suma_suelta return, so the results compare
// directly. Any failure gives an empty array, which can never equal a 64-digit sum: an unreadable
// file counts as a mismatch.
QByteArray sha256_de(const QString &ruta) {
  const int fd = abrir_propio_para_leer(ruta);
  QFile f;
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !h.addData(&f)) {
    // Once opened, the QFile owns the descriptor and closes it itself; closing it here as well
    // could hit a number already reused by another thread.
    if (!f.isOpen()) cerrar_archivo(fd);
    return {};
  }
  return h.result().toHex();
}

// The newest yt-dlp this folder ever held, as its stamp keeps it; read only from a stamp of the
// user's own, never through a link.
std::optional<QDate> version_sellada() {
  const QString sello = archivo_sello();
  if (!motivo_desconfianza(sello, ClaseDeRuta::archivo).isEmpty()) return std::nullopt;
  const int fd = abrir_propio_para_leer(sello);
  QFile f;
  if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    cerrar_archivo(fd);
    return std::nullopt;
  }
  // The first line with the prefix decides, even if its date cannot be read. The 7 skips "yt-dlp "
  // with its space, so "yt-dlp 2025.03.01" leaves "2025.03.01".
  for (const QByteArray &linea : f.read(4096).split('\n'))
    if (linea.startsWith("yt-dlp ")) return fecha_de_version(QString::fromLatin1(linea.mid(7)));
  return std::nullopt;
}

// Downloads cut short by a crash or a kill. One younger than an hour may still be under way in
// another instance (ondavox --herramientas on a terminal), so it stays.
void quitar_partes_abandonadas(const QString &carpeta, const QDateTime &ahora) {
  const QFileInfoList partes =
      QDir(carpeta).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo &f : partes) {
    // Files that belong to someone else stay where they are, whatever their age.
    if (!motivo_no_es_del_usuario(f.filePath(), ClaseDeRuta::archivo).isEmpty()) continue;
    // The age must exceed the limit: 3600 seconds stays, 3601 goes. A modification time in the
    // future gives a negative age and stays too.
    if (f.lastModified().secsTo(ahora) > EDAD_PARTE_ABANDONADA_S) borrar(f.filePath());
  }
}

// A new file of our own in the tools folder, created exclusively (never through a planted link);
// it goes away with the object unless it was renamed into place. Its descriptor is closed before
// the file is run: a file still open for writing cannot be executed.
class ArchivoNuevo {
 public:
  static std::unique_ptr<ArchivoNuevo> crear(const QDir &carpeta, const QString &nombre) {
    // The suffix is 64 random bits as 16 padded hex digits: 255 gives
    // "name.00000000000000ff.part". Only a name already taken is worth another try; any other
    // error would meet the next name as well. The ending is what quitar_partes_abandonadas looks
    // for.
    for (int intento = 0; intento < 16; ++intento) {
      const QString ruta =
          carpeta.filePath(QStringLiteral("%1.%2.part")
                               .arg(nombre)
                               .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
      // Created without execute permission; terminar grants it once the contents are on disk.
      const auto fd = crear_nuevo(ruta, 0600);
      if (fd) return std::unique_ptr<ArchivoNuevo>(new ArchivoNuevo(ruta, *fd));
      if (fd.codigo() != EEXIST) return nullptr;
    }
    return nullptr;
  }
  // After colocar the old path is no longer this object's, so it is deleted only when the rename
  // did not happen. Every early return in the steps relies on this to leave no partial file
  // behind.
  ~ArchivoNuevo() {
    cerrar();
    if (!colocado_) borrar(ruta_);
  }
  int fd() const { return fd_; }
  const QString &ruta() const { return ruta_; }
  // Written out, on disk, closed, and runnable by its owner only.
  Resultado<void> terminar(int modo = 0700) {
    // Syncing and changing the mode both need the open descriptor, so closing comes last, and it
    // happens even if one of them failed. The first error is the one returned, and fd() is -1 from
    // here on.
    auto hecho = sincronizar(fd_);
    if (hecho) hecho = cambiar_modo(fd_, modo);
    cerrar();
    return hecho;
  }
  bool colocar(const QString &destino) {
    // A failed rename leaves the flag false, so the destructor still removes the file.
    colocado_ = bool(renombrar(ruta_, destino, true));
    return colocado_;
  }

 private:
  ArchivoNuevo(QString ruta, int fd) : ruta_(std::move(ruta)), fd_(fd) {}
  void cerrar() {
    cerrar_archivo(fd_);
    fd_ = -1;
  }
  QString ruta_;
  int fd_ = -1;
  bool colocado_ = false;
};

std::unique_ptr<ArchivoNuevo> archivo_temporal(const Contexto &c, const QString &nombre, QString *error) {
  // The folder is prepared and checked again for every file, not once per run, since it may have
  // changed during a long download.
  if (const QString motivo = c.preparar_carpeta(); !motivo.isEmpty()) {
    *error = motivo;
    return nullptr;
  }
  auto f = ArchivoNuevo::crear(c.carpeta, nombre);
  if (!f) *error = QStringLiteral("no se pudo crear un archivo en %1").arg(c.carpeta.path());
  return f;
}

void Contexto::escribir_sello(const std::optional<QDate> &instalada) const {
  std::optional<QDate> mas_nueva = version_sellada();
  // The recorded date only moves forward: with 2025.03.01 in the stamp, an installed 2025.01.15
  // leaves March there. With no date on either side, only the time is written.
  if (instalada && (!mas_nueva || *instalada > *mas_nueva)) mas_nueva = instalada;
  // This line is informative: sello_vigente goes by the file's modification time and
  // version_sellada skips it.
  QByteArray texto = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + '\n';
  if (mas_nueva) texto += "yt-dlp " + mas_nueva->toString(QStringLiteral("yyyy.MM.dd")).toLatin1() + '\n';
  // Written beside and renamed over: never through a link, never half.
  QString error;
  auto f = archivo_temporal(*this, QStringLiteral("ultima_revision"), &error);
  // Any failure is silent and leaves the previous stamp untouched. The mode is 0600 because the
  // stamp is never run.
  if (f && escribir_todo(f->fd(), texto.constData(), texto.size()) && f->terminar(0600)) f->colocar(archivo_sello());
}

// Returns a file already synced, closed and executable by its owner, ready to be hashed and run
// but still under its .part name. On failure it returns null, and the partial file goes with its
// object.
std::unique_ptr<ArchivoNuevo> descargar(Contexto &c, const QString &url, const QString &nombre, QString *error) {
  auto f = archivo_temporal(c, nombre, error);
  if (!f) return nullptr;
  const int fd = f->fd();
  LimitesHttp limites;
  limites.espera_s = ESPERA_S;
  limites.max_bytes = MAX_HERRAMIENTA;
  // libcurl asks this at least once a second: the moment to report how far the file has come.
  limites.cancelado = [&c, fd, nombre] {
    // The size is read from the descriptor being written, so no separate counter is needed; a
    // negative size means it could not be read and is not reported.
    if (c.op.progreso)
      if (const qint64 tamano = tamano_de(fd); tamano >= 0) c.op.progreso(nombre, tamano);
    return c.cancelado();
  };
  const auto estado = http_descargar(url, fd, limites, error);
  if (!estado) return nullptr;
  // A completed transfer may still be an error page, so anything but 200 is dropped before the
  // file is made executable.
  if (*estado != 200) {
    *error = QStringLiteral("el servidor respondió %1").arg(*estado);
    return nullptr;
  }
  if (const auto terminado = f->terminar(); !terminado) {
    *error = motivo_de_escritura(terminado.codigo());
    return nullptr;
  }
  return f;
}

// For checksums and signatures, which are short texts: a small size cap and a limit on the whole
// transfer, where descargar limits only each wait.
LimitesHttp limites_chicos(const Contexto &c) {
  LimitesHttp l;
  l.espera_s = ESPERA_S;
  l.total_s = 60;
  l.max_bytes = UN_MIB;
  l.cancelado = c.op.cancelado;
  return l;
}

// The signature vouches for the list of sums, and the list vouches for the executable, so each is
// checked before the next is used. Until colocar the installed copy is untouched. The stamp is
// written only when yt-dlp is current or newly installed, so a rejected or offline run does not
// postpone the next check.
Paso paso_ytdlp(Contexto &c) {
  const QString base = con_barra(c.ajustes.url_ytdlp);
  FalloHttp fallo;
  const auto sumas = http_get(base + QStringLiteral("SHA2-256SUMS"), {}, limites_chicos(c), &fallo);
  // An oversized answer also arrives without a body, but it is not a missing network, so it is
  // reported even in the background.
  if (!sumas && fallo.tipo == FalloHttp::Tipo::demasiado_grande) {
    c.decir(QStringLiteral("SHA2-256SUMS es %1; yt-dlp sigue como está").arg(fallo.texto));
    return Paso::rechazado;
  }
  // No network is no news: the program goes on with what it has, silently.
  if (!sumas) {
    if (c.cancelado()) return Paso::cancelado;
    if (c.op.en_primer_plano) c.decir(QStringLiteral("sin conexión con %1; yt-dlp sigue como está").arg(base));
    return Paso::sin_red;
  }
  if (sumas->estado != 200) {
    c.decir(QStringLiteral("no se pudo leer SHA2-256SUMS (respuesta %1); yt-dlp sigue como está").arg(sumas->estado));
    return Paso::rechazado;
  }
  const auto firma = http_get(base + QStringLiteral("SHA2-256SUMS.sig"), {}, limites_chicos(c), &fallo);
  if (!firma && c.cancelado()) return Paso::cancelado;
  if (!firma && fallo.tipo == FalloHttp::Tipo::demasiado_grande) {
    c.decir(QStringLiteral("SHA2-256SUMS.sig es %1; yt-dlp sigue como está").arg(fallo.texto));
    return Paso::rechazado;
  }
  // The list has just come from the same place, so a missing signature counts as a rejection and
  // not as being offline.
  if (!firma || firma->estado != 200) {
    c.decir(QStringLiteral("falta la firma SHA2-256SUMS.sig; yt-dlp sigue como está"));
    return Paso::rechazado;
  }
  QString error;
  if (!verificar_firma_pgp(sumas->cuerpo, firma->cuerpo, c.ajustes.clave_ytdlp, &error)) {
    c.decir(QStringLiteral("SHA2-256SUMS no pasa la firma (%1); yt-dlp sigue como está").arg(error));
    return Paso::rechazado;
  }
  const QString cpu = QSysInfo::currentCpuArchitecture();
  const QString nombre = ejecutable_ytdlp_para(cpu);
  if (nombre.isEmpty()) {
    c.decir(QStringLiteral("yt-dlp no publica un ejecutable para %1; yt-dlp sigue como está").arg(cpu));
    return Paso::rechazado;
  }
  const auto suma = suma_de(sumas->cuerpo, nombre);
  if (!suma) {
    c.decir(QStringLiteral("SHA2-256SUMS no trae %1; yt-dlp sigue como está").arg(nombre));
    return Paso::rechazado;
  }
  // Asked before anything is replaced: its version is the floor for the date comparison further
  // down.
  const ExtractorElegido actual = extractor_elegido(c.op.cancelado);
  const QString gestionado = c.carpeta.filePath(NOMBRE_YTDLP);
  // A link or a stranger's file in its place is no copy of ours: a verified one replaces it.
  const bool hay_copia = motivo_no_propia(gestionado, ClaseDeRuta::archivo).isEmpty();
  // The hash decides, not the version, so a copy that does not answer is still recognised as the
  // published one. If another yt-dlp is the one in use, its date says nothing about this folder,
  // and the stamp keeps the date it had.
  if (hay_copia && sha256_de(gestionado) == *suma) {
    c.decir(actual.gestionado ? QStringLiteral("yt-dlp %1 está al día").arg(actual.version)
                              : QStringLiteral("%1 está al día").arg(gestionado));
    c.escribir_sello(actual.gestionado ? fecha_de_version(actual.version) : std::nullopt);
    return Paso::al_dia;
  }
  // With no copy of its own in the folder, a recent enough system yt-dlp is accepted and nothing
  // is downloaded.
  if (!hay_copia && path_al_dia(fecha_de_version(actual.version), QDate::currentDate())) {
    c.decir(QStringLiteral("el yt-dlp del sistema (%1, %2) está al día").arg(actual.version, actual.ruta));
    c.escribir_sello();
    return Paso::al_dia;
  }

  // Taken only now that a download is certain, and kept through the runtime step. The test
  // matters: emplace on a full optional destroys the old turn first, which could let waiters
  // through for a moment.
  if (!c.turno) c.turno.emplace();
  auto archivo = descargar(c, base + nombre, nombre, &error);
  if (!archivo) {
    if (c.cancelado()) return Paso::cancelado;
    c.decir(QStringLiteral("no se pudo descargar %1: %2; yt-dlp sigue como está").arg(nombre, error));
    return Paso::rechazado;
  }
  // Hashes what was written to disk, after closing. A failed read gives an empty hash and is
  // discarded too.
  if (sha256_de(archivo->ruta()) != *suma) {
    c.decir(QStringLiteral("%1 no coincide con su suma SHA-256 firmada; se descarta").arg(nombre));
    return Paso::rechazado;
  }
  // Run as checked, as every file of the folder is.
  const QString version = version_de_herramienta(archivo->ruta(), c.op.cancelado);
  const auto fecha = fecha_de_version(version);
  // A cancelled run of the program also yields no date, so cancellation is looked at before
  // blaming the file.
  if (!fecha && c.cancelado()) return Paso::cancelado;
  if (!fecha) {
    c.decir(QStringLiteral("el %1 descargado no responde a --version; se descarta").arg(nombre));
    return Paso::rechazado;
  }
  // Never older than the copy in use, nor than the newest this folder ever held: a copy that
  // stopped answering (its execute bit lost) must not open the way to an older release.
  const auto anterior = fecha_de_version(actual.version);
  // An equal date passes, so a build republished under the same version, with another hash, still
  // replaces the copy.
  if (anterior && *fecha < *anterior) {
    c.decir(QStringLiteral("el yt-dlp publicado (%1) es más antiguo que el que hay (%2); se descarta")
                .arg(version, actual.version));
    return Paso::rechazado;
  }
  if (const auto sellada = version_sellada(); sellada && *fecha < *sellada) {
    c.decir(QStringLiteral("el yt-dlp publicado (%1) es más antiguo que el último instalado (%2); se descarta")
                .arg(version, sellada->toString(QStringLiteral("yyyy.MM.dd"))));
    return Paso::rechazado;
  }
  // The last point at which cancelling leaves everything as it was.
  if (c.cancelado()) return Paso::cancelado;
  if (!archivo->colocar(gestionado)) {
    c.decir(QStringLiteral("no se pudo colocar yt-dlp en %1").arg(gestionado));
    return Paso::rechazado;
  }
  // Must follow the rename: paso_runtime and the final state ask extractor_elegido again and have
  // to see the new file.
  releer_extractor();
  c.decir(QStringLiteral("yt-dlp %1 instalado en %2").arg(version, gestionado));
  c.escribir_sello(fecha);
  return Paso::instalado;
}

// Any usable runtime ends the step, whether or not it is deno. The extractor is asked again
// because the previous step may have just replaced it.
Paso paso_runtime(Contexto &c) {
  if (hay_runtime_utilizable(extractor_elegido(c.op.cancelado).runtimes)) return Paso::al_dia;
  const QString cpu = QSysInfo::currentCpuArchitecture();
  const QString arq = arquitectura_deno_para(cpu);
  if (arq.isEmpty()) {
    c.decir(QStringLiteral("no hay deno publicado para %1; sin runtime de JavaScript").arg(cpu));
    return Paso::rechazado;
  }
  const QString zip = zip_deno_para(arq);
  const QString base = con_barra(c.ajustes.url_deno);
  FalloHttp fallo;
  const auto texto_suma = http_get(base + zip + QStringLiteral(".sha256sum"), {}, limites_chicos(c), &fallo);
  if (!texto_suma && fallo.tipo == FalloHttp::Tipo::demasiado_grande) {
    c.decir(QStringLiteral("%1.sha256sum es %2; deno no se instala").arg(zip, fallo.texto));
    return Paso::rechazado;
  }
  if (!texto_suma) {
    if (c.cancelado()) return Paso::cancelado;
    if (c.op.en_primer_plano) c.decir(QStringLiteral("sin conexión con %1; deno no se instala").arg(base));
    return Paso::sin_red;
  }
  // An error status and a body without a sum end up alike, as no sum.
  const auto suma = texto_suma->estado == 200 ? suma_suelta(texto_suma->cuerpo) : std::nullopt;
  if (!suma) {
    c.decir(QStringLiteral("no se pudo leer %1.sha256sum; deno no se instala").arg(zip));
    return Paso::rechazado;
  }
  if (!c.turno) c.turno.emplace();
  QString error;
  auto archivo = descargar(c, base + zip, zip, &error);
  if (!archivo) {
    if (c.cancelado()) return Paso::cancelado;
    c.decir(QStringLiteral("no se pudo descargar %1: %2; deno no se instala").arg(zip, error));
    return Paso::rechazado;
  }
  if (sha256_de(archivo->ruta()) != *suma) {
    c.decir(QStringLiteral("%1 no coincide con su suma SHA-256; se descarta").arg(zip));
    return Paso::rechazado;
  }
  // The program gets its own .part file beside the zip's; the zip is never renamed, so it is
  // deleted when this function returns.
  auto deno = archivo_temporal(c, NOMBRE_DENO, &error);
  Resultado<void> guardado;
  // The conditions run in order and stop at the first failure, so guardado is assigned only after
  // a successful extraction. The size cap, 500 << 20 or 524,288,000 bytes, bounds what the zip may
  // unpack to.
  if (!deno || !extraer_de_zip(archivo->ruta(), NOMBRE_DENO, deno->fd(), MAX_DENO_EXTRAIDO, &error) ||
      !(guardado = deno->terminar())) {
    // Only a failure in terminar has a code to translate; the earlier ones have left their text in
    // error.
    if (!guardado) error = motivo_de_escritura(guardado.codigo());
    c.decir(QStringLiteral("no se pudo sacar deno de %1: %2").arg(zip, error));
    return Paso::rechazado;
  }
  const QString version = version_de_herramienta(deno->ruta(), c.op.cancelado);
  const auto mayor = version_mayor(version);
  if (!mayor && c.cancelado()) return Paso::cancelado;
  // A major version of 1 is refused and 2 is accepted; a version that cannot be read is refused as
  // well.
  if (!mayor || *mayor < 2) {
    c.decir(QStringLiteral("el deno descargado no es 2.0 o más nuevo (%1); se descarta")
                .arg(version.isEmpty() ? QStringLiteral("no responde a --version") : version));
    return Paso::rechazado;
  }
  const QString destino = c.carpeta.filePath(NOMBRE_DENO);
  if (c.cancelado()) return Paso::cancelado;
  if (!deno->colocar(destino)) {
    c.decir(QStringLiteral("no se pudo colocar deno en %1").arg(destino));
    return Paso::rechazado;
  }
  releer_extractor();
  c.decir(QStringLiteral("%1 instalado en %2").arg(version, destino));
  return Paso::instalado;
}

}  // namespace

#ifdef Q_OS_WIN
// The result is both the file to download and the name searched for in SHA2-256SUMS, so it must
// match the published one exactly. Empty means there is no build, and paso_ytdlp stops there.
QString ejecutable_ytdlp_para(const QString &cpu) {
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("yt-dlp.exe");
  if (cpu == QLatin1String("arm64")) return QStringLiteral("yt-dlp_arm64.exe");
  return {};
}

// deno publishes no Windows build for ARM.
QString arquitectura_deno_para(const QString &cpu) {
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("x86_64");
  return {};
}

QString zip_deno_para(const QString &arquitectura) {
  return QStringLiteral("deno-%1-pc-windows-msvc.zip").arg(arquitectura);
}
#else
QString ejecutable_ytdlp_para(const QString &cpu) {
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("yt-dlp_linux");
  if (cpu == QLatin1String("arm64")) return QStringLiteral("yt-dlp_linux_aarch64");
  return {};
}

// Qt says arm64 where deno's file names say aarch64.
QString arquitectura_deno_para(const QString &cpu) {
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("x86_64");
  if (cpu == QLatin1String("arm64")) return QStringLiteral("aarch64");
  return {};
}

QString zip_deno_para(const QString &arquitectura) {
  return QStringLiteral("deno-%1-unknown-linux-gnu.zip").arg(arquitectura);
}
#endif

// Accepts "<64 hex digits>  name", with the optional asterisk sha256sum puts before files read as
// binary. The whole name must match, so asking for yt-dlp does not pick up the line of
// yt-dlp_linux. The sum is lowercased to compare with sha256_de.
std::optional<QByteArray> suma_de(const QByteArray &sumas, const QString &nombre) {
  static const QRegularExpression linea(QStringLiteral(R"(^([0-9A-Fa-f]{64})\s+\*?(\S+)\s*$)"));
  for (const QByteArray &l : sumas.split('\n')) {
    const QRegularExpressionMatch m = linea.match(QString::fromUtf8(l));
    if (m.hasMatch() && m.captured(2) == nombre) return m.captured(1).toLower().toLatin1();
  }
  return std::nullopt;
}

// Takes the first run of exactly 64 hex digits standing between spaces or the ends of the text, so
// a bare sum and a sum followed by a file name both work. The name is not looked at, and a run of
// 65 digits does not match.
std::optional<QByteArray> suma_suelta(const QByteArray &texto) {
  static const QRegularExpression palabra(QStringLiteral(R"((?:^|\s)([0-9A-Fa-f]{64})(?:\s|$))"));
  const QRegularExpressionMatch m = palabra.match(QString::fromUtf8(texto));
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLower().toLatin1();
}

// Needs a known version, recent enough to have the runtime option and no more than
// DIAS_PATH_VIGENTE days old. A version dated after today gives a negative distance and passes.
bool path_al_dia(const std::optional<QDate> &version, const QDate &hoy) {
  return version && *version >= FECHA_RUNTIME_JS && version->daysTo(hoy) <= DIAS_PATH_VIGENTE;
}

bool sello_vigente(const QString &sello, const QDateTime &ahora) {
  if (!motivo_no_propia(sello, ClaseDeRuta::archivo).isEmpty()) return false;
  const QFileInfo f(sello);
  // Each new stamp is a new file, so its modification time is the moment of the last successful
  // check. An age of 86,399 seconds still holds; 86,400 does not.
  const qint64 edad = f.lastModified().secsTo(ahora);
  // A stamp from the future (a clock set back) holds nothing back.
  return edad >= 0 && edad < 24 * 3600;
}

QString archivo_sello() { return QDir(carpeta_herramientas()).filePath(QStringLiteral("ultima_revision")); }

// Returns what is usable after the run, asked anew, and not whether something was installed: a
// failed update over a working yt-dlp still reports it as present.
EstadoHerramientas mantener_herramientas(const Ajustes &ajustes, const OpcionesMantenimiento &op) {
  Contexto c{ajustes, op, std::nullopt};
  auto estado = [&op] {
    const ExtractorElegido e = extractor_elegido(op.cancelado);
    return EstadoHerramientas{fecha_de_version(e.version).has_value(), hay_runtime_utilizable(e.runtimes)};
  };
  // Without a usable extractor, the first analysis must wait for the one about to come.
  if (!fecha_de_version(extractor_elegido(op.cancelado).version)) c.turno.emplace();
  const QString carpeta = c.carpeta.path();
  // A missing folder is no obstacle; preparar_carpeta deals with it when the first file is
  // created.
  if (existe_entrada(carpeta)) {
    // What is installed there would be run: a folder others can reach gets nothing of ours.
    if (const QString motivo = motivo_desconfianza(carpeta, ClaseDeRuta::carpeta); !motivo.isEmpty()) {
      c.decir(QStringLiteral("no se usa la carpeta %1: %2; no se instala nada").arg(carpeta, motivo));
      return estado();
    }
    quitar_partes_abandonadas(carpeta, QDateTime::currentDateTime());
  }
  // Being offline or rejecting yt-dlp does not stop the runtime step. The second test catches a
  // cancellation that came after the first step had finished.
  if (paso_ytdlp(c) != Paso::cancelado && !c.cancelado()) paso_runtime(c);
  return estado();
}

TurnoInstalacion::TurnoInstalacion() {
  std::lock_guard<std::mutex> l(puerta.m);
  ++puerta.instalando;
}

TurnoInstalacion::~TurnoInstalacion() { soltar(); }

// May be called more than once: the flag, read under the lock, makes later calls do nothing, so an
// early release followed by the destructor lowers the count only once.
void TurnoInstalacion::soltar() {
  {
    std::lock_guard<std::mutex> l(puerta.m);
    if (!tenido_) return;
    tenido_ = false;
    --puerta.instalando;
  }
  puerta.cv.notify_all();
}

// Returns when the count reaches zero or on cancellation, without telling which. A cancellation
// does not signal the condition variable, hence the waits of 100 ms. The callback runs with the
// mutex held, so it must not create or release a TurnoInstalacion, which would block on the same
// mutex.
void esperar_instalacion(const std::function<bool()> &cancelado) {
  std::unique_lock<std::mutex> l(puerta.m);
  while (puerta.instalando > 0 && !(cancelado && cancelado())) puerta.cv.wait_for(l, std::chrono::milliseconds(100));
}

void MantenimientoVentana::verificar_en_segundo_plano(std::function<void(TurnoInstalacion &)> trabajo) {
  if (!ajustes_.herramientas) return;
  // Taken here, on the UI thread: an analysis clicked at once already finds it held.
  auto turno = std::make_shared<TurnoInstalacion>();
  // The worker's function shares ownership of the turn, so it is released when that function is
  // destroyed even if trabajo never calls soltar.
  canal_.iniciar_trabajador([trabajo = std::move(trabajo), turno] { trabajo(*turno); });
}

// With a working yt-dlp the turn is released at once, so analyses do not wait for the network; if
// a download proves necessary, the run takes its own turn. Without one, the turn is kept and the
// stamp ignored, so a fresh stamp cannot delay a repair.
void MantenimientoVentana::mantener(TurnoInstalacion &turno) {
  const auto cerrado = [this] { return canal_.cerrado(); };
  const bool utilizable = fecha_de_version(extractor_elegido(cerrado).version).has_value();
  if (utilizable) turno.soltar();
  if (utilizable && sello_vigente(archivo_sello(), QDateTime::currentDateTime())) return;
  OpcionesMantenimiento op;
  op.cancelado = cerrado;
  op.linea = linea_consola;
  mantener_herramientas(ajustes_, op);
  // Does nothing if the turn was already released above.
  turno.soltar();
}

namespace {
// Shows the first found of the deno already open, a deno on the PATH and a node on the PATH. For
// the open one the version is asked through its descriptor, not only its path.
QString texto_runtime(const ExtractorElegido &e) {
  if (e.deno_abierto)
    return QStringLiteral("%1 (%2)").arg(version_de_programa(e.deno_abierto->ruta, {}, e.deno_abierto->fd),
                                         e.deno_abierto->ruta);
  const QString deno = QStandardPaths::findExecutable(NOMBRE_DENO);
  if (!deno.isEmpty()) return QStringLiteral("%1 (%2)").arg(version_de_programa(deno), deno);
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (!node.isEmpty())
    return QStringLiteral("node %1 (%2)%3")
        .arg(version_de_programa(node), node,
             hay_runtime_utilizable(e.runtimes) ? QString() : QStringLiteral(", demasiado antiguo: hace falta 20"));
  return QStringLiteral("ninguno");
}

// No path means nothing was found; a path without a version means a program that does not answer.
QString texto_extractor(const ExtractorElegido &e) {
  if (e.ruta.isEmpty()) return QStringLiteral("ninguno");
  return QStringLiteral("%1 (%2)").arg(e.version.isEmpty() ? QStringLiteral("no responde") : e.version, e.ruta);
}
}  // namespace

// The exit code reflects the state at the end and not the update itself: 0 when both tools are
// usable, even if the check failed, and 1 otherwise.
int orden_herramientas(const Ajustes &ajustes) {
  if (ajustes.herramientas) {
    linea_consola(QStringLiteral("Herramientas: comprobando yt-dlp en %1").arg(ajustes.url_ytdlp));
    OpcionesMantenimiento op;
    op.linea = linea_consola;
    op.en_primer_plano = true;
    QElapsedTimer reloj;
    reloj.start();
    qint64 ultimo = -1000;
    QString ultimo_nombre;
    // For one file reported at 0, 300 and 600 ms, the first and third calls print and the second
    // is skipped. It captures the locals by reference, which is fine because mantener_herramientas
    // returns before they go.
    op.progreso = [&](const QString &nombre, qint64 bytes) {
      // Twice a second at most, but every file is named, however soon after another it starts.
      if (nombre == ultimo_nombre && reloj.elapsed() - ultimo < 500) return;
      ultimo = reloj.elapsed();
      ultimo_nombre = nombre;
      linea_consola(QStringLiteral("  %1: %2 MiB").arg(nombre).arg(double(bytes) / double(UN_MIB), 0, 'f', 1));
    };
    mantener_herramientas(ajustes, op);
  } else {
    linea_consola(QStringLiteral("Herramientas: esta compilación no mantiene herramientas propias"));
  }
  const ExtractorElegido e = extractor_elegido();
  // The site needs both: a yt-dlp that knows the runtime option, and a runtime it can use.
  const auto fecha = fecha_de_version(e.version);
  const bool extractor = fecha && *fecha >= FECHA_RUNTIME_JS;
  const bool runtime = hay_runtime_utilizable(e.runtimes);
  linea_consola(QStringLiteral("yt-dlp: ") + texto_extractor(e));
  linea_consola(QStringLiteral("runtime de JavaScript: ") + texto_runtime(e));
  // A yt-dlp older than FECHA_RUNTIME_JS gives 1 even though it runs.
  return extractor && runtime ? 0 : 1;
}

// Only reports: it downloads nothing, and returns 0 even when a tool is absent.
int orden_version() {
  const ExtractorElegido e = extractor_elegido();
  linea_consola(QStringLiteral("ondavox ") + texto_version(VERSION_ACTUAL));
  linea_consola(QStringLiteral("yt-dlp: ") + texto_extractor(e));
  linea_consola(QStringLiteral("runtime de JavaScript: ") + texto_runtime(e));
  return 0;
}

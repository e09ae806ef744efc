#include "tools/herramientas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/archivo_zip.h"
#include "platform/consola.h"
#include "platform/extractor.h"
#include "platform/firma_pgp.h"
#include "platform/http.h"
#include "update/actualizacion.h"

namespace {

constexpr int ESPERA_S = 10;                             // the connection, and each wait for data
constexpr qint64 MAX_DENO_EXTRAIDO = qint64(500) << 20;  // deno itself, once out of its zip

struct Puerta {
  std::mutex m;
  std::condition_variable cv;
  int instalando = 0;
} puerta;

enum class Paso { al_dia, instalado, rechazado, sin_red, cancelado };

struct Contexto {
  const Ajustes &ajustes;
  const OpcionesMantenimiento &op;
  std::optional<TurnoInstalacion> turno;
  QDir carpeta{carpeta_herramientas()};

  bool cancelado() const { return op.cancelado && op.cancelado(); }
  void decir(const QString &texto) const {
    if (op.linea) op.linea(QStringLiteral("Herramientas: ") + texto);
  }
  // The folder holds executables that will be run: nobody else may write into it.
  bool preparar_carpeta() {
    return carpeta.mkpath(QStringLiteral(".")) &&
           QFile::setPermissions(carpeta.path(),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  void escribir_sello() {
    QFile f(archivo_sello());
    if (preparar_carpeta() && f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + '\n');
  }
};

QString con_barra(QString url) {
  if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
  return url;
}

QByteArray sha256_de(const QString &ruta) {
  QFile f(ruta);
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return {};
  return h.result().toHex();
}

// A new file of our own in the tools folder, created exclusively (never through a planted link);
// it goes away with the object unless it was renamed into place. Its descriptor is closed before
// the file is run: a file still open for writing cannot be executed.
class ArchivoNuevo {
 public:
  static std::unique_ptr<ArchivoNuevo> crear(const QDir &carpeta, const QString &nombre) {
    for (int intento = 0; intento < 16; ++intento) {
      const QString ruta =
          carpeta.filePath(QStringLiteral("%1.%2.part")
                               .arg(nombre)
                               .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
      const int fd =
          ::open(QFile::encodeName(ruta).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) return std::unique_ptr<ArchivoNuevo>(new ArchivoNuevo(ruta, fd));
      if (errno != EEXIST) return nullptr;
    }
    return nullptr;
  }
  ~ArchivoNuevo() {
    cerrar();
    if (!colocado_) ::unlink(QFile::encodeName(ruta_).constData());
  }
  int fd() const { return fd_; }
  const QString &ruta() const { return ruta_; }
  // Written out, on disk, closed, and runnable by its owner only.
  bool terminar() {
    const bool ok = ::fsync(fd_) == 0 && ::fchmod(fd_, 0700) == 0;
    cerrar();
    return ok;
  }
  bool colocar(const QString &destino) {
    colocado_ = std::rename(QFile::encodeName(ruta_).constData(), QFile::encodeName(destino).constData()) == 0;
    return colocado_;
  }

 private:
  ArchivoNuevo(QString ruta, int fd) : ruta_(std::move(ruta)), fd_(fd) {}
  void cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  QString ruta_;
  int fd_ = -1;
  bool colocado_ = false;
};

std::unique_ptr<ArchivoNuevo> archivo_temporal(Contexto &c, const QString &nombre) {
  if (!c.preparar_carpeta()) return nullptr;
  return ArchivoNuevo::crear(c.carpeta, nombre);
}

std::unique_ptr<ArchivoNuevo> descargar(Contexto &c, const QString &url, const QString &nombre, QString *error) {
  auto f = archivo_temporal(c, nombre);
  if (!f) {
    *error = QStringLiteral("no se pudo crear un archivo en %1").arg(c.carpeta.path());
    return nullptr;
  }
  const int fd = f->fd();
  LimitesHttp limites;
  limites.espera_s = ESPERA_S;
  limites.max_bytes = MAX_HERRAMIENTA;
  // libcurl asks this at least once a second: the moment to report how far the file has come.
  limites.cancelado = [&c, fd, nombre] {
    struct stat st {};
    if (c.op.progreso && ::fstat(fd, &st) == 0) c.op.progreso(nombre, qint64(st.st_size));
    return c.cancelado();
  };
  const auto estado = http_descargar(url, fd, limites, error);
  if (!estado) return nullptr;
  if (*estado != 200) {
    *error = QStringLiteral("el servidor respondió %1").arg(*estado);
    return nullptr;
  }
  if (!f->terminar()) {
    *error = QStringLiteral("no se pudo guardar %1").arg(nombre);
    return nullptr;
  }
  return f;
}

LimitesHttp limites_chicos(const Contexto &c) {
  LimitesHttp l;
  l.espera_s = ESPERA_S;
  l.total_s = 60;
  l.max_bytes = UN_MIB;
  l.cancelado = c.op.cancelado;
  return l;
}

Paso paso_ytdlp(Contexto &c) {
  const QString base = con_barra(c.ajustes.url_ytdlp);
  const auto sumas = http_get(base + QStringLiteral("SHA2-256SUMS"), {}, limites_chicos(c));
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
  const auto firma = http_get(base + QStringLiteral("SHA2-256SUMS.sig"), {}, limites_chicos(c));
  if (!firma && c.cancelado()) return Paso::cancelado;
  if (!firma || firma->estado != 200) {
    c.decir(QStringLiteral("falta la firma SHA2-256SUMS.sig; yt-dlp sigue como está"));
    return Paso::rechazado;
  }
  QString error;
  if (!verificar_con_gpgv(sumas->cuerpo, firma->cuerpo, c.ajustes.clave_ytdlp, &error)) {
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
  const ExtractorElegido actual = extractor_elegido(c.op.cancelado);
  const QString gestionado = c.carpeta.filePath(QStringLiteral("yt-dlp"));
  const bool hay_copia = QFileInfo(gestionado).isFile();
  if (hay_copia && sha256_de(gestionado) == *suma) {
    c.decir(actual.gestionado ? QStringLiteral("yt-dlp %1 está al día").arg(actual.version)
                              : QStringLiteral("%1 está al día").arg(gestionado));
    c.escribir_sello();
    return Paso::al_dia;
  }
  if (!hay_copia && path_al_dia(fecha_de_version(actual.version), QDate::currentDate())) {
    c.decir(QStringLiteral("el yt-dlp del sistema (%1, %2) está al día").arg(actual.version, actual.ruta));
    c.escribir_sello();
    return Paso::al_dia;
  }

  if (!c.turno) c.turno.emplace();
  auto archivo = descargar(c, base + nombre, nombre, &error);
  if (!archivo) {
    if (c.cancelado()) return Paso::cancelado;
    c.decir(QStringLiteral("no se pudo descargar %1: %2; yt-dlp sigue como está").arg(nombre, error));
    return Paso::rechazado;
  }
  if (sha256_de(archivo->ruta()) != *suma) {
    c.decir(QStringLiteral("%1 no coincide con su suma SHA-256 firmada; se descarta").arg(nombre));
    return Paso::rechazado;
  }
  const QString version = version_de_programa(archivo->ruta(), c.op.cancelado);
  const auto fecha = fecha_de_version(version);
  if (!fecha && c.cancelado()) return Paso::cancelado;
  if (!fecha) {
    c.decir(QStringLiteral("el %1 descargado no responde a --version; se descarta").arg(nombre));
    return Paso::rechazado;
  }
  const auto anterior = fecha_de_version(actual.version);
  if (anterior && *fecha < *anterior) {
    c.decir(QStringLiteral("el yt-dlp publicado (%1) es más antiguo que el que hay (%2); se descarta")
                .arg(version, actual.version));
    return Paso::rechazado;
  }
  if (c.cancelado()) return Paso::cancelado;
  if (!archivo->colocar(gestionado)) {
    c.decir(QStringLiteral("no se pudo colocar yt-dlp en %1").arg(gestionado));
    return Paso::rechazado;
  }
  releer_extractor();
  c.decir(QStringLiteral("yt-dlp %1 instalado en %2").arg(version, gestionado));
  c.escribir_sello();
  return Paso::instalado;
}

Paso paso_runtime(Contexto &c) {
  if (hay_runtime_utilizable(extractor_elegido(c.op.cancelado).runtimes)) return Paso::al_dia;
  const QString cpu = QSysInfo::currentCpuArchitecture();
  const QString arq = arquitectura_deno_para(cpu);
  if (arq.isEmpty()) {
    c.decir(QStringLiteral("no hay deno publicado para %1; sin runtime de JavaScript").arg(cpu));
    return Paso::rechazado;
  }
  const QString zip = QStringLiteral("deno-%1-unknown-linux-gnu.zip").arg(arq);
  const QString base = con_barra(c.ajustes.url_deno);
  const auto texto_suma = http_get(base + zip + QStringLiteral(".sha256sum"), {}, limites_chicos(c));
  if (!texto_suma) {
    if (c.cancelado()) return Paso::cancelado;
    if (c.op.en_primer_plano) c.decir(QStringLiteral("sin conexión con %1; deno no se instala").arg(base));
    return Paso::sin_red;
  }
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
  auto deno = archivo_temporal(c, QStringLiteral("deno"));
  if (!deno || !extraer_de_zip(archivo->ruta(), QStringLiteral("deno"), deno->fd(), MAX_DENO_EXTRAIDO, &error) ||
      !deno->terminar()) {
    c.decir(QStringLiteral("no se pudo sacar deno de %1: %2").arg(zip, error));
    return Paso::rechazado;
  }
  const QString version = version_de_programa(deno->ruta(), c.op.cancelado);
  const auto mayor = version_mayor(version);
  if (!mayor && c.cancelado()) return Paso::cancelado;
  if (!mayor || *mayor < 2) {
    c.decir(QStringLiteral("el deno descargado no es 2.0 o más nuevo (%1); se descarta")
                .arg(version.isEmpty() ? QStringLiteral("no responde a --version") : version));
    return Paso::rechazado;
  }
  const QString destino = c.carpeta.filePath(QStringLiteral("deno"));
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

QString ejecutable_ytdlp_para(const QString &cpu) {
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("yt-dlp_linux");
  if (cpu == QLatin1String("arm64")) return QStringLiteral("yt-dlp_linux_aarch64");
  return {};
}

QString arquitectura_deno_para(const QString &cpu) {
  if (cpu == QLatin1String("x86_64")) return QStringLiteral("x86_64");
  if (cpu == QLatin1String("arm64")) return QStringLiteral("aarch64");
  return {};
}

std::optional<QByteArray> suma_de(const QByteArray &sumas, const QString &nombre) {
  static const QRegularExpression linea(QStringLiteral(R"(^([0-9A-Fa-f]{64})\s+\*?(\S+)\s*$)"));
  for (const QByteArray &l : sumas.split('\n')) {
    const QRegularExpressionMatch m = linea.match(QString::fromUtf8(l));
    if (m.hasMatch() && m.captured(2) == nombre) return m.captured(1).toLower().toLatin1();
  }
  return std::nullopt;
}

std::optional<QByteArray> suma_suelta(const QByteArray &texto) {
  static const QRegularExpression palabra(QStringLiteral(R"((?:^|\s)([0-9A-Fa-f]{64})(?:\s|$))"));
  const QRegularExpressionMatch m = palabra.match(QString::fromUtf8(texto));
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLower().toLatin1();
}

bool path_al_dia(const std::optional<QDate> &version, const QDate &hoy) {
  return version && *version >= FECHA_RUNTIME_JS && version->daysTo(hoy) <= DIAS_PATH_VIGENTE;
}

bool sello_vigente(const QString &sello, const QDateTime &ahora) {
  const QFileInfo f(sello);
  if (!f.isFile()) return false;
  const qint64 edad = f.lastModified().secsTo(ahora);
  // A stamp from the future (a clock set back) holds nothing back.
  return edad >= 0 && edad < 24 * 3600;
}

QString archivo_sello() { return QDir(carpeta_herramientas()).filePath(QStringLiteral("ultima_revision")); }

EstadoHerramientas mantener_herramientas(const Ajustes &ajustes, const OpcionesMantenimiento &op) {
  Contexto c{ajustes, op, std::nullopt};
  // Without a usable extractor, the first analysis must wait for the one about to come.
  if (!fecha_de_version(extractor_elegido(op.cancelado).version)) c.turno.emplace();
  if (paso_ytdlp(c) != Paso::cancelado && !c.cancelado()) paso_runtime(c);
  const ExtractorElegido e = extractor_elegido(op.cancelado);
  return {fecha_de_version(e.version).has_value(), hay_runtime_utilizable(e.runtimes)};
}

TurnoInstalacion::TurnoInstalacion() {
  std::lock_guard<std::mutex> l(puerta.m);
  ++puerta.instalando;
}

TurnoInstalacion::~TurnoInstalacion() { soltar(); }

void TurnoInstalacion::soltar() {
  {
    std::lock_guard<std::mutex> l(puerta.m);
    if (!tenido_) return;
    tenido_ = false;
    --puerta.instalando;
  }
  puerta.cv.notify_all();
}

void esperar_instalacion(const std::function<bool()> &cancelado) {
  std::unique_lock<std::mutex> l(puerta.m);
  while (puerta.instalando > 0 && !(cancelado && cancelado())) puerta.cv.wait_for(l, std::chrono::milliseconds(100));
}

void MantenimientoVentana::verificar_en_segundo_plano() {
  if (!ajustes_.herramientas) return;
  // Taken here, on the UI thread: an analysis clicked at once already finds it held.
  auto turno = std::make_shared<TurnoInstalacion>();
  canal_.iniciar_trabajador([this, turno] { mantener(*turno); });
}

void MantenimientoVentana::mantener(TurnoInstalacion &turno) {
  const auto cerrado = [this] { return canal_.cerrado(); };
  const bool utilizable = fecha_de_version(extractor_elegido(cerrado).version).has_value();
  if (utilizable) turno.soltar();
  if (utilizable && sello_vigente(archivo_sello(), QDateTime::currentDateTime())) return;
  OpcionesMantenimiento op;
  op.cancelado = cerrado;
  op.linea = linea_consola;
  mantener_herramientas(ajustes_, op);
  turno.soltar();
}

namespace {
QString texto_runtime(const ExtractorElegido &e) {
  if (!e.runtimes.deno_gestionado.isEmpty())
    return QStringLiteral("%1 (%2)").arg(version_de_programa(e.runtimes.deno_gestionado), e.runtimes.deno_gestionado);
  const QString deno = QStandardPaths::findExecutable(QStringLiteral("deno"));
  if (!deno.isEmpty()) return QStringLiteral("%1 (%2)").arg(version_de_programa(deno), deno);
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (!node.isEmpty())
    return QStringLiteral("node %1 (%2)%3")
        .arg(version_de_programa(node), node,
             hay_runtime_utilizable(e.runtimes) ? QString() : QStringLiteral(", demasiado antiguo: hace falta 20"));
  return QStringLiteral("ninguno");
}

QString texto_extractor(const ExtractorElegido &e) {
  if (e.ruta.isEmpty()) return QStringLiteral("ninguno");
  return QStringLiteral("%1 (%2)").arg(e.version.isEmpty() ? QStringLiteral("no responde") : e.version, e.ruta);
}
}  // namespace

int orden_herramientas(const Ajustes &ajustes) {
  if (ajustes.herramientas) {
    linea_consola(QStringLiteral("Herramientas: comprobando yt-dlp en %1").arg(ajustes.url_ytdlp));
    OpcionesMantenimiento op;
    op.linea = linea_consola;
    op.en_primer_plano = true;
    QElapsedTimer reloj;
    reloj.start();
    qint64 ultimo = -1000;
    op.progreso = [&](const QString &nombre, qint64 bytes) {
      if (reloj.elapsed() - ultimo < 500) return;
      ultimo = reloj.elapsed();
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
  return extractor && runtime ? 0 : 1;
}

int orden_version() {
  const ExtractorElegido e = extractor_elegido();
  linea_consola(QStringLiteral("ondavox ") + texto_version(VERSION_ACTUAL));
  linea_consola(QStringLiteral("yt-dlp: ") + texto_extractor(e));
  linea_consola(QStringLiteral("runtime de JavaScript: ") + texto_runtime(e));
  return 0;
}

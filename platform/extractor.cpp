#include "platform/extractor.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <map>
#include <cmath>
#include <mutex>
#include <tuple>

#include "ajustes.h"
#include "platform/consola.h"
#include "platform/programas.h"
#include "platform/reloj.h"

namespace {
const QString &YT_DLP = NOMBRE_YTDLP;
const QString &DENO = NOMBRE_DENO;

// Every wait on the network inside the extractor; the video site never answering is then an
// error of its own rather than a silent stall.
const QStringList ESPERA_DE_RED{QStringLiteral("--socket-timeout"), QStringLiteral("20")};
constexpr int ESPERA_VERSION_S = 5;

std::mutex mutex_eleccion;
// What programs answered for --version: the tools folder's by the file's identity and change
// time, the search path's by the search path and the path found on it.
using Huella = std::tuple<quint64, quint64, qint64, qint64, qint64>;
std::map<Huella, QString> versiones_propias;
std::map<std::pair<QByteArray, QString>, QString> versiones_del_path;
// Counts the forgettings, so that an answer asked before an install is not kept after it.
quint64 generacion = 0;
// The last refusal said for each name, so that a queue of downloads says it once.
std::map<QString, QString> avisos_dichos;

void avisar(const QString &clave, const QString &linea) {
  {
    std::lock_guard<std::mutex> l(mutex_eleccion);
    QString &dicho = avisos_dichos[clave];
    if (dicho == linea) return;
    dicho = linea;
  }
  if (!linea.isEmpty()) linea_consola(linea);
}

Huella huella_de(const AbiertoPropio &a) {
  return {a.info.identidad.dispositivo, a.info.identidad.inodo, a.info.tamano, a.info.cambio_s, a.info.cambio_ns};
}

// A version asked once and kept under `clave` of `mapa`, unless the asking was cut short or the
// versions were forgotten meanwhile.
template <typename Mapa, typename Clave, typename Preguntar>
QString version_guardada(Mapa &mapa, const Clave &clave, const std::function<bool()> &cancelado, Preguntar preguntar) {
  quint64 vista;
  {
    std::lock_guard<std::mutex> l(mutex_eleccion);
    if (const auto it = mapa.find(clave); it != mapa.end()) return it->second;
    vista = generacion;
  }
  // Asked without the lock: a program that hangs on --version holds nobody else back.
  const QString v = preguntar();
  if (cancelado && cancelado()) return v;
  std::lock_guard<std::mutex> l(mutex_eleccion);
  if (vista == generacion) mapa.emplace(clave, v);
  return v;
}

QString version_propia(const HerramientaAbierta &h, const std::function<bool()> &cancelado) {
  return version_guardada(versiones_propias, huella_de(h.abierto), cancelado,
                          [&] { return version_de_programa(h.ruta, cancelado, h.fd); });
}

QString version_del_path(const QString &ruta, const std::function<bool()> &cancelado) {
  return version_guardada(versiones_del_path, std::make_pair(qgetenv("PATH"), ruta), cancelado,
                          [&] { return version_de_programa(ruta, cancelado); });
}

std::shared_ptr<const HerramientaAbierta> abrir_en(const AbiertoPropio &carpeta, const QString &ruta_carpeta,
                                                   const QString &nombre, QString *motivo) {
  const AbiertoPropio a = abrir_programa_en(carpeta, ruta_carpeta, nombre);
  if (motivo) *motivo = a.motivo;
  if (a.fd < 0) return nullptr;
  return std::make_shared<const HerramientaAbierta>(QDir(ruta_carpeta).filePath(nombre), a);
}

struct Copias {
  std::shared_ptr<const HerramientaAbierta> ytdlp, deno;
};

// The tools folder's files that may run: those there and trusted, opened. One console line for
// each passed over, or a single one when the folder itself is not to be trusted.
Copias copias_de_confianza() {
  const QString carpeta = carpeta_herramientas();
  const QDir dir(carpeta);
  const bool hay_ytdlp = existe_entrada(dir.filePath(YT_DLP)), hay_deno = existe_entrada(dir.filePath(DENO));
  if (!hay_ytdlp && !hay_deno) return {};
  const AbiertoPropio abierta = abrir_camino_propio(
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), carpeta, ClaseDeRuta::carpeta);
  avisar(QStringLiteral("carpeta"),
         abierta.motivo.isEmpty()
             ? QString()
             : QStringLiteral("Herramientas: no se usa la carpeta %1: %2; se usan los programas del sistema")
                   .arg(carpeta, abierta.motivo));
  if (abierta.fd < 0) return {};
  Copias c;
  auto confiable = [&](bool hay, const QString &nombre) -> std::shared_ptr<const HerramientaAbierta> {
    if (!hay) return nullptr;
    QString motivo;
    auto h = abrir_en(abierta, carpeta, nombre, &motivo);
    avisar(nombre, motivo.isEmpty() ? QString()
                                    : QStringLiteral("Herramientas: no se usa %1: %2; se usa el del sistema")
                                          .arg(dir.filePath(nombre), motivo));
    return h;
  };
  c.ytdlp = confiable(hay_ytdlp, YT_DLP);
  c.deno = confiable(hay_deno, DENO);
  cerrar_archivo(abierta.fd);
  return c;
}

ExtractorElegido elegir(const std::function<bool()> &cancelado) {
  ExtractorElegido e;
  // A build that leaves the tools to the distribution never runs a copy left in that folder.
  const Copias copias = ONDAVOX_HERRAMIENTAS ? copias_de_confianza() : Copias{};
  if (copias.ytdlp && copias.ytdlp->abierto.ejecutable) {
    const QString v = version_propia(*copias.ytdlp, cancelado);
    if (fecha_de_version(v)) {
      e.programa = e.ruta = copias.ytdlp->ruta;
      e.version = v;
      e.gestionado = true;
      e.ytdlp_abierto = copias.ytdlp;
    }
  }
  if (!e.gestionado) {
    e.programa = YT_DLP;
    e.ruta = QStandardPaths::findExecutable(YT_DLP);
    if (!e.ruta.isEmpty()) e.version = version_del_path(e.ruta, cancelado);
  }
  if (cancelado && cancelado()) return e;
  if (copias.deno && copias.deno->abierto.ejecutable) {
    e.runtimes.deno_gestionado = copias.deno->ruta;
    e.runtimes.deno_a_ejecutar = copias.deno->ruta_segura();
    e.deno_abierto = copias.deno;
  }
  e.runtimes.deno_en_path = !QStandardPaths::findExecutable(DENO).isEmpty();
  if (e.runtimes.deno_gestionado.isEmpty() && !e.runtimes.deno_en_path) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (!node.isEmpty()) e.runtimes.node_mayor = version_mayor(version_del_path(node, cancelado));
  }
  e.opciones = opciones_runtime(fecha_de_version(e.version), e.runtimes);
  return e;
}
}  // namespace

QString carpeta_herramientas() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("ondavox/herramientas"));
}

// An empty text means the path is accepted; otherwise the text is the reason shown on the console.
QString motivo_desconfianza(const QString &ruta, ClaseDeRuta clase) {
  return motivo_camino_no_propio(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), ruta, clase);
}

// The whole text must be the date, with at most one more number behind it: "2025.1.15.2329" gives
// 15 January 2025, while "2025.02.30" fits the pattern but is no real day and gives nothing.
std::optional<QDate> fecha_de_version(const QString &texto) {
  static const QRegularExpression patron(QStringLiteral(R"(^(\d{4})\.(\d{1,2})\.(\d{1,2})(\.\d+)?$)"));
  const QRegularExpressionMatch m = patron.match(texto.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!d.isValid()) return std::nullopt;
  return d;
}

// Takes the first number followed by a dot and a digit, at the start or after a space or a "v":
// "v20.11.1" gives 20, "deno 2.1.4" gives 2, and a lone "20" gives nothing. A number too large for
// an int gives nothing either.
std::optional<int> version_mayor(const QString &texto) {
  static const QRegularExpression patron(QStringLiteral(R"((?:^|[\sv])(\d+)\.\d+)"));
  const QRegularExpressionMatch m = patron.match(texto.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const int n = m.captured(1).toInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

QStringList opciones_runtime(const std::optional<QDate> &version_extractor, const RuntimesVistos &vistos) {
  // An older yt-dlp refuses the option outright.
  if (!version_extractor || *version_extractor < FECHA_RUNTIME_JS) return {};
  if (!vistos.deno_gestionado.isEmpty())
    return {
        QStringLiteral("--js-runtimes"),
        QStringLiteral("deno:") + (vistos.deno_a_ejecutar.isEmpty() ? vistos.deno_gestionado : vistos.deno_a_ejecutar)};
  if (vistos.deno_en_path) return {};
  if (vistos.node_mayor && *vistos.node_mayor >= 20) return {QStringLiteral("--js-runtimes"), QStringLiteral("node")};
  return {};
}

// Empty options can mean either a deno on PATH or no runtime at all; this tells them apart. Its
// conditions, with the minimum of Node 20, must stay in step with opciones_runtime.
bool hay_runtime_utilizable(const RuntimesVistos &vistos) {
  return !vistos.deno_gestionado.isEmpty() || vistos.deno_en_path || (vistos.node_mayor && *vistos.node_mayor >= 20);
}

ExtractorElegido extractor_elegido(const std::function<bool()> &cancelado) { return elegir(cancelado); }

void releer_extractor() {
  std::lock_guard<std::mutex> l(mutex_eleccion);
  versiones_propias.clear();
  versiones_del_path.clear();
  avisos_dichos.clear();
  ++generacion;
}

QString version_de_programa(const QString &programa, const std::function<bool()> &cancelado, int descriptor) {
  OpcionesPrograma op;
  op.cancelado = cancelado;
  op.limite_s = ESPERA_VERSION_S;
  op.grupo_propio = true;
  op.max_salida = 64 * 1024;
  op.descriptor = descriptor;
  const ResultadoPrograma r = ejecutar(programa, {QStringLiteral("--version")}, op);
  if (!r.iniciado || r.codigo != 0) return {};
  return QString::fromUtf8(r.salida).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString version_de_herramienta(const QString &ruta, const std::function<bool()> &cancelado) {
  const auto h = abrir_herramienta(ruta);
  return h ? version_de_programa(ruta, cancelado, h->fd) : QString();
}

QString HerramientaAbierta::ruta_segura() const {
#ifdef Q_OS_WIN
  // No /proc: the program runs by the name that was checked, while this handle holds it open.
  return ruta;
#else
  // Our own descriptor table, which the program's children reach through /proc while we hold it.
  return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
#endif
}

std::shared_ptr<const HerramientaAbierta> abrir_herramienta(const QString &ruta, QString *motivo) {
  const QFileInfo f(ruta);
  const QString carpeta = f.absolutePath();
  const AbiertoPropio abierta = abrir_camino_propio(
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), carpeta, ClaseDeRuta::carpeta);
  if (motivo) *motivo = abierta.motivo;
  if (abierta.fd < 0) return nullptr;
  auto h = abrir_en(abierta, carpeta, f.fileName(), motivo);
  cerrar_archivo(abierta.fd);
  return h;
}

std::optional<QJsonObject> registro_de_listado(const QByteArray &salida) {
  const QJsonDocument doc = QJsonDocument::fromJson(salida.trimmed());
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

Resultado<QJsonObject> listar_enlace(const QString &enlace, const std::function<bool()> &cancelado) {
  OpcionesPrograma op;
  op.cancelado = cancelado;
  op.grupo_propio = true;
  const ExtractorElegido e = extractor_elegido(cancelado);
  if (e.ytdlp_abierto) op.descriptor = e.ytdlp_abierto->fd;
  if (cancelado && cancelado()) return Fallo{QStringLiteral("No se pudo analizar el enlace: se cerró la ventana")};
  // The link goes after "--" so that no link is ever read as an option.
  const ResultadoPrograma r =
      ejecutar(e.programa,
               e.opciones +
                   QStringList{QStringLiteral("--flat-playlist"), QStringLiteral("--dump-single-json"),
                               QStringLiteral("--ignore-errors"), QStringLiteral("--no-warnings")} +
                   ESPERA_DE_RED + QStringList{QStringLiteral("--"), enlace},
               op);
  const auto registro = r.iniciado && r.codigo == 0 ? registro_de_listado(r.salida) : std::nullopt;
  if (!registro)
    return Fallo{QStringLiteral("No se pudo analizar el enlace") +
                 (r.mensaje.isEmpty() ? QString() : ": " + r.mensaje)};
  return *registro;
}

std::optional<double> fraccion_de_progreso(const QByteArray &linea) {
  const QList<QByteArray> partes = linea.trimmed().split(' ');
  if (partes.size() != 3 || partes[0] != "[ondavox]") return std::nullopt;
  bool ok_hecho = false, ok_total = false;
  const double hecho = partes[1].toDouble(&ok_hecho), total = partes[2].toDouble(&ok_total);
  if (!ok_hecho || !ok_total || !std::isfinite(hecho) || !std::isfinite(total) || !(total > 0) || !(hecho >= 0))
    return std::nullopt;
  return std::min(1.0, hecho / total);
}

std::optional<QString> descargar_audio(const QString &enlace, const QString &carpeta, QString *error,
                                       const VigiaDescarga &vigia, bool *detenida) {
  if (detenida) *detenida = false;
  // A "%" in the folder name must not be read as part of the template.
  QString carpeta_literal = QDir(carpeta).absolutePath();
  carpeta_literal.replace(QLatin1Char('%'), QStringLiteral("%%"));
  const QString plantilla = carpeta_literal + QStringLiteral("/temp_download_%(id)s.%(ext)s");
  const ExtractorElegido e = extractor_elegido(vigia.cancelado);
  if (vigia.cancelado && vigia.cancelado()) {
    if (detenida) *detenida = true;
    *error = QStringLiteral("la descarga se detuvo al cerrar la ventana");
    return std::nullopt;
  }

  Cronometro sin_avance, mirada;
  qint64 avance = vigia.avance ? vigia.avance() : 0;
  bool parada = false;
  OpcionesPrograma op;
  // Its own group: the FFmpeg it runs for the extraction goes with it when it is ended.
  op.grupo_propio = true;
  if (e.ytdlp_abierto) op.descriptor = e.ytdlp_abierto->fd;
  op.al_recibir = [&] { sin_avance.reiniciar(); };
  // Progress lines come on standard output before the file's name, one a line; a line may arrive
  // in pieces.
  QByteArray resto;
  if (vigia.fraccion)
    op.al_recibir_salida = [&](const QByteArray &trozo) {
      resto += trozo;
      qsizetype fin;
      while ((fin = resto.indexOf('\n')) >= 0) {
        if (const auto f = fraccion_de_progreso(resto.left(fin))) vigia.fraccion(*f);
        resto.remove(0, fin + 1);
      }
      if (resto.size() > 4096) resto.clear();  // no progress line is this long
    };
  op.cancelado = [&] {
    if (vigia.cancelado && vigia.cancelado()) return true;
    if (vigia.avance && mirada.transcurrido_ms() >= 1000) {
      mirada.reiniciar();
      if (const qint64 a = vigia.avance(); a != avance) {
        avance = a;
        sin_avance.reiniciar();
      }
    }
    parada = vigia.vigilar && vigia.vigilar() && sin_avance.transcurrido_ms() > qint64(vigia.sin_avance_s) * 1000;
    return parada;
  };
#ifdef Q_OS_WIN
  // The ffmpeg.exe the program uses (beside it, where the installer puts it, before the search
  // path) is the one yt-dlp converts with too.
  const QString ffmpeg = comando_ffmpeg();
  const QStringList ubicacion_ffmpeg =
      QDir::isAbsolutePath(ffmpeg) ? QStringList{QStringLiteral("--ffmpeg-location"), QDir::toNativeSeparators(ffmpeg)}
                                   : QStringList();
#else
  const QStringList ubicacion_ffmpeg;
#endif
  const ResultadoPrograma r = ejecutar(
      e.programa,
      e.opciones + ubicacion_ffmpeg +
          QStringList{QStringLiteral("-f"), QStringLiteral("bestaudio/best"), QStringLiteral("-o"), plantilla,
                      QStringLiteral("-x"), QStringLiteral("--audio-format"), QStringLiteral("mp3"),
                      QStringLiteral("--quiet"), QStringLiteral("--no-warnings"), QStringLiteral("--no-simulate"),
                      QStringLiteral("--progress"), QStringLiteral("--newline"), QStringLiteral("--progress-template"),
                      QStringLiteral("download:[ondavox] %(progress.downloaded_bytes)s "
                                     "%(progress.total_bytes,progress.total_bytes_estimate)s"),
                      QStringLiteral("--print"), QStringLiteral("after_move:filepath")} +
          ESPERA_DE_RED + QStringList{QStringLiteral("--"), enlace},
      op);
  if (r.interrumpido && detenida) *detenida = true;
  if (parada) {
    *error = QStringLiteral("la descarga no avanzó en %1 s").arg(vigia.sin_avance_s);
    return std::nullopt;
  }
  // The file's name is the last line that is no progress line.
  QString archivo;
  const QList<QByteArray> lineas = r.salida.trimmed().split('\n');
  for (auto l = lineas.crbegin(); l != lineas.crend() && archivo.isEmpty(); ++l)
    if (!fraccion_de_progreso(*l)) archivo = QString::fromUtf8(l->trimmed());
  if (!r.iniciado || r.codigo != 0 || archivo.isEmpty()) {
    *error = r.mensaje.isEmpty() ? QStringLiteral("la descarga no produjo ningún archivo") : r.mensaje;
    return std::nullopt;
  }
  return archivo;
}

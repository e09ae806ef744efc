/*
 * Finds a newer version, offers it, and downloads and opens its installer. comprobar runs on a
 * worker: it fetches the version document, has leer_documento_version parse it and publishes an
 * offer through the channel. recordar_oferta stores that offer, and iniciar_descarga must copy it
 * before descargar_e_instalar runs, because the download reads only the copy. The installer is
 * opened only after its signature and the version named in the signed comment have both been
 * accepted.
 */
#include "update/actualizacion.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryFile>
#include <cmath>
#include <stdexcept>

#include "platform/archivos.h"
#include "platform/consola.h"
#include "platform/escritorio.h"
#include "platform/http.h"
#include "update/firma.h"

// The 'f' format rules out an exponent, so looking for a point is enough to tell a whole number:
// 2.5 stays "2.5".
QString texto_version(double version) {
  QString s = QString::number(version, 'f', QLocale::FloatingPointShortest);
  if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
  return s;
}

std::optional<DocumentoVersion> leer_documento_version(const QByteArray &cuerpo) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(cuerpo, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  DocumentoVersion d;
  d.mensaje = QStringLiteral("Nueva versión disponible");
  // A document with no "version" is still accepted and keeps 0.0; comprobar then compares that
  // like any other version.
  if (o.contains(QStringLiteral("version"))) {
    const QJsonValue v = o.value(QStringLiteral("version"));
    // Takes a JSON number or a string holding one, so 2.5 and " 2.5 " both give 2.5. Other kinds,
    // such as true, leave ok false. The finite test is needed because the text "inf" or "nan" also
    // converts.
    bool ok = v.isDouble();
    d.version = v.toDouble();
    if (v.isString()) d.version = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d.version)) return std::nullopt;
  }
  if (o.contains(QStringLiteral("url"))) {
    const QJsonValue u = o.value(QStringLiteral("url"));
    d.url = u.isString() ? u.toString() : QString();
  } else {
    d.url = QStringLiteral("");
  }
  // A null message keeps the default note rather than showing nothing after the separator.
  const QJsonValue m = o.value(QStringLiteral("mensaje"));
  // Text replaces the default note even when empty, and a number or a boolean is turned into text.
  // An absent message, an array or an object leaves the default, as null does.
  if (m.isString())
    d.mensaje = m.toString();
  else if (m.isDouble() || m.isBool())
    d.mensaje = m.toVariant().toString();
  return d;
}

std::optional<QString> rechazo_de_version_firmada(const QByteArray &comentario, double ofrecida) {
  std::optional<double> firmada;
  // simplified() turns each run of whitespace into one space, so the items split cleanly.
  // "version: 2.5" becomes two items, and the bare "version:" is then refused as not a number.
  for (const QByteArray &parte : comentario.simplified().split(' ')) {
    if (!parte.startsWith("version:")) continue;
    // A second item is refused even if it repeats the same number, so the result never depends on
    // which one is read.
    if (firmada) return QStringLiteral("la firma nombra más de una versión");
    bool ok = false;
    firmada = parte.mid(int(qstrlen("version:"))).toDouble(&ok);
    if (!ok || !std::isfinite(*firmada)) return QStringLiteral("la versión firmada no es un número");
  }
  if (!firmada) return QStringLiteral("la firma no nombra la versión del instalador");
  // Compared as numbers, not as text: a signed "2.50" matches an offered 2.5.
  if (*firmada != ofrecida)
    return QStringLiteral("el instalador firmado es de la versión %1, no de la %2")
        .arg(texto_version(*firmada), texto_version(ofrecida));
  if (!(*firmada > VERSION_ACTUAL))
    return QStringLiteral("el instalador firmado (versión %1) no es más nuevo que esta versión")
        .arg(texto_version(*firmada));
  return std::nullopt;
}

namespace {

// Writes to error only when it returns empty, so the caller reads the reason just in that case.
std::optional<QString> carpeta_del_instalador(QString *error) {
#ifdef Q_OS_WIN
  // Windows gives each user a temporary folder of their own, inside the profile.
  Q_UNUSED(error);
  return QDir::tempPath();
#else
  // Everyone shares /tmp: this user's own folder in it.
  const auto propia = carpeta_privada_en(QDir::tempPath());
  if (!propia) {
    *error = propia.error();
    return std::nullopt;
  }
  return *propia;
#endif
}

}  // namespace

// The channel and the settings are held by reference and must outlive this object; the hooks are
// its own.
Actualizacion::Actualizacion(CanalUI &canal, const Ajustes &ajustes, Avisos avisos)
    : canal_(canal), ajustes_(ajustes), avisos_(std::move(avisos)) {}

void Actualizacion::verificar_en_segundo_plano(std::function<void()> trabajo) {
  canal_.iniciar_trabajador(std::move(trabajo));
}

void Actualizacion::comprobar() {
  // 10 s in all and 1 MiB at most, abandoned as soon as the window is gone: the check is silent.
  const auto r =
      http_get(ajustes_.url_version_info, {}, LimitesHttp{3, 10, UN_MIB, [this] { return canal_.cerrado(); }, {}});
  // Any failure ends the check without a word to the user.
  if (!r || r->estado != 200) return;
  const auto doc = leer_documento_version(r->cuerpo);
  if (!doc || !(doc->version > VERSION_ACTUAL)) return;
  // The document is captured by value because doc is gone once this worker body returns.
  canal_.publicar([this, d = *doc] { avisos_.ofrecer(d.version, d.url, d.mensaje); });
}

void Actualizacion::recordar_oferta(double version, const QString &url) {
  url_update_pendiente_ = url;
  version_update_pendiente_ = version;
}

void Actualizacion::iniciar_descarga(std::function<void()> trabajo) {
  // Copied before the worker starts, so a newer offer recorded meanwhile cannot pair one version's
  // address with another's number.
  url_en_descarga_ = url_update_pendiente_.value_or(QString());
  version_en_descarga_ = version_update_pendiente_;
  canal_.iniciar_trabajador(std::move(trabajo));
}

// Each step throws on failure, and the handlers at the end turn that into one descarga_fallida
// notice; the reason itself goes to the console.
void Actualizacion::descargar_e_instalar() {
  try {
    const QString url = url_en_descarga_;
    if (url.isNull()) throw std::runtime_error("la versión publicada no tiene dirección de instalador");
    // A folder nobody else can enter: no one can plant a file or a link at the fixed name, or
    // hold it. The download gets a new name of its own there and takes the fixed one only once
    // verified, so the file opened is the file verified.
    QString error;
    const auto carpeta = carpeta_del_instalador(&error);
    if (!carpeta) throw std::runtime_error(error.toStdString());
    const QString instalador = QDir(*carpeta).filePath(NOMBRE_INSTALADOR);
    // The temporary file deletes itself when it goes out of scope, so a throw before the rename
    // leaves no partial download behind.
    QTemporaryFile descarga(QDir(*carpeta).filePath(QStringLiteral("ondavox_setup_XXXXXX.part")));
    if (!descarga.open()) throw std::runtime_error("no se pudo crear el archivo del instalador");
    const auto estado =
        http_descargar(url, descarga.handle(), LimitesHttp{ESPERA_DESCARGA_S, 0, LIMITE_INSTALADOR, {}, {}}, &error);
    if (!estado) throw std::runtime_error(error.toStdString());
    // A completed transfer may still carry an error page, so the status is checked apart from the
    // transfer.
    if (*estado != 200) throw std::runtime_error("el servidor respondió " + std::to_string(*estado));
    const auto firma =
        http_get(url + QStringLiteral(".minisig"), {}, LimitesHttp{ESPERA_DESCARGA_S, 0, UN_MIB, {}, {}});
    if (!firma || firma->estado != 200) throw std::runtime_error("no se pudo descargar la firma del instalador");
    // Hashed back from the file in pieces: the installer may be large, and is never held whole.
    const auto resumen = resumen_de_archivo(descarga.handle());
    if (!resumen) throw std::runtime_error("no se pudo leer el instalador descargado");
    QByteArray comentario;
    if (!verificar_minisign(*resumen, firma->cuerpo, ajustes_.clave_publicador, &comentario, &error))
      throw std::runtime_error(error.toStdString());
    // Must follow verificar_minisign: the comment is filled in, and vouched for by the key, only
    // once that succeeds.
    if (const auto rechazo = rechazo_de_version_firmada(comentario, version_en_descarga_))
      throw std::runtime_error(rechazo->toStdString());
    // The contents go to disk before the rename, so that the fixed name does not come to stand for
    // data not yet written.
    if (!sincronizar(descarga.handle())) throw std::runtime_error("no se pudo guardar el instalador en el disco");
    descarga.close();
    if (!renombrar(descarga.fileName(), instalador, true))
      throw std::runtime_error("no se pudo colocar el instalador en " + instalador.toStdString());
    // Only after the rename has succeeded: until then the automatic removal is what cleans up.
    descarga.setAutoRemove(false);
    // QTemporaryFile creates its file for the owner alone and the rename keeps that mode, so
    // reading is opened to the others here.
    QFile::setPermissions(
        instalador, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!abrir_con_el_sistema(instalador)) throw std::runtime_error("no se pudo abrir el instalador");
    canal_.publicar([this] { avisos_.instalador_abierto(); });
  } catch (const std::exception &e) {
    linea_consola(QStringLiteral("Error update: ") + QString::fromStdString(e.what()));
    canal_.publicar([this] { avisos_.descarga_fallida(); });
  } catch (...) {
    // Catches what does not derive from std::exception, so nothing escapes the worker body and the
    // window still hears of the failure.
    avisar_excepcion_inesperada();
    canal_.publicar([this] { avisos_.descarga_fallida(); });
  }
}

#include "update/actualizacion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/consola.h"
#include "app/mi_app.h"
#include "platform/escritorio.h"
#include "platform/http.h"
#include "update/firma.h"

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
  if (o.contains(QStringLiteral("version"))) {
    const QJsonValue v = o.value(QStringLiteral("version"));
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
  if (m.isString())
    d.mensaje = m.toString();
  else if (m.isDouble() || m.isBool())
    d.mensaje = m.toVariant().toString();
  return d;
}

void AppDescargas::verificar_actualizaciones_background() {
  canal.iniciar_trabajador([this] { _check_update_thread(); });
}

void AppDescargas::_check_update_thread() {
  const auto r = http_get(ajustes.url_version_info);
  if (!r || r->estado != 200) return;
  const auto doc = leer_documento_version(r->cuerpo);
  if (!doc || !(doc->version > VERSION_ACTUAL)) return;
  canal.publicar([this, d = *doc] { mostrar_aviso_update(d.version, d.url, d.mensaje); });
}

void AppDescargas::mostrar_aviso_update(double version, const QString &url, const QString &mensaje) {
  url_update_pendiente = url;
  lbl_update->setText(QStringLiteral("¡NUEVA VERSIÓN v") + texto_version(version) + QStringLiteral("! - ") + mensaje);
  capa_principal_->insertWidget(0, frame_notificacion);
  frame_notificacion->show();
}

void AppDescargas::iniciar_actualizacion() {
  if (!url_update_pendiente) return;
  btn_update->setEnabled(false);
  btn_update->setText(QStringLiteral("Descargando..."));
  const QString url = *url_update_pendiente;
  canal.iniciar_trabajador([this, url] {
    url_en_descarga_ = url;
    _download_and_install();
  });
}

void AppDescargas::_download_and_install() {
  try {
    const QString url = url_en_descarga_;
    if (url.isNull()) throw std::runtime_error("la versión publicada no tiene dirección de instalador");
    const QString instalador = QDir(QDir::tempPath()).filePath(NOMBRE_INSTALADOR);
    // A new file of our own (created exclusively, never through a planted link); only once
    // it is verified does it take the fixed name, so the file opened is the file verified.
    QTemporaryFile descarga(QDir(QDir::tempPath()).filePath(QStringLiteral("ondavox_setup_XXXXXX.part")));
    if (!descarga.open()) throw std::runtime_error("no se pudo crear el archivo del instalador");
    QString error;
    const auto estado = http_descargar(url, descarga.handle(), LimitesHttp{ESPERA_DESCARGA_S, 0, 0, {}}, &error);
    if (!estado) throw std::runtime_error(error.toStdString());
    if (*estado != 200) throw std::runtime_error("el servidor respondió " + std::to_string(*estado));
    const auto firma = http_get(url + QStringLiteral(".minisig"), {}, LimitesHttp{ESPERA_DESCARGA_S, 0, UN_MIB, {}});
    if (!firma || firma->estado != 200) throw std::runtime_error("no se pudo descargar la firma del instalador");
    descarga.flush();
    descarga.seek(0);
    if (!verificar_minisign(descarga.readAll(), firma->cuerpo, ajustes.clave_publicador, &error))
      throw std::runtime_error(error.toStdString());
    descarga.close();
    if (std::rename(QFile::encodeName(descarga.fileName()).constData(), QFile::encodeName(instalador).constData()) != 0)
      throw std::runtime_error("no se pudo colocar el instalador en " + instalador.toStdString());
    descarga.setAutoRemove(false);
    QFile::setPermissions(
        instalador, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!abrir_con_el_sistema(instalador)) throw std::runtime_error("no se pudo abrir el instalador");
    canal.publicar([this] {
      QApplication::quit();
      close();
    });
  } catch (const std::exception &e) {
    linea_consola(QStringLiteral("Error update: ") + QString::fromStdString(e.what()));
    canal.publicar([this] {
      btn_update->setEnabled(true);
      btn_update->setText(QStringLiteral("ERROR - Intentar de nuevo"));
    });
  }
}

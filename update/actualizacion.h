#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// A version written as a decimal number in its shortest form, always with a fraction: 3 -> "3.0".
QString texto_version(double version);

struct DocumentoVersion {
  double version = 0.0;
  QString url;  // a null QString when the document's "url" is null
  QString mensaje;
};

// Reads the version document; empty when it is not a JSON object or its version is not a number.
std::optional<DocumentoVersion> leer_documento_version(const QByteArray &cuerpo);

// Why a verified trusted comment does not vouch for the offered version: it must name it as one
// "version:X" item, X equal to `ofrecida` as a decimal number, and newer than this program, so
// that an older signed installer is never offered again. Empty when it vouches for it.
std::optional<QString> rechazo_de_version_firmada(const QByteArray &comentario, double ofrecida);

// This user's own folder for the installer in `base`: "ondavox-<uid>", made 0700 when missing and
// used only while it is a real folder (not a link) of this user that nobody else may enter. When
// someone else holds that name, a new folder with a random suffix is made beside it instead, so
// the name can be neither planted nor kept from us. Empty with `error` set when neither is made.
std::optional<QString> carpeta_privada(const QString &base, QString *error);

inline const QString NOMBRE_INSTALADOR = QStringLiteral("ondavox_setup_update.deb");  // ".exe" on Windows
inline constexpr int ESPERA_DESCARGA_S = 30;
inline constexpr qint64 LIMITE_INSTALADOR = qint64(1) << 30;  // 1 GiB

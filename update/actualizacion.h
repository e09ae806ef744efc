#pragma once
#include <QByteArray>
#include <QString>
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

inline const QString NOMBRE_INSTALADOR = QStringLiteral("ondavox_setup_update.deb");  // ".exe" on Windows
inline constexpr int ESPERA_DESCARGA_S = 30;

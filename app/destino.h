#pragma once
#include <QByteArray>
#include <QString>

// The settings file's exact bytes: {"carpeta": "..."} in pure ASCII, no trailing newline.
QByteArray bytes_configuracion(const QString &carpeta);

// The "carpeta" member of a settings file's contents; empty for any bad file.
QString carpeta_de_configuracion(const QByteArray &contenido);

// The destination as the window shows it beside "Cambiar Destino".
QString texto_carpeta(const QString &carpeta);

inline constexpr int LATIDO_MS = 800;
// A settings file holds one path; anything larger is a bad file.
inline constexpr qint64 MAX_CONFIG_BYTES = qint64(1) << 20;
inline const QString COLOR_LATIDO = QStringLiteral("#AA0000");

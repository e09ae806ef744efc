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
inline const QString COLOR_LATIDO = QStringLiteral("#AA0000");

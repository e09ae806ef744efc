#pragma once
#include <QString>
#include <QStringList>
#include <optional>

inline const QString FILTRO_SILENCIOS = QStringLiteral(
    "silenceremove=start_periods=1:start_duration=1:start_threshold=-50dB:"
    "stop_periods=1:stop_duration=1:stop_threshold=-50dB");

// The working copy beside the source; empty when the path holds no lower-case ".mp3",
// so that FFmpeg is never asked to write over its own input.
std::optional<QString> ruta_de_trabajo(const QString &ruta_entrada);

// Removes \ / * ? : " < > | and trims the ends; nothing else changes.
QString limpiar_nombre_archivo(const QString &texto);

// "artist - title - album.mp3" (album "Single" when empty), cleaned.
QString nombre_final(const QString &artist, const QString &title, const QString &album);

QStringList argumentos_ffmpeg(const QString &entrada, const QString &salida);

// Whether two paths name the same file, the way the file system resolves them.
bool mismo_archivo(const QString &a, const QString &b);

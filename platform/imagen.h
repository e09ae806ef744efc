#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The picture kinds a cover may be.
enum class TipoImagen { png, jpeg };

// Whether `bytes` are one whole PNG or JPEG picture, read without decoding its pixels. PNG: the
// signature, a header first, every chunk's CRC, a palette where the colours need one, the image
// data inflating to exactly what the header's size asks for, the end chunk last. JPEG: the marker
// walk from the start marker, a frame with its dimensions, a scan after it, the end marker last.
// Nothing else passes, not even a whole picture with bytes after it.
std::optional<TipoImagen> comprobar_imagen(const QByteArray &bytes);

// "image/png" or "image/jpeg".
QString tipo_mime(TipoImagen tipo);

#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Silence means below -50 dB for a second or more.
inline const QString FILTRO_DETECCION = QStringLiteral("silencedetect=noise=-50dB:duration=1");

// The working copy beside the source; empty when the path holds no lower-case ".mp3",
// so that FFmpeg is never asked to write over its own input.
std::optional<QString> ruta_de_trabajo(const QString &ruta_entrada);

// Removes \ / * ? : " < > |, every control character (U+0000-U+001F, U+007F: a NUL would cut
// the name short where the file system reads it) and trims the ends; nothing else changes.
QString limpiar_nombre_archivo(const QString &texto);

// "artist - title - album.mp3" (album "Single" when empty), cleaned.
QString nombre_final(const QString &artist, const QString &title, const QString &album);

// The part of a recording that is kept: from the end of a leading silence to the start of a
// trailing one. Pauses inside stay, so no sound after the first is ever dropped.
struct Tramo {
  double inicio = 0;
  double fin = 0;
  double sonido = 0;  // seconds of sound between inicio and fin (inner pauses left out)
};

// From silencedetect's report on standard error and the length the decoder reached.
Tramo tramo_con_sonido(const QByteArray &informe, double total_s);

// The last "out_time_us" of FFmpeg's "-progress" report, in seconds.
std::optional<double> tiempo_alcanzado(const QByteArray &progreso);

// The first line of FFmpeg's error output that tells of a fault in what it wrote, or empty.
QString error_de_escritura(const QByteArray &errores);

// FFmpeg's first pass: decodes the whole input, reporting silences and the time reached.
QStringList argumentos_deteccion(const QString &entrada);
// FFmpeg's second pass: the part [inicio, fin] of the input into a new MP3 file.
QStringList argumentos_recorte(const QString &entrada, const QString &salida, const Tramo &t);
// Decodes a file to nothing, reporting the time reached.
QStringList argumentos_decodificar(const QString &entrada);

// The silence cut of the finishing step into `salida`: the length in seconds FFmpeg wrote, once
// its report shows no fault. Throws std::runtime_error with the message otherwise (`salida` may
// then hold a partial file). `cancelado` ends FFmpeg.
double recortar_silencios(const QString &ffmpeg_exe, const QString &entrada, const QString &salida,
                          const std::function<bool()> &cancelado = {});

// Whether two paths name the same file, the way the file system resolves them.
bool mismo_archivo(const QString &a, const QString &b);

#include "platform/extractor.h"

#include <QDir>
#include <QJsonDocument>

#include "platform/programas.h"

namespace {
const QString YT_DLP = QStringLiteral("yt-dlp");
}

std::optional<QJsonObject> listar_enlace(const QString &enlace, QString *error,
                                         const std::function<bool()> &cancelado) {
  OpcionesPrograma op;
  op.cancelado = cancelado;
  // The link goes after "--" so that no link is ever read as an option.
  const ResultadoPrograma r =
      ejecutar(YT_DLP,
               {QStringLiteral("--flat-playlist"), QStringLiteral("--dump-single-json"),
                QStringLiteral("--ignore-errors"), QStringLiteral("--no-warnings"), QStringLiteral("--"), enlace},
               op);
  const QJsonDocument doc = QJsonDocument::fromJson(r.salida.trimmed());
  if (!r.iniciado || r.codigo != 0 || !doc.isObject()) {
    *error = QStringLiteral("No se pudo analizar el enlace") + (r.mensaje.isEmpty() ? QString() : ": " + r.mensaje);
    return std::nullopt;
  }
  return doc.object();
}

std::optional<QString> descargar_audio(const QString &enlace, const QString &carpeta, QString *error) {
  // A "%" in the folder name must not be read as part of the template.
  QString carpeta_literal = QDir(carpeta).absolutePath();
  carpeta_literal.replace(QLatin1Char('%'), QStringLiteral("%%"));
  const QString plantilla = carpeta_literal + QStringLiteral("/temp_download_%(id)s.%(ext)s");
  const ResultadoPrograma r = ejecutar(
      YT_DLP, {QStringLiteral("-f"), QStringLiteral("bestaudio/best"), QStringLiteral("-o"), plantilla,
               QStringLiteral("-x"), QStringLiteral("--audio-format"), QStringLiteral("mp3"), QStringLiteral("--quiet"),
               QStringLiteral("--no-warnings"), QStringLiteral("--no-simulate"), QStringLiteral("--print"),
               QStringLiteral("after_move:filepath"), QStringLiteral("--"), enlace});
  const QString archivo = QString::fromUtf8(r.salida).trimmed().section(QLatin1Char('\n'), -1);
  if (!r.iniciado || r.codigo != 0 || archivo.isEmpty()) {
    *error = r.mensaje.isEmpty() ? QStringLiteral("la descarga no produjo ningún archivo") : r.mensaje;
    return std::nullopt;
  }
  return archivo;
}

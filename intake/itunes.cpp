#include "intake/itunes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/mi_app.h"
#include "platform/http.h"

QString limpiar_termino(const QString &texto) {
  // "." stops only at a line feed; a carriage return is an ordinary character.
  static const QRegularExpression corchetes(QStringLiteral("(\\([^\\n]*\\)|\\[[^\\n]*\\])"));
  QString s = texto;
  return s.remove(corchetes);
}

std::optional<DatosItunes> leer_respuesta_itunes(const QByteArray &cuerpo) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(cuerpo, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject raiz = doc.object();
  const QJsonValue cuenta = raiz.value(QStringLiteral("resultCount"));
  const QJsonValue resultados = raiz.value(QStringLiteral("results"));
  if (!cuenta.isDouble() || cuenta.toDouble() <= 0 || !resultados.isArray()) return std::nullopt;
  const QJsonArray lista = resultados.toArray();
  if (lista.isEmpty() || !lista.first().isObject()) return std::nullopt;
  const QJsonObject primero = lista.first().toObject();
  auto campo = [&](const char *nombre) -> std::optional<QString> {
    const QJsonValue v = primero.value(QLatin1String(nombre));
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble());
    return std::nullopt;
  };
  return DatosItunes{campo("artistName"), campo("trackName"), campo("collectionName")};
}

std::optional<DatosItunes> buscar_en_itunes(const QString &url_busqueda, const QString &termino_busqueda,
                                            const std::function<bool()> &cancelado) {
  const QString termino_limpio = limpiar_termino(termino_busqueda).trimmed();
  const auto r = http_get(url_busqueda,
                          {{QStringLiteral("term"), termino_limpio},
                           {QStringLiteral("media"), QStringLiteral("music")},
                           {QStringLiteral("limit"), QStringLiteral("1")}},
                          LimitesHttp{3, 10, UN_MIB, cancelado});
  if (!r) return std::nullopt;
  return leer_respuesta_itunes(r->cuerpo);
}

std::optional<DatosItunes> AppDescargas::buscar_en_itunes(const QString &termino_busqueda) const {
  return ::buscar_en_itunes(ajustes.url_itunes, termino_busqueda, [this] { return canal.cerrado(); });
}

#include "app/destino.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "platform/archivos.h"
#include "platform/consola.h"

QByteArray bytes_configuracion(const QString &carpeta) {
  QByteArray s = "{\"carpeta\": \"";
  for (const QChar c : carpeta) {
    const ushort u = c.unicode();
    switch (u) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\b': s += "\\b"; break;
      case '\f': s += "\\f"; break;
      default:
        // QString holds UTF-16, so a character above U+FFFF arrives as its surrogate pair.
        if (u < 0x20 || u > 0x7F)
          s += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        else
          s += char(u);
    }
  }
  s += "\"}";
  return s;
}

QString carpeta_de_configuracion(const QByteArray &contenido) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(contenido, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  const QJsonValue v = doc.object().value(QStringLiteral("carpeta"));
  return v.isString() ? v.toString() : QString();
}

QString texto_carpeta(const QString &carpeta) {
  if (carpeta.isEmpty()) return QStringLiteral("⚠️ Sin Destino");
  const QList<uint> puntos = carpeta.toUcs4();
  if (puntos.size() <= 30) return carpeta;
  return QStringLiteral("...") +
         QString::fromUcs4(reinterpret_cast<const char32_t *>(puntos.constData()) + puntos.size() - 25, 25);
}

void Destino::cargar_configuracion() {
  carpeta_destino_.clear();
  // Only a regular file is read, as a bad file would be: opening a FIFO blocks start-up, and a
  // device may never end. Asked before opening, and again of what was opened.
  if (!es_archivo_normal(archivo_config_)) return;
  const int fd = abrir_para_leer(archivo_config_).valor_o(-1);
  if (fd < 0) return;
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    cerrar_archivo(fd);
    return;
  }
  const QByteArray contenido = f.read(MAX_CONFIG_BYTES + 1);
  if (contenido.size() > MAX_CONFIG_BYTES) return;
  const QString carpeta = carpeta_de_configuracion(contenido);
  // Existence alone counts: a path naming a file is accepted too.
  if (!carpeta.isEmpty() && QFileInfo::exists(carpeta)) carpeta_destino_ = carpeta;
}

void Destino::guardar_configuracion() const {
  // Written beside the old file and renamed over it, so a crash never leaves half a file.
  QSaveFile f(archivo_config_);
  const QByteArray bytes = bytes_configuracion(carpeta_destino_);
  if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit()) return;
  // The window says nothing of it; whoever started the program from a terminal sees why the
  // folder will not be remembered.
  linea_consola(QStringLiteral("Error config: no se pudo guardar ") + QFileInfo(archivo_config_).absoluteFilePath() +
                QStringLiteral(": ") + f.errorString());
}

void Destino::elegir(const QString &carpeta) {
  carpeta_destino_ = carpeta;
  latido_activo_ = false;
}

bool Destino::empezar_latido() {
  if (latido_activo_ || !carpeta_destino_.isEmpty()) return false;
  latido_activo_ = true;
  return true;
}

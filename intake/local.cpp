#include "intake/local.h"

#include <QDir>
#include <QStringDecoder>

#include "platform/archivos.h"
#include "platform/en_curso.h"
#include "platform/etiquetas.h"

QStringList listar_mp3(const QString &carpeta, int *ilegibles) {
  if (ilegibles) *ilegibles = 0;
  QStringList mp3;
  // Read as the raw bytes the file system holds: a name that is not UTF-8 cannot be named
  // faithfully, so it is counted, never guessed at.
  for (const QByteArray &crudo : nombres_en(carpeta)) {
    if (!crudo.toLower().endsWith(".mp3")) continue;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString nombre = utf8(crudo);
    if (utf8.hasError()) {
      if (ilegibles) ++*ilegibles;
      continue;
    }
    // A file the program is making (or a crash left) is never a recording of the user's.
    if (es_nombre_oculto_propio(nombre)) continue;
    mp3 << nombre;
  }
  return mp3;
}

QString termino_de_archivo(const QString &archivo) {
  return QString(archivo).remove(QStringLiteral(".mp3")).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString titulo_de_respaldo(const QString &archivo) { return QString(archivo).remove(QStringLiteral(".mp3")); }

ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar,
                       const std::function<bool()> &cancelado) {
  ItemTrabajo item;
  const QString ruta = QDir(carpeta).filePath(archivo);
  item.source = Archivo{ruta};
  item.original_title = archivo;
  if (const auto datos = buscar(termino_de_archivo(archivo))) {
    item.artist = datos->artist;
    item.title = datos->title;
    item.album = datos->album;
    item.catalogo = datos->detalles;
    item.status = EstadoItem::corregido_online;
  } else if (const auto tag = leer_etiqueta(ruta, cancelado)) {
    item.artist = tag->artist.value_or(QString());
    item.title = tag->title.value_or(titulo_de_respaldo(archivo));
    item.album = tag->album.value_or(QString());
    item.status = EstadoItem::original_disco;
  } else {
    item.artist = QString();
    item.title = titulo_de_respaldo(archivo);
    item.album = QString();
    item.status = EstadoItem::sin_datos;
  }
  return item;
}

#include "platform/etiquetas.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include <QFile>
#include <QFileInfo>

namespace {

TagLib::String a_taglib(const QString &s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }

QString de_taglib(const TagLib::String &s) { return QString::fromStdString(s.to8Bit(true)); }

std::optional<QString> primero(const TagLib::PropertyMap &v2, const TagLib::PropertyMap &v1, const char *clave) {
  for (const TagLib::PropertyMap *m : {&v2, &v1}) {
    const auto it = m->find(clave);
    if (it != m->end() && !it->second.isEmpty() && !it->second.front().isEmpty()) return de_taglib(it->second.front());
  }
  return std::nullopt;
}

}  // namespace

std::optional<CamposEtiqueta> leer_etiqueta(const QString &ruta) {
  if (!QFileInfo(ruta).isFile()) return std::nullopt;
  const QByteArray nombre = QFile::encodeName(ruta);
  TagLib::MPEG::File f(nombre.constData(), false);
  if (!f.isValid() || (!f.hasID3v2Tag() && !f.hasID3v1Tag())) return std::nullopt;
  const TagLib::PropertyMap v2 = f.hasID3v2Tag() ? f.ID3v2Tag()->properties() : TagLib::PropertyMap();
  const TagLib::PropertyMap v1 = f.hasID3v1Tag() ? f.ID3v1Tag()->properties() : TagLib::PropertyMap();
  return CamposEtiqueta{primero(v2, v1, "ARTIST"), primero(v2, v1, "TITLE"), primero(v2, v1, "ALBUM")};
}

std::optional<QByteArray> etiqueta_terminada(const QString &origen, const QString &artist, const QString &title,
                                             const QString &album, qint64 duracion_ms, QString *error) {
  if (!QFileInfo(origen).isFile()) {
    *error = QStringLiteral("no es un archivo normal: ") + origen;
    return std::nullopt;
  }
  // Read only: the source itself is never written.
  const QByteArray nombre = QFile::encodeName(origen);
  TagLib::MPEG::File f(nombre.constData(), false);
  if (!f.isOpen()) {
    *error = QStringLiteral("no se pudo leer la etiqueta de ") + origen;
    return std::nullopt;
  }
  TagLib::ID3v2::Tag nueva;
  TagLib::ID3v2::Tag *tag = f.hasID3v2Tag() ? f.ID3v2Tag() : &nueva;
  tag->setArtist(a_taglib(artist));
  tag->setTitle(a_taglib(title));
  tag->setAlbum(a_taglib(album));
  for (TagLib::ID3v2::Frame *marco : tag->frameList("TLEN"))
    if (auto *texto = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(marco))
      texto->setText(TagLib::String::number(int(duracion_ms)));
  const TagLib::ByteVector b = tag->render(TagLib::ID3v2::v4);
  return QByteArray(b.data(), int(b.size()));
}

#include "intake/local.h"

#include <dirent.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStringDecoder>
#include <memory>

#include "app/consola.h"
#include "app/mi_app.h"
#include "platform/etiquetas.h"

QStringList listar_mp3(const QString &carpeta, int *ilegibles) {
  if (ilegibles) *ilegibles = 0;
  QStringList mp3;
  // Read as the raw bytes the file system holds: a name that is not UTF-8 cannot be named
  // faithfully, so it is counted, never guessed at.
  std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(QFile::encodeName(carpeta).constData()), ::closedir);
  if (!dir) return mp3;
  while (const dirent *e = ::readdir(dir.get())) {
    const QByteArray crudo(e->d_name);
    if (crudo == "." || crudo == "..") continue;
    if (!crudo.toLower().endsWith(".mp3")) continue;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString nombre = utf8(crudo);
    if (utf8.hasError()) {
      if (ilegibles) ++*ilegibles;
      continue;
    }
    mp3 << nombre;
  }
  return mp3;
}

QString termino_de_archivo(const QString &archivo) {
  return QString(archivo).remove(QStringLiteral(".mp3")).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString titulo_de_respaldo(const QString &archivo) { return QString(archivo).remove(QStringLiteral(".mp3")); }

ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar) {
  ItemTrabajo item;
  item.type = TipoItem::local;
  item.original_title = archivo;
  item.path = QDir(carpeta).filePath(archivo);
  if (const auto datos = buscar(termino_de_archivo(archivo))) {
    item.artist = datos->artist;
    item.title = datos->title;
    item.album = datos->album;
    item.status = EstadoItem::corregido_online;
  } else if (const auto tag = leer_etiqueta(*item.path)) {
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

void AppDescargas::agregar_local() {
  const QString ruta = elegir_carpeta();
  if (ruta.isEmpty()) return;
  btn_local_add->setEnabled(false);
  btn_local_add->setText(QStringLiteral("🔍 Analizando en iTunes..."));
  poner_estado_global(QStringLiteral("Escaneando y verificando..."), QStringLiteral("orange"));
  canal.iniciar_trabajador([this, ruta] { thread_agregar_local(ruta); });
}

void AppDescargas::thread_agregar_local(const QString &ruta) {
  std::vector<ItemTrabajo> lote;
  const Buscador buscar = [this](const QString &t) { return buscar_en_itunes(t); };
  int ilegibles = 0;
  for (const QString &archivo : listar_mp3(ruta, &ilegibles)) {
    if (canal.cerrado()) return;  // the window is gone: the batch would be dropped anyway
    lote.push_back(item_local(ruta, archivo, buscar));
  }
  if (ilegibles > 0)
    linea_consola(QStringLiteral("Aviso: %1 archivo(s) de %2 tienen un nombre que no es UTF-8 válido; "
                                 "no se agregaron y quedan sin tocar")
                      .arg(QString::number(ilegibles), ruta));
  canal.publicar([this, lote = std::move(lote)]() mutable { agregar_lote_a_mesa(std::move(lote)); });
  canal.publicar([this] {
    btn_local_add->setEnabled(true);
    btn_local_add->setText(QStringLiteral("Escanear Carpeta de MP3s"));
  });
}

#include "intake/local.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include "app/mi_app.h"
#include "platform/etiquetas.h"

QStringList listar_mp3(const QString &carpeta) {
  const QStringList todos =
      QDir(carpeta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  QStringList mp3;
  for (const QString &n : todos)
    if (n.toLower().endsWith(QStringLiteral(".mp3"))) mp3 << n;
  return mp3;
}

QString termino_de_archivo(const QString &archivo) {
  return QString(archivo).remove(QStringLiteral(".mp3")).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString titulo_de_respaldo(const QString &archivo) { return QString(archivo).remove(QStringLiteral(".mp3")); }

ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar) {
  ItemTrabajo item;
  item.type = QStringLiteral("local");
  item.original_title = archivo;
  item.path = QDir(carpeta).filePath(archivo);
  if (const auto datos = buscar(termino_de_archivo(archivo))) {
    item.artist = datos->artist;
    item.title = datos->title;
    item.album = datos->album;
    item.status = QStringLiteral("Corregido Online");
  } else if (const auto tag = leer_etiqueta(*item.path)) {
    item.artist = tag->artist.value_or(QString());
    item.title = tag->title.value_or(titulo_de_respaldo(archivo));
    item.album = tag->album.value_or(QString());
    item.status = QStringLiteral("Original (Disco)");
  } else {
    item.artist = QString();
    item.title = titulo_de_respaldo(archivo);
    item.album = QString();
    item.status = QStringLiteral("Sin Datos");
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
  for (const QString &archivo : listar_mp3(ruta)) lote.push_back(item_local(ruta, archivo, buscar));
  canal.publicar([this, lote = std::move(lote)]() mutable { agregar_lote_a_mesa(std::move(lote)); });
  canal.publicar([this] {
    btn_local_add->setEnabled(true);
    btn_local_add->setText(QStringLiteral("Escanear Carpeta de MP3s"));
  });
}

/*
 * Lists a folder's MP3 files and turns each into a work item, taking the catalogue's data, the
 * file's tag or the file's name, in that order. Tags can also be read ahead by two threads that
 * share a ring of slots with one taker. Readers claim file numbers and fill slots, and the taker
 * empties them in file order; one mutex guards the ring, the counters and the flags, and one
 * condition variable wakes both sides.
 */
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
    // Building the QString is what runs the decoder, so hasError() has an answer only after this
    // line.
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
  const QString ruta = QDir(carpeta).filePath(archivo);
  // The lambda returns an optional, which does not convert to bool implicitly, so this call picks
  // the other overload instead of calling itself. The tag is read only if that overload asks for
  // it.
  return item_local(carpeta, archivo, buscar, [&] { return leer_etiqueta(ruta, cancelado); });
}

ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar,
                       const std::function<std::optional<CamposEtiqueta>()> &etiqueta) {
  ItemTrabajo item;
  const QString ruta = QDir(carpeta).filePath(archivo);
  item.source = Archivo{ruta};
  item.original_title = archivo;
  // One source fills the whole item: a field the catalogue lacks is not completed from the tag.
  if (const auto datos = buscar(termino_de_archivo(archivo))) {
    item.artist = datos->artist;
    item.title = datos->title;
    item.album = datos->album;
    item.catalogo = datos->detalles;
    item.status = EstadoItem::corregido_online;
  } else if (const auto tag = etiqueta()) {
    item.artist = tag->artist.value_or(QString());
    // A tag without a title still counts as a tag: the name fills the title and the status stays
    // original_disco.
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

EtiquetasAdelantadas::EtiquetasAdelantadas(const QString &carpeta, const QStringList &archivos,
                                           std::function<bool()> cancelado)
    : carpeta_(carpeta), archivos_(archivos), cancelado_(std::move(cancelado)), huecos_(ADELANTO) {
  for (int i = 0; i < LECTORES; ++i) hilos_.emplace_back([this] { leer(); });
}

EtiquetasAdelantadas::~EtiquetasAdelantadas() {
  {
    // Set under the mutex so that a reader between testing its condition and falling asleep cannot
    // miss the stop.
    std::lock_guard<std::mutex> l(m_);
    parar_ = true;
  }
  cambio_.notify_all();
  // A reader busy with a file sees `parar_` through the callback it passed to leer_etiqueta; the
  // join lasts until that reading returns.
  for (std::thread &h : hilos_) h.join();
}

void EtiquetasAdelantadas::leer() {
  const QDir carpeta(carpeta_);
  const auto cancelado = [this] {
    {
      std::lock_guard<std::mutex> l(m_);
      if (parar_) return true;
    }
    // Called without the mutex, so a slow callback does not hold up the taker. Both readers may be
    // in it at once, so it must bear concurrent calls.
    return cancelado_ && cancelado_();
  };
  for (;;) {
    qsizetype i = 0;
    {
      std::unique_lock<std::mutex> l(m_);
      const auto hay_sitio = [this](qsizetype libres) {
        // With 64 slots and nothing taken, files 0 to 63 can be claimed; for the next, 64 + 1 <= 0
        // + 64 fails and the reader sleeps. It then asks for 32 free places, so it resumes once 32
        // files are taken. The limit also keeps two unfinished files out of the same slot.
        return parar_ || por_leer_ >= archivos_.size() || por_leer_ + libres <= tomados_ + qsizetype(ADELANTO);
      };
      // A reader that caught up sleeps until half the stretch is free again: the taker wakes it
      // once for many files, not for each one it takes.
      if (!hay_sitio(1)) {
        ++lectores_esperan_;
        cambio_.wait(l, [&] { return hay_sitio(qsizetype(ADELANTO / 2)); });
        --lectores_esperan_;
      }
      if (parar_ || por_leer_ >= archivos_.size()) break;
      i = por_leer_++;
    }
    std::optional<CamposEtiqueta> tag;
    try {
      // Once cancelled, files are still claimed and their slots marked ready without a tag, so the
      // taker keeps advancing instead of waiting.
      if (!cancelado()) tag = leer_etiqueta(carpeta.filePath(archivos_[i]), cancelado);
    } catch (...) {
      // A tag that cannot be read is a file without one.
    }
    bool despertar = false;
    {
      std::lock_guard<std::mutex> l(m_);
      huecos_[size_t(i) % ADELANTO] = Hueco{true, std::move(tag)};
      // Only the file the taker waits for is worth a wake-up; a later one finished first stays in
      // its slot.
      despertar = tomador_espera_ && i == tomados_;
    }
    if (despertar) cambio_.notify_all();
  }
  {
    std::lock_guard<std::mutex> l(m_);
    --lectores_vivos_;
  }
  // Wakes the other reader, which may be asleep with no files left to claim, and a taker that must
  // see that no reader is alive.
  cambio_.notify_all();
}

std::optional<CamposEtiqueta> EtiquetasAdelantadas::siguiente() {
  std::unique_lock<std::mutex> l(m_);
  if (tomados_ >= archivos_.size()) return std::nullopt;
  Hueco &hueco = huecos_[size_t(tomados_) % ADELANTO];
  if (!hueco.listo) {
    tomador_espera_ = true;
    cambio_.wait(l, [&] { return hueco.listo || lectores_vivos_ == 0; });
    tomador_espera_ = false;
  }
  if (!hueco.listo) return std::nullopt;  // the readers were stopped
  std::optional<CamposEtiqueta> tag = std::move(hueco.tag);
  // The slot is emptied before `tomados_` advances, since that advance is what lets a reader claim
  // the file that will reuse it.
  hueco = Hueco{};
  ++tomados_;
  const bool despertar = lectores_esperan_ > 0 && por_leer_ + qsizetype(ADELANTO / 2) <= tomados_ + qsizetype(ADELANTO);
  l.unlock();
  if (despertar) cambio_.notify_all();
  return tag;
}

#pragma once
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "intake/youtube.h"
#include "platform/etiquetas.h"

// Names in the folder (one level) ending in ".mp3" in any letter case, in the listing's order,
// but for the program's own hidden files. Names that are not valid UTF-8 are left out and counted
// in `ilegibles`.
QStringList listar_mp3(const QString &carpeta, int *ilegibles = nullptr);

// The search term: every lower-case ".mp3" removed and "_" read as a space.
QString termino_de_archivo(const QString &archivo);
// The title when nothing better is known: ".mp3" removed, underscores kept.
QString titulo_de_respaldo(const QString &archivo);

// One scanned file as a work item: the catalogue first, then the file's tag, then its name.
// `cancelado` ends a long reading of the tag (the item then takes its name).
ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar,
                       const std::function<bool()> &cancelado = {});
// The same with the tag read elsewhere: `etiqueta` is asked only when the catalogue gave nothing.
ItemTrabajo item_local(const QString &carpeta, const QString &archivo, const Buscador &buscar,
                       const std::function<std::optional<CamposEtiqueta>()> &etiqueta);

// Reads the tags of a folder's files in order on a thread of its own, a bounded stretch ahead of
// the one taken last, so that a file's tag is ready when its lookup has come back empty. The
// thread ends with the object, or sooner when `cancelado` answers true.
class EtiquetasAdelantadas {
 public:
  EtiquetasAdelantadas(const QString &carpeta, const QStringList &archivos, std::function<bool()> cancelado);
  ~EtiquetasAdelantadas();
  EtiquetasAdelantadas(const EtiquetasAdelantadas &) = delete;
  EtiquetasAdelantadas &operator=(const EtiquetasAdelantadas &) = delete;

  // The tag of the next file in order, waiting for it if need be; each file is taken once.
  std::optional<CamposEtiqueta> siguiente();

 private:
  static constexpr size_t ADELANTO = 64;
  void leer();

  const QString carpeta_;
  const QStringList archivos_;
  const std::function<bool()> cancelado_;
  std::mutex m_;
  std::condition_variable cambio_;
  std::deque<std::optional<CamposEtiqueta>> listas_;  // read, not yet taken, in order
  bool parar_ = false;
  bool terminado_ = false;
  // Who sleeps on `cambio_`: each side wakes the other only then, not for every tag.
  bool lector_espera_ = false;
  bool tomador_espera_ = false;
  std::thread hilo_;  // last: starts once everything it uses is there
};

#pragma once
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// Reads the tags of a folder's files on threads of its own, a bounded stretch ahead of the one
// taken last, so that a file's tag is ready when its lookup has come back empty. The threads end
// with the object; once `cancelado` answers true they read no more (each file then has no tag).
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
  // A tag read is mostly TagLib parsing and small reads: two readers stay ahead of one lookup at
  // a time even when the catalogue answers at once, or not at all.
  static constexpr int LECTORES = 2;
  struct Hueco {
    bool listo = false;
    std::optional<CamposEtiqueta> tag;
  };
  void leer();

  const QString carpeta_;
  const QStringList archivos_;
  const std::function<bool()> cancelado_;
  std::mutex m_;
  std::condition_variable cambio_;
  std::vector<Hueco> huecos_;  // file i in huecos_[i % ADELANTO], from its reading to its taking
  qsizetype por_leer_ = 0;     // the next file a reader claims
  qsizetype tomados_ = 0;
  bool parar_ = false;
  int lectores_vivos_ = LECTORES;
  // Who sleeps on `cambio_`: each side wakes the other only then, not for every tag.
  int lectores_esperan_ = 0;
  bool tomador_espera_ = false;
  std::vector<std::thread> hilos_;  // last: they start once everything they use is there
};

#pragma once
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/archivos.h"
#include "platform/canal_ui.h"
#include "platform/resultado.h"
#include "processing/portada.h"
#include "worktable/cola.h"
#include "worktable/registros.h"

// The desktop notification at a run's end: only after a run longer than `larga_ms`, and only
// when the window is not the active one; it counts the rows finished and failed.
std::optional<QString> aviso_de_fin(qint64 duracion_ms, qint64 larga_ms, bool ventana_activa, int listos,
                                    int con_error);

// The processing run: one worker that walks the queue, finishes each item into the destination
// and shows each row's progress in the table model. It reads the rows and the destination, and
// tells the window of its progress and end, only on the UI thread through the channel.
struct ObraTerminada;

class Corrida {
 public:
  struct Avisos {
    std::function<QString()> destino;             // the destination folder now chosen
    std::function<void(double fraccion)> avance;  // the share of the queue reached
    std::function<void()> fin;
  };
  // `sin_avance_s`: while the window is open, a download that makes no progress for this long ends.
  // `portadas`: where the catalogue's covers are fetched and kept.
  Corrida(CanalUI &canal, ColaDeTrabajo &modelo, Avisos avisos, int sin_avance_s = 60,
          AjustesPortadas portadas = AjustesPortadas());

  // Once the window has been closed, the item in progress has this long to finish; then what it
  // runs is ended and it fails.
  static constexpr std::chrono::seconds PLAZO_AL_CERRAR{15};
  // True once that time is up: what the run's children and loops are handed as their cancellation.
  const std::function<bool()> cancelado;

  // Starts the worker that runs `trabajo`: the window's named operation, which runs `motor`.
  // `solo`: only these rows, in this order (a retry of failed rows); empty: every row by position,
  // rows added during the run included.
  void iniciar(std::function<void()> trabajo, std::vector<size_t> solo = {});
  // How the run finishes an item of each kind, on its worker: the window's named operations, which
  // run procesar_item_youtube and procesar_item_local below. Empty: those bodies themselves.
  struct Pasos {
    std::function<std::optional<QString>(const std::optional<QString> &url, const Metadatos &, const QString &ffmpeg)>
        item_youtube;
    std::function<std::optional<QString>(const QString &ruta_origen, const Metadatos &, const QString &ffmpeg)>
        item_local;
  };
  void motor(const Pasos &pasos = {});  // the run's worker body
  // On the UI thread: no further item starts and the one in progress ends at once; a finishing
  // step already past placing its file completes. The row of an item ended so gets back the
  // status it had.
  void detener();
  // What the run did, as the window tells it at the end; read on the UI thread.
  struct Resumen {
    bool detenida = false;
    int listos = 0;
    int con_error = 0;
    int sin_procesar = 0;
  };
  const Resumen &resumen() const { return resumen_; }
  // `cancelado` is asked by the finishing step's loops (and while FFmpeg runs); true fails the
  // item, leaving the source as it was and nothing of the item behind.
  std::optional<QString> procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                               const QString &ffmpeg_exe, const std::function<bool()> &cancelado = {});
  std::optional<QString> procesar_item_local(const QString &ruta_origen, const Metadatos &datos,
                                             const QString &ffmpeg_exe, const std::function<bool()> &cancelado = {});
  // Builds, proves and places an item's finished file, and removes its source. Empty on failure,
  // with one console line; `colocado` tells whether the finished file is in place all the same.
  std::optional<QString> aplicar_magia_final(const QString &ruta_entrada, const Metadatos &datos,
                                             const QString &ffmpeg_exe, bool borrar_origen,
                                             const std::function<bool()> &cancelado = {}, bool *colocado = nullptr);
  // Its two halves, each failing with the console's text. Building and proving: the finished file
  // made as a hidden file in the destination and proved whole and on disk; nothing of the user's
  // is moved or removed.
  Resultado<std::unique_ptr<ObraTerminada>> construir_y_probar(const QString &ruta_entrada, const Metadatos &datos,
                                                               const QString &ffmpeg_exe,
                                                               const std::function<bool()> &cancelado);
  // Placing: a file at the final name replaced or trashed as the rules allow (only the one looked
  // at), the finished file renamed into place, then the source removed only while it is still the
  // file that was read. The final path.
  Resultado<QString> colocar(ObraTerminada &obra, bool borrar_origen, bool *colocado = nullptr);

 private:
  QString leer_destino_para_trabajo();
  // A failed item's reason: the console line, and what its row shows.
  void fallo(const QString &prefijo, const QString &motivo);
  // The progress of the item in progress, told to its row and to the window's bar; the finishing
  // step's share of its own work (a video's last fifth, a local file's whole).
  void avanzar(FaseItem fase, double fraccion);
  void avanzar_terminando(double fraccion);
  // What may happen to a file already at an item's final name.
  enum class Reemplazo { no, encima, a_la_papelera };
  // The recording a finished file was made from: a download or a file of the user's, and its path
  // (a download and a local file may once have had the same one).
  struct Origen {
    TipoItem tipo;
    QString ruta;
    bool operator==(const Origen &o) const { return tipo == o.tipo && ruta == o.ruta; }
  };
  Reemplazo puede_reemplazar(const QString &ruta_final, const QString &ruta_entrada, const Origen &origen);
  void poner_al_dia_fuentes();
  // The finished tag with the catalogue's details it lacks; a cover that fails says why on the
  // console and is left out, never failing the item.
  QByteArray con_detalles(const QByteArray &etiqueta, const DetallesCatalogo &detalles,
                          const std::function<bool()> &cancelado);

  CanalUI &canal_;
  ColaDeTrabajo &modelo_;  // the table model, seen only as the queue
  const Avisos avisos_;
  const int sin_avance_s_;
  const AjustesPortadas portadas_;
  // Worker-side memory: the last destination obtained, and which source produced each finished
  // file, so that only a file of the same source is replaced.
  QString ultimo_destino_;
  std::map<Identidad, Origen> archivos_producidos_;
  // The queued local sources, taken when the run starts and extended as rows join it: looking up
  // every queued path for every item made a long queue quadratic. Touched on the worker only.
  std::set<Identidad> fuentes_en_cola_;
  size_t filas_vistas_ = 0;  // read and written on the UI thread, inside a request of the worker

  std::atomic<bool> detener_{false};
  std::vector<size_t> solo_;  // set before the worker starts
  Resumen resumen_;           // UI thread only
  // Worker only: the item in progress (its row, its place in the run, the run's length), its
  // reason when it fails and the last progress told.
  struct EnCurso {
    size_t fila = 0;
    size_t hechos = 0;
    size_t total = 0;
    int avance = -1;  // per mille
    bool video = false;
    QString motivo;
  } en_curso_;
};

#include <QFileInfo>
#include <cmath>

#include "platform/consola.h"
#include "platform/extractor.h"
#include "platform/programas.h"
#include "processing/corrida.h"
#include "tools/herramientas.h"
#include "worktable/mesa.h"

namespace {
struct ItemEnCurso {
  TipoItem type;
  std::optional<QString> url;
  std::optional<QString> path;
  Metadatos datos;
};
}  // namespace

std::optional<QString> aviso_de_fin(qint64 duracion_ms, qint64 larga_ms, bool ventana_activa, int listos,
                                    int con_error) {
  if (ventana_activa || duracion_ms <= larga_ms) return std::nullopt;
  return QStringLiteral("ondavox: %1 listos, %2 con error").arg(listos).arg(con_error);
}

Corrida::Corrida(CanalUI &canal, ModeloMesa &modelo, Avisos avisos)
    : canal_(canal), modelo_(modelo), avisos_(std::move(avisos)) {}

void Corrida::iniciar() {
  canal_.iniciar_trabajador([this] { motor(); });
}

void Corrida::motor() {
  // The queued sources as they are now; rows that join later are added as they come.
  const auto total = canal_.pedir([this] {
    filas_vistas_ = 0;
    return modelo_.filas().size();
  });
  if (!total) return;
  const QString comando = comando_ffmpeg();
  fuentes_en_cola_.clear();
  poner_al_dia_fuentes();
  const std::function<bool()> cancelado = [] { return false; };
  // The queue is read by position on every step: rows added during the run are processed too.
  for (size_t i = 0;; ++i) {
    const auto actual = canal_.pedir([this, i, total]() -> std::optional<ItemEnCurso> {
      if (i >= modelo_.filas().size()) return std::nullopt;
      const double fraccion = *total ? std::min(1.0, double(i) / double(*total)) : 1.0;
      avisos_.avance(fraccion);
      ultimo_destino_ = avisos_.destino();
      modelo_.poner_estado(i, EstadoItem::procesando);
      const ItemTrabajo &item = modelo_.filas()[i];
      const WidgetsFila &w = item.widgets;
      return ItemEnCurso{item.type, item.url, item.path, {w.artist_entry, w.title_entry, w.album_entry}};
    });
    if (!actual || !*actual) break;  // the end of the queue, or the window has closed
    const ItemEnCurso &it = **actual;
    const auto resultado = it.type == TipoItem::youtube
                               ? procesar_item_youtube(it.url, it.datos, comando, cancelado)
                               : procesar_item_local(it.path.value_or(QString()), it.datos, comando, cancelado);
    const bool ok = resultado.has_value();
    canal_.publicar([this, i, ok] { modelo_.poner_estado(i, ok ? EstadoItem::listo : EstadoItem::error); });
    if (canal_.cerrado()) break;
  }
  canal_.publicar([this] { avisos_.fin(); });
}

std::optional<QString> Corrida::procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                                      const QString &ffmpeg_exe,
                                                      const std::function<bool()> &cancelado) {
  if (!url) {
    linea_consola(QStringLiteral("Error YT: la entrada no tiene enlace"));
    return std::nullopt;
  }
  QString error;
  esperar_instalacion([this] { return canal_.cerrado(); });
  const auto archivo = descargar_audio(*url, leer_destino_para_trabajo(), &error);
  if (!archivo) {
    linea_consola(QStringLiteral("Error YT: ") + error);
    return std::nullopt;
  }
  const QFileInfo fi(*archivo);
  const QString temporal = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".mp3");
  return aplicar_magia_final(temporal, datos, ffmpeg_exe, true, cancelado);
}

std::optional<QString> Corrida::procesar_item_local(const QString &ruta_origen, const Metadatos &datos,
                                                    const QString &ffmpeg_exe, const std::function<bool()> &cancelado) {
  return aplicar_magia_final(ruta_origen, datos, ffmpeg_exe, false, cancelado);
}

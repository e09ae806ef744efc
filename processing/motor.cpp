#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "app/consola.h"
#include "app/mi_app.h"
#include "platform/extractor.h"
#include "platform/programas.h"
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

void AppDescargas::iniciar_procesamiento_global() {
  if (carpeta_destino.isEmpty() || proceso_activo) return;
  btn_procesar_todo->setEnabled(false);
  btn_procesar_todo->setText(QStringLiteral("⏳ PROCESANDO..."));
  btn_limpiar->setEnabled(false);
  proceso_activo = true;
  canal.iniciar_trabajador([this] { motor_procesamiento(); });
}

void AppDescargas::motor_procesamiento() {
  const auto total = canal.pedir([this] { return cola_de_trabajo().size(); });
  if (!total) return;
  const QString comando = comando_ffmpeg();
  // The queue is read by position on every step: rows added during the run are processed too.
  for (size_t i = 0;; ++i) {
    const auto actual = canal.pedir([this, i, total]() -> std::optional<ItemEnCurso> {
      if (i >= cola_de_trabajo().size()) return std::nullopt;
      const double fraccion = *total ? std::min(1.0, double(i) / double(*total)) : 1.0;
      barra_progreso->setValue(int(std::lround(fraccion * barra_progreso->maximum())));
      ultimo_destino_ = carpeta_destino;
      modelo_mesa_->poner_estado(i, EstadoItem::procesando);
      const ItemTrabajo &item = cola_de_trabajo()[i];
      const WidgetsFila &w = item.widgets;
      return ItemEnCurso{item.type, item.url, item.path, {w.artist_entry, w.title_entry, w.album_entry}};
    });
    if (!actual || !*actual) break;  // the end of the queue, or the window has closed
    const ItemEnCurso &it = **actual;
    const auto resultado = it.type == TipoItem::youtube
                               ? procesar_item_youtube(it.url, it.datos, comando)
                               : procesar_item_local(it.path.value_or(QString()), it.datos, comando);
    const bool ok = resultado.has_value();
    canal.publicar([this, i, ok] { modelo_mesa_->poner_estado(i, ok ? EstadoItem::listo : EstadoItem::error); });
    if (canal.cerrado()) break;
  }
  canal.publicar([this] {
    barra_progreso->setValue(barra_progreso->maximum());
    poner_estado_global(QStringLiteral("¡Todo Finalizado!"), QStringLiteral("#2CC985"));
    btn_procesar_todo->setEnabled(true);
    btn_procesar_todo->setText(QStringLiteral("🚀 PROCESAR COLA"));
    btn_limpiar->setEnabled(true);
    proceso_activo = false;
  });
}

std::optional<QString> AppDescargas::procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                                           const QString &ffmpeg_exe) {
  if (!url) {
    linea_consola(QStringLiteral("Error YT: la entrada no tiene enlace"));
    return std::nullopt;
  }
  QString error;
  esperar_instalacion([this] { return canal.cerrado(); });
  const auto archivo = descargar_audio(*url, leer_destino_para_trabajo(), &error);
  if (!archivo) {
    linea_consola(QStringLiteral("Error YT: ") + error);
    return std::nullopt;
  }
  const QFileInfo fi(*archivo);
  const QString temporal = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".mp3");
  return aplicar_magia_final(temporal, datos, ffmpeg_exe, true);
}

std::optional<QString> AppDescargas::procesar_item_local(const QString &ruta_origen, const Metadatos &datos,
                                                         const QString &ffmpeg_exe) {
  return aplicar_magia_final(ruta_origen, datos, ffmpeg_exe, false);
}

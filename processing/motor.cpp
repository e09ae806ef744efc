#include <QFileInfo>
#include <cmath>

#include "platform/consola.h"
#include "platform/en_curso.h"
#include "platform/extractor.h"
#include "platform/programas.h"
#include "processing/corrida.h"
#include "tools/herramientas.h"

namespace {
struct ItemEnCurso {
  std::variant<Enlace, Archivo> source;
  Metadatos datos;
};
}  // namespace

std::optional<QString> aviso_de_fin(qint64 duracion_ms, qint64 larga_ms, bool ventana_activa, int listos,
                                    int con_error) {
  if (ventana_activa || duracion_ms <= larga_ms) return std::nullopt;
  return QStringLiteral("ondavox: %1 listos, %2 con error").arg(listos).arg(con_error);
}

Corrida::Corrida(CanalUI &canal, ColaDeTrabajo &modelo, Avisos avisos, int sin_avance_s, AjustesPortadas portadas)
    : cancelado([&canal] {
        const auto t = canal.tiempo_desde_el_cierre();
        return t && *t >= PLAZO_AL_CERRAR;
      }),
      canal_(canal),
      modelo_(modelo),
      avisos_(std::move(avisos)),
      sin_avance_s_(sin_avance_s),
      portadas_(std::move(portadas)) {}

void Corrida::iniciar(std::function<void()> trabajo) { canal_.iniciar_trabajador(std::move(trabajo)); }

void Corrida::motor(const Pasos &pasos) {
  // However the run ends, the window learns that it has.
  const AlSalir fin([this] { canal_.publicar([this] { avisos_.fin(); }); });
  // The queued sources as they are now; rows that join later are added as they come.
  const auto total = canal_.pedir([this] {
    filas_vistas_ = 0;
    return modelo_.filas().size();
  });
  if (!total) return;
  const QString comando = comando_ffmpeg();
  fuentes_en_cola_.clear();
  poner_al_dia_fuentes();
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
      // The catalogue's details go with the row only while it still holds the answer's names.
      const DetallesCatalogo *detalles = detalles_vigentes(item);
      return ItemEnCurso{item.source,
                         {w.artist_entry, w.title_entry, w.album_entry,
                          detalles ? std::optional<DetallesCatalogo>(*detalles) : std::nullopt}};
    });
    if (!actual || !*actual) break;  // the end of the queue, or the window has closed
    const ItemEnCurso &it = **actual;
    bool ok = false;
    try {
      const Enlace *video = std::get_if<Enlace>(&it.source);
      if (video)
        ok = (pasos.item_youtube ? pasos.item_youtube(video->url, it.datos, comando)
                                 : procesar_item_youtube(video->url, it.datos, comando))
                 .has_value();
      else {
        const QString &ruta = std::get<Archivo>(it.source).path;
        ok = (pasos.item_local ? pasos.item_local(ruta, it.datos, comando)
                               : procesar_item_local(ruta, it.datos, comando))
                 .has_value();
      }
    } catch (...) {
      avisar_excepcion_inesperada();  // the item fails; the run goes on
    }
    canal_.publicar([this, i, ok] { modelo_.poner_estado(i, ok ? EstadoItem::listo : EstadoItem::error); });
    if (canal_.cerrado()) break;
  }
}

std::optional<QString> Corrida::procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                                      const QString &ffmpeg_exe, const std::function<bool()> &parar) {
  const std::function<bool()> &plazo = parar ? parar : cancelado;
  if (!url) {
    linea_consola(QStringLiteral("Error YT: la entrada no tiene enlace"));
    return std::nullopt;
  }
  QString error;
  esperar_instalacion([this] { return canal_.cerrado(); });
  const QString carpeta = leer_destino_para_trabajo();
  const DescargaEnCurso descarga(carpeta);
  VigiaDescarga vigia;
  vigia.cancelado = plazo;
  vigia.vigilar = [this] { return !canal_.cerrado(); };
  vigia.avance = [&descarga] { return descarga.bytes(); };
  vigia.sin_avance_s = sin_avance_s_;
  bool detenida = false;
  const auto archivo = descargar_audio(*url, carpeta, &error, vigia, &detenida);
  descarga.anotar_nuevos();  // what it made since the watch's last look
  if (!archivo) {
    // What the extractor leaves of its own failure stays; of a download ended here, nothing does.
    if (detenida) descarga.borrar();
    linea_consola(QStringLiteral("Error YT: ") + error);
    return std::nullopt;
  }
  const QFileInfo fi(*archivo);
  const QString temporal = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".mp3");
  bool colocado = false;
  const auto final = aplicar_magia_final(temporal, datos, ffmpeg_exe, true, plazo, &colocado);
  // A failed item leaves nothing of what it made: its download goes too. Once the finished file
  // is in place, what is left of the download stays as it now is.
  if (!final && !colocado) descarga.borrar();
  return final;
}

std::optional<QString> Corrida::procesar_item_local(const QString &ruta_origen, const Metadatos &datos,
                                                    const QString &ffmpeg_exe, const std::function<bool()> &parar) {
  return aplicar_magia_final(ruta_origen, datos, ffmpeg_exe, false, parar);
}

#include <QFileInfo>
#include <algorithm>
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
    : cancelado([this, &canal] {
        if (detener_) return true;
        const auto t = canal.tiempo_desde_el_cierre();
        return t && *t >= PLAZO_AL_CERRAR;
      }),
      canal_(canal),
      modelo_(modelo),
      avisos_(std::move(avisos)),
      sin_avance_s_(sin_avance_s),
      portadas_(std::move(portadas)) {}

void Corrida::iniciar(std::function<void()> trabajo, std::vector<size_t> solo) {
  detener_ = false;
  solo_ = std::move(solo);
  resumen_ = {};
  canal_.iniciar_trabajador(std::move(trabajo));
}

void Corrida::detener() { detener_ = true; }

void Corrida::fallo(const QString &prefijo, const QString &motivo) {
  // An item that the user stopped did not fail: its row goes back to what it was.
  if (!detener_) linea_consola(prefijo + motivo);
  en_curso_.motivo = motivo;
}

void Corrida::avanzar(FaseItem fase, double fraccion) {
  if (!en_curso_.total) return;  // a finishing step called alone
  const int permil = int(std::lround(std::clamp(fraccion, 0.0, 1.0) * 1000));
  if (permil == en_curso_.avance) return;  // a copy in small blocks would flood the window
  en_curso_.avance = permil;
  const size_t fila = en_curso_.fila;
  const double total = std::min(1.0, (double(en_curso_.hechos) + permil / 1000.0) / double(en_curso_.total));
  canal_.publicar([this, fila, fase, permil, total] {
    modelo_.poner_avance(fila, fase, permil / 1000.0);
    avisos_.avance(total);
  });
}

void Corrida::avanzar_terminando(double fraccion) {
  const double inicio = en_curso_.video ? 0.8 : 0;
  avanzar(FaseItem::terminando, inicio + (1 - inicio) * fraccion);
}

void Corrida::motor(const Pasos &pasos) {
  // However the run ends, the window learns that it has, and what it did.
  const AlSalir fin([this] {
    canal_.publicar([this] {
      resumen_.detenida = detener_;
      const size_t total = solo_.empty() ? modelo_.filas().size() : solo_.size();
      resumen_.sin_procesar = std::max(0, int(total) - resumen_.listos - resumen_.con_error);
      avisos_.fin();
    });
  });
  // The queued sources as they are now; rows that join later are added as they come.
  const auto total = canal_.pedir([this] {
    filas_vistas_ = 0;
    return solo_.empty() ? modelo_.filas().size() : solo_.size();
  });
  if (!total) return;
  const QString comando = comando_ffmpeg();
  fuentes_en_cola_.clear();
  poner_al_dia_fuentes();
  // The queue is read by position on every step: rows added during the run are processed too.
  for (size_t i = 0;; ++i) {
    struct Paso {
      ItemEnCurso item;
      size_t fila;
      EstadoItem antes;
    };
    const auto actual = canal_.pedir([this, i, total]() -> std::optional<Paso> {
      if (detener_) return std::nullopt;
      const size_t fila = solo_.empty() ? i : (i < solo_.size() ? solo_[i] : modelo_.filas().size());
      if (fila >= modelo_.filas().size()) return std::nullopt;
      const double fraccion = *total ? std::min(1.0, double(i) / double(*total)) : 1.0;
      avisos_.avance(fraccion);
      ultimo_destino_ = avisos_.destino();
      const ItemTrabajo &item = modelo_.filas()[fila];
      const EstadoItem antes = item.widgets.status_lbl;
      modelo_.poner_estado(fila, EstadoItem::procesando);
      const WidgetsFila &w = item.widgets;
      // The catalogue's details go with the row only while it still holds the answer's names.
      const DetallesCatalogo *detalles = detalles_vigentes(item);
      return Paso{{item.source,
                   {w.artist_entry, w.title_entry, w.album_entry,
                    detalles ? std::optional<DetallesCatalogo>(*detalles) : std::nullopt}},
                  fila,
                  antes};
    });
    if (!actual || !*actual) break;  // the end of the queue, a stop, or the window has closed
    const Paso &paso = **actual;
    const ItemEnCurso &it = paso.item;
    en_curso_ = {paso.fila, i, std::max(*total, i + 1), -1, std::holds_alternative<Enlace>(it.source), {}};
    std::optional<QString> final;
    try {
      const Enlace *video = std::get_if<Enlace>(&it.source);
      if (video) {
        final = pasos.item_youtube ? pasos.item_youtube(video->url, it.datos, comando)
                                   : procesar_item_youtube(video->url, it.datos, comando);
      } else {
        const QString &ruta = std::get<Archivo>(it.source).path;
        final =
            pasos.item_local ? pasos.item_local(ruta, it.datos, comando) : procesar_item_local(ruta, it.datos, comando);
      }
    } catch (...) {
      avisar_excepcion_inesperada();  // the item fails; the run goes on
      en_curso_.motivo = QStringLiteral("error inesperado");
    }
    const bool ok = final.has_value();
    // An item that the stop ended left nothing behind: its row is as it was before the run.
    const bool detenido = !ok && detener_;
    const QString detalle = ok ? *final : en_curso_.motivo;
    en_curso_.total = 0;
    canal_.publicar([this, fila = paso.fila, ok, detenido, antes = paso.antes, detalle] {
      if (detenido) {
        modelo_.poner_estado(fila, antes);
        return;
      }
      (ok ? resumen_.listos : resumen_.con_error)++;
      modelo_.poner_fin(fila, ok, detalle);
    });
    if (canal_.cerrado()) break;
  }
}

std::optional<QString> Corrida::procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                                      const QString &ffmpeg_exe, const std::function<bool()> &parar) {
  const std::function<bool()> &plazo = parar ? parar : cancelado;
  if (!url) {
    fallo(QStringLiteral("Error YT: "), QStringLiteral("la entrada no tiene enlace"));
    return std::nullopt;
  }
  QString error;
  esperar_instalacion([this] { return canal_.cerrado() || detener_; });
  const QString carpeta = leer_destino_para_trabajo();
  const DescargaEnCurso descarga(carpeta);
  VigiaDescarga vigia;
  vigia.cancelado = plazo;
  vigia.vigilar = [this] { return !canal_.cerrado(); };
  vigia.avance = [&descarga] { return descarga.bytes(); };
  vigia.sin_avance_s = sin_avance_s_;
  // The download is the first four fifths of a video's work; the extraction and the finishing
  // step the rest.
  vigia.fraccion = [this](double f) { avanzar(f < 1 ? FaseItem::descargando : FaseItem::terminando, 0.8 * f); };
  bool detenida = false;
  const auto archivo = descargar_audio(*url, carpeta, &error, vigia, &detenida);
  descarga.anotar_nuevos();  // what it made since the watch's last look
  if (!archivo) {
    // What the extractor leaves of its own failure stays; of a download ended here, nothing does.
    if (detenida) descarga.borrar();
    fallo(QStringLiteral("Error YT: "), error);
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

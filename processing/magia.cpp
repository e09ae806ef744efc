#include "processing/magia.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/consola.h"
#include "app/mi_app.h"
#include "platform/etiquetas.h"
#include "platform/programas.h"

namespace fs = std::filesystem;

std::optional<QString> ruta_de_trabajo(const QString &ruta_entrada) {
  QString r = ruta_entrada;
  r.replace(QStringLiteral(".mp3"), QStringLiteral("_processed.mp3"));
  if (r == ruta_entrada) return std::nullopt;
  return r;
}

QString limpiar_nombre_archivo(const QString &texto) {
  QString s = texto;
  for (const QChar c : QStringLiteral("\\/*?:\"<>|")) s.remove(c);
  return s.trimmed();
}

QString nombre_final(const QString &artist, const QString &title, const QString &album) {
  const QString alb_str = album.isEmpty() ? QStringLiteral("Single") : album;
  return limpiar_nombre_archivo(artist + " - " + title + " - " + alb_str + ".mp3");
}

QStringList argumentos_ffmpeg(const QString &entrada, const QString &salida) {
  return {QStringLiteral("-y"), QStringLiteral("-i"), entrada, QStringLiteral("-af"), FILTRO_SILENCIOS, salida};
}

namespace {

std::optional<std::pair<quint64, quint64>> identidad(const QString &ruta) {
  struct stat st {};
  if (::stat(QFile::encodeName(ruta).constData(), &st) != 0) return std::nullopt;
  return std::make_pair(quint64(st.st_dev), quint64(st.st_ino));
}

fs::path ruta_fs(const QString &s) { return fs::path(QFile::encodeName(s).toStdString()); }

[[noreturn]] void fallar(const QString &mensaje) { throw std::runtime_error(mensaje.toStdString()); }

// A rename, or across file systems a copy beside the target renamed over it.
void mover(const QString &desde, const QString &hasta) {
  std::error_code e;
  fs::rename(ruta_fs(desde), ruta_fs(hasta), e);
  if (!e) return;
  if (e != std::errc::cross_device_link)
    fallar(QStringLiteral("no se pudo mover a %1: %2").arg(hasta, QString::fromStdString(e.message())));
  const QString temporal = hasta + QStringLiteral(".ondavox-parcial");
  fs::copy_file(ruta_fs(desde), ruta_fs(temporal), fs::copy_options::overwrite_existing, e);
  if (!e) fs::rename(ruta_fs(temporal), ruta_fs(hasta), e);
  if (e) {
    QFile::remove(temporal);
    fallar(QStringLiteral("no se pudo copiar a %1: %2").arg(hasta, QString::fromStdString(e.message())));
  }
  fs::remove(ruta_fs(desde), e);
  if (e) fallar(QStringLiteral("no se pudo borrar %1: %2").arg(desde, QString::fromStdString(e.message())));
}

}  // namespace

bool mismo_archivo(const QString &a, const QString &b) {
  const auto ia = identidad(a), ib = identidad(b);
  if (ia && ib) return *ia == *ib;
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

QString AppDescargas::leer_destino_para_trabajo() {
  // Once the loop has ended the last value obtained is kept, so the item in progress completes.
  if (const auto d = canal.pedir([this] { return carpeta_destino; })) ultimo_destino_ = *d;
  return ultimo_destino_;
}

bool AppDescargas::es_fuente_en_cola(const QString &ruta, const QString &salvo) {
  const auto fuentes = canal.pedir([this] {
    QStringList rutas;
    for (const ItemTrabajo &i : cola_de_trabajo())
      if (i.type != QLatin1String("youtube") && i.path) rutas << *i.path;
    return rutas;
  });
  if (!fuentes) return true;  // cannot tell any more: treat it as someone's only copy
  for (const QString &f : *fuentes)
    if (!mismo_archivo(f, salvo) && mismo_archivo(f, ruta)) return true;
  return false;
}

bool AppDescargas::puede_reemplazar(const QString &ruta_final, const QString &ruta_entrada, const QString &origen) {
  if (mismo_archivo(ruta_final, ruta_entrada)) return true;  // the source itself, finished in place
  if (es_fuente_en_cola(ruta_final, ruta_entrada)) return false;
  const auto id = identidad(ruta_final);
  const auto producido = id ? archivos_producidos_.find(*id) : archivos_producidos_.end();
  // A file this program made from another source is that recording's only copy now.
  return producido == archivos_producidos_.end() || producido->second == origen;
}

std::optional<QString> AppDescargas::aplicar_magia_final(const QString &ruta_entrada, const QString &artist,
                                                         const QString &title, const QString &album,
                                                         const QString &ffmpeg_exe, bool borrar_origen) {
  try {
    const QString entrada = QFileInfo(ruta_entrada).absoluteFilePath();
    const auto procesada = ruta_de_trabajo(entrada);
    if (!procesada) fallar(QStringLiteral("la ruta no contiene \".mp3\" en minúsculas: ") + ruta_entrada);
    if (QFileInfo::exists(*procesada) && es_fuente_en_cola(*procesada, entrada))
      fallar(QStringLiteral("la copia de trabajo sería otro archivo de la mesa: ") + *procesada);

    if (ffmpeg_exe.isEmpty()) {
      QFile::remove(*procesada);
      if (!QFile::copy(entrada, *procesada)) fallar(QStringLiteral("no se pudo copiar ") + entrada);
    } else {
      OpcionesPrograma op;
      op.descartar_salida = true;
      const ResultadoPrograma r = ejecutar(ffmpeg_exe, argumentos_ffmpeg(entrada, *procesada), op);
      if (!r.iniciado) fallar(r.mensaje);
      if (r.codigo != 0) fallar(QStringLiteral("ffmpeg terminó con el código %1").arg(r.codigo));
    }

    QString error;
    if (!escribir_etiqueta(*procesada, artist, title, album, &error)) fallar(error);

    const QString ruta_final = QDir(leer_destino_para_trabajo()).absoluteFilePath(nombre_final(artist, title, album));
    if (QFileInfo(ruta_final).isDir()) fallar(QStringLiteral("ya existe una carpeta con ese nombre: ") + ruta_final);
    const QString origen = (borrar_origen ? QStringLiteral("descarga:") : QStringLiteral("local:")) + entrada;
    if (QFileInfo::exists(ruta_final) && !puede_reemplazar(ruta_final, entrada, origen))
      fallar(QStringLiteral("ya existe otra grabación con ese nombre, no se reemplaza: ") + ruta_final);

    // The rename replaces an existing file in one step: there is never a moment without either.
    mover(*procesada, ruta_final);
    if (const auto id = identidad(ruta_final)) archivos_producidos_[*id] = origen;

    if (QFileInfo::exists(entrada) && !mismo_archivo(entrada, ruta_final) && !QFile::remove(entrada))
      fallar(QStringLiteral("no se pudo borrar ") + entrada);
    return ruta_final;
  } catch (const std::exception &e) {
    linea_consola(QStringLiteral("Error Magia: ") + QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

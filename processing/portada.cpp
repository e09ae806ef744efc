#include "processing/portada.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>

#include "platform/archivos.h"

QString direccion_portada(const QString &url100) {
  if (!url100.contains(QLatin1String("100x100bb"))) return {};
  return QString(url100).replace(QLatin1String("100x100bb"), QLatin1String("600x600bb"));
}

QString carpeta_portadas(const QString &archivo_cache_catalogo) {
  return QFileInfo(archivo_cache_catalogo).path() + QStringLiteral("/portadas");
}

namespace {

// A cache file's name: the address's SHA-256, so that no address can name a path.
QString nombre_en_cache(const QString &url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool es_nombre_de_cache(const QString &nombre) {
  return nombre.size() == 64 && std::all_of(nombre.begin(), nombre.end(), [](QChar c) {
           return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
         });
}

// A cached cover, checked again: the folder is the user's own, but a file cut short by a crash or
// changed since is fetched anew.
std::optional<Portada> de_la_cache(const QString &ruta, qint64 max_bytes) {
  const int fd = abrir_propio_para_leer(ruta);
  if (fd < 0) return std::nullopt;
  QByteArray bytes;
  const qint64 tamano = tamano_de(fd);
  if (tamano > 0 && tamano <= max_bytes) {
    bytes.resize(qsizetype(tamano));
    if (leer_en(fd, bytes.data(), tamano, 0).valor_o(-1) != tamano) bytes.clear();
  }
  cerrar_archivo(fd);
  const auto tipo = comprobar_imagen(bytes);
  if (!tipo) {
    borrar(ruta);
    return std::nullopt;
  }
  return Portada{bytes, *tipo};
}

// Keeps a cover, then lets the oldest files go until the folder is within its bound again.
void guardar_en_cache(const QString &carpeta, const QString &nombre, const QByteArray &bytes, qint64 max_cache) {
  QSaveFile f(QDir(carpeta).filePath(nombre));
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) return;
  QFileInfoList archivos = QDir(carpeta).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
  qint64 total = 0;
  QFileInfoList nuestros;
  for (const QFileInfo &i : archivos) {
    if (!es_nombre_de_cache(i.fileName())) continue;
    nuestros << i;
    total += i.size();
  }
  // Newest first: the last ones are the oldest.
  while (total > max_cache && !nuestros.isEmpty()) {
    const QFileInfo viejo = nuestros.takeLast();
    if (viejo.fileName() == nombre) continue;  // the one just kept stays
    if (borrar(viejo.filePath())) total -= viejo.size();
  }
}

bool esquema(const QString &url, const char *cual) {
  return QUrl(url).scheme().compare(QLatin1String(cual), Qt::CaseInsensitive) == 0;
}

}  // namespace

Resultado<Portada> obtener_portada(const QString &url100, const AjustesPortadas &ajustes,
                                   const std::function<bool()> &cancelado) {
  try {
    const QString url = direccion_portada(url100);
    if (url.isEmpty()) return Fallo{QStringLiteral("la dirección no es la de una portada")};
    const QUrl leida(url, QUrl::StrictMode);
    const bool http_permitido = esquema(ajustes.url_catalogo, "http");
    if (!leida.isValid() || leida.host().isEmpty() ||
        !(esquema(url, "https") || (http_permitido && esquema(url, "http"))))
      return Fallo{QStringLiteral("solo se descarga por HTTPS: ") + url};
    const QString nombre = nombre_en_cache(url);
    // Only a folder of the user's closed to everyone else is read or written: nobody else can
    // have put a picture there.
    const bool con_cache = !ajustes.carpeta.isEmpty() && preparar_carpeta_privada(ajustes.carpeta);
    if (con_cache)
      if (auto guardada = de_la_cache(QDir(ajustes.carpeta).filePath(nombre), ajustes.max_bytes)) return *guardada;

    LimitesHttp limites{ajustes.espera_s, ajustes.total_s, ajustes.max_bytes, cancelado, {}};
    limites.redirigir_solo_a_https = true;
    FalloHttp fallo;
    const auto r = http_get(url, {}, limites, &fallo);
    if (!r) return Fallo{fallo.texto + QStringLiteral(": ") + url};
    if (r->estado != 200) return Fallo{QStringLiteral("la respuesta fue %1: ").arg(r->estado) + url};
    const auto tipo = comprobar_imagen(r->cuerpo);
    if (!tipo) return Fallo{QStringLiteral("no es una imagen JPEG o PNG entera: ") + url};
    if (con_cache) guardar_en_cache(ajustes.carpeta, nombre, r->cuerpo, ajustes.max_cache);
    return Portada{r->cuerpo, *tipo};
  } catch (const std::exception &e) {
    return Fallo{QString::fromStdString(e.what())};
  }
}

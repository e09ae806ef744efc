#include "intake/entrada.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>
#include <stdexcept>

#include "intake/local.h"
#include "intake/youtube.h"
#include "platform/consola.h"
#include "platform/extractor.h"
#include "tools/herramientas.h"

std::optional<QString> enlace_en_texto(const QString &texto) {
  if (texto.size() > MAX_ENLACE_DE_FUERA + 64) return std::nullopt;  // room for the spaces trimmed below
  const QString enlace = texto.trimmed();
  if (enlace.size() > MAX_ENLACE_DE_FUERA) return std::nullopt;
  if (!enlace.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !enlace.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    return std::nullopt;
  for (const QChar c : enlace)
    if (c.isSpace()) return std::nullopt;
  return enlace;
}

Soltado que_se_suelta(const QMimeData &datos) {
  if (datos.hasUrls()) {
    const QList<QUrl> urls = datos.urls();
    if (urls.size() != 1) return {};
    const QUrl &url = urls.first();
    if (url.isLocalFile()) {
      const QFileInfo destino(url.toLocalFile());
      if (destino.isDir()) return {TipoSoltado::carpeta, destino.absoluteFilePath()};
      return {};
    }
    if (const auto enlace = enlace_en_texto(url.toString(QUrl::FullyEncoded))) return {TipoSoltado::enlace, *enlace};
    return {};
  }
  if (datos.hasText())
    if (const auto enlace = enlace_en_texto(datos.text())) return {TipoSoltado::enlace, *enlace};
  return {};
}

namespace {

bool con_control(const QString &texto) {
  for (const QChar c : texto)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  return false;
}

// An existing folder, by its absolute path, with nothing in its name that a line of text cannot hold.
std::optional<QString> carpeta_nombrada(const QString &ruta) {
  if (ruta.isEmpty() || ruta.size() > MAX_ENLACE_DE_FUERA || con_control(ruta)) return std::nullopt;
  const QFileInfo info(ruta);
  if (!info.isDir()) return std::nullopt;
  return QDir::cleanPath(info.absoluteFilePath());
}

const QByteArray CABECERA_PEDIDO = "abrir\n", ENLACE = "enlace ", CARPETA = "carpeta ";

}  // namespace

Soltado que_se_nombra(const QString &argumento) {
  if (const auto enlace = enlace_en_texto(argumento); enlace && *enlace == argumento)
    return {TipoSoltado::enlace, *enlace};
  QString ruta = argumento;
  if (argumento.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(argumento, QUrl::StrictMode);
    // Only this machine's own folders: a file address naming another host is not one of them.
    if (!url.isValid() || !url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
      return {};
    ruta = url.host().isEmpty() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
  }
  if (const auto carpeta = carpeta_nombrada(ruta)) return {TipoSoltado::carpeta, *carpeta};
  return {};
}

QByteArray texto_de_pedido(const std::vector<Soltado> &pedidos) {
  QByteArray texto = CABECERA_PEDIDO;
  for (const Soltado &p : pedidos)
    texto += (p.tipo == TipoSoltado::enlace ? ENLACE : CARPETA) + p.valor.toUtf8() + '\n';
  return texto + '\n';
}

std::optional<std::vector<Soltado>> leer_pedido(const QByteArray &texto) {
  if (texto.size() > MAX_PEDIDO || !texto.startsWith(CABECERA_PEDIDO) || !texto.endsWith("\n\n")) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString todo = utf8(texto);
  if (utf8.hasError()) return std::nullopt;
  // Between the header and the closing empty line, every line is one item; an empty one is not.
  const QString cuerpo = todo.sliced(CABECERA_PEDIDO.size(), todo.size() - CABECERA_PEDIDO.size() - 1);
  std::vector<Soltado> pedidos;
  if (cuerpo.isEmpty()) return pedidos;
  for (const QString &linea : cuerpo.chopped(1).split(QLatin1Char('\n'))) {
    if (linea.isEmpty() || con_control(linea)) return std::nullopt;
    if (linea.startsWith(QLatin1String(ENLACE))) {
      const QString enlace = linea.sliced(ENLACE.size());
      if (enlace_en_texto(enlace) != enlace) return std::nullopt;
      pedidos.push_back({TipoSoltado::enlace, enlace});
    } else if (linea.startsWith(QLatin1String(CARPETA))) {
      const QString ruta = linea.sliced(CARPETA.size());
      if (!QDir::isAbsolutePath(ruta) || ruta != QDir::cleanPath(ruta) || !carpeta_nombrada(ruta)) return std::nullopt;
      pedidos.push_back({TipoSoltado::carpeta, ruta});
    } else {
      return std::nullopt;
    }
  }
  return pedidos;
}

Entrada::Entrada(CanalUI &canal, const Ajustes &ajustes, Avisos avisos)
    : canal_(canal), ajustes_(ajustes), avisos_(std::move(avisos)) {}

void Entrada::iniciar_analisis(std::function<void()> trabajo) {
  analizando_ = true;
  canal_.iniciar_trabajador(std::move(trabajo));
}

void Entrada::analizar_enlace(const QString &url) {
  const auto cerrado = [this] { return canal_.cerrado(); };
  bool leido = false;
  // The button comes back however the analysis ends.
  const AlSalir fin([this, &leido] {
    canal_.publicar([this, leido] {
      analizando_ = false;
      avisos_.enlace_analizado(leido);
    });
  });
  try {
    QString error;
    // A first link on a fresh install waits for the extractor being installed.
    esperar_instalacion(cerrado);
    const auto registro = listar_enlace(url, &error, cerrado);
    if (!registro) throw std::runtime_error(error.toStdString());
    // Once the window is gone the batch is dropped: no further lookup is worth its wait.
    std::vector<ItemTrabajo> lote =
        items_de_registro(*registro, url, [&](const QString &t) { return cerrado() ? std::nullopt : buscar(t); });
    canal_.publicar([this, lote = std::move(lote)]() mutable { avisos_.lote(std::move(lote)); });
    leido = true;
  } catch (const std::exception &e) {
    if (!cerrado()) linea_consola(QString::fromStdString(e.what()));
  }
}

void Entrada::iniciar_escaneo(std::function<void()> trabajo) {
  escaneando_ = true;
  canal_.iniciar_trabajador(std::move(trabajo));
}

void Entrada::escanear_carpeta(const QString &ruta) {
  const AlSalir fin([this] {
    canal_.publicar([this] {
      escaneando_ = false;
      avisos_.carpeta_escaneada();
    });
  });
  std::vector<ItemTrabajo> lote;
  const Buscador buscador = [this](const QString &t) { return buscar(t); };
  int ilegibles = 0;
  for (const QString &archivo : listar_mp3(ruta, &ilegibles)) {
    if (canal_.cerrado()) return;  // the window is gone: the batch would be dropped anyway
    lote.push_back(item_local(ruta, archivo, buscador, [this] { return canal_.cerrado(); }));
  }
  if (ilegibles > 0)
    linea_consola(QStringLiteral("Aviso: %1 archivo(s) de %2 tienen un nombre que no es UTF-8 válido; "
                                 "no se agregaron y quedan sin tocar")
                      .arg(QString::number(ilegibles), ruta));
  canal_.publicar([this, lote = std::move(lote)]() mutable { avisos_.lote(std::move(lote)); });
}

std::optional<DatosItunes> Entrada::buscar(const QString &termino) const {
  return avisos_.buscar ? avisos_.buscar(termino) : buscar_en_itunes(termino);
}

std::optional<DatosItunes> Entrada::buscar_en_itunes(const QString &termino_busqueda) const {
  return ::buscar_en_itunes(
      ajustes_.url_itunes, termino_busqueda, [this] { return canal_.cerrado(); }, ajustes_.catalogo);
}

#include "intake/entrada.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>
#include <stdexcept>
#include <utility>

#include "intake/local.h"
#include "intake/youtube.h"
#include "platform/consola.h"
#include "platform/extractor.h"
#include "platform/http.h"
#include "tools/herramientas.h"

Resultado<std::optional<QString>> enlace_en_texto(const QString &texto) {
  const QString enlace = texto.trimmed();
  if (!enlace.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !enlace.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    return std::optional<QString>();
  if (const QString motivo = motivo_rechazo_enlace(enlace); !motivo.isEmpty()) return Fallo{motivo};
  for (const QChar c : enlace)
    if (c.isSpace()) return std::optional<QString>();
  return std::optional<QString>(enlace);
}

namespace {
// The path a file:// address names on this machine. Its host is empty or "localhost", the local
// machine by name (which Qt alone would read as a share called "localhost"); on Windows another
// host is a network share, \\host\share\..., as Explorer hands one over; elsewhere it is another
// machine's file, which no path here reaches.
std::optional<QString> ruta_de_direccion(QUrl url) {
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) url.setHost(QString());
#ifndef Q_OS_WIN
  if (!url.host().isEmpty()) return std::nullopt;
#endif
  return url.toLocalFile();
}
}  // namespace

Soltado que_se_suelta(const QMimeData &datos) {
  const auto como_enlace = [](const QString &texto) -> Soltado {
    const auto enlace = enlace_en_texto(texto);
    if (!enlace) return {TipoSoltado::rechazado, enlace.error()};
    if (*enlace) return {TipoSoltado::enlace, **enlace};
    return {};
  };
  if (datos.hasUrls()) {
    const QList<QUrl> urls = datos.urls();
    if (urls.size() != 1) return {};
    const QUrl &url = urls.first();
    if (url.isLocalFile()) {
      const auto ruta = ruta_de_direccion(url);
      if (!ruta) return {};
      const QFileInfo destino(*ruta);
      if (destino.isDir()) return {TipoSoltado::carpeta, destino.absoluteFilePath()};
      return {};
    }
    return como_enlace(url.toString(QUrl::FullyEncoded));
  }
  if (datos.hasText()) return como_enlace(datos.text());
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
  if (const auto enlace = enlace_en_texto(argumento).valor_o(std::nullopt); enlace && *enlace == argumento)
    return {TipoSoltado::enlace, *enlace};
  QString ruta = argumento;
  if (argumento.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const auto local = ruta_de_direccion(QUrl(argumento, QUrl::StrictMode));
    if (!local) return {};
    ruta = *local;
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
      if (enlace_en_texto(enlace).valor_o(std::nullopt) != enlace) return std::nullopt;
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

void Entrega::agregar(ItemTrabajo item) {
  pendientes_.push_back(std::move(item));
  ++hechos_;
  if (hechos_ >= total_) return;  // the last row goes with the last batch
  const auto ahora = std::chrono::steady_clock::now();
  if (publicado_ && pendientes_.size() < LOTE_MAXIMO && ahora - ultimo_ < ESPACIO_ENTRE_LOTES) return;
  publicado_ = true;
  ultimo_ = ahora;
  publicar_(std::exchange(pendientes_, {}), hechos_, false);
}

void Entrega::terminar() { publicar_(std::exchange(pendientes_, {}), hechos_, true); }

namespace {

// What the lookups of the intake that runs on this thread share.
struct Carga {
  std::function<bool()> cancelado;
  // The catalogue could not be reached at all: it is not asked again during this intake.
  bool inalcanzable = false;
};
thread_local Carga *carga_del_hilo = nullptr;

// The intake's lookups reach the window's named operation and come back to buscar_en_itunes on
// this same thread: they find their intake here.
class EnCarga {
 public:
  explicit EnCarga(Carga &c) { carga_del_hilo = &c; }
  ~EnCarga() { carga_del_hilo = nullptr; }
  EnCarga(const EnCarga &) = delete;
  EnCarga &operator=(const EnCarga &) = delete;
};

bool parada_pedida(const std::shared_ptr<std::atomic<bool>> &parada) { return parada && *parada; }

}  // namespace

Entrada::Entrada(CanalUI &canal, const Ajustes &ajustes, Avisos avisos)
    : canal_(canal), ajustes_(ajustes), avisos_(std::move(avisos)) {}

void Entrada::iniciar_analisis(std::function<void()> trabajo) {
  analizando_ = true;
  // Read by the worker as it starts; replaced only once its end has been handled here.
  parada_analisis_ = std::make_shared<std::atomic<bool>>(false);
  canal_.iniciar_trabajador(std::move(trabajo));
}

void Entrada::iniciar_escaneo(std::function<void()> trabajo) {
  escaneando_ = true;
  parada_escaneo_ = std::make_shared<std::atomic<bool>>(false);
  canal_.iniciar_trabajador(std::move(trabajo));
}

void Entrada::detener() {
  if (parada_analisis_) *parada_analisis_ = true;
  if (parada_escaneo_) *parada_escaneo_ = true;
}

void Entrada::publicar_lote(const std::shared_ptr<std::atomic<bool>> &parada, std::vector<ItemTrabajo> lote,
                            Progreso progreso) {
  canal_.publicar([this, parada, lote = std::move(lote), progreso]() mutable {
    if (parada_pedida(parada)) return;  // stopped after this batch was made
    avisos_.lote(std::move(lote), progreso);
  });
}

void Entrada::analizar_enlace(const QString &url) {
  const std::shared_ptr<std::atomic<bool>> parada = parada_analisis_;
  Carga carga{[this, parada] { return canal_.cerrado() || parada_pedida(parada); }};
  const EnCarga en_carga(carga);
  bool leido = false;
  // The button comes back however the analysis ends; a stopped one was not a link that failed.
  const AlSalir fin([this, &leido, parada] {
    canal_.publicar([this, leido, parada] {
      analizando_ = false;
      avisos_.enlace_analizado(leido || parada_pedida(parada));
    });
  });
  // The analysis's failure, said unless it was stopped or the window closed.
  const auto fallar = [&carga](const QString &motivo) {
    if (!carga.cancelado()) linea_consola(motivo);
  };
  try {
    // A first link on a fresh install waits for the extractor being installed.
    esperar_instalacion(carga.cancelado);
    const auto registro = listar_enlace(url, carga.cancelado);
    if (!registro) {
      fallar(registro.error());
      return;
    }
    // The whole listing is read before the first lookup: one that fails adds nothing.
    const auto listadas = entradas_de_registro(*registro, url);
    if (!listadas) {
      fallar(listadas.error());
      return;
    }
    const std::vector<EntradaListada> &entradas = *listadas;
    leido = true;
    Entrega entrega(entradas.size(), [&](std::vector<ItemTrabajo> lote, size_t hechos, bool ultimo) {
      publicar_lote(parada, std::move(lote), {Tipo::analisis, hechos, entradas.size(), ultimo});
    });
    const Buscador buscar_uno = [this](const QString &t) { return buscar(t); };
    for (const EntradaListada &e : entradas) {
      if (carga.cancelado()) return;  // no later batch would be shown
      entrega.agregar(item_de_video(e, buscar_uno));
    }
    entrega.terminar();
  } catch (const std::exception &e) {
    // What a library throws (memory running out) ends the analysis the same way.
    fallar(QString::fromStdString(e.what()));
  }
}

void Entrada::escanear_carpeta(const QString &ruta) {
  const std::shared_ptr<std::atomic<bool>> parada = parada_escaneo_;
  const AlSalir fin([this] {
    canal_.publicar([this] {
      escaneando_ = false;
      avisos_.carpeta_escaneada();
    });
  });
  Carga carga{[this, parada] { return canal_.cerrado() || parada_pedida(parada); }};
  const EnCarga en_carga(carga);
  int ilegibles = 0;
  const QStringList archivos = listar_mp3(ruta, &ilegibles);
  if (ilegibles > 0)
    linea_consola(QStringLiteral("Aviso: %1 archivo(s) de %2 tienen un nombre que no es UTF-8 válido; "
                                 "no se agregaron y quedan sin tocar")
                      .arg(QString::number(ilegibles), ruta));
  Entrega entrega(size_t(archivos.size()), [&](std::vector<ItemTrabajo> lote, size_t hechos, bool ultimo) {
    publicar_lote(parada, std::move(lote), {Tipo::escaneo, hechos, size_t(archivos.size()), ultimo});
  });
  const Buscador buscar_uno = [this](const QString &t) { return buscar(t); };
  // Each file's tag is read while the lookups before it wait on the catalogue.
  EtiquetasAdelantadas etiquetas(ruta, archivos, carga.cancelado);
  for (const QString &archivo : archivos) {
    if (carga.cancelado()) return;  // stopped or closed: no later batch would be shown
    bool tomada = false;
    ItemTrabajo item = item_local(ruta, archivo, buscar_uno, [&] {
      tomada = true;
      return etiquetas.siguiente();
    });
    if (!tomada) etiquetas.siguiente();  // the catalogue answered: this file's tag is not needed
    entrega.agregar(std::move(item));
  }
  entrega.terminar();
}

std::optional<DatosItunes> Entrada::buscar(const QString &termino) const {
  // A stopped intake, or one whose catalogue is out of reach, takes its own guesses at once.
  if (const Carga *c = carga_del_hilo; c && (c->inalcanzable || c->cancelado())) return std::nullopt;
  return avisos_.buscar ? avisos_.buscar(termino) : buscar_en_itunes(termino);
}

std::optional<DatosItunes> Entrada::buscar_en_itunes(const QString &termino_busqueda) const {
  Carga *const carga = carga_del_hilo;
  if (!carga)
    return ::buscar_en_itunes(
        ajustes_.url_itunes, termino_busqueda, [this] { return canal_.cerrado(); }, ajustes_.catalogo);
  if (carga->inalcanzable || carga->cancelado()) return std::nullopt;
  FalloHttp fallo;
  auto datos = ::buscar_en_itunes(ajustes_.url_itunes, termino_busqueda, carga->cancelado, ajustes_.catalogo, &fallo);
  if (!datos && fallo.inalcanzable && !carga->cancelado()) {
    carga->inalcanzable = true;
    linea_consola(QStringLiteral("Catálogo: %1 %2; el resto de esta carga no lo consulta y toma las etiquetas y "
                                 "los títulos")
                      .arg(ajustes_.url_itunes, fallo.texto));
  }
  return datos;
}

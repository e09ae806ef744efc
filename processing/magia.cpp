#include "processing/magia.h"

#include <xxhash.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/archivos.h"
#include "platform/consola.h"
#include "platform/en_curso.h"
#include "platform/etiquetas.h"
#include "platform/programas.h"
#include "processing/corrida.h"

namespace {

constexpr qint64 BLOQUE_COPIA = qint64(1) << 20;
// Shortened parts of a final name keep at least this many bytes, title and artist alike.
constexpr int PARTE_MINIMA = 40;

Resultado<void> comprobar_cancelado(const std::function<bool()> &cancelado, const QString &ruta) {
  if (cancelado && cancelado()) return Fallo{QStringLiteral("se interrumpió el acabado de ") + ruta};
  return {};
}

// FFmpeg reads its paths as URLs: "file:" keeps a name like "x:y.mp3" a plain file.
QString como_archivo(const QString &ruta) { return QStringLiteral("file:") + ruta; }

QString sin_prohibidos(const QString &texto) {
  QString s;
  s.reserve(texto.size());
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || QStringView(u"\\/*?:\"<>|").contains(c)) continue;
    s += c;
  }
  return s;
}

// A name that begins with "." is hidden, and one that ends with "." or a space is refused by
// Windows and reads as another extension ("...mp3"): those go from the ends of a name's parts.
bool punto_o_espacio(QChar c) { return c == QLatin1Char('.') || c.isSpace(); }
QString sin_puntos_delante(QString s) {
  qsizetype i = 0;
  while (i < s.size() && punto_o_espacio(s[i])) ++i;
  return s.mid(i);
}
QString sin_puntos_detras(QString s) {
  while (!s.isEmpty() && punto_o_espacio(s.back())) s.chop(1);
  return s;
}

#ifdef Q_OS_WIN
// NTFS counts a name in UTF-16 units.
qsizetype bytes_en_disco(const QString &s) { return s.size(); }
#else
qsizetype bytes_en_disco(const QString &s) { return QFile::encodeName(s).size(); }
#endif

// `s` less `sobra` bytes, but never under `minimo` bytes, cut at a character boundary.
QString acortar(const QString &s, qsizetype sobra, qsizetype minimo) {
  const qsizetype meta = std::max(minimo, bytes_en_disco(s) - sobra);
  if (bytes_en_disco(s) <= meta) return s;
  QString r;
  qsizetype n = 0;
  for (const char32_t c : s.toUcs4()) {
    const QString letra = QString::fromUcs4(&c, 1);
    n += bytes_en_disco(letra);
    if (n > meta) break;
    r += letra;
  }
  while (!r.isEmpty() && r.back().isSpace()) r.chop(1);
  return r;
}

Resultado<std::unique_ptr<Temporal>> crear_temporal(const QString &carpeta) {
  auto a = crear_oculto(
      carpeta, {[](const QString &r) { anotar_en_curso(r); }, [](const QString &r) { quitar_de_en_curso(r); }});
  if (!a) return Fallo{QStringLiteral("no se pudo crear un archivo en %1: %2").arg(carpeta, a.error())};
  return std::make_unique<Temporal>(std::move(*a));
}

// Reads [desde, hasta) of `origen` in large blocks, handing each to `hacer` (which may fail); the
// bytes' hash. It proves a copy against its source, not against anyone who would forge one: XXH3's
// 128 bits, at the speed of memory, in place of a cryptographic hash.
template <class F>
Resultado<QByteArray> leer_tramo(int origen, qint64 desde, qint64 hasta, const QString &ruta,
                                 const std::function<bool()> &cancelado, F hacer) {
  struct Estado {
    XXH3_state_t *s = XXH3_createState();
    ~Estado() { XXH3_freeState(s); }
  } huella;
  if (!huella.s || XXH3_128bits_reset(huella.s) != XXH_OK) return Fallo{QStringLiteral("no queda memoria")};
  std::vector<char> bloque(size_t(std::min(BLOQUE_COPIA, std::max<qint64>(hasta - desde, 1))));
  for (qint64 pos = desde; pos < hasta;) {
    if (const auto seguir = comprobar_cancelado(cancelado, ruta); !seguir) return seguir.fallo();
    const auto leido = leer_en(origen, bloque.data(), std::min(qint64(bloque.size()), hasta - pos), pos);
    if (!leido) return Fallo{QStringLiteral("no se pudo leer %1: %2").arg(ruta, leido.error())};
    const qint64 n = *leido;
    if (n == 0) return Fallo{QStringLiteral("el archivo se acortó mientras se leía: ") + ruta};
    XXH3_128bits_update(huella.s, bloque.data(), size_t(n));
    if (const Resultado<void> hecho = hacer(bloque.data(), n); !hecho) return hecho.fallo();
    pos += n;
  }
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(huella.s));
  return QByteArray(reinterpret_cast<const char *>(c.digest), sizeof c.digest);
}

Resultado<void> escribir(const Temporal &t, const char *datos, qint64 n) {
  if (const auto escrito = escribir_todo(t.fd(), datos, n); !escrito)
    return Fallo{QStringLiteral("no se pudo escribir en %1: %2").arg(t.ruta(), escrito.error())};
  return {};
}

// The proof that the finished file is whole, without decoding it again: its frames, walked on
// disk, are as many as were kept (within one), and its audio bytes hash as the source's range did.
Resultado<void> comprobar_terminado(const Temporal &t, qint64 inicio_audio, const Conservado &c,
                                    const QByteArray &huella, const std::function<bool()> &cancelado) {
  const QString no_legible = QStringLiteral("la copia no se puede leer entera: ") + t.ruta();
  const qint64 tamano = tamano_de(t.fd());
  Lector l(t.fd(), tamano);
  const uchar *p = l.en(inicio_audio, 4);
  const auto cabecera = p ? leer_cabecera(p, c.flujo.formato.libre) : std::nullopt;
  FlujoMpeg hecho;
  if (!cabecera || !recorrer_marcos(l, MarcoMpeg{inicio_audio, quint16(cabecera->bytes), 0, 0, quint16(cabecera->kbps)},
                                    tamano, cancelado, &hecho, false)) {
    if (const auto seguir = comprobar_cancelado(cancelado, t.ruta()); !seguir) return seguir;
    return Fallo{no_legible};
  }
  if (hecho.con_informacion != (c.corte.recortado || c.flujo.con_informacion)) return Fallo{no_legible};
  if (std::abs(hecho.cuantos - c.marcos) > 1)
    return Fallo{
        QStringLiteral("la copia tiene %1 marcos y debía tener %2: %3").arg(hecho.cuantos).arg(c.marcos).arg(t.ruta())};
  const qint64 audio = inicio_audio + c.cabecera.size() + c.entrada.size();
  const auto leida =
      leer_tramo(t.fd(), audio, tamano, t.ruta(), cancelado, [](const char *, qint64) { return Resultado<void>(); });
  if (!leida) return leida.fallo();
  if (*leida != huella) return Fallo{QStringLiteral("la copia no es igual a su fuente: ") + t.ruta()};
  return {};
}

// FFmpeg's road: the whole input encoded into `salida`, checked by FFmpeg's own report. The
// seconds it wrote.
Resultado<double> codificar(const QString &ffmpeg_exe, const QString &entrada, const Temporal &salida,
                            const std::function<bool()> &cancelado) {
  if (ffmpeg_exe.isEmpty()) return Fallo{QStringLiteral("no hay ffmpeg para convertir ") + entrada};
  OpcionesPrograma op;
  op.cancelado = cancelado;
  const ResultadoPrograma r = ejecutar(ffmpeg_exe, argumentos_codificar(entrada, salida.ruta()), op);
  if (!r.iniciado || r.interrumpido) return Fallo{r.mensaje};
  if (r.codigo != 0) return Fallo{QStringLiteral("ffmpeg terminó con el código %1: %2").arg(r.codigo).arg(r.mensaje)};
  // FFmpeg can end with status 0 after failing to write (a full disk): its errors tell.
  const QString error = error_de_escritura(r.errores);
  if (!error.isEmpty()) return Fallo{error};
  const auto escrito = tiempo_alcanzado(r.salida);
  if (!escrito) return Fallo{QStringLiteral("ffmpeg no dijo cuánto duraba ") + entrada};
  return *escrito;
}

}  // namespace

QString limpiar_nombre_archivo(const QString &texto) {
  return sin_puntos_detras(sin_puntos_delante(sin_prohibidos(texto)));
}

QString nombre_final(const QString &artist, const QString &title, const QString &album, int max_bytes) {
  // The artist leads the name and the album ends it (before ".mp3"); an album left with nothing
  // is named as an empty one.
  QString a = sin_puntos_delante(sin_prohibidos(artist)), t = sin_prohibidos(title);
  QString b = sin_puntos_detras(sin_prohibidos(album));
  if (b.isEmpty()) b = QStringLiteral("Single");
  auto unir = [&] {
    b = sin_puntos_detras(b);
    return limpiar_nombre_archivo(a + " - " + t + " - " + b + ".mp3");
  };
  QString nombre = unir();
  // The title gives way first, then the artist, then the album, each no further than it must.
  for (QString *parte : {&t, &a, &b}) {
    const qsizetype sobra = bytes_en_disco(nombre) - max_bytes;
    if (max_bytes <= 0 || sobra <= 0) break;
    *parte = acortar(*parte, sobra, parte == &b ? 0 : PARTE_MINIMA);
    nombre = unir();
  }
#ifdef Q_OS_WIN
  // A deep destination leaves less than that for the name within MAX_PATH: the title and then
  // the artist give way further, down to one character.
  for (QString *parte : {&t, &a}) {
    const qsizetype sobra = bytes_en_disco(nombre) - max_bytes;
    if (max_bytes <= 0 || sobra <= 0) break;
    *parte = acortar(*parte, sobra, 1);
    nombre = unir();
  }
#endif
  return nombre;
}

std::optional<double> tiempo_alcanzado(const QByteArray &progreso) {
  std::optional<double> t;
  for (const QByteArray &l : progreso.split('\n')) {
    if (!l.startsWith("out_time_us=")) continue;
    bool ok = false;
    const qint64 us = l.mid(12).trimmed().toLongLong(&ok);
    if (ok && us >= 0) t = double(us) / 1e6;
  }
  return t;
}

QString error_de_escritura(const QByteArray &errores) {
  // FFmpeg lists its streams ("Stream mapping:") once the input is open. What it said before is
  // about reading the input, the frames of its tag included ("Error reading comment frame,
  // skipped" for a comment as LAME writes it): no fault of what it wrote, and an input it cannot
  // open at all ends it with a non-zero status.
  const qsizetype lista = errores.startsWith("Stream mapping:") ? 0 : errores.lastIndexOf("\nStream mapping:");
  for (const QByteArray &l : (lista < 0 ? errores : errores.mid(lista)).split('\n')) {
    // Its listing of the streams, indented under a line that names the file, tells nothing.
    if (l.startsWith(' ') || l.startsWith("Input #") || l.startsWith("Output #")) continue;
    const QString s = QString::fromUtf8(l).trimmed();
    const QString m = s.toLower();
    // A damaged frame of the source is skipped by the decoder; the length check sees what it cost.
    if (m.contains(QLatin1String("while decoding")) || m.startsWith(QLatin1String("[mp3float"))) continue;
    if (m.contains(QLatin1String("error")) || m.contains(QLatin1String("no space")) ||
        m.contains(QLatin1String("failed")))
      return s;
  }
  return {};
}

QStringList argumentos_codificar(const QString &entrada, const QString &salida) {
  // "info", so that its faults in writing can be told apart from what it says while opening the
  // input (error_de_escritura reads only what follows its list of streams).
  return {QStringLiteral("-nostdin"),
          QStringLiteral("-hide_banner"),
          QStringLiteral("-nostats"),
          QStringLiteral("-loglevel"),
          QStringLiteral("info"),
          QStringLiteral("-y"),
          QStringLiteral("-i"),
          como_archivo(entrada),
          QStringLiteral("-map"),
          QStringLiteral("0:a:0"),
          QStringLiteral("-map_metadata"),
          QStringLiteral("-1"),
          QStringLiteral("-id3v2_version"),
          QStringLiteral("0"),
          QStringLiteral("-write_id3v1"),
          QStringLiteral("0"),
          QStringLiteral("-f"),
          QStringLiteral("mp3"),
          QStringLiteral("-progress"),
          QStringLiteral("pipe:1"),
          como_archivo(salida)};
}

Resultado<std::optional<Conservado>> planear_conservado(int fd, const std::function<bool()> &cancelado) {
  Lector l(fd, tamano_de(fd));
  return planear_conservado(l, cancelado);
}

Resultado<std::optional<Conservado>> planear_conservado(Lector &l, const std::function<bool()> &cancelado) {
  const qint64 tamano = l.fin();
  auto error_de_lectura = [&] {
    return Fallo{QStringLiteral("no se pudo leer la grabación: ") + texto_errno(l.error())};
  };
  const Fallo interrumpido{QStringLiteral("se interrumpió el acabado de la grabación")};
  const TramoAudio t = tramo_sin_etiquetas(l, tamano);
  const auto primero = primer_marco(l, t.inicio, t.fin);
  if (l.error()) return error_de_lectura();
  if (!primero) return std::optional<Conservado>();
  Conservado c;
  if (!recorrer_marcos(l, *primero, t.fin, cancelado, &c.flujo)) {
    if (l.error()) return error_de_lectura();
    return interrumpido;
  }
  const CabeceraMpeg &formato = c.flujo.formato;
  if (formato.capa != 3 || c.flujo.cambia_de_formato || c.flujo.marcos.size() < 2) return std::optional<Conservado>();

  const Decodificado d = escuchar_extremos(l, c.flujo, cancelado, &c.sonido);
  switch (d.estado) {
    case Decodificacion::bien: break;
    case Decodificacion::cancelada: return interrumpido;
    case Decodificacion::error: return Fallo{QStringLiteral("no se pudo decodificar la grabación: ") + d.mensaje};
  }
  if (c.sonido.total == 0) return std::optional<Conservado>();

  const auto corte = elegir_corte(c.flujo.marcos, c.sonido, formato.hz);
  if (!corte) return corte.fallo();
  c.corte = *corte;
  const std::vector<MarcoMpeg> &m = c.flujo.marcos;
  // Free-format frames too short to hold a header frame are kept whole.
  if (c.corte.recortado && marco_de_cabecera(formato, m, c.corte.primero, c.corte.ultimo).isEmpty()) {
    c.corte.primero = 0;
    c.corte.ultimo = m.size() - 1;
    c.corte.recortado = c.corte.inicio_cortado = c.corte.fin_cortado = false;
  }
  if (c.corte.recortado) {
    c.desde = m[c.corte.primero].pos;
    c.hasta = m[c.corte.ultimo].pos + m[c.corte.ultimo].bytes;
    c.recorte = recorte_sin_huecos(m, c.corte, c.sonido, formato.muestras,
                                   Recorte{c.flujo.retraso, c.flujo.relleno, c.flujo.lame});
    c.cabecera = marco_de_cabecera(formato, m, c.corte.primero, c.corte.ultimo, c.recorte);
    c.marcos = qint64(c.corte.ultimo - c.corte.primero + 1);
    if (const auto e = entrada_corta(l, c.flujo, c.corte, c.sonido)) {
      if (QByteArray marco = marco_de_entrada(formato, m[e->primero].kbps, e->reserva); !marco.isEmpty()) {
        // The made frame takes the place of the frame before the first real one.
        Corte con_entrada = c.corte;
        con_entrada.primero = e->primero - 1;
        c.corte.primero = e->primero;
        c.desde = m[e->primero].pos;
        c.entrada = std::move(marco);
        c.recorte = recorte_sin_huecos(m, con_entrada, c.sonido, formato.muestras,
                                       Recorte{c.flujo.retraso, c.flujo.relleno, c.flujo.lame});
        c.cabecera = marco_de_cabecera(formato, m, c.corte.primero, c.corte.ultimo, c.recorte, c.entrada);
        c.marcos = qint64(c.corte.ultimo - c.corte.primero + 2);
      }
    }
    c.muestras = std::max<qint64>(0, c.marcos * formato.muestras - c.recorte.retraso - c.recorte.relleno);
  } else {
    // Nothing cut: the whole stream byte for byte, its own header frame included.
    c.desde = c.flujo.inicio;
    c.hasta = c.flujo.fin;
    c.marcos = qint64(m.size());
    c.recorte = Recorte{c.flujo.retraso, c.flujo.relleno, c.flujo.lame};
    c.muestras = std::max<qint64>(0, c.marcos * formato.muestras - c.flujo.retraso - c.flujo.relleno);
  }
  return std::optional<Conservado>(std::move(c));
}

bool mismo_archivo(const QString &a, const QString &b) {
  const auto ia = identidad_de(a), ib = identidad_de(b);
  if (ia && ib) return *ia == *ib;
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

QString Corrida::leer_destino_para_trabajo() {
  // Once the loop has ended the last value obtained is kept, so the item in progress completes.
  if (const auto d = canal_.pedir([this] { return avisos_.destino(); })) ultimo_destino_ = *d;
  return ultimo_destino_;
}

void Corrida::poner_al_dia_fuentes() {
  // Only the rows that joined since the last look are asked for; a table emptied since starts over.
  struct Nuevas {
    bool desde_cero = false;
    std::vector<QString> rutas;
  };
  const auto nuevas = canal_.pedir([this] {
    Nuevas n;
    const auto &filas = modelo_.filas();
    n.desde_cero = filas.size() < filas_vistas_;
    for (size_t i = n.desde_cero ? 0 : filas_vistas_; i < filas.size(); ++i)
      if (const Archivo *a = std::get_if<Archivo>(&filas[i].source)) n.rutas.push_back(a->path);
    filas_vistas_ = filas.size();
    return n;
  });
  if (!nuevas) return;  // the loop has ended: no row can join any more
  if (nuevas->desde_cero) fuentes_en_cola_.clear();
  for (const QString &r : nuevas->rutas)
    if (const auto id = identidad_de(r)) fuentes_en_cola_.insert(*id);
}

Corrida::Reemplazo Corrida::puede_reemplazar(const QString &ruta_final, const QString &ruta_entrada,
                                             const Origen &origen) {
  if (mismo_archivo(ruta_final, ruta_entrada)) return Reemplazo::encima;  // the source itself, finished in place
  const auto id = identidad_de(ruta_final);
  if (!id) return Reemplazo::a_la_papelera;
  if (fuentes_en_cola_.count(*id)) return Reemplazo::no;  // another queued recording, not yet finished
  const auto producido = archivos_producidos_.find(*id);
  if (producido == archivos_producidos_.end()) return Reemplazo::a_la_papelera;
  // A file made since this start from another source is that recording's only copy now.
  return producido->second == origen ? Reemplazo::encima : Reemplazo::no;
}

namespace {
Resultado<void> guardar_carpeta(const QString &carpeta) {
  if (const auto guardado = sincronizar_carpeta(carpeta); !guardado)
    return Fallo{QStringLiteral("no se pudo guardar en disco %1: %2").arg(carpeta, guardado.error())};
  return {};
}

QString cambio(const QString &ruta) {
  return QStringLiteral("el archivo cambió mientras se terminaba; se deja donde estaba: ") + ruta;
}
}  // namespace

QByteArray Corrida::con_detalles(const QByteArray &etiqueta, const DetallesCatalogo &d,
                                 const std::function<bool()> &cancelado) {
  auto de_a = [](const std::optional<int> &n, const std::optional<int> &m) {
    if (!n) return QString();
    return QString::number(*n) + (m ? QLatin1Char('/') + QString::number(*m) : QString());
  };
  DetallesEtiqueta detalles;
  detalles.fecha = d.fecha.value_or(QString());
  detalles.genero = d.genero.value_or(QString());
  detalles.pista = de_a(d.pista, d.pistas);
  detalles.disco = de_a(d.disco, d.discos);
  detalles.artista_album = d.artista_coleccion.value_or(QString());
  if (d.portada)
    detalles.portada = [&]() -> std::optional<std::pair<QByteArray, QString>> {
      const auto portada = obtener_portada(*d.portada, portadas_, cancelado);
      if (!portada) {
        linea_consola(QStringLiteral("Portada: ") + portada.error());
        return std::nullopt;
      }
      return std::make_pair(portada->bytes, tipo_mime(portada->tipo));
    };
  return etiqueta_con_detalles(etiqueta, detalles).value_or(etiqueta);
}

Temporal::Temporal(ArchivoOculto a) : a_(std::move(a)) {}

Temporal::~Temporal() {
  cerrar_archivo(a_.fd);
  if (!conservado_) borrar(a_.ruta);
  // Gone, or in its place under its final name: nothing of it is left to clear after a crash.
  quitar_de_en_curso(a_.ruta);
}

ObraTerminada::~ObraTerminada() { cerrar_archivo(fuente); }

bool ObraTerminada::fuente_intacta() const {
  // What the descriptor reads is still what was opened (no append, no truncation), and the name
  // still leads to it, through the same entry (no rename over it, no link put in its place). Once
  // the descriptor is let go (Windows, just before replacing the source), the name alone tells:
  // it leads to the same file, of the same size and times.
  if (fuente >= 0) {
    const auto leido_ahora = estado_de(fuente);
    if (!leido_ahora || *leido_ahora != leido) return false;
  }
  const auto por_nombre = estado_de_destino(entrada), nombre = estado_de_entrada(entrada);
  return por_nombre && *por_nombre == leido && nombre && *nombre == entrada_vista;
}

Resultado<std::unique_ptr<ObraTerminada>> Corrida::construir_y_probar(const QString &ruta_entrada,
                                                                      const Metadatos &datos, const QString &ffmpeg_exe,
                                                                      const std::function<bool()> &cancelado) {
  auto obra = std::make_unique<ObraTerminada>();
  const QString entrada = QFileInfo(ruta_entrada).absoluteFilePath();
  obra->entrada = entrada;
  if (!es_archivo_normal(entrada)) return Fallo{QStringLiteral("no es un archivo normal: ") + ruta_entrada};
  if (!entrada.contains(QLatin1String(".mp3")))
    return Fallo{QStringLiteral("la ruta no contiene \".mp3\" en minúsculas: ") + ruta_entrada};
  const auto abierta = abrir_para_leer(entrada);
  if (!abierta) return Fallo{QStringLiteral("no se pudo abrir %1: %2").arg(entrada, abierta.error())};
  obra->fuente = *abierta;
  const int fuente = obra->fuente;
  // The source as it was opened, and its name as it stood then: removing it later is allowed
  // only while both are unchanged.
  const auto leido = estado_de(fuente);
  const auto vista = estado_de_entrada(entrada);
  if (!leido || !vista) return Fallo{QStringLiteral("no se pudo examinar ") + entrada};
  obra->leido = *leido;
  obra->entrada_vista = *vista;
  // Another instance finishing the same file would remove it under this one.
  if (bloquear(fuente) == Bloqueo::ocupado) return Fallo{QStringLiteral("otro proceso está terminando este archivo")};
  poner_al_dia_fuentes();

  const QString destino = QDir(leer_destino_para_trabajo()).absolutePath();
  obra->destino = destino;
  std::unique_ptr<Temporal> codificado;
  int audio = fuente;
  auto planeado = planear_conservado(fuente, cancelado);
  if (!planeado) return planeado.fallo();
  if (!*planeado) {
    auto creado = crear_temporal(destino);
    if (!creado) return creado.fallo();
    codificado = std::move(*creado);
    const auto escrito = codificar(ffmpeg_exe, entrada, *codificado, cancelado);
    if (!escrito) return escrito.fallo();
    audio = codificado->fd();
    planeado = planear_conservado(audio, cancelado);
    if (!planeado) return planeado.fallo();
    if (!*planeado) return Fallo{QStringLiteral("ffmpeg no escribió un MP3 que se pueda leer: ") + entrada};
    // The encoder's report against its frames, less its delay and padding; the time it reports
    // runs up to a frame past them, more where the input changed its sample rate.
    const FlujoMpeg &f = (*planeado)->flujo;
    const qint64 muestras = qint64(f.marcos.size()) * f.formato.muestras - f.retraso - f.relleno;
    if (std::abs(double(muestras) - *escrito * f.formato.hz) > 2 * f.formato.muestras)
      return Fallo{QStringLiteral("ffmpeg no escribió toda la grabación de ") + entrada};
  }
  const Conservado &c = **planeado;

  obra->ruta_final = QDir(destino).filePath(
      nombre_final(datos.artist, datos.title, datos.album, nombre_max(destino) - RESERVA_PAPELERA));
  if (QFileInfo(obra->ruta_final).isDir())
    return Fallo{QStringLiteral("ya existe una carpeta con ese nombre: ") + obra->ruta_final};
  auto etiqueta = etiqueta_terminada(entrada, datos.artist, datos.title, datos.album,
                                     c.muestras * 1000 / c.flujo.formato.hz, cancelado);
  if (!etiqueta) return etiqueta.fallo();
  if (datos.detalles) *etiqueta = con_detalles(*etiqueta, *datos.detalles, cancelado);

  // Built in the destination: a rename in one folder then puts it in place in one step.
  auto creado = crear_temporal(destino);
  if (!creado) return creado.fallo();
  obra->terminado = std::move(*creado);
  const Temporal &terminado = *obra->terminado;
  if (const auto escrito = escribir(terminado, etiqueta->constData(), etiqueta->size()); !escrito)
    return escrito.fallo();
  // The header frame's place is kept: its music CRC is known once the audio has been copied.
  if (const auto escrito = escribir(terminado, c.cabecera.constData(), c.cabecera.size()); !escrito)
    return escrito.fallo();
  if (const auto escrito = escribir(terminado, c.entrada.constData(), c.entrada.size()); !escrito)
    return escrito.fallo();
  quint16 crc_musica = crc16(0, c.entrada.constData(), c.entrada.size());
  // The copy is what the row's progress shows of the finishing step.
  qint64 copiado = 0;
  avanzar_terminando(0);
  const auto huella = leer_tramo(audio, c.desde, c.hasta, entrada, cancelado, [&](const char *b, qint64 n) {
    if (!c.cabecera.isEmpty()) crc_musica = crc16(crc_musica, b, n);
    const auto escrito = escribir(terminado, b, n);
    if (!escrito) return escrito;
    copiado += n;
    avanzar_terminando(double(copiado) / double(std::max<qint64>(1, c.hasta - c.desde)));
    return escrito;
  });
  if (!huella) return huella.fallo();
  if (!c.cabecera.isEmpty()) {
    QByteArray cabecera = c.cabecera;
    sellar_cabecera(&cabecera, crc_musica);
    if (const auto escrito = escribir_en(terminado.fd(), cabecera.constData(), cabecera.size(), etiqueta->size());
        !escrito)
      return Fallo{QStringLiteral("no se pudo escribir en %1: %2").arg(terminado.ruta(), escrito.error())};
  }
  if (const auto guardado = sincronizar(terminado.fd()); !guardado)
    return Fallo{QStringLiteral("no se pudo guardar en disco %1: %2").arg(terminado.ruta(), guardado.error())};
  if (const auto probado = comprobar_terminado(terminado, etiqueta->size(), c, *huella, cancelado); !probado)
    return probado.fallo();
  if (const auto guardado = guardar_carpeta(destino); !guardado) return guardado.fallo();
  return Resultado<std::unique_ptr<ObraTerminada>>(std::move(obra));
}

Resultado<QString> Corrida::colocar(ObraTerminada &obra, bool borrar_origen, bool *colocado) {
  const QString &entrada = obra.entrada, &ruta_final = obra.ruta_final;
  // Nothing is moved or removed until the new file is known to be whole and on disk.
  const Origen origen{borrar_origen ? TipoItem::youtube : TipoItem::local, entrada};
  bool reemplazar = false, sobre_la_fuente = false;
  std::optional<Identidad> anterior;
  if (const auto visto = estado_de_entrada(ruta_final)) {
    switch (puede_reemplazar(ruta_final, entrada, origen)) {
      case Reemplazo::no:
        return Fallo{QStringLiteral("ya existe otra grabación con ese nombre, no se reemplaza: ") + ruta_final};
      case Reemplazo::encima:
        // The source itself, finished in place, is replaced only as it was read: bytes added to
        // it since, or another recording renamed over it, are not lost to the rename.
        sobre_la_fuente = mismo_archivo(ruta_final, entrada);
        reemplazar = true;
        anterior = visto->identidad;
        break;
      case Reemplazo::a_la_papelera: {
        // Kept where the user can restore it; the rename below then never replaces anything.
        const auto movido = mover_a_la_papelera(ruta_final, *visto);
        if (!movido)
          return Fallo{QStringLiteral("no se pudo llevar a la papelera el archivo que se iba a reemplazar: %1 (%2)")
                           .arg(ruta_final, movido.error())};
        if (*movido == EnPapelera::cambiado) return Fallo{cambio(ruta_final)};
        break;
      }
    }
  }
  // A rename replaces an existing file in one step: there is never a moment without either.
  Resultado<void> movido;
  if (sobre_la_fuente) {
    const auto sobre = renombrar_sobre_abierto(obra.terminado->ruta(), obra.terminado->fd(), ruta_final, &obra.fuente,
                                               [&obra] { return obra.fuente_intacta(); });
    if (sobre && *sobre == SobreAbierto::cambiado) return Fallo{cambio(entrada)};
    if (!sobre) movido = sobre.fallo();
  } else {
    movido = renombrar(obra.terminado->ruta(), ruta_final, reemplazar);
  }
  if (!movido) {
    if (movido.codigo() == EEXIST)
      return Fallo{QStringLiteral("apareció otro archivo con el nombre final: ") + ruta_final};
    return Fallo{QStringLiteral("no se pudo mover a %1: %2").arg(ruta_final, movido.error())};
  }
  obra.terminado->conservar();
  if (colocado) *colocado = true;
  if (anterior) {
    archivos_producidos_.erase(*anterior);
    fuentes_en_cola_.erase(*anterior);
  }
  if (const auto id = identidad_de(ruta_final)) archivos_producidos_[*id] = origen;
  if (const auto guardado = guardar_carpeta(obra.destino); !guardado) return guardado.fallo();

  // Only the file that was read goes, as it was read; anything else stays as it now is.
  // (A source the user removed meanwhile counts as changed too: its unlinking changed it.)
  if (!existe_entrada(entrada)) {
    if (const auto ahora = estado_de(obra.fuente); !ahora || *ahora != obra.leido) return Fallo{cambio(entrada)};
  } else if (!mismo_archivo(entrada, ruta_final)) {
    if (!obra.fuente_intacta()) return Fallo{cambio(entrada)};
    if (const auto borrado = borrar_si_es(entrada, obra.entrada_vista); !borrado) {
      if (borrado.codigo() == ESTALE) return Fallo{cambio(entrada)};
      return Fallo{QStringLiteral("el archivo terminado está en %1, pero no se pudo borrar %2: %3")
                       .arg(ruta_final, entrada, borrado.error())};
    }
    fuentes_en_cola_.erase(obra.leido.identidad);
  }
  return ruta_final;
}

std::optional<QString> Corrida::aplicar_magia_final(const QString &ruta_entrada, const Metadatos &datos,
                                                    const QString &ffmpeg_exe, bool borrar_origen,
                                                    const std::function<bool()> &parar, bool *colocado) {
  // Without a cancellation of the caller's own, the item gives up once the window has been closed
  // for longer than it may take.
  const std::function<bool()> &cancelado = parar ? parar : this->cancelado;
  if (colocado) *colocado = false;
  // What is left of a failed item (its hidden file, the open source) is gone before it is told.
  auto terminar = [&]() -> Resultado<QString> {
    const auto obra = construir_y_probar(ruta_entrada, datos, ffmpeg_exe, cancelado);
    if (!obra) return obra.fallo();
    return colocar(**obra, borrar_origen, colocado);
  };
  try {
    const auto final = terminar();
    if (final) return *final;
    fallo(QStringLiteral("Error Magia: "), final.error());
  } catch (const std::exception &e) {
    // What a library throws (memory running out) fails the item the same way.
    fallo(QStringLiteral("Error Magia: "), QString::fromStdString(e.what()));
  }
  return std::nullopt;
}

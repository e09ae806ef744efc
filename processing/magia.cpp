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

[[noreturn]] void fallar(const QString &mensaje) { throw std::runtime_error(mensaje.toStdString()); }

void comprobar_cancelado(const std::function<bool()> &cancelado, const QString &ruta) {
  if (cancelado && cancelado()) fallar(QStringLiteral("se interrumpió el acabado de ") + ruta);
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

std::unique_ptr<Temporal> crear_temporal(const QString &carpeta) {
  int e = 0;
  auto a = crear_oculto(
      carpeta, &e, {[](const QString &r) { anotar_en_curso(r); }, [](const QString &r) { quitar_de_en_curso(r); }});
  if (!a) fallar(QStringLiteral("no se pudo crear un archivo en %1: %2").arg(carpeta, texto_errno(e)));
  return std::make_unique<Temporal>(std::move(*a));
}

// Reads [desde, hasta) of `origen` in large blocks, handing each to `hacer`; the bytes' hash. It
// proves a copy against its source, not against anyone who would forge one: XXH3's 128 bits, at
// the speed of memory, in place of a cryptographic hash.
template <class F>
QByteArray leer_tramo(int origen, qint64 desde, qint64 hasta, const QString &ruta,
                      const std::function<bool()> &cancelado, F hacer) {
  struct Estado {
    XXH3_state_t *s = XXH3_createState();
    ~Estado() { XXH3_freeState(s); }
  } huella;
  if (!huella.s || XXH3_128bits_reset(huella.s) != XXH_OK) fallar(QStringLiteral("no queda memoria"));
  std::vector<char> bloque(size_t(std::min(BLOQUE_COPIA, std::max<qint64>(hasta - desde, 1))));
  for (qint64 pos = desde; pos < hasta;) {
    comprobar_cancelado(cancelado, ruta);
    int e = 0;
    const qint64 n = leer_en(origen, bloque.data(), std::min(qint64(bloque.size()), hasta - pos), pos, &e);
    if (n < 0) fallar(QStringLiteral("no se pudo leer %1: %2").arg(ruta, texto_errno(e)));
    if (n == 0) fallar(QStringLiteral("el archivo se acortó mientras se leía: ") + ruta);
    XXH3_128bits_update(huella.s, bloque.data(), size_t(n));
    hacer(bloque.data(), n);
    pos += n;
  }
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(huella.s));
  return QByteArray(reinterpret_cast<const char *>(c.digest), sizeof c.digest);
}

void escribir(const Temporal &t, const char *datos, qint64 n) {
  if (const int e = escribir_todo(t.fd(), datos, n))
    fallar(QStringLiteral("no se pudo escribir en %1: %2").arg(t.ruta(), texto_errno(e)));
}

// The proof that the finished file is whole, without decoding it again: its frames, walked on
// disk, are as many as were kept (within one), and its audio bytes hash as the source's range did.
void comprobar_terminado(const Temporal &t, qint64 inicio_audio, const Conservado &c, const QByteArray &huella,
                         const std::function<bool()> &cancelado) {
  const QString no_legible = QStringLiteral("la copia no se puede leer entera: ") + t.ruta();
  const qint64 tamano = tamano_de(t.fd());
  Lector l(t.fd(), tamano);
  const uchar *p = l.en(inicio_audio, 4);
  const auto cabecera = p ? leer_cabecera(p, c.flujo.formato.libre) : std::nullopt;
  FlujoMpeg hecho;
  if (!cabecera || !recorrer_marcos(l, MarcoMpeg{inicio_audio, quint16(cabecera->bytes), 0, 0, quint16(cabecera->kbps)},
                                    tamano, cancelado, &hecho, false)) {
    comprobar_cancelado(cancelado, t.ruta());
    fallar(no_legible);
  }
  if (hecho.con_informacion != (c.corte.recortado || c.flujo.con_informacion)) fallar(no_legible);
  if (std::abs(hecho.cuantos - c.marcos) > 1)
    fallar(
        QStringLiteral("la copia tiene %1 marcos y debía tener %2: %3").arg(hecho.cuantos).arg(c.marcos).arg(t.ruta()));
  const qint64 audio = inicio_audio + c.cabecera.size() + c.entrada.size();
  if (leer_tramo(t.fd(), audio, tamano, t.ruta(), cancelado, [](const char *, qint64) {}) != huella)
    fallar(QStringLiteral("la copia no es igual a su fuente: ") + t.ruta());
}

// FFmpeg's road: the whole input encoded into `salida`, checked by FFmpeg's own report. The
// seconds it wrote.
double codificar(const QString &ffmpeg_exe, const QString &entrada, const Temporal &salida,
                 const std::function<bool()> &cancelado) {
  if (ffmpeg_exe.isEmpty()) fallar(QStringLiteral("no hay ffmpeg para convertir ") + entrada);
  OpcionesPrograma op;
  op.cancelado = cancelado;
  const ResultadoPrograma r = ejecutar(ffmpeg_exe, argumentos_codificar(entrada, salida.ruta()), op);
  if (!r.iniciado || r.interrumpido) fallar(r.mensaje);
  if (r.codigo != 0) fallar(QStringLiteral("ffmpeg terminó con el código %1: %2").arg(r.codigo).arg(r.mensaje));
  // FFmpeg can end with status 0 after failing to write (a full disk): its errors tell.
  const QString error = error_de_escritura(r.errores);
  if (!error.isEmpty()) fallar(error);
  const auto escrito = tiempo_alcanzado(r.salida);
  if (!escrito) fallar(QStringLiteral("ffmpeg no dijo cuánto duraba ") + entrada);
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

std::optional<Conservado> planear_conservado(int fd, const std::function<bool()> &cancelado) {
  Lector l(fd, tamano_de(fd));
  return planear_conservado(l, cancelado);
}

std::optional<Conservado> planear_conservado(Lector &l, const std::function<bool()> &cancelado) {
  const qint64 tamano = l.fin();
  auto error_de_lectura = [&] { fallar(QStringLiteral("no se pudo leer la grabación: ") + texto_errno(l.error())); };
  const TramoAudio t = tramo_sin_etiquetas(l, tamano);
  const auto primero = primer_marco(l, t.inicio, t.fin);
  if (l.error()) error_de_lectura();
  if (!primero) return std::nullopt;
  Conservado c;
  if (!recorrer_marcos(l, *primero, t.fin, cancelado, &c.flujo)) {
    if (l.error()) error_de_lectura();
    fallar(QStringLiteral("se interrumpió el acabado de la grabación"));
  }
  const CabeceraMpeg &formato = c.flujo.formato;
  if (formato.capa != 3 || c.flujo.cambia_de_formato || c.flujo.marcos.size() < 2) return std::nullopt;

  const Decodificado d = escuchar_extremos(l, c.flujo, cancelado, &c.sonido);
  switch (d.estado) {
    case Decodificacion::bien: break;
    case Decodificacion::cancelada: fallar(QStringLiteral("se interrumpió el acabado de la grabación"));
    case Decodificacion::error: fallar(QStringLiteral("no se pudo decodificar la grabación: ") + d.mensaje);
  }
  if (c.sonido.total == 0) return std::nullopt;

  QString motivo;
  const auto corte = elegir_corte(c.flujo.marcos, c.sonido, formato.hz, &motivo);
  if (!corte) fallar(motivo);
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
  return c;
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
void sincronizar_o_fallar(const QString &carpeta) {
  if (const int e = sincronizar_carpeta(carpeta))
    fallar(QStringLiteral("no se pudo guardar en disco %1: %2").arg(carpeta, texto_errno(e)));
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
      QString motivo;
      const auto portada = obtener_portada(*d.portada, portadas_, cancelado, &motivo);
      if (!portada) {
        linea_consola(QStringLiteral("Portada: ") + motivo);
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
  // still leads to it, through the same entry (no rename over it, no link put in its place).
  const auto leido_ahora = estado_de(fuente), por_nombre = estado_de_destino(entrada),
             nombre = estado_de_entrada(entrada);
  return leido_ahora && *leido_ahora == leido && por_nombre && *por_nombre == leido && nombre &&
         *nombre == entrada_vista;
}

std::unique_ptr<ObraTerminada> Corrida::construir_y_probar(const QString &ruta_entrada, const Metadatos &datos,
                                                           const QString &ffmpeg_exe,
                                                           const std::function<bool()> &cancelado) {
  auto obra = std::make_unique<ObraTerminada>();
  const QString entrada = QFileInfo(ruta_entrada).absoluteFilePath();
  obra->entrada = entrada;
  if (!es_archivo_normal(entrada)) fallar(QStringLiteral("no es un archivo normal: ") + ruta_entrada);
  if (!entrada.contains(QLatin1String(".mp3")))
    fallar(QStringLiteral("la ruta no contiene \".mp3\" en minúsculas: ") + ruta_entrada);
  int e = 0;
  obra->fuente = abrir_para_leer(entrada, &e);
  if (obra->fuente < 0) fallar(QStringLiteral("no se pudo abrir %1: %2").arg(entrada, texto_errno(e)));
  const int fuente = obra->fuente;
  // The source as it was opened, and its name as it stood then: removing it later is allowed
  // only while both are unchanged.
  const auto leido = estado_de(fuente);
  const auto vista = estado_de_entrada(entrada);
  if (!leido || !vista) fallar(QStringLiteral("no se pudo examinar ") + entrada);
  obra->leido = *leido;
  obra->entrada_vista = *vista;
  // Another instance finishing the same file would remove it under this one.
  if (bloquear(fuente) == Bloqueo::ocupado) fallar(QStringLiteral("otro proceso está terminando este archivo"));
  poner_al_dia_fuentes();

  const QString destino = QDir(leer_destino_para_trabajo()).absolutePath();
  obra->destino = destino;
  std::unique_ptr<Temporal> codificado;
  int audio = fuente;
  auto conservado = planear_conservado(fuente, cancelado);
  if (!conservado) {
    codificado = crear_temporal(destino);
    const double escrito = codificar(ffmpeg_exe, entrada, *codificado, cancelado);
    audio = codificado->fd();
    conservado = planear_conservado(audio, cancelado);
    if (!conservado) fallar(QStringLiteral("ffmpeg no escribió un MP3 que se pueda leer: ") + entrada);
    // The encoder's report against its frames, less its delay and padding; the time it reports
    // runs up to a frame past them, more where the input changed its sample rate.
    const FlujoMpeg &f = conservado->flujo;
    const qint64 muestras = qint64(f.marcos.size()) * f.formato.muestras - f.retraso - f.relleno;
    if (std::abs(double(muestras) - escrito * f.formato.hz) > 2 * f.formato.muestras)
      fallar(QStringLiteral("ffmpeg no escribió toda la grabación de ") + entrada);
  }
  const Conservado &c = *conservado;

  obra->ruta_final = QDir(destino).filePath(
      nombre_final(datos.artist, datos.title, datos.album, nombre_max(destino) - RESERVA_PAPELERA));
  if (QFileInfo(obra->ruta_final).isDir())
    fallar(QStringLiteral("ya existe una carpeta con ese nombre: ") + obra->ruta_final);
  QString error;
  auto etiqueta = etiqueta_terminada(entrada, datos.artist, datos.title, datos.album,
                                     c.muestras * 1000 / c.flujo.formato.hz, &error, cancelado);
  if (!etiqueta) fallar(error);
  if (datos.detalles) *etiqueta = con_detalles(*etiqueta, *datos.detalles, cancelado);

  // Built in the destination: a rename in one folder then puts it in place in one step.
  obra->terminado = crear_temporal(destino);
  const Temporal &terminado = *obra->terminado;
  escribir(terminado, etiqueta->constData(), etiqueta->size());
  // The header frame's place is kept: its music CRC is known once the audio has been copied.
  escribir(terminado, c.cabecera.constData(), c.cabecera.size());
  escribir(terminado, c.entrada.constData(), c.entrada.size());
  quint16 crc_musica = crc16(0, c.entrada.constData(), c.entrada.size());
  // The copy is what the row's progress shows of the finishing step.
  qint64 copiado = 0;
  avanzar_terminando(0);
  const QByteArray huella = leer_tramo(audio, c.desde, c.hasta, entrada, cancelado, [&](const char *b, qint64 n) {
    if (!c.cabecera.isEmpty()) crc_musica = crc16(crc_musica, b, n);
    escribir(terminado, b, n);
    copiado += n;
    avanzar_terminando(double(copiado) / double(std::max<qint64>(1, c.hasta - c.desde)));
  });
  if (!c.cabecera.isEmpty()) {
    QByteArray cabecera = c.cabecera;
    sellar_cabecera(&cabecera, crc_musica);
    if (const int w = escribir_en(terminado.fd(), cabecera.constData(), cabecera.size(), etiqueta->size()))
      fallar(QStringLiteral("no se pudo escribir en %1: %2").arg(terminado.ruta(), texto_errno(w)));
  }
  if (const int s = sincronizar(terminado.fd()))
    fallar(QStringLiteral("no se pudo guardar en disco %1: %2").arg(terminado.ruta(), texto_errno(s)));
  comprobar_terminado(terminado, etiqueta->size(), c, huella, cancelado);
  sincronizar_o_fallar(destino);
  return obra;
}

QString Corrida::colocar(ObraTerminada &obra, bool borrar_origen, bool *colocado) {
  const QString &entrada = obra.entrada, &ruta_final = obra.ruta_final;
  // Nothing is moved or removed until the new file is known to be whole and on disk.
  const Origen origen{borrar_origen ? TipoItem::youtube : TipoItem::local, entrada};
  bool reemplazar = false;
  std::optional<Identidad> anterior;
  if (const auto visto = estado_de_entrada(ruta_final)) {
    switch (puede_reemplazar(ruta_final, entrada, origen)) {
      case Reemplazo::no:
        fallar(QStringLiteral("ya existe otra grabación con ese nombre, no se reemplaza: ") + ruta_final);
      case Reemplazo::encima:
        // The source itself, finished in place, is replaced only as it was read: bytes added to
        // it since, or another recording renamed over it, are not lost to the rename.
        if (mismo_archivo(ruta_final, entrada) && !obra.fuente_intacta()) fallar(cambio(entrada));
        reemplazar = true;
        anterior = visto->identidad;
        break;
      case Reemplazo::a_la_papelera: {
        // Kept where the user can restore it; the rename below then never replaces anything.
        QString error;
        switch (mover_a_la_papelera(ruta_final, *visto, &error)) {
          case EnPapelera::movido: break;
          case EnPapelera::cambiado: fallar(cambio(ruta_final));
          case EnPapelera::imposible:
            fallar(QStringLiteral("no se pudo llevar a la papelera el archivo que se iba a reemplazar: %1 (%2)")
                       .arg(ruta_final, error));
        }
        break;
      }
    }
  }
  // A rename replaces an existing file in one step: there is never a moment without either.
  if (const int r = renombrar(obra.terminado->ruta(), ruta_final, reemplazar)) {
    if (r == EEXIST) fallar(QStringLiteral("apareció otro archivo con el nombre final: ") + ruta_final);
    fallar(QStringLiteral("no se pudo mover a %1: %2").arg(ruta_final, texto_errno(r)));
  }
  obra.terminado->conservar();
  if (colocado) *colocado = true;
  if (anterior) {
    archivos_producidos_.erase(*anterior);
    fuentes_en_cola_.erase(*anterior);
  }
  if (const auto id = identidad_de(ruta_final)) archivos_producidos_[*id] = origen;
  sincronizar_o_fallar(obra.destino);

  // Only the file that was read goes, as it was read; anything else stays as it now is.
  // (A source the user removed meanwhile counts as changed too: its unlinking changed it.)
  if (!existe_entrada(entrada)) {
    if (const auto ahora = estado_de(obra.fuente); !ahora || *ahora != obra.leido) fallar(cambio(entrada));
  } else if (!mismo_archivo(entrada, ruta_final)) {
    if (!obra.fuente_intacta()) fallar(cambio(entrada));
    if (const int b = borrar_si_es(entrada, obra.entrada_vista)) {
      if (b == ESTALE) fallar(cambio(entrada));
      fallar(QStringLiteral("el archivo terminado está en %1, pero no se pudo borrar %2: %3")
                 .arg(ruta_final, entrada, texto_errno(b)));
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
  try {
    const auto obra = construir_y_probar(ruta_entrada, datos, ffmpeg_exe, cancelado);
    return colocar(*obra, borrar_origen, colocado);
  } catch (const std::exception &e) {
    fallo(QStringLiteral("Error Magia: "), QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

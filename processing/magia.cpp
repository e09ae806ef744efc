#include "processing/magia.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/consola.h"
#include "platform/en_curso.h"
#include "platform/etiquetas.h"
#include "platform/programas.h"
#include "processing/corrida.h"
#include "worktable/mesa.h"

namespace {

// A silence this close to an end of the recording counts as touching it.
constexpr double MARGEN_S = 0.05;
// How far the decoded copy may be from what FFmpeg said it wrote (one MP3 frame is 26 ms).
constexpr double TOLERANCIA_S = 0.1;
constexpr double SONIDO_MINIMO_S = 1.0;

[[noreturn]] void fallar(const QString &mensaje) { throw std::runtime_error(mensaje.toStdString()); }

QString texto_errno(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QByteArray bytes(const QString &ruta) { return QFile::encodeName(ruta); }

// FFmpeg reads its paths as URLs: "file:" keeps a name like "x:y.mp3" a plain file.
QString como_archivo(const QString &ruta) { return QStringLiteral("file:") + ruta; }

std::optional<std::pair<quint64, quint64>> identidad(const QString &ruta) {
  struct stat st {};
  if (::stat(bytes(ruta).constData(), &st) != 0) return std::nullopt;
  return std::make_pair(quint64(st.st_dev), quint64(st.st_ino));
}

bool existe_algo(const QString &ruta) {
  struct stat st {};
  return ::lstat(bytes(ruta).constData(), &st) == 0;
}

// A regular file, or a link to one: a FIFO or a device would block FFmpeg or the tag reader.
bool es_archivo_normal(const QString &ruta) {
  struct stat st {};
  return ::stat(bytes(ruta).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Flushes a file or a folder to disk.
void sincronizar(const QString &ruta) {
  const int fd = ::open(bytes(ruta).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fallar(QStringLiteral("no se pudo abrir %1: %2").arg(ruta, texto_errno(errno)));
  const int r = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the file itself was flushed before.
  if (r != 0 && !(e == EINVAL && QFileInfo(ruta).isDir()))
    fallar(QStringLiteral("no se pudo guardar en disco %1: %2").arg(ruta, texto_errno(e)));
}

// A rename that replaces an existing file only when `reemplazar`; returns errno, 0 on success.
int renombrar(const QString &desde, const QString &hasta, bool reemplazar) {
  if (reemplazar) return ::rename(bytes(desde).constData(), bytes(hasta).constData()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, bytes(desde).constData(), AT_FDCWD, bytes(hasta).constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(bytes(desde).constData(), bytes(hasta).constData()) == 0) {
    ::unlink(bytes(desde).constData());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor hard links (FAT): the name was checked free a moment ago, so a plain rename it is.
  if (existe_algo(hasta)) return EEXIST;
  return ::rename(bytes(desde).constData(), bytes(hasta).constData()) == 0 ? 0 : errno;
}

// Copies `desde` into a new file of a short, unique name inside `carpeta`, flushed to disk.
QString copia_parcial(const QString &desde, const QString &carpeta) {
  const int entrada = ::open(bytes(desde).constData(), O_RDONLY | O_CLOEXEC);
  if (entrada < 0) fallar(QStringLiteral("no se pudo abrir %1: %2").arg(desde, texto_errno(errno)));
  QString parcial;
  int salida = -1, e = 0;
  for (int intento = 0; intento < 100 && salida < 0; ++intento) {
    parcial = QDir(carpeta).filePath(
        QStringLiteral(".ondavox-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    anotar_en_curso(parcial);
    // Exclusive: never a file or a link that someone else placed there.
    salida = ::open(bytes(parcial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    e = errno;
    if (salida < 0) quitar_de_en_curso(parcial);
    if (salida < 0 && e != EEXIST) break;
  }
  if (salida < 0) {
    ::close(entrada);
    fallar(QStringLiteral("no se pudo crear un archivo en %1: %2").arg(carpeta, texto_errno(e)));
  }
  int error = 0;
  std::vector<char> bloque(1 << 16);
  for (;;) {
    const ssize_t leidos = ::read(entrada, bloque.data(), bloque.size());
    if (leidos < 0 && errno == EINTR) continue;
    if (leidos < 0) error = errno;
    if (leidos <= 0) break;
    for (ssize_t hecho = 0; hecho < leidos && !error;) {
      const ssize_t n = ::write(salida, bloque.data() + hecho, size_t(leidos - hecho));
      if (n < 0 && errno != EINTR) error = errno;
      if (n > 0) hecho += n;
    }
    if (error) break;
  }
  if (!error && ::fsync(salida) != 0) error = errno;
  if (::close(salida) != 0 && !error) error = errno;
  ::close(entrada);
  if (error) {
    ::unlink(bytes(parcial).constData());
    quitar_de_en_curso(parcial);
    fallar(QStringLiteral("no se pudo copiar a %1: %2").arg(carpeta, texto_errno(error)));
  }
  return parcial;
}

// Puts the finished copy at its final name, on disk, and only then lets it go from where it was.
void mover(const QString &desde, const QString &hasta, bool reemplazar) {
  const QString carpeta = QFileInfo(hasta).absolutePath();
  int e = renombrar(desde, hasta, reemplazar);
  if (e == EXDEV) {
    const QString parcial = copia_parcial(desde, carpeta);
    e = renombrar(parcial, hasta, reemplazar);
    if (e) ::unlink(bytes(parcial).constData());
    quitar_de_en_curso(parcial);
    if (!e) {
      sincronizar(carpeta);
      if (::unlink(bytes(desde).constData()) != 0)
        fallar(QStringLiteral("no se pudo borrar %1: %2").arg(desde, texto_errno(errno)));
      return;
    }
  }
  if (e == EEXIST) fallar(QStringLiteral("apareció otro archivo con el nombre final: ") + hasta);
  if (e) fallar(QStringLiteral("no se pudo mover a %1: %2").arg(hasta, texto_errno(e)));
  sincronizar(carpeta);
}

void a_la_papelera(const QString &ruta) {
  const QString no_se_pudo = QStringLiteral("no se pudo llevar a la papelera el archivo que se iba a reemplazar: ");
  QString donde;
  if (!QFile::moveToTrash(ruta, &donde)) fallar(no_se_pudo + ruta);
  // When Qt cannot make the trash folder it files the file under the working directory and
  // still reports success: no trash the user would look in. The file goes back, and the item fails.
  if (QDir::isRelativePath(donde)) {
    const QFileInfo puesto(donde);
    const int e = renombrar(donde, ruta, false);
    const QString info = QFileInfo(puesto.path()).path() + QStringLiteral("/info");
    QFile::remove(info + QLatin1Char('/') + puesto.fileName() + QStringLiteral(".trashinfo"));
    if (!e) QDir().rmdir(puesto.path());  // only when left empty
    QDir().rmdir(info);
    if (e) fallar(no_se_pudo + ruta + QStringLiteral("; quedó en ") + puesto.absoluteFilePath());
    fallar(no_se_pudo + ruta);
  }
}

ResultadoPrograma ffmpeg(const QString &exe, const QStringList &argumentos, const std::function<bool()> &cancelado) {
  OpcionesPrograma op;
  op.cancelado = cancelado;
  const ResultadoPrograma r = ejecutar(exe, argumentos, op);
  if (!r.iniciado || r.interrumpido) fallar(r.mensaje);
  if (r.codigo != 0) fallar(QStringLiteral("ffmpeg terminó con el código %1: %2").arg(r.codigo).arg(r.mensaje));
  return r;
}

// Decodes the whole file; its length in seconds.
double duracion_decodificada(const QString &exe, const QString &ruta, const std::function<bool()> &cancelado) {
  const ResultadoPrograma r = ffmpeg(exe, argumentos_decodificar(ruta), cancelado);
  const QString error = error_de_escritura(r.errores);
  if (!error.isEmpty()) fallar(QStringLiteral("la copia no se puede leer entera: ") + error);
  const auto t = tiempo_alcanzado(r.salida);
  if (!t) fallar(QStringLiteral("ffmpeg no dijo cuánto duraba ") + ruta);
  return *t;
}

}  // namespace

std::optional<QString> ruta_de_trabajo(const QString &ruta_entrada) {
  QString r = ruta_entrada;
  r.replace(QStringLiteral(".mp3"), QStringLiteral("_processed.mp3"));
  if (r == ruta_entrada) return std::nullopt;
  return r;
}

QString limpiar_nombre_archivo(const QString &texto) {
  QString s;
  s.reserve(texto.size());
  for (const QChar c : texto) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || QStringView(u"\\/*?:\"<>|").contains(c)) continue;
    s += c;
  }
  return s.trimmed();
}

QString nombre_final(const QString &artist, const QString &title, const QString &album) {
  const QString alb_str = album.isEmpty() ? QStringLiteral("Single") : album;
  return limpiar_nombre_archivo(artist + " - " + title + " - " + alb_str + ".mp3");
}

Tramo tramo_con_sonido(const QByteArray &informe, double total_s) {
  struct Silencio {
    double inicio;
    double fin;
  };
  std::vector<Silencio> silencios;
  static const QRegularExpression linea(QStringLiteral("silence_(start|end): *(-?[0-9.]+(?:e[-+]?[0-9]+)?)"));
  for (auto it = linea.globalMatch(QString::fromUtf8(informe)); it.hasNext();) {
    const auto m = it.next();
    const double t = m.captured(2).toDouble();
    if (m.captured(1) == QLatin1String("start"))
      silencios.push_back({std::max(0.0, t), total_s});
    else if (!silencios.empty())
      silencios.back().fin = std::min(t, total_s);
  }
  Tramo tr{0, total_s, 0};
  if (!silencios.empty() && silencios.front().inicio <= MARGEN_S) tr.inicio = silencios.front().fin;
  if (!silencios.empty() && silencios.back().fin >= total_s - MARGEN_S)
    tr.fin = std::max(tr.inicio, silencios.back().inicio);
  tr.fin = std::max(tr.inicio, tr.fin);
  tr.sonido = tr.fin - tr.inicio;
  for (const Silencio &s : silencios)
    if (s.inicio >= tr.inicio && s.fin <= tr.fin) tr.sonido -= s.fin - s.inicio;
  tr.sonido = std::max(0.0, tr.sonido);
  return tr;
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
  for (const QByteArray &l : errores.split('\n')) {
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

QStringList argumentos_deteccion(const QString &entrada) {
  return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
          QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
          QStringLiteral("info"),     QStringLiteral("-i"),
          como_archivo(entrada),      QStringLiteral("-af"),
          FILTRO_DETECCION,           QStringLiteral("-f"),
          QStringLiteral("null"),     QStringLiteral("-progress"),
          QStringLiteral("pipe:1"),   QStringLiteral("-")};
}

QStringList argumentos_recorte(const QString &entrada, const QString &salida, const Tramo &t) {
  const QString filtro = QStringLiteral("atrim=start=%1:end=%2,asetpts=PTS-STARTPTS")
                             .arg(QString::number(t.inicio, 'f', 6), QString::number(t.fin, 'f', 6));
  return {QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
          QStringLiteral("error"),     QStringLiteral("-y"),           QStringLiteral("-i"),
          como_archivo(entrada),       QStringLiteral("-af"),          filtro,
          QStringLiteral("-progress"), QStringLiteral("pipe:1"),       como_archivo(salida)};
}

QStringList argumentos_decodificar(const QString &entrada) {
  return {
      QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
      QStringLiteral("-i"),        como_archivo(entrada),          QStringLiteral("-f"),        QStringLiteral("null"),
      QStringLiteral("-progress"), QStringLiteral("pipe:1"),       QStringLiteral("-")};
}

double recortar_silencios(const QString &ffmpeg_exe, const QString &entrada, const QString &salida,
                          const std::function<bool()> &cancelado) {
  // Two streaming passes: the silences are found first, then the kept part is cut by time,
  // so nothing holds a whole recording in memory.
  const ResultadoPrograma deteccion = ffmpeg(ffmpeg_exe, argumentos_deteccion(entrada), cancelado);
  const auto total = tiempo_alcanzado(deteccion.salida);
  if (!total) fallar(QStringLiteral("ffmpeg no dijo cuánto duraba ") + entrada);
  const Tramo tramo = tramo_con_sonido(deteccion.errores, *total);
  if (tramo.sonido < SONIDO_MINIMO_S)
    fallar(QStringLiteral("la grabación tiene menos de un segundo de sonido: ") + entrada);

  const ResultadoPrograma corte = ffmpeg(ffmpeg_exe, argumentos_recorte(entrada, salida, tramo), cancelado);
  // FFmpeg can end with status 0 after failing to write (a full disk): its errors tell.
  const QString error = error_de_escritura(corte.errores);
  if (!error.isEmpty()) fallar(error);
  const auto escrito = tiempo_alcanzado(corte.salida);
  if (!escrito || std::abs(*escrito - (tramo.fin - tramo.inicio)) > TOLERANCIA_S)
    fallar(QStringLiteral("ffmpeg no escribió todo el tramo de ") + entrada);
  return *escrito;
}

bool mismo_archivo(const QString &a, const QString &b) {
  const auto ia = identidad(a), ib = identidad(b);
  if (ia && ib) return *ia == *ib;
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

QString Corrida::leer_destino_para_trabajo() {
  // Once the loop has ended the last value obtained is kept, so the item in progress completes.
  if (const auto d = canal_.pedir([this] { return avisos_.destino(); })) ultimo_destino_ = *d;
  return ultimo_destino_;
}

bool Corrida::es_fuente_en_cola(const QString &ruta, const QString &salvo) {
  const auto fuentes = canal_.pedir([this] {
    QStringList rutas;
    for (const ItemTrabajo &i : modelo_.filas())
      if (i.type != TipoItem::youtube && i.path) rutas << *i.path;
    return rutas;
  });
  if (!fuentes) return true;  // cannot tell any more: treat it as someone's only copy
  for (const QString &f : *fuentes)
    if (!mismo_archivo(f, salvo) && mismo_archivo(f, ruta)) return true;
  return false;
}

Corrida::Reemplazo Corrida::puede_reemplazar(const QString &ruta_final, const QString &ruta_entrada,
                                             const QString &origen) {
  if (mismo_archivo(ruta_final, ruta_entrada)) return Reemplazo::encima;  // the source itself, finished in place
  if (es_fuente_en_cola(ruta_final, ruta_entrada)) return Reemplazo::no;
  const auto id = identidad(ruta_final);
  const auto producido = id ? archivos_producidos_.find(*id) : archivos_producidos_.end();
  if (producido == archivos_producidos_.end()) return Reemplazo::a_la_papelera;
  // A file made since this start from another source is that recording's only copy now.
  return producido->second == origen ? Reemplazo::encima : Reemplazo::no;
}

std::optional<QString> Corrida::aplicar_magia_final(const QString &ruta_entrada, const Metadatos &datos,
                                                    const QString &ffmpeg_exe, bool borrar_origen) {
  try {
    const QString entrada = QFileInfo(ruta_entrada).absoluteFilePath();
    if (!es_archivo_normal(entrada)) fallar(QStringLiteral("no es un archivo normal: ") + ruta_entrada);
    const auto procesada = ruta_de_trabajo(entrada);
    if (!procesada) fallar(QStringLiteral("la ruta no contiene \".mp3\" en minúsculas: ") + ruta_entrada);
    if (existe_algo(*procesada)) {
      if (es_fuente_en_cola(*procesada, entrada) || QFileInfo(*procesada).isDir())
        fallar(QStringLiteral("la copia de trabajo sería otro archivo: ") + *procesada);
      // A leftover of an earlier attempt; removed rather than written through, in case it is a link.
      ::unlink(bytes(*procesada).constData());
    }
    // Listed before FFmpeg makes it; removed again if the item fails.
    ArchivoEnCurso copia(*procesada);

    double esperado = 0;
    if (ffmpeg_exe.isEmpty()) {
      if (!QFile::copy(entrada, *procesada)) fallar(QStringLiteral("no se pudo copiar ") + entrada);
    } else {
      esperado = recortar_silencios(ffmpeg_exe, entrada, *procesada, cancelado);
    }
    if (!es_archivo_normal(*procesada)) fallar(QStringLiteral("no hay copia de trabajo: ") + *procesada);

    QString error;
    if (!escribir_etiqueta(*procesada, datos.artist, datos.title, datos.album, &error)) fallar(error);

    // Nothing is moved or removed until the copy is known to be whole and on disk.
    sincronizar(*procesada);
    if (!ffmpeg_exe.isEmpty()) {
      const double copia = duracion_decodificada(ffmpeg_exe, *procesada, cancelado);
      if (std::abs(copia - esperado) > TOLERANCIA_S)
        fallar(QStringLiteral("la copia dura %1 s y debía durar %2 s: %3")
                   .arg(copia, 0, 'f', 2)
                   .arg(esperado, 0, 'f', 2)
                   .arg(*procesada));
    } else if (QFileInfo(*procesada).size() < QFileInfo(entrada).size()) {
      fallar(QStringLiteral("la copia quedó incompleta: ") + *procesada);
    }

    const QString ruta_final =
        QDir(leer_destino_para_trabajo()).absoluteFilePath(nombre_final(datos.artist, datos.title, datos.album));
    if (QFileInfo(ruta_final).isDir()) fallar(QStringLiteral("ya existe una carpeta con ese nombre: ") + ruta_final);
    const QString origen = (borrar_origen ? QStringLiteral("descarga:") : QStringLiteral("local:")) + entrada;
    bool reemplazar = false;
    if (existe_algo(ruta_final)) {
      switch (puede_reemplazar(ruta_final, entrada, origen)) {
        case Reemplazo::no:
          fallar(QStringLiteral("ya existe otra grabación con ese nombre, no se reemplaza: ") + ruta_final);
        case Reemplazo::encima: reemplazar = true; break;
        case Reemplazo::a_la_papelera:
          // Kept where the user can restore it; the rename below then never replaces anything.
          a_la_papelera(ruta_final);
          break;
      }
    }

    // A rename replaces an existing file in one step: there is never a moment without either.
    mover(*procesada, ruta_final, reemplazar);
    copia.colocado();
    if (const auto id = identidad(ruta_final)) archivos_producidos_[*id] = origen;

    if (existe_algo(entrada) && !mismo_archivo(entrada, ruta_final) && ::unlink(bytes(entrada).constData()) != 0)
      fallar(QStringLiteral("no se pudo borrar %1: %2").arg(entrada, texto_errno(errno)));
    return ruta_final;
  } catch (const std::exception &e) {
    linea_consola(QStringLiteral("Error Magia: ") + QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

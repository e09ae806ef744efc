#include "platform/http.h"

#include <curl/curl.h>

#include <QFile>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/archivos.h"
#include "platform/reloj.h"

namespace {

// Both entry points call this before creating a handle; call_once keeps two threads from running
// the global set-up at the same time.
void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle, so early returns release it too. `h` is null when curl could not create
// it, which callers test; the cleanup accepts null.
struct Curl {
  CURL *h = curl_easy_init();
  ~Curl() { curl_easy_cleanup(h); }
};

// What the options of a GET depend on, beside its address and its own transfer.
struct Perfil {
  int espera_s = 0;
  int total_s = 0;
  qint64 max_bytes = 0;
  QString certificados;
  bool solo_https = false;  // redirects may lead only to https
  bool operator==(const Perfil &o) const {
    return espera_s == o.espera_s && total_s == o.total_s && max_bytes == o.max_bytes &&
           certificados == o.certificados && solo_https == o.solo_https;
  }
};

Perfil perfil_de(const QByteArray &url, const LimitesHttp &l) {
  // A transfer that starts on https never continues in the clear.
  const bool seguro = url.trimmed().toLower().startsWith("https:");
  return {l.espera_s, l.total_s, l.max_bytes, l.certificados, seguro || l.redirigir_solo_a_https};
}

// The thread's handle for GETs: its connections and its DNS and TLS session caches stay from one
// to the next. Its options are set again (after a reset) only when they differ from the last
// GET's: one after another to the same service set only the address and their own transfer.
struct HandleDelHilo {
  Curl c;
  std::optional<Perfil> perfil;
};
#ifndef Q_OS_WIN
HandleDelHilo &handle_del_hilo() {
  thread_local HandleDelHilo h;
  return h;
}
#endif

// What the callbacks of one transfer share.
struct Transferencia {
  const LimitesHttp *limites = nullptr;
  qint64 recibidos = 0;
  bool excedido = false;
  QByteArray *memoria = nullptr;
  int fd = -1;
  int error_escritura = 0;  // errno of a failed write to `fd`
  std::map<QByteArray, QByteArray> *cabeceras = nullptr;
  // The whole transfer's limit, on the program's clock (Reloj): when it started, and libcurl's
  // own words for the limit once it has ended the transfer.
  qint64 inicio_ms = 0;
  QString agotado;
};

// Counts the chunk before judging it, so a body of exactly max_bytes passes and one more byte
// fails: with 1 MiB, 1048576 is accepted and 1048577 is not. This also covers servers that
// announce no length.
bool dentro_del_limite(Transferencia &t, size_t n) {
  t.recibidos += qint64(n);
  if (t.limites->max_bytes > 0 && t.recibidos > t.limites->max_bytes) t.excedido = true;
  return !t.excedido;
}

size_t a_memoria(char *datos, size_t, size_t n, void *p) {
  auto &t = *static_cast<Transferencia *>(p);
  if (!dentro_del_limite(t, n)) return 0;  // returning less than n makes curl fail the transfer
  t.memoria->append(datos, qsizetype(n));
  return n;
}

size_t a_archivo(char *datos, size_t, size_t n, void *p) {
  auto &t = *static_cast<Transferencia *>(p);
  if (!dentro_del_limite(t, n)) return 0;
  t.error_escritura = escribir_todo(t.fd, datos, qint64(n)).codigo();
  return t.error_escritura ? 0 : n;
}

// curl hands over one whole header line per call. "Content-Type: text/html" is stored as
// "content-type" with "text/html"; a repeated name keeps its last value, and the blank closing
// line has no colon and is ignored.
size_t cabecera(char *datos, size_t, size_t n, void *p) {
  auto &t = *static_cast<Transferencia *>(p);
  const QByteArray linea = QByteArray(datos, qsizetype(n)).trimmed();
  if (linea.startsWith("HTTP/")) {
    t.cabeceras->clear();  // a new response (after a redirect): only the final one counts
  } else if (const qsizetype dos_puntos = linea.indexOf(':'); dos_puntos > 0) {
    (*t.cabeceras)[linea.left(dos_puntos).trimmed().toLower()] = linea.mid(dos_puntos + 1).trimmed();
  }
  return n;
}

int progreso(void *p, curl_off_t bytes_total, curl_off_t bytes, curl_off_t, curl_off_t) {
  auto &t = *static_cast<Transferencia *>(p);
  if (t.limites->cancelado && t.limites->cancelado()) return 1;
  // libcurl calls this often while bytes come and about once a second when none do; a wait
  // without bytes ends by its own low-speed limit first.
  const qint64 ms = Reloj::monotono_ms() - t.inicio_ms;
  if (t.limites->total_s > 0 && ms >= qint64(t.limites->total_s) * 1000) {
    t.agotado = bytes_total > 0
                    ? QStringLiteral("Operation timed out after %1 milliseconds with %2 out of %3 bytes received")
                          .arg(ms)
                          .arg(qint64(bytes))
                          .arg(qint64(bytes_total))
                    : QStringLiteral("Operation timed out after %1 milliseconds with %2 bytes received")
                          .arg(ms)
                          .arg(qint64(bytes));
    return 1;
  }
  return 0;
}

// The options that stay from one transfer to the next (curl copies the strings it is given).
void opciones_comunes(CURL *h, const Perfil &p) {
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(p.espera_s));
  // "Each wait": a transfer that moves no byte for espera_s seconds is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(p.espera_s));
  // The whole transfer's limit is kept by progreso, on the program's clock.
  if (p.max_bytes > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(p.max_bytes));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, p.solo_https ? "https" : "http,https");
  const QByteArray certificados = QFile::encodeName(p.certificados);
  if (!certificados.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, certificados.constData());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, cabecera);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progreso);
}

// What points into this transfer's own frame.
void opciones_de_transferencia(CURL *h, Transferencia &t) {
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  t.inicio_ms = Reloj::monotono_ms();
}

// Uses the largest unit that divides the size exactly: 1536 MiB stays "1536 MiB" rather than a
// rounded GiB figure.
QString texto_tamano(qint64 bytes) {
  const qint64 gib = qint64(1) << 30;
  if (bytes >= gib && bytes % gib == 0) return QStringLiteral("%1 GiB").arg(bytes / gib);
  if (bytes >= UN_MIB && bytes % UN_MIB == 0) return QStringLiteral("%1 MiB").arg(bytes / UN_MIB);
  return QStringLiteral("%1 bytes").arg(bytes);
}

FalloHttp fallo_de(CURLcode r, const Transferencia &t, const char *mensaje) {
  using T = FalloHttp::Tipo;
  const QString curl = QString::fromUtf8(mensaje && mensaje[0] ? mensaje : curl_easy_strerror(r));
  if (t.excedido || r == CURLE_FILESIZE_EXCEEDED)
    return {T::demasiado_grande,
            QStringLiteral("demasiado grande (más de %1)").arg(texto_tamano(t.limites->max_bytes))};
  if (t.error_escritura != 0) {
    const bool lleno = t.error_escritura == ENOSPC || t.error_escritura == EDQUOT;
    return {lleno ? T::disco_lleno : T::otro, motivo_de_escritura(t.error_escritura)};
  }
  if (!t.agotado.isEmpty()) return {T::sin_conexion, QStringLiteral("sin respuesta a tiempo (%1)").arg(t.agotado)};
  switch (r) {
    case CURLE_ABORTED_BY_CALLBACK: return {T::cancelado, QStringLiteral("cancelada")};
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return {T::sin_conexion, QStringLiteral("sin conexión (%1)").arg(curl), true};
    case CURLE_OPERATION_TIMEDOUT: return {T::sin_conexion, QStringLiteral("sin respuesta a tiempo (%1)").arg(curl)};
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return {T::sin_conexion, QStringLiteral("conexión cortada (%1)").arg(curl)};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return {T::otro, QStringLiteral("conexión segura rechazada (%1)").arg(curl)};
    default: return {T::otro, QStringLiteral("la transferencia falló (%1)").arg(curl)};
  }
}

}  // namespace

std::optional<RespuestaHttp> http_get(const QString &url, const std::vector<std::pair<QString, QString>> &consulta,
                                      const LimitesHttp &limites, FalloHttp *fallo) {
  iniciar_curl();
#ifdef Q_OS_WIN
  // MinGW's thread_local objects are destroyed at thread exit after winpthreads has let their
  // storage go, so a handle kept per thread crashed the exit of every thread that made a request
  // (the update check's, at start): one handle per transfer there.
  HandleDelHilo propio;
  HandleDelHilo &hilo = propio;
#else
  HandleDelHilo &hilo = handle_del_hilo();
#endif
  CURL *const h = hilo.c.h;
  FalloHttp ignorado;
  if (!fallo) fallo = &ignorado;
  *fallo = FalloHttp{FalloHttp::Tipo::otro, QStringLiteral("no se pudo preparar la petición")};
  if (!h) return std::nullopt;
  const QByteArray direccion = url.toUtf8();
  const Perfil perfil = perfil_de(direccion, limites);
  if (!(hilo.perfil && *hilo.perfil == perfil)) {
    curl_easy_reset(h);
    opciones_comunes(h, perfil);
    hilo.perfil = perfil;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, direccion.constData(), 0) != CURLUE_OK) return std::nullopt;
  for (const auto &[clave, valor] : consulta) {
    const QByteArray par = clave.toUtf8() + '=' + valor.toUtf8();
    if (curl_url_set(u.get(), CURLUPART_QUERY, par.constData(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
      return std::nullopt;
  }
  RespuestaHttp r;
  Transferencia t;
  t.limites = &limites;
  t.memoria = &r.cuerpo;
  t.cabeceras = &r.cabeceras;
  char mensaje[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_CURLU, u.get());
  opciones_de_transferencia(h, t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, mensaje);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, a_memoria);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  const CURLcode e = curl_easy_perform(h);
  // Nothing may point into this frame once it is gone.
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  if (e != CURLE_OK) {
    *fallo = fallo_de(e, t, mensaje);
    return std::nullopt;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.estado);
  return r;
}

std::optional<long> http_descargar(const QString &url, int fd, const LimitesHttp &limites, QString *error) {
  iniciar_curl();
  Curl c;
  if (!c.h) {
    *error = QStringLiteral("no se pudo iniciar la descarga");
    return std::nullopt;
  }
  char mensaje[CURL_ERROR_SIZE] = {};
  const QByteArray direccion = url.toUtf8();
  std::map<QByteArray, QByteArray> cabeceras;
  Transferencia t;
  t.limites = &limites;
  t.fd = fd;
  t.cabeceras = &cabeceras;
  curl_easy_setopt(c.h, CURLOPT_URL, direccion.constData());
  opciones_comunes(c.h, perfil_de(direccion, limites));
  opciones_de_transferencia(c.h, t);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, mensaje);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, a_archivo);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &t);
  const CURLcode r = curl_easy_perform(c.h);
  if (r != CURLE_OK) {
    *error = fallo_de(r, t, mensaje).texto;
    return std::nullopt;
  }
  long estado = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &estado);
  return estado;
}

#include "platform/http.h"

#include <curl/curl.h>

#include <QFile>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/archivos.h"

namespace {

void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Curl {
  CURL *h = curl_easy_init();
  ~Curl() { curl_easy_cleanup(h); }
};

// The thread's handle for GETs, reset before each use: its connections and its DNS and TLS
// session caches stay, nothing else of the last transfer does.
#ifndef Q_OS_WIN
CURL *handle_del_hilo() {
  thread_local Curl c;
  if (c.h) curl_easy_reset(c.h);
  return c.h;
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
};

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

int progreso(void *p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto &t = *static_cast<Transferencia *>(p);
  return t.limites->cancelado && t.limites->cancelado() ? 1 : 0;
}

void opciones_comunes(CURL *h, const QByteArray &url, Transferencia &t) {
  const LimitesHttp &l = *t.limites;
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(l.espera_s));
  // "Each wait": a transfer that moves no byte for espera_s seconds is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(l.espera_s));
  if (l.total_s > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, long(l.total_s));
  if (l.max_bytes > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(l.max_bytes));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A transfer that starts on https never continues in the clear.
  const bool seguro = url.trimmed().toLower().startsWith("https:");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, seguro || l.redirigir_solo_a_https ? "https" : "http,https");
  const QByteArray certificados = QFile::encodeName(l.certificados);
  if (!certificados.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, certificados.constData());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, cabecera);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progreso);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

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
  const Curl propio;
  CURL *const h = propio.h;
#else
  CURL *const h = handle_del_hilo();
#endif
  FalloHttp ignorado;
  if (!fallo) fallo = &ignorado;
  *fallo = FalloHttp{FalloHttp::Tipo::otro, QStringLiteral("no se pudo preparar la petición")};
  if (!h) return std::nullopt;
  const QByteArray direccion = url.toUtf8();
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
  opciones_comunes(h, direccion, t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, mensaje);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, a_memoria);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  const CURLcode e = curl_easy_perform(h);
  // The reset at the next use clears these too; until then nothing may point into this frame.
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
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
  opciones_comunes(c.h, direccion, t);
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

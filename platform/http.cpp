#include "platform/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Curl {
  CURL *h = curl_easy_init();
  ~Curl() { curl_easy_cleanup(h); }
};

size_t a_memoria(char *datos, size_t, size_t n, void *destino) {
  static_cast<QByteArray *>(destino)->append(datos, qsizetype(n));
  return n;
}

size_t a_archivo(char *datos, size_t, size_t n, void *destino) {
  const int fd = *static_cast<int *>(destino);
  size_t escrito = 0;
  while (escrito < n) {
    const ssize_t r = ::write(fd, datos + escrito, n - escrito);
    if (r <= 0) return 0;  // a short write makes curl fail the transfer
    escrito += size_t(r);
  }
  return n;
}

void opciones_comunes(CURL *h, int espera_s) {
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(espera_s));
  // "Each wait": a transfer that moves no byte for espera_s seconds is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(espera_s));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

}  // namespace

std::optional<RespuestaHttp> http_get(const QString &url, const std::vector<std::pair<QString, QString>> &consulta,
                                      int espera_s) {
  iniciar_curl();
  Curl c;
  if (!c.h) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.toUtf8().constData(), 0) != CURLUE_OK) return std::nullopt;
  for (const auto &[clave, valor] : consulta) {
    const QByteArray par = clave.toUtf8() + '=' + valor.toUtf8();
    if (curl_url_set(u.get(), CURLUPART_QUERY, par.constData(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
      return std::nullopt;
  }
  RespuestaHttp r;
  curl_easy_setopt(c.h, CURLOPT_CURLU, u.get());
  opciones_comunes(c.h, espera_s);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, a_memoria);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &r.cuerpo);
  if (curl_easy_perform(c.h) != CURLE_OK) return std::nullopt;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &r.estado);
  return r;
}

std::optional<long> http_descargar(const QString &url, int fd, int espera_s, QString *error) {
  iniciar_curl();
  Curl c;
  if (!c.h) {
    *error = QStringLiteral("no se pudo iniciar la descarga");
    return std::nullopt;
  }
  char mensaje[CURL_ERROR_SIZE] = {};
  const QByteArray direccion = url.toUtf8();
  curl_easy_setopt(c.h, CURLOPT_URL, direccion.constData());
  opciones_comunes(c.h, espera_s);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, mensaje);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, a_archivo);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &fd);
  const CURLcode r = curl_easy_perform(c.h);
  if (r != CURLE_OK) {
    *error = QString::fromUtf8(mensaje[0] ? mensaje : curl_easy_strerror(r));
    return std::nullopt;
  }
  long estado = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &estado);
  return estado;
}

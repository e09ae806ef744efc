#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

inline constexpr qint64 UN_MIB = qint64(1) << 20;

// Bounds of one transfer. Everything from outside has a limit; `cancelado` is asked while the
// transfer runs (at least once a second) and aborts it when it answers true.
struct LimitesHttp {
  int espera_s = 3;           // the connection, and each wait for data
  int total_s = 0;            // the whole transfer; 0: no limit
  qint64 max_bytes = UN_MIB;  // the body; 0: no limit
  std::function<bool()> cancelado;
  QString certificados;  // a file of further trusted authorities; empty: the system's own
  bool redirigir_solo_a_https = false;  // a redirect may lead only to https, even from http
};

struct RespuestaHttp {
  long estado = 0;
  QByteArray cuerpo;
  std::map<QByteArray, QByteArray> cabeceras;  // of the final response; names in lower case
};

// Why a transfer gave no response.
struct FalloHttp {
  enum class Tipo { sin_conexion, demasiado_grande, disco_lleno, cancelado, otro };
  Tipo tipo = Tipo::otro;
  QString texto;  // for a console line: in Spanish, libcurl's or the system's own words after it
};

// GET with redirects followed (never from https down to http) and certificate checks on.
// The query pairs are appended form-encoded, in order. Empty when the transfer itself failed,
// was cancelled or went past a limit, with `fallo` (when given) saying which.
std::optional<RespuestaHttp> http_get(const QString &url, const std::vector<std::pair<QString, QString>> &consulta = {},
                                      const LimitesHttp &limites = {}, FalloHttp *fallo = nullptr);

// Streams the body into the open file `fd`. Returns the final status, or empty with `error` set.
std::optional<long> http_descargar(const QString &url, int fd, const LimitesHttp &limites, QString *error);

#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

struct RespuestaHttp {
  long estado = 0;
  QByteArray cuerpo;
};

// GET with redirects followed and certificate checks on; `espera_s` bounds the connection
// and each wait for data. The query pairs are appended form-encoded, in order.
// Empty when the transfer itself failed.
std::optional<RespuestaHttp> http_get(const QString &url, const std::vector<std::pair<QString, QString>> &consulta = {},
                                      int espera_s = 3);

// Streams the body into the open file `fd`, with no limit on the total time.
// Returns the final status, or empty with `error` set.
std::optional<long> http_descargar(const QString &url, int fd, int espera_s, QString *error);

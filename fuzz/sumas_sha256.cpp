// yt-dlp's SHA2-256SUMS and deno's .sha256sum, as the release server sends them.
#include <QRegularExpression>

#include "fuzz/exigir.h"
#include "tools/herramientas.h"

namespace {

bool es_suma(const QByteArray &s) {
  static const QRegularExpression forma(QStringLiteral("^[0-9a-f]{64}$"));
  return forma.match(QString::fromLatin1(s)).hasMatch();
}

}  // namespace

// A sum found is 64 lower-case hexadecimal digits taken from the text, and a text holding only
// that sum (and its name) gives it again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const QByteArray texto = bytes_de(datos, tamano);
  for (const QString &nombre : {QStringLiteral("yt-dlp_linux"), QStringLiteral("yt-dlp_linux_aarch64")}) {
    const auto suma = suma_de(texto, nombre);
    if (!suma) continue;
    EXIGIR(es_suma(*suma) && texto.toLower().contains(*suma));
    EXIGIR(suma_de(*suma + "  " + nombre.toUtf8() + "\n", nombre) == suma);
  }
  if (const auto suelta = suma_suelta(texto)) {
    EXIGIR(es_suma(*suelta) && texto.toLower().contains(*suelta));
    EXIGIR(suma_suelta(*suelta) == suelta);
  }
  return 0;
}

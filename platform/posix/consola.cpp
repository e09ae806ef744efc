/*
 * Writes text to a C stream as UTF-8 and flushes it at once.
 */
#include "platform/consola.h"

void escribir_en_consola(std::FILE *salida, const QString &texto) {
  const QByteArray bytes = texto.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), salida);
  std::fflush(salida);
}

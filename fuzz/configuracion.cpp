// config.json as found in the working directory: whatever a user or another program left there.
#include "app/destino.h"
#include "fuzz/exigir.h"

namespace {

// The file the program writes for a folder is pure ASCII, without the control characters that
// JSON forbids, and gives that folder back.
void ida_y_vuelta(const QString &carpeta) {
  const QByteArray escrito = bytes_configuracion(carpeta);
  for (const char c : escrito) EXIGIR(uchar(c) >= 0x20 && uchar(c) <= 0x7F);
  EXIGIR(carpeta_de_configuracion(escrito) == carpeta);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const QByteArray contenido = bytes_de(datos, tamano);
  const QString leida = carpeta_de_configuracion(contenido);
  if (!leida.isEmpty()) ida_y_vuelta(leida);
  // The same bytes as a folder name of the user's, which may hold any character.
  ida_y_vuelta(QString::fromUtf8(contenido));
  return 0;
}

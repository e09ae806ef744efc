// A cover as a server sends it, before it goes into a tag.
#include "fuzz/exigir.h"
#include "platform/imagen.h"

// A picture passes only whole: its kind is the one its first bytes name, and the same bytes one
// byte shorter or with one byte more never pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const QByteArray bytes = bytes_de(datos, tamano);
  const auto tipo = comprobar_imagen(bytes);
  if (!tipo) return 0;
  EXIGIR(*tipo == TipoImagen::png ? bytes.startsWith("\x89PNG\r\n\x1a\n") : bytes.startsWith("\xFF\xD8"));
  EXIGIR(!comprobar_imagen(bytes.chopped(1)));
  EXIGIR(!comprobar_imagen(bytes + '\0'));
  return 0;
}

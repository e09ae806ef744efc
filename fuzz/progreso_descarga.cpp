// The extractor's progress lines, read from its standard output as a download goes on.
#include "fuzz/exigir.h"
#include "platform/extractor.h"

// Whatever a line says, a share it gives is a share: between none and the whole, never NaN.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const auto f = fraccion_de_progreso(bytes_de(datos, tamano));
  if (f) EXIGIR(*f >= 0 && *f <= 1);
  return 0;
}

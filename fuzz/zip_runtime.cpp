// The zip of a JavaScript runtime's release, as the release server sends it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/exigir.h"
#include "platform/archivo_zip.h"

namespace {

constexpr qint64 LIMITE = 1 << 20;

int archivo_en_memoria() {
  static const int fd = memfd_create("deno", MFD_CLOEXEC);
  EXIGIR(fd >= 0);
  return fd;
}

}  // namespace

// Taking "deno" out either succeeds within the limit or says why it failed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const int fd = archivo_en_memoria();
  EXIGIR(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  QString error;
  const bool sacado = extraer_de_zip_en_memoria(bytes_de(datos, tamano), QStringLiteral("deno"), fd, LIMITE, &error);
  struct stat st {};
  EXIGIR(fstat(fd, &st) == 0);
  EXIGIR(st.st_size <= LIMITE);
  EXIGIR(sacado == error.isEmpty());
  return 0;
}

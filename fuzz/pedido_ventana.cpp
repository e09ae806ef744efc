// What a later start hands to the open window over its socket: links and folders as text lines.
#include "fuzz/exigir.h"
#include "intake/entrada.h"

// A request taken is one a start could have written: written again it is the same bytes, and each
// item is an http(s) link or an absolute folder with no control character.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const QByteArray texto = bytes_de(datos, tamano);
  const auto pedidos = leer_pedido(texto);
  if (!pedidos) return 0;
  EXIGIR(texto.size() <= MAX_PEDIDO);
  EXIGIR(texto_de_pedido(*pedidos) == texto);
  for (const Soltado &p : *pedidos) {
    EXIGIR(p.tipo == TipoSoltado::enlace || p.tipo == TipoSoltado::carpeta);
    EXIGIR(p.tipo != TipoSoltado::enlace || enlace_en_texto(p.valor).valor_o(std::nullopt) == p.valor);
    EXIGIR(p.tipo != TipoSoltado::carpeta || p.valor.startsWith(QLatin1Char('/')));
    for (const QChar c : p.valor) EXIGIR(c.unicode() >= 0x20 && c.unicode() != 0x7f);
  }
  return 0;
}

// The catalogue's Retry-After header, seconds or an HTTP date, on any status.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/exigir.h"
#include "intake/catalogo.h"

// Whatever the header says, the pause is between none and the longest one honoured; a header
// always asks for one, and without it only a refusal does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  FuzzedDataProvider fdp(datos, tamano);
  const long estado = fdp.PickValueInArray<long>({200, 403, 404, 429, 500, 503});
  const bool con_cabecera = fdp.ConsumeBool();
  // The clock at any moment from 1970 to 2200.
  const qint64 ahora = fdp.ConsumeIntegralInRange<qint64>(0, 7258118400000);
  const QByteArray valor = QByteArray::fromStdString(fdp.ConsumeRemainingBytesAsString());
  std::map<QByteArray, QByteArray> cabeceras;
  if (con_cabecera) cabeceras[QByteArrayLiteral("retry-after")] = valor;
  const AjustesCatalogo ajustes;
  const auto pausa = pausa_pedida_ms(estado, cabeceras, ajustes, ahora);
  const bool rechazo = estado == 403 || estado == 429 || estado == 503;
  EXIGIR(pausa.has_value() == (con_cabecera || rechazo));
  if (pausa) EXIGIR(*pausa >= 0 && *pausa <= ajustes.pausa_max_ms);
  return 0;
}

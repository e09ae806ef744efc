// OpenPGP packets as the extractor's release server and the built-in key give them: after a first
// byte 's', a detached signature; after any other, a key block's binary packets.
#include "platform/firma_pgp.h"

#include "fuzz/exigir.h"

// What is read holds together: a signature's parts have their sizes and its trailer counts the
// signed part; every key has an 8-byte id and a key of its algorithm's shape.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  if (tamano == 0) return 0;
  const QByteArray entrada = bytes_de(datos + 1, tamano - 1);
  if (datos[0] == 's') {
    QString error;
    const auto f = leer_firma_pgp(entrada, 1700000000, &error);
    EXIGIR(f || !error.isEmpty());  // a refusal says why
    if (!f) return 0;
    EXIGIR(f->izquierda.size() == 2);
    EXIGIR(f->algoritmo == AlgoritmoPgp::rsa ? !f->s.isEmpty() : f->s.size() == 64);
    EXIGIR(f->emisor.isEmpty() || f->emisor.size() == 8);
    const QByteArray &t = f->tras_los_datos;
    EXIGIR(t.size() >= 12 && t.mid(t.size() - 6, 2) == QByteArray("\x04\xff", 2));
    qint64 firmado = 0;
    for (qsizetype i = t.size() - 4; i < t.size(); ++i) firmado = (firmado << 8) | uchar(t[i]);
    EXIGIR(firmado == t.size() - 6);
    const auto resumen = resumen_firmado(entrada, *f);
    EXIGIR(!resumen || resumen->left(2) == f->izquierda);
  } else {
    for (const ClavePgp &c : leer_claves_pgp(entrada)) {
      EXIGIR(c.id.size() == 8);
      EXIGIR(c.algoritmo == AlgoritmoPgp::rsa ? !c.n.isEmpty() && !c.e.isEmpty() : c.n.size() == 32);
    }
  }
  return 0;
}

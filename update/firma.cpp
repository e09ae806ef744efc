/*
 * Hashes a file and checks a minisign signature over that hash with libsodium. The caller passes
 * the digest from resumen_de_archivo to verificar_minisign, which checks the formats and the key
 * identifier first, then the signature of the digest, and last the one that binds the trusted
 * comment to it.
 */
#include "update/firma.h"

#include <sodium.h>

#include <QList>
#include <vector>

#include "platform/archivos.h"

namespace {

// Returns false so that a check can record its reason and leave in one statement; error must not
// be null.
bool falla(QString *error, const char *mensaje) {
  *error = QString::fromUtf8(mensaje);
  return false;
}

// The last line that is not a comment: the base64 payload of a key or signature line.
QByteArray linea_de_datos(const QByteArray &texto) {
  // Stays empty when there is no data line, and the size check on the decoded key then refuses it.
  QByteArray ultima;
  for (const QByteArray &l : texto.split('\n')) {
    const QByteArray t = l.trimmed();
    if (!t.isEmpty() && !t.startsWith("untrusted comment:")) ultima = t;
  }
  return ultima;
}

const unsigned char *bytes(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

}  // namespace

std::optional<QByteArray> resumen_de_archivo(int fd) {
  if (sodium_init() < 0) return std::nullopt;
  crypto_generichash_state estado;
  if (crypto_generichash_init(&estado, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) return std::nullopt;
  static constexpr size_t TROZO = 1 << 16;
  std::vector<unsigned char> trozo(TROZO);
  qint64 posicion = 0;
  for (;;) {
    // Reads at an explicit position, so it does not matter where the download left the descriptor.
    // With full reads, 150000 bytes come as 65536, 65536 and 18928, then 0 ends the loop; a failed
    // read becomes -1.
    const qint64 n = leer_en(fd, reinterpret_cast<char *>(trozo.data()), qint64(TROZO), posicion).valor_o(-1);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    crypto_generichash_update(&estado, trozo.data(), quint64(n));
    posicion += n;
  }
  QByteArray resumen(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&estado, reinterpret_cast<unsigned char *>(resumen.data()), size_t(resumen.size()));
  return resumen;
}

bool verificar_minisign(const QByteArray &resumen, const QByteArray &firma, const QString &clave_publica,
                        QByteArray *comentario, QString *error) {
  if (sodium_init() < 0) return falla(error, "libsodium no se pudo iniciar");
  const QByteArray clave = QByteArray::fromBase64(linea_de_datos(clave_publica.toUtf8()));
  // "Ed", an 8-byte key identifier and the 32-byte key: 42 bytes once decoded.
  if (clave.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || !clave.startsWith("Ed"))
    return falla(error, "no hay una clave pública del publicador válida");

  QList<QByteArray> lineas;
  for (QByteArray l : firma.split('\n')) {
    if (l.endsWith('\r')) l.chop(1);  // the trusted comment is signed exactly as written
    if (!l.isEmpty()) lineas << l;
  }
  // Expected order: untrusted comment, signature, trusted comment, global signature. Further lines
  // are ignored.
  if (lineas.size() < 4 || !lineas[0].startsWith("untrusted comment:") || !lineas[2].startsWith("trusted comment: "))
    return falla(error, "la firma no tiene el formato de minisign");
  const QByteArray sig = QByteArray::fromBase64(lineas[1]);
  const QByteArray global = QByteArray::fromBase64(lineas[3]);
  if (sig.size() != 2 + 8 + crypto_sign_BYTES || global.size() != crypto_sign_BYTES)
    return falla(error, "la firma no tiene el formato de minisign");
  if (sig.mid(2, 8) != clave.mid(2, 8)) return falla(error, "la firma es de otra clave");
  // The two kinds differ only in the case of the second letter, and startsWith respects case.
  if (sig.startsWith("Ed")) return falla(error, "la firma es del tipo antiguo (sin resumen previo), que no se admite");
  if (!sig.startsWith("ED")) return falla(error, "algoritmo de firma desconocido");
  if (resumen.size() != crypto_generichash_BYTES_MAX) return falla(error, "el resumen del instalador no es válido");

  // Skips the 2 algorithm bytes and the 8 of the identifier.
  const unsigned char *pk = bytes(clave) + 10;
  if (crypto_sign_verify_detached(bytes(sig) + 10, bytes(resumen), quint64(resumen.size()), pk) != 0)
    return falla(error, "la firma del instalador no es válida");

  const QByteArray de_confianza = lineas[2].mid(int(qstrlen("trusted comment: ")));
  // The global signature covers the 64 signature bytes followed by the comment without its prefix.
  // The first signature says nothing about the comment, so without this check its version could
  // not be relied on.
  const QByteArray firmado = sig.mid(10) + de_confianza;
  if (crypto_sign_verify_detached(bytes(global), bytes(firmado), quint64(firmado.size()), pk) != 0)
    return falla(error, "el comentario de confianza de la firma no es válido");
  *comentario = de_confianza;
  return true;
}

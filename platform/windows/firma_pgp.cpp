/*
 * Checks an OpenPGP signature over a block of data against an armoured key. Key and signature are
 * parsed first, the digest is then computed from the data and the parsed signature, and the
 * candidate keys try it in turn: RSA through CNG, anything else as Ed25519 through libsodium. One
 * match is enough.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <sodium.h>

#include <QDateTime>

#include "platform/firma_pgp.h"

namespace {

const wchar_t *nombre_cng(QCryptographicHash::Algorithm a) {
  switch (a) {
    case QCryptographicHash::Sha384: return BCRYPT_SHA384_ALGORITHM;
    case QCryptographicHash::Sha512: return BCRYPT_SHA512_ALGORITHM;
    default: return BCRYPT_SHA256_ALGORITHM;
  }
}

// PKCS #1 v1.5 of `resumen` under the key, checked by CNG.
bool rsa_valida(const ClavePgp &clave, const QByteArray &resumen, const FirmaPgp &firma) {
  // The signature is padded on the left up to the modulus's length, so a longer one is refused
  // first: 255 bytes under a 256-byte modulus gain one leading zero.
  if (firma.s.size() > clave.n.size()) return false;
  BCRYPT_ALG_HANDLE algoritmo = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algoritmo, BCRYPT_RSA_ALGORITHM, nullptr, 0) != 0) return false;
  BCRYPT_RSAKEY_BLOB cabecera{};
  cabecera.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  cabecera.BitLength = ULONG(clave.n.size() * 8);
  cabecera.cbPublicExp = ULONG(clave.e.size());
  cabecera.cbModulus = ULONG(clave.n.size());
  // CNG reads header, exponent and modulus back to back, in that order, and splits them by the
  // lengths in the header.
  QByteArray blob(reinterpret_cast<const char *>(&cabecera), sizeof cabecera);
  blob += clave.e;
  blob += clave.n;
  BCRYPT_KEY_HANDLE llave = nullptr;
  bool ok = false;
  if (::BCryptImportKeyPair(algoritmo, nullptr, BCRYPT_RSAPUBLIC_BLOB, &llave, reinterpret_cast<PUCHAR>(blob.data()),
                            ULONG(blob.size()), 0) == 0) {
    // The signature as long as the modulus, as CNG takes it.
    QByteArray s = QByteArray(clave.n.size() - firma.s.size(), '\0') + firma.s;
    QByteArray r = resumen;
    BCRYPT_PKCS1_PADDING_INFO relleno{nombre_cng(firma.hash)};
    ok = ::BCryptVerifySignature(llave, &relleno, reinterpret_cast<PUCHAR>(r.data()), ULONG(r.size()),
                                 reinterpret_cast<PUCHAR>(s.data()), ULONG(s.size()), BCRYPT_PAD_PKCS1) == 0;
    ::BCryptDestroyKey(llave);
  }
  ::BCryptCloseAlgorithmProvider(algoritmo, 0);
  return ok;
}

// EdDSA signs the hash itself.
bool ed25519_valida(const ClavePgp &clave, const QByteArray &resumen, const FirmaPgp &firma) {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure. The
  // verify call takes no key or signature length, so both sizes must be exact beforehand.
  if (sodium_init() < 0 || clave.n.size() != crypto_sign_PUBLICKEYBYTES || firma.s.size() != crypto_sign_BYTES)
    return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(firma.s.constData()),
                                     reinterpret_cast<const unsigned char *>(resumen.constData()),
                                     quint64(resumen.size()),
                                     reinterpret_cast<const unsigned char *>(clave.n.constData())) == 0;
}

}  // namespace

bool verificar_firma_pgp(const QByteArray &datos, const QByteArray &firma, const QByteArray &clave_armada,
                         QString *error) {
  const std::vector<ClavePgp> claves = leer_claves_pgp(desarmar_clave(clave_armada));
  if (claves.empty()) {
    *error = QStringLiteral("la clave incorporada no es una clave OpenPGP");
    return false;
  }
  const auto leida = leer_firma_pgp(firma, QDateTime::currentSecsSinceEpoch(), error);
  if (!leida) return false;
  const auto resumen = resumen_firmado(datos, *leida);
  // Stays false when there is no digest or no candidate key, which ends in the same message as a
  // mismatch. Once one key matches, the rest are not tried.
  bool valida = false;
  if (resumen)
    for (const ClavePgp &c : claves_de_la_firma(claves, *leida))
      valida = valida || (c.algoritmo == AlgoritmoPgp::rsa ? rsa_valida(c, *resumen, *leida)
                                                           : ed25519_valida(c, *resumen, *leida));
  if (!valida) *error = QStringLiteral("la firma no es de la clave de publicación de yt-dlp");
  return valida;
}

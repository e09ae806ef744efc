#pragma once
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <optional>
#include <vector>

// The binary packets of an armored OpenPGP public key block; empty when it is not one.
QByteArray desarmar_clave(const QByteArray &armada);

// Checks a binary detached OpenPGP signature of `datos` with gpgv, against this one key only
// (a keyring of its own in a temporary folder: the user's keys never count).
bool verificar_con_gpgv(const QByteArray &datos, const QByteArray &firma, const QByteArray &clave_armada,
                        QString *error);

// Checks a binary detached OpenPGP signature of `datos` against this one key only. On Linux
// through gpgv; on Windows, where there is none, the packets are read here and the RSA signature
// is checked by the system's own cryptography (CNG).
bool verificar_firma_pgp(const QByteArray &datos, const QByteArray &firma, const QByteArray &clave_armada,
                         QString *error);

// The public-key algorithms checked in the program: RSA and EdDSA over Ed25519.
enum class AlgoritmoPgp { rsa, ed25519 };

// A version 4 signature of a binary document, as read from its packet.
struct FirmaPgp {
  AlgoritmoPgp algoritmo = AlgoritmoPgp::rsa;
  QCryptographicHash::Algorithm hash = QCryptographicHash::Sha256;
  QByteArray tras_los_datos;  // what is hashed after the document: the signed part and its trailer
  QByteArray izquierda;       // the hash's first two bytes, as the signature gives them
  QByteArray s;               // RSA: the signature, big-endian; EdDSA: R and S, 32 bytes each
  QByteArray emisor;          // the signing key's 8-byte id, when the signature names it
};
// Empty, with `error` set, for anything else (another version, kind, algorithm, an unknown
// critical subpacket, a signature that has expired at `ahora_s`) or a malformed packet.
std::optional<FirmaPgp> leer_firma_pgp(const QByteArray &firma, qint64 ahora_s, QString *error);

// A version 4 key of a key block (the primary key or a subkey).
struct ClavePgp {
  QByteArray id;  // the last 8 bytes of its fingerprint
  AlgoritmoPgp algoritmo = AlgoritmoPgp::rsa;
  QByteArray n, e;  // RSA, big-endian; EdDSA: the 32-byte public key in n
};
// The keys of a block's binary packets that the program can check with; none for a malformed block.
std::vector<ClavePgp> leer_claves_pgp(const QByteArray &paquetes);

// The hash of `datos` as the signature covers it, if its first two bytes match the signature's;
// and the keys that may have made it (of its algorithm: the one it names, or all when it names none).
std::optional<QByteArray> resumen_firmado(const QByteArray &datos, const FirmaPgp &firma);
std::vector<ClavePgp> claves_de_la_firma(const std::vector<ClavePgp> &claves, const FirmaPgp &firma);

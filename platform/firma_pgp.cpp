/*
 * Checks detached OpenPGP signatures along two routes. One decodes the armored key, writes key,
 * document and signature to a temporary folder and lets gpgv judge them by its status lines. The
 * other takes the packets apart in memory: leer_firma_pgp and leer_claves_pgp both draw on
 * Paquetes, resumen_firmado hashes the document with the trailer kept in FirmaPgp, and
 * claves_de_la_firma narrows the candidate keys. That second route stops short of the public-key
 * arithmetic, so a returned hash or key is not yet a verified signature.
 */
#include "platform/firma_pgp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include "platform/programas.h"

QByteArray desarmar_clave(const QByteArray &armada) {
  const QList<QByteArray> lineas = armada.split('\n');
  qsizetype i = 0;
  while (i < lineas.size() && lineas[i].trimmed() != "-----BEGIN PGP PUBLIC KEY BLOCK-----") ++i;
  if (i == lineas.size()) return {};
  ++i;
  // Armor headers ("Comment: ...") end at the first empty line.
  while (i < lineas.size() && !lineas[i].trimmed().isEmpty()) ++i;
  QByteArray base64;
  for (++i; i < lineas.size(); ++i) {
    // Trimming drops the '\r' of CRLF files as well, which would otherwise end up in the base64
    // and make the strict decoding fail.
    const QByteArray l = lineas[i].trimmed();
    if (l.startsWith("-----END PGP PUBLIC KEY BLOCK-----")) {
      // Strict decoding: one foreign character gives an empty result instead of being skipped, so
      // a damaged block never yields altered packets.
      const auto r = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
      return r ? *r : QByteArray();
    }
    if (l.startsWith('=')) continue;  // the checksum line; gpgv checks the packets themselves
    base64 += l;
  }
  // Reached when the END line is missing: a truncated block counts as no key at all, even if its
  // base64 so far was good.
  return {};
}

namespace {
bool escribir(const QString &ruta, const QByteArray &bytes) {
  QFile f(ruta);
  // The flush brings out a full disk or similar failure here, before another process reads the
  // file.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}
}  // namespace

bool verificar_con_gpgv(const QByteArray &datos, const QByteArray &firma, const QByteArray &clave_armada,
                        QString *error) {
  const QByteArray clave = desarmar_clave(clave_armada);
  if (clave.isEmpty()) {
    *error = QStringLiteral("la clave incorporada no es una clave OpenPGP");
    return false;
  }
  // The folder is deleted when this object goes out of scope, so it has to outlive the gpgv run
  // below.
  QTemporaryDir dir;
  const QString anillo = dir.filePath(QStringLiteral("clave.gpg"));
  const QString archivo_datos = dir.filePath(QStringLiteral("datos"));
  const QString archivo_firma = dir.filePath(QStringLiteral("datos.sig"));
  if (!dir.isValid() || !escribir(anillo, clave) || !escribir(archivo_datos, datos) ||
      !escribir(archivo_firma, firma)) {
    *error = QStringLiteral("no se pudo preparar la comprobación de la firma");
    return false;
  }
  OpcionesPrograma op;
  op.limite_s = 60;
  // Status lines go to descriptor 1, standard output, so that they can be searched for in the
  // output afterwards. gpgv takes the signature file first and the signed data after it; swapping
  // them breaks the check.
  const ResultadoPrograma r =
      ejecutar(QStringLiteral("gpgv"),
               {QStringLiteral("--homedir"), dir.path(), QStringLiteral("--status-fd"), QStringLiteral("1"),
                QStringLiteral("--keyring"), anillo, archivo_firma, archivo_datos},
               op);
  if (!r.iniciado) {
    *error = r.mensaje;
    return false;
  }
  // Exit 0 alone also covers other kinds of status; a good signature says so on the status line.
  if (r.codigo != 0 || !r.salida.contains("[GNUPG:] GOODSIG ") || !r.salida.contains("[GNUPG:] VALIDSIG ")) {
    *error = QStringLiteral("la firma no es de la clave de publicación de yt-dlp") +
             (r.mensaje.isEmpty() ? QString() : QStringLiteral(" (") + r.mensaje + QStringLiteral(")"));
    return false;
  }
  return true;
}

#ifndef Q_OS_WIN
bool verificar_firma_pgp(const QByteArray &datos, const QByteArray &firma, const QByteArray &clave_armada,
                         QString *error) {
  return verificar_con_gpgv(datos, firma, clave_armada, error);
}
#endif

namespace {

// Reads the packets of a binary OpenPGP stream one after another; every length is checked against
// what is left.
class Paquetes {
 public:
  explicit Paquetes(const QByteArray &b) : b_(b) {}
  // The next packet's tag and body; false at the end or on a malformed header.
  bool siguiente(int *etiqueta, QByteArray *cuerpo) {
    if (pos_ >= b_.size()) return false;
    const uchar c = uchar(b_[pos_++]);
    if (!(c & 0x80)) return false;
    qint64 largo = 0;
    if (c & 0x40) {  // the new format
      *etiqueta = c & 0x3f;
      if (pos_ >= b_.size()) return false;
      const uchar o1 = uchar(b_[pos_++]);
      if (o1 < 192) {
        largo = o1;
      } else if (o1 < 224) {
        if (pos_ >= b_.size()) return false;
        // Two-byte form, continuing where one byte stops: 192 and 0 give 192, while 193 and 4 give
        // (1 << 8) + 4 + 192 = 452.
        largo = ((qint64(o1) - 192) << 8) + uchar(b_[pos_++]) + 192;
      } else if (o1 == 255) {
        if (!numero(4, &largo)) return false;
      } else {
        return false;  // partial lengths: never in a key or a signature
      }
    } else {
      *etiqueta = (c >> 2) & 0x0f;
      // The old format keeps the tag in bits 2 to 5 and the size of the length in the low two.
      // 0x99 is tag 6 with type 1, so a two-byte length follows.
      const int tipo = c & 3;
      if (tipo == 3) {
        largo = b_.size() - pos_;
      } else if (!numero(tipo == 0 ? 1 : tipo == 1 ? 2 : 4, &largo)) {
        return false;
      }
    }
    // Compared with what is left rather than by adding to pos_, so a huge declared length cannot
    // run past the buffer.
    if (largo < 0 || largo > b_.size() - pos_) return false;
    *cuerpo = b_.mid(pos_, largo);
    pos_ += largo;
    return true;
  }

 private:
  bool numero(int bytes, qint64 *n) {
    if (b_.size() - pos_ < bytes) return false;
    *n = 0;
    for (int i = 0; i < bytes; ++i) *n = (*n << 8) | uchar(b_[pos_++]);
    return true;
  }
  // A reference, not a copy: the array given to the constructor must outlive the reader, so never
  // pass a temporary.
  const QByteArray &b_;
  qsizetype pos_ = 0;
};

// Big-endian read without any bounds check; callers make sure the bytes exist. The uchar cast
// keeps bytes from 0x80 up from being sign-extended: 01 F4 gives 500.
qint64 entero(const QByteArray &b, qsizetype pos, int bytes) {
  qint64 n = 0;
  for (int i = 0; i < bytes; ++i) n = (n << 8) | uchar(b[pos + i]);
  return n;
}

// A multiprecision integer at `pos`, without its leading zero bytes; `pos` moves past it.
std::optional<QByteArray> mpi(const QByteArray &b, qsizetype *pos) {
  if (b.size() - *pos < 2) return std::nullopt;
  const qint64 bits = entero(b, *pos, 2);
  // The length is given in bits and rounded up to bytes: 263 bits take (263 + 7) / 8 = 33.
  const qint64 bytes = (bits + 7) / 8;
  if (bytes == 0 || b.size() - *pos - 2 < bytes) return std::nullopt;
  QByteArray r = b.mid(*pos + 2, bytes);
  *pos += 2 + bytes;
  qsizetype ceros = 0;
  while (ceros < r.size() - 1 && r[ceros] == '\0') ++ceros;
  return r.mid(ceros);
}

// Filled by two calls of leer_subpaquetes, one for each area. Once bien is false it stays false.
struct Subpaquetes {
  bool bien = true;
  QByteArray emisor;
  std::optional<qint64> creada, vence;  // seconds: since the epoch, and after its creation
};

// The subpackets of one area; the hashed area's critical ones must all be understood.
void leer_subpaquetes(const QByteArray &area, bool firmada, Subpaquetes *r) {
  qsizetype pos = 0;
  while (pos < area.size() && r->bien) {
    const uchar o1 = uchar(area[pos++]);
    qint64 largo = 0;
    if (o1 < 192) {
      largo = o1;
    } else if (o1 < 255) {
      if (pos >= area.size()) break;
      // Unlike packet lengths, first bytes from 224 to 254 also belong to the two-byte form here;
      // only 255 announces four bytes.
      largo = ((qint64(o1) - 192) << 8) + uchar(area[pos++]) + 192;
    } else {
      if (area.size() - pos < 4) break;
      largo = entero(area, pos, 4);
      pos += 4;
    }
    // The length counts the type byte, so zero would leave no type to read.
    if (largo < 1 || largo > area.size() - pos) break;
    const uchar tipo = uchar(area[pos]) & 0x7f;
    const bool critico = uchar(area[pos]) & 0x80;
    const QByteArray datos = area.mid(pos + 1, largo - 1);
    pos += largo;
    // A known type with an unexpected size matches none of these branches and is treated like an
    // unknown one: refused if critical and hashed, otherwise ignored. Times are taken from the
    // hashed area alone, since the signature does not cover the other.
    if (tipo == 2 && datos.size() == 4) {
      if (firmada) r->creada = entero(datos, 0, 4);
    } else if (tipo == 3 && datos.size() == 4) {
      if (firmada) r->vence = entero(datos, 0, 4);
    } else if (tipo == 16 && datos.size() == 8) {
      if (r->emisor.isEmpty() || firmada) r->emisor = datos;
    } else if (tipo == 33 && datos.size() == 21 && datos[0] == 4) {
      // One version byte and a 20-byte fingerprint, whose last 8 bytes are the key id, the same
      // form as ClavePgp::id.
      if (r->emisor.isEmpty() || firmada) r->emisor = datos.right(8);
    } else if (critico && firmada) {
      r->bien = false;
      return;
    }
  }
  if (pos != area.size()) r->bien = false;
}

}  // namespace

std::optional<FirmaPgp> leer_firma_pgp(const QByteArray &firma, qint64 ahora_s, QString *error) {
  auto fallo = [&](const QString &texto) {
    *error = texto;
    return std::nullopt;
  };
  Paquetes p(firma);
  int etiqueta = 0;
  QByteArray c;
  if (!p.siguiente(&etiqueta, &c) || etiqueta != 2) return fallo(QStringLiteral("no es una firma OpenPGP"));
  // siguiente writes the body only when it succeeds, so after the expected false `c` still holds
  // the signature packet.
  if (p.siguiente(&etiqueta, &c)) return fallo(QStringLiteral("hay más de una firma"));
  // Version, kind, key algorithm, hash algorithm, then the two areas of subpackets.
  if (c.size() < 6 || c[0] != 4) return fallo(QStringLiteral("la firma no es de la versión 4"));
  if (c[1] != 0) return fallo(QStringLiteral("la firma no es de un documento binario"));
  FirmaPgp r;
  if (c[2] == 22)
    r.algoritmo = AlgoritmoPgp::ed25519;
  else if (c[2] != 1 && c[2] != 3)
    return fallo(QStringLiteral("la firma no es RSA ni EdDSA"));
  switch (uchar(c[3])) {
    case 8: r.hash = QCryptographicHash::Sha256; break;
    case 9: r.hash = QCryptographicHash::Sha384; break;
    case 10: r.hash = QCryptographicHash::Sha512; break;
    default: return fallo(QStringLiteral("la firma usa un resumen que no se acepta"));
  }
  const qint64 firmados = entero(c, 4, 2);
  // The 2 extra bytes are the length of the unhashed area, read on the next line.
  if (c.size() - 6 < firmados + 2) return fallo(QStringLiteral("firma malformada"));
  const qint64 sueltos = entero(c, 6 + firmados, 2);
  // With 29 hashed and 10 unhashed bytes, pos is 6 + 29 + 2 + 10 = 47, where the hash's first two
  // bytes stand.
  qsizetype pos = 6 + firmados + 2 + sueltos;
  if (c.size() - pos < 2) return fallo(QStringLiteral("firma malformada"));
  Subpaquetes sub;
  leer_subpaquetes(c.mid(6, firmados), true, &sub);
  // Read after the hashed area, so an issuer named here counts only when that one gave none.
  leer_subpaquetes(c.mid(6 + firmados + 2, sueltos), false, &sub);
  if (!sub.bien) return fallo(QStringLiteral("la firma lleva un dato que no se entiende"));
  if (!sub.creada) return fallo(QStringLiteral("la firma no dice cuándo se hizo"));
  // A lifetime of zero means no expiry. One made at 1000 with a lifetime of 500 is already expired
  // at 1500.
  if (sub.vence && *sub.vence > 0 && *sub.creada + *sub.vence <= ahora_s)
    return fallo(QStringLiteral("la firma ha caducado"));
  r.izquierda = c.mid(pos, 2);
  pos += 2;
  if (r.algoritmo == AlgoritmoPgp::rsa) {
    const auto s = mpi(c, &pos);
    if (!s || pos != c.size()) return fallo(QStringLiteral("firma malformada"));
    r.s = *s;
  } else {
    // R and S, each an integer of at most 32 bytes, as Ed25519 writes them.
    for (int i = 0; i < 2; ++i) {
      const auto parte = mpi(c, &pos);
      if (!parte || parte->size() > 32) return fallo(QStringLiteral("firma malformada"));
      // mpi strips leading zeros, so they are put back: a 31-byte part gets one, and s always ends
      // up 64 bytes long with S starting at 32.
      r.s += QByteArray(32 - parte->size(), '\0') + *parte;
    }
    if (pos != c.size()) return fallo(QStringLiteral("firma malformada"));
  }
  r.emisor = sub.emisor;
  const qint64 firmado = 6 + firmados;
  r.tras_los_datos = c.left(firmado) + QByteArray("\x04\xff", 2);
  // The signed length as four big-endian bytes: 29 hashed bytes make 35, so the trailer reads 04
  // FF 00 00 00 23.
  for (int i = 3; i >= 0; --i) r.tras_los_datos += char((firmado >> (8 * i)) & 0xff);
  return r;
}

std::vector<ClavePgp> leer_claves_pgp(const QByteArray &paquetes) {
  // Ed25519's curve, as OpenPGP names it (1.3.6.1.4.1.11591.15.1).
  static const QByteArray ED25519("\x2b\x06\x01\x04\x01\xda\x47\x0f\x01", 9);
  std::vector<ClavePgp> r;
  Paquetes p(paquetes);
  int etiqueta = 0;
  QByteArray c;
  while (p.siguiente(&etiqueta, &c)) {
    // The public key and its subkeys; user ids and the signatures on them are passed over.
    if (etiqueta != 6 && etiqueta != 14) continue;
    if (c.size() < 6 || c[0] != 4) continue;
    ClavePgp clave;
    // Skips the version, four bytes of creation time and the algorithm.
    qsizetype pos = 6;
    if (c[5] == 1 || c[5] == 2) {
      const auto n = mpi(c, &pos);
      const auto e = n ? mpi(c, &pos) : std::nullopt;
      if (!e) continue;
      clave.n = *n;
      clave.e = *e;
    } else if (c[5] == 22) {
      // mid gives fewer bytes when the packet is too short, so a truncated curve name simply fails
      // the comparison.
      if (c.size() < 7 || c.mid(7, uchar(c[6])) != ED25519) continue;
      pos = 7 + ED25519.size();
      const auto punto = mpi(c, &pos);
      // The point in its native form: 0x40 and the 32 bytes.
      if (!punto || punto->size() != 33 || uchar(punto->at(0)) != 0x40) continue;
      clave.algoritmo = AlgoritmoPgp::ed25519;
      clave.n = punto->mid(1);
    } else {
      continue;
    }
    if (pos != c.size()) continue;
    // The fingerprint covers 0x99, a two-byte length and the body, whatever header the packet
    // really had: a 51-byte body is preceded by 99 00 33.
    QByteArray huella_de = QByteArray(1, char(0x99));
    huella_de += char((c.size() >> 8) & 0xff);
    huella_de += char(c.size() & 0xff);
    huella_de += c;
    clave.id = QCryptographicHash::hash(huella_de, QCryptographicHash::Sha1).right(8);
    r.push_back(clave);
  }
  return r;
}

std::optional<QByteArray> resumen_firmado(const QByteArray &datos, const FirmaPgp &firma) {
  QCryptographicHash h(firma.hash);
  h.addData(datos);
  h.addData(firma.tras_los_datos);
  const QByteArray r = h.result();
  // A cheap early rejection of the wrong document; two bytes can also match by chance, so the full
  // hash still has to go through the signature check.
  if (r.left(2) != firma.izquierda) return std::nullopt;
  return r;
}

// Several keys can come back, in the order of the block, so the caller has to be ready to try
// each; an empty result means no key fits.
std::vector<ClavePgp> claves_de_la_firma(const std::vector<ClavePgp> &claves, const FirmaPgp &firma) {
  std::vector<ClavePgp> r;
  for (const ClavePgp &c : claves)
    if (c.algoritmo == firma.algoritmo && (firma.emisor.isEmpty() || c.id == firma.emisor)) r.push_back(c);
  return r;
}

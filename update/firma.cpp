#include "update/firma.h"

#include <sodium.h>

#include <QList>

namespace {

bool falla(QString *error, const char *mensaje) {
  *error = QString::fromUtf8(mensaje);
  return false;
}

// The last line that is not a comment: the base64 payload of a key or signature line.
QByteArray linea_de_datos(const QByteArray &texto) {
  QByteArray ultima;
  for (const QByteArray &l : texto.split('\n')) {
    const QByteArray t = l.trimmed();
    if (!t.isEmpty() && !t.startsWith("untrusted comment:")) ultima = t;
  }
  return ultima;
}

}  // namespace

bool verificar_minisign(const QByteArray &datos, const QByteArray &firma, const QString &clave_publica,
                        QString *error) {
  if (sodium_init() < 0) return falla(error, "libsodium no se pudo iniciar");
  const QByteArray clave = QByteArray::fromBase64(linea_de_datos(clave_publica.toUtf8()));
  if (clave.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || !clave.startsWith("Ed"))
    return falla(error, "no hay una clave pública del publicador válida");

  QList<QByteArray> lineas;
  for (QByteArray l : firma.split('\n')) {
    if (l.endsWith('\r')) l.chop(1);  // the trusted comment is signed exactly as written
    if (!l.isEmpty()) lineas << l;
  }
  if (lineas.size() < 4 || !lineas[0].startsWith("untrusted comment:") || !lineas[2].startsWith("trusted comment: "))
    return falla(error, "la firma no tiene el formato de minisign");
  const QByteArray sig = QByteArray::fromBase64(lineas[1]);
  const QByteArray global = QByteArray::fromBase64(lineas[3]);
  if (sig.size() != 2 + 8 + crypto_sign_BYTES || global.size() != crypto_sign_BYTES)
    return falla(error, "la firma no tiene el formato de minisign");
  if (sig.mid(2, 8) != clave.mid(2, 8)) return falla(error, "la firma es de otra clave");

  const auto *pk = reinterpret_cast<const unsigned char *>(clave.constData() + 10);
  const auto *s = reinterpret_cast<const unsigned char *>(sig.constData() + 10);
  const QByteArray algoritmo = sig.left(2);
  int r = -1;
  if (algoritmo == "ED") {
    unsigned char resumen[crypto_generichash_BYTES_MAX];
    crypto_generichash(resumen, sizeof resumen, reinterpret_cast<const unsigned char *>(datos.constData()),
                       quint64(datos.size()), nullptr, 0);
    r = crypto_sign_verify_detached(s, resumen, sizeof resumen, pk);
  } else if (algoritmo == "Ed") {
    r = crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char *>(datos.constData()),
                                    quint64(datos.size()), pk);
  } else {
    return falla(error, "algoritmo de firma desconocido");
  }
  if (r != 0) return falla(error, "la firma del instalador no es válida");

  const QByteArray comentario = lineas[2].mid(int(qstrlen("trusted comment: ")));
  const QByteArray firmado = sig.mid(10) + comentario;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(global.constData()),
                                  reinterpret_cast<const unsigned char *>(firmado.constData()), quint64(firmado.size()),
                                  pk) != 0)
    return falla(error, "el comentario de confianza de la firma no es válido");
  return true;
}

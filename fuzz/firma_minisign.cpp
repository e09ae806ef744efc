// The installer's minisign signature as the update server sends it, and the trusted comment it vouches for.
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <cmath>

#include "fuzz/exigir.h"
#include "update/actualizacion.h"
#include "update/firma.h"

namespace {

// A key made with minisign for the seeds of the first kind; its secret half was thrown away.
const QString CLAVE_SEMILLAS = QStringLiteral("RWRlQ2Zjs2zBwLJ7elyIeK1ZNJL5xNvo37YHGAgQfQpDf93N+WJGb1TU");

QByteArray resumen_de(const QByteArray &contenido) {
  QByteArray r(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char *>(r.data()), size_t(r.size()),
                     reinterpret_cast<const unsigned char *>(contenido.constData()), quint64(contenido.size()), nullptr,
                     0);
  return r;
}

QByteArray firmar(const QByteArray &mensaje, const unsigned char *secreta) {
  QByteArray s(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char *>(s.data()), nullptr,
                       reinterpret_cast<const unsigned char *>(mensaje.constData()), quint64(mensaje.size()), secreta);
  return s;
}

QByteArray sin_saltos(QByteArray s) { return s.replace('\n', "").replace('\r', ""); }

// Nobody can sign for a key whose secret half is gone: no text passes.
void texto_cualquiera(const QByteArray &firma) {
  QByteArray comentario;
  QString error;
  EXIGIR(!verificar_minisign(resumen_de("otro instalador"), firma, CLAVE_SEMILLAS, &comentario, &error));
  EXIGIR(!error.isEmpty());
}

// A signature made with the key passes and hands over its trusted comment exactly; one changed
// byte anywhere never passes with another comment. The comment then vouches for one version only.
void firma_hecha(FuzzedDataProvider &fdp) {
  static unsigned char publica[crypto_sign_PUBLICKEYBYTES];
  static unsigned char secreta[crypto_sign_SECRETKEYBYTES];
  static const bool hecha = [] {
    const unsigned char semilla[crypto_sign_SEEDBYTES] = {42};
    return sodium_init() >= 0 && crypto_sign_seed_keypair(publica, secreta, semilla) == 0;
  }();
  EXIGIR(hecha);
  const QByteArray id = "ondavox!";
  const QString clave =
      QString::fromLatin1(("Ed" + id + QByteArray(reinterpret_cast<const char *>(publica), sizeof publica)).toBase64());

  const QByteArray de_confianza = sin_saltos(QByteArray::fromStdString(fdp.ConsumeRandomLengthString(200)));
  const QByteArray no_de_confianza = sin_saltos(QByteArray::fromStdString(fdp.ConsumeRandomLengthString(60)));
  const QByteArray fin = fdp.ConsumeBool() ? "\r\n" : "\n";
  const double ofrecida = fdp.PickValueInArray({2.0, 2.1, 2.2, 3.0, 10.5, 1e15});
  const QByteArray resumen = resumen_de("instalador");
  const QByteArray firma_resumen = "ED" + id + firmar(resumen, secreta);
  const QByteArray global = firmar(firma_resumen.mid(10) + de_confianza, secreta);
  QByteArray texto = "untrusted comment: " + no_de_confianza + fin + firma_resumen.toBase64() + fin +
                     "trusted comment: " + de_confianza + fin + global.toBase64() + fin;
  const bool cambiado = fdp.ConsumeBool();
  if (cambiado) {
    const auto i = fdp.ConsumeIntegralInRange<qsizetype>(0, texto.size() - 1);
    texto[i] = char(texto[i] ^ fdp.ConsumeIntegralInRange<int>(1, 255));
  }

  QByteArray comentario;
  QString error;
  const bool valida = verificar_minisign(resumen, texto, clave, &comentario, &error);
  EXIGIR(valida || cambiado);
  if (!valida) return;
  EXIGIR(comentario == de_confianza);

  if (rechazo_de_version_firmada(comentario, ofrecida)) return;
  EXIGIR(ofrecida > VERSION_ACTUAL);
  EXIGIR(rechazo_de_version_firmada(comentario, std::nextafter(ofrecida, 0.0)));
  EXIGIR(rechazo_de_version_firmada(comentario, ofrecida + 1));
}

}  // namespace

// The first byte chooses: even, the rest is a signature text as received; odd, the rest makes one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  if (tamano == 0) return 0;
  if (datos[0] % 2 == 0) {
    texto_cualquiera(bytes_de(datos + 1, tamano - 1));
  } else {
    FuzzedDataProvider fdp(datos + 1, tamano - 1);
    firma_hecha(fdp);
  }
  return 0;
}

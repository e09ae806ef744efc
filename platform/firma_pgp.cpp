/*
 * Checks a detached OpenPGP signature by running gpgv on files in a temporary folder. The armored
 * key is first unpacked to binary packets, which become the one keyring named to gpgv, with the
 * data and the signature written beside it. Success needs both a zero exit code and the status
 * lines; otherwise the result is false and `error` holds a Spanish message.
 */
#include "platform/firma_pgp.h"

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
  // The increment steps over the empty line. When there was none, `i` is already at the end, the
  // loop does not run and the result is empty.
  for (++i; i < lineas.size(); ++i) {
    const QByteArray l = lineas[i].trimmed();
    if (l.startsWith("-----END PGP PUBLIC KEY BLOCK-----")) {
      const auto r = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
      return r ? *r : QByteArray();
    }
    if (l.startsWith('=')) continue;  // the checksum line; gpgv checks the packets themselves
    base64 += l;
  }
  return {};
}

namespace {
// The flush counts in the result because a full disk may show only when the buffered bytes are
// written out; the destructor's close would lose that failure.
bool escribir(const QString &ruta, const QByteArray &bytes) {
  QFile f(ruta);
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
  // Status lines go to descriptor 1 so that they land in the output searched below. gpgv takes the
  // signature file before the data file.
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

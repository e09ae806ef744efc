#pragma once
#include <QByteArray>
#include <QString>

// Checks a minisign signature (the pre-hashed "ED" and the plain "Ed" kind) of `datos` against
// the publisher's public key (the base64 line of a minisign.pub). The key identifier must match
// and the trusted comment's signature must hold too. An empty key never passes.
bool verificar_minisign(const QByteArray &datos, const QByteArray &firma, const QString &clave_publica, QString *error);

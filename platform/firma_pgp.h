#pragma once
#include <QByteArray>
#include <QString>

// The binary packets of an armored OpenPGP public key block; empty when it is not one.
QByteArray desarmar_clave(const QByteArray &armada);

// Checks a binary detached OpenPGP signature of `datos` with gpgv, against this one key only
// (a keyring of its own in a temporary folder: the user's keys never count).
bool verificar_con_gpgv(const QByteArray &datos, const QByteArray &firma, const QByteArray &clave_armada,
                        QString *error);

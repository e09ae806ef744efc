#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The BLAKE2b-512 of what the open file `fd` holds from its start, read in pieces so that a
// file of any size costs the same memory. Empty when reading fails.
std::optional<QByteArray> resumen_de_archivo(int fd);

// Checks a minisign signature of the pre-hashed kind ("ED", what minisign writes by default)
// for contents whose BLAKE2b-512 is `resumen`, against the publisher's public key (the base64
// line of a minisign.pub). The key identifier must match and the trusted comment's signature
// must hold too; on success `comentario` gets that trusted comment. The legacy kind ("Ed")
// signs the whole file and cannot be checked without holding it in memory, so it is refused.
// An empty key never passes.
bool verificar_minisign(const QByteArray &resumen, const QByteArray &firma, const QString &clave_publica,
                        QByteArray *comentario, QString *error);

#pragma once
#include <QByteArray>
#include <QString>

// Copies the member named `nombre` (a regular file at the archive's top level) of a zip into the
// open file `fd`; more than `max_bytes` of it is a failure.
bool extraer_de_zip(const QString &zip, const QString &nombre, int fd, qint64 max_bytes, QString *error);
// The same for a zip held in memory.
bool extraer_de_zip_en_memoria(const QByteArray &zip, const QString &nombre, int fd, qint64 max_bytes, QString *error);

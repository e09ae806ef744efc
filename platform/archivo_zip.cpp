/*
 * Copies one named member out of a zip, from disk or from memory, into a descriptor the caller has
 * opened and still owns. Both entry points differ only in how libarchive opens the source; the
 * search, the type check and the size limit are shared.
 */
#include "platform/archivo_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <memory>

#include "platform/archivos.h"

namespace {

using Zip = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Only the zip format is enabled, so other archive types do not open. The deleter releases the
// reader on every return path.
Zip zip_nuevo() {
  Zip a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  return a;
}

bool no_abierto(archive *a, QString *error) {
  *error = QStringLiteral("no se pudo abrir el archivo zip: %1").arg(QString::fromUtf8(archive_error_string(a)));
  return false;
}

// Reads the opened zip up to the member `nombre` and copies it into `fd`.
bool extraer_abierto(archive *a, const QString &nombre, int fd, qint64 max_bytes, QString *error) {
  archive_entry *entrada = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(a, &entrada)) == ARCHIVE_OK) {
    // The whole stored path is compared, so "dir/x" does not match "x". Moving to the next header
    // skips the data of a member left unread.
    if (QString::fromUtf8(archive_entry_pathname_utf8(entrada)) != nombre) continue;
    // A folder or symbolic link with the right name ends the search as a failure; later members
    // are not tried.
    if (archive_entry_filetype(entrada) != AE_IFREG) {
      *error = QStringLiteral("%1 no es un archivo normal en el zip").arg(nombre);
      return false;
    }
    qint64 total = 0;
    char bloque[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, bloque, sizeof bloque);
      // End of the member; an empty one gets here at once and counts as success.
      if (n == 0) return true;
      if (n < 0) {
        *error = QStringLiteral("el zip está dañado: %1").arg(QString::fromUtf8(archive_error_string(a)));
        return false;
      }
      total += n;
      // Tested before the block is written, so `fd` never receives more than `max_bytes`. With a
      // limit of 100000, a first block of 65536 is written and a second full one (131072) fails,
      // leaving the first in `fd`.
      if (total > max_bytes) {
        *error = QStringLiteral("%1 es demasiado grande (más de %2 MiB)").arg(nombre).arg(max_bytes >> 20);
        return false;
      }
      if (const auto escrito = escribir_todo(fd, bloque, qint64(n)); !escrito) {
        *error = QStringLiteral("%1: %2").arg(nombre, motivo_de_escritura(escrito.codigo()));
        return false;
      }
    }
  }
  *error = r == ARCHIVE_EOF ? QStringLiteral("el zip no contiene %1").arg(nombre)
                            : QStringLiteral("el zip está dañado: %1").arg(QString::fromUtf8(archive_error_string(a)));
  return false;
}

}  // namespace

bool extraer_de_zip(const QString &zip, const QString &nombre, int fd, qint64 max_bytes, QString *error) {
  const Zip a = zip_nuevo();
  if (archive_read_open_filename(a.get(), QFile::encodeName(zip).constData(), 64 * 1024) != ARCHIVE_OK)
    return no_abierto(a.get(), error);
  return extraer_abierto(a.get(), nombre, fd, max_bytes, error);
}

bool extraer_de_zip_en_memoria(const QByteArray &zip, const QString &nombre, int fd, qint64 max_bytes, QString *error) {
  const Zip a = zip_nuevo();
  // libarchive reads straight from this buffer, which must stay alive until the extraction ends;
  // the caller's reference outlives the local reader.
  if (archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
    return no_abierto(a.get(), error);
  return extraer_abierto(a.get(), nombre, fd, max_bytes, error);
}

/*
 * Both functions build a D-Bus method call and send it asynchronously on the session bus, so the
 * caller goes on at once, but only the second one watches for the answer, as its fallback depends
 * on it.
 */
#include "app/notificacion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include "platform/escritorio.h"

std::optional<QDBusPendingCall> notificar_escritorio(const QString &resumen, const QString &cuerpo) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage llamada = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The entry's name lets the desktop show the program's own name and icon with it.
  QVariantMap pistas{{QStringLiteral("desktop-entry"), QStringLiteral("ondavox")}};
  // Order and types must match the signature of Notify: 0 replaces no earlier notification, and -1
  // leaves the expiry to the service.
  llamada << QStringLiteral("ondavox") << uint(0) << QStringLiteral("ondavox") << resumen << cuerpo << QStringList()
          << pistas << int(-1);
  // Asynchronous: the reply, an error or the time-out is dropped unread.
  return bus.asyncCall(llamada, ESPERA_NOTIFICACION_MS);
}

void mostrar_archivo_en_su_carpeta(const QString &archivo) {
  const QString carpeta = QFileInfo(archivo).absolutePath();
  // Holds its own copy of the path because it may run after this function has returned; a folder
  // gone by then opens nothing.
  const auto abrir_carpeta = [carpeta] {
    if (QFileInfo(carpeta).isDir()) abrir_con_el_sistema(carpeta);
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !QFileInfo::exists(archivo)) {
    abrir_carpeta();
    return;
  }
  QDBusMessage llamada = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  llamada << QStringList{QUrl::fromLocalFile(QFileInfo(archivo).absoluteFilePath()).toString(QUrl::FullyEncoded)}
          << QString();
  // Without a parent, the watcher lives until its handler frees it, on success, error or time-out
  // alike.
  auto *espera = new QDBusPendingCallWatcher(bus.asyncCall(llamada, ESPERA_NOTIFICACION_MS));
  QObject::connect(espera, &QDBusPendingCallWatcher::finished, espera, [abrir_carpeta](QDBusPendingCallWatcher *w) {
    if (w->isError()) abrir_carpeta();
    w->deleteLater();
  });
}

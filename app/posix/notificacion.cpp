#include "app/notificacion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

std::optional<QDBusPendingCall> notificar_escritorio(const QString &resumen, const QString &cuerpo) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage llamada = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The entry's name lets the desktop show the program's own name and icon with it.
  QVariantMap pistas{{QStringLiteral("desktop-entry"), QStringLiteral("ondavox")}};
  llamada << QStringLiteral("ondavox") << uint(0) << QStringLiteral("ondavox") << resumen << cuerpo << QStringList()
          << pistas << int(-1);
  // Asynchronous: the reply, an error or the time-out is dropped unread.
  return bus.asyncCall(llamada, ESPERA_NOTIFICACION_MS);
}

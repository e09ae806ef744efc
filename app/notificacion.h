#pragma once
#include <QString>
#include <optional>

#ifdef _WIN32
// Shows the message as a balloon of the program's icon in the notification area, which goes away
// again after a while. False when the system has no notification area.
bool notificar_escritorio(const QString &resumen, const QString &cuerpo = QString());
#else
#include <QDBusPendingCall>

// How long the desktop's notification service has to answer; a call not answered by then is
// given up (nothing waits for it in any case).
inline constexpr int ESPERA_NOTIFICACION_MS = 2000;

// Shows a desktop notification through org.freedesktop.Notifications on the session bus. The call
// is sent and never waited for; without a bus or a service nothing happens and nothing is said.
// Gives the call (whose answer nobody needs to read), or nothing when there is no session bus.
std::optional<QDBusPendingCall> notificar_escritorio(const QString &resumen, const QString &cuerpo = QString());
#endif

// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems on
// the session bus); where that service is missing or fails, opens the file's folder instead.
// Never waits.
void mostrar_archivo_en_su_carpeta(const QString &archivo);

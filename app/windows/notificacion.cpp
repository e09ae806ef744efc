#include "app/notificacion.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// How long the icon stays in the notification area after the last message.
constexpr int VISIBLE_MS = 15000;
}  // namespace

bool notificar_escritorio(const QString &resumen, const QString &cuerpo) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  // One icon for the program's life, parented to the application so it goes with it.
  static QPointer<QSystemTrayIcon> icono;
  static QPointer<QTimer> ocultar;
  if (!icono) {
    icono = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
    icono->setToolTip(QStringLiteral("ondavox"));
    ocultar = new QTimer(icono);
    ocultar->setSingleShot(true);
    ocultar->setInterval(VISIBLE_MS);
    QObject::connect(ocultar, &QTimer::timeout, icono, &QSystemTrayIcon::hide);
  }
  icono->show();
  icono->showMessage(cuerpo.isEmpty() ? QStringLiteral("ondavox") : resumen, cuerpo.isEmpty() ? resumen : cuerpo,
                     QSystemTrayIcon::Information);
  ocultar->start();
  return true;
}

void mostrar_archivo_en_su_carpeta(const QString &archivo) {
  // Explorer opens the folder with the file selected; it is not waited for.
  QProcess::startDetached(QStringLiteral("explorer.exe"),
                          {QStringLiteral("/select,") + QDir::toNativeSeparators(archivo)});
}

/*
 * Wraps a Win32 event as an opaque integer that worker threads raise and the UI thread watches
 * through Qt's event loop. The watcher must be destroyed before the handle it waits on is closed.
 */
#include "platform/despertador.h"

#include <windows.h>

#include <QWinEventNotifier>
#include <system_error>

qintptr crear_despertador() {
  // Manual reset: it stays raised until the UI thread lowers it, however many workers raised it.
  HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!h) throw std::system_error(int(::GetLastError()), std::system_category(), "CreateEventW");
  return reinterpret_cast<qintptr>(h);
}

void subir_despertador(qintptr d) { ::SetEvent(reinterpret_cast<HANDLE>(d)); }

void bajar_despertador(qintptr d) { ::ResetEvent(reinterpret_cast<HANDLE>(d)); }

void cerrar_despertador(qintptr d) { ::CloseHandle(reinterpret_cast<HANDLE>(d)); }

std::unique_ptr<QObject> vigilar_despertador(qintptr d, std::function<void()> al_subir) {
  auto aviso = std::make_unique<QWinEventNotifier>(reinterpret_cast<HANDLE>(d));
  // The notifier is also the connection's context, so destroying it drops the callback.
  QObject::connect(aviso.get(), &QWinEventNotifier::activated, aviso.get(), [f = std::move(al_subir)] { f(); });
  return aviso;
}

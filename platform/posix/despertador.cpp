/*
 * Wraps an eventfd counter as a wake-up that one thread raises and a Qt event loop watches.
 */
#include "platform/despertador.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

qintptr crear_despertador() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

void subir_despertador(qintptr d) {
  // Cannot fail short of the counter's 2^64 limit; a late wake-up would only be spurious.
  ::eventfd_write(int(d), 1);
}

void bajar_despertador(qintptr d) {
  // One read takes the whole count back to zero, so three raises need one lowering; at zero the
  // non-blocking read returns at once.
  eventfd_t cuenta = 0;
  ::eventfd_read(int(d), &cuenta);
}

void cerrar_despertador(qintptr d) { ::close(int(d)); }

// The notifier fires again while the count is above zero, so the wake-up must be lowered after it.
// Destroy the watcher before closing `d`.
std::unique_ptr<QObject> vigilar_despertador(qintptr d, std::function<void()> al_subir) {
  auto aviso = std::make_unique<QSocketNotifier>(d, QSocketNotifier::Read);
  QObject::connect(aviso.get(), &QSocketNotifier::activated, aviso.get(), [f = std::move(al_subir)] { f(); });
  return aviso;
}

/*
 * Sends the static time calls to the installed clock, or to the system's when none is installed.
 * The choice is made again at each call, so a new clock takes effect at the next one.
 */
#include "platform/reloj.h"

#include <QDateTime>
#include <QTimer>
#include <atomic>
#include <chrono>

namespace {
const Reloj *sistema() {
  static const Reloj *const r = new Reloj;  // never destroyed: a late worker may still read it
  return r;
}
std::atomic<const Reloj *> instalado{nullptr};
const Reloj *actual() {
  // Pairs with the release store in `instalar`: a thread that sees the new pointer also sees the
  // clock fully built.
  const Reloj *r = instalado.load(std::memory_order_acquire);
  return r ? r : sistema();
}
}  // namespace

qint64 Reloj::ahora_ms() { return actual()->leer_ahora_ms(); }
qint64 Reloj::monotono_ms() { return actual()->leer_monotono_ms(); }

void Reloj::al_pasar(qint64 ms, QObject *contexto, std::function<void()> fn) {
  actual()->programar(ms, contexto, std::move(fn));
}

qint64 Reloj::leer_ahora_ms() const { return QDateTime::currentMSecsSinceEpoch(); }
qint64 Reloj::leer_monotono_ms() const {
  using namespace std::chrono;
  // This clock's epoch is arbitrary, so only differences between two readings mean anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Reloj::programar(qint64 ms, QObject *contexto, std::function<void()> fn) const {
  QTimer::singleShot(std::chrono::milliseconds(ms), contexto, std::move(fn));
}

void Reloj::instalar(const Reloj *otro) { instalado.store(otro, std::memory_order_release); }

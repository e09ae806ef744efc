#pragma once
#include <QtGlobal>
#include <functional>

class QObject;

// The time the program's rules read: the catalogue cache's ages and the catalogue's pause, a
// request's whole-transfer limit, how long a download has made no progress, how long ago the
// window closed, the destination button's pulse and the table's pause after a gesture. The
// system's clock unless a test installs its own, which it can move forward; what measures real
// latency (a stop, a first row, the UI thread's lateness) reads the real clock, in benchmarks.
class Reloj {
 public:
  virtual ~Reloj() = default;
  // Milliseconds since the epoch, for ages kept in a file and the dates servers send.
  static qint64 ahora_ms();
  // Milliseconds of a clock that never goes back, for pauses.
  static qint64 monotono_ms();
  // Runs `fn` on `contexto`'s thread once `ms` have passed on this clock (as QTimer::singleShot
  // does on the system's); never once `contexto` is gone.
  static void al_pasar(qint64 ms, QObject *contexto, std::function<void()> fn);

 protected:
  virtual qint64 leer_ahora_ms() const;
  virtual qint64 leer_monotono_ms() const;
  virtual void programar(qint64 ms, QObject *contexto, std::function<void()> fn) const;
  // The clock every thread reads from now on; nullptr: the system's. The one installed must
  // outlive every read of it.
  static void instalar(const Reloj *otro);
};

// A stopwatch on the program's clock (QElapsedTimer reads the system's).
class Cronometro {
 public:
  Cronometro() : inicio_ms_(Reloj::monotono_ms()) {}
  void reiniciar() { inicio_ms_ = Reloj::monotono_ms(); }
  qint64 transcurrido_ms() const { return Reloj::monotono_ms() - inicio_ms_; }

 private:
  qint64 inicio_ms_;
};

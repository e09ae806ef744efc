#pragma once
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

// Runs a closure when the scope ends, however it ends (a return or an exception): a worker
// reports its end on every path.
class AlSalir {
 public:
  explicit AlSalir(std::function<void()> f) : f_(std::move(f)) {}
  ~AlSalir() {
    try {
      f_();
    } catch (...) {
    }
  }
  AlSalir(const AlSalir &) = delete;
  AlSalir &operator=(const AlSalir &) = delete;

 private:
  std::function<void()> f_;
};

// Inside a catch block: one console line for the exception being handled, which nothing expected.
void avisar_excepcion_inesperada();

// Runs f on this worker thread once its body has returned, before the worker stops being
// counted (so before the window can go). Answers false, and keeps nothing, on any other thread.
bool al_terminar_trabajador(std::function<void()> f);

// The only way a worker thread reaches the window: closures run on the UI thread (the
// receptor's), taken from a queue of the channel's own. A worker never posts into Qt's event
// queue: it appends under the channel's mutex and wakes the UI thread (platform/despertador.h).
// Once cerrar() has run (the loop has ended) what is queued is dropped, posts are dropped and
// requests fail at once. Made and destroyed on the UI thread.
class CanalUI {
 public:
  explicit CanalUI(QObject *receptor);
  // Closes the channel and joins every worker.
  ~CanalUI();
  CanalUI(const CanalUI &) = delete;
  CanalUI &operator=(const CanalUI &) = delete;

  void publicar(std::function<void()> f);

  // Runs f on the UI thread and waits for its result; empty once the loop has ended, and when f
  // throws (the request fails; the exception goes no further).
  template <class F>
  auto pedir(F f) -> std::optional<std::invoke_result_t<F>> {
    std::optional<std::invoke_result_t<F>> resultado;
    if (!ejecutar_y_esperar([&] { resultado = f(); })) return std::nullopt;
    return resultado;
  }

  void cerrar();
  // The workers' cancel token: raised once by cerrar(), read by every wait of theirs.
  bool cerrado() const;
  // How long ago cerrar() first ran; empty while the loop runs.
  std::optional<std::chrono::milliseconds> tiempo_desde_el_cierre() const;

  // Starts a worker thread. It counts as alive until its body has returned, what it left for
  // its end has run and the body itself is destroyed; esperar_trabajadores() joins it.
  void iniciar_trabajador(std::function<void()> cuerpo);
  // Joins every worker, those started meanwhile too. Workers end on their own or once cerrado()
  // tells them to, so the window calls cerrar() first. Never on a worker thread.
  void esperar_trabajadores();
  int trabajadores_vivos() const;

 private:
  struct Peticion;
  struct Trabajador {
    std::thread hilo;
    bool terminado = false;
  };
  struct Estado {
    mutable std::mutex mutex;
    std::atomic<bool> cerrado{false};
    qint64 momento_del_cierre_ms = 0;  // on the program's clock (Reloj)
    std::deque<std::function<void()>> cola;
    std::set<std::shared_ptr<Peticion>> pendientes;
    std::list<Trabajador> trabajadores;
    int vivos = 0;
    qintptr despertador = -1;  // raised while the UI thread has closures to run
  };
  bool ejecutar_y_esperar(const std::function<void()> &f);
  // Under the mutex: queues f and wakes the UI thread, unless the channel is closed.
  static bool encolar(Estado &e, std::function<void()> &f);
  static void despertar(const Estado &e);
  // On the UI thread: runs what was queued when it was woken.
  static void vaciar_cola(const std::shared_ptr<Estado> &estado);
  void unir(bool solo_terminados);

  std::shared_ptr<Estado> estado_;
  std::unique_ptr<QObject> aviso_;  // watches the wake-up
};

#pragma once
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// The only way a worker thread reaches the window: closures posted to the UI loop.
// Once cerrar() has run (the loop has ended) posts are dropped and requests fail at once.
class CanalUI {
 public:
  explicit CanalUI(QObject *receptor);
  ~CanalUI();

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
  bool cerrado() const;
  // How long ago cerrar() first ran; empty while the loop runs.
  std::optional<std::chrono::milliseconds> tiempo_desde_el_cierre() const;

  // Starts a detached worker thread and counts it until its body returns.
  void iniciar_trabajador(std::function<void()> cuerpo);
  void esperar_trabajadores();
  int trabajadores_vivos() const;

 private:
  struct Peticion;
  bool ejecutar_y_esperar(const std::function<void()> &f);

  struct Estado {
    std::mutex mutex;
    bool cerrado = false;
    std::chrono::steady_clock::time_point momento_del_cierre;
    std::set<std::shared_ptr<Peticion>> pendientes;
    std::condition_variable sin_trabajadores;
    int vivos = 0;
  };
  QObject *receptor_;
  std::shared_ptr<Estado> estado_;
};

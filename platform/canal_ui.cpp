#include "platform/canal_ui.h"

#include <QObject>
#include <QThread>
#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/consola.h"
#include "platform/despertador.h"
#include "platform/reloj.h"

namespace {
thread_local std::vector<std::function<void()>> *al_terminar = nullptr;
}  // namespace

void avisar_excepcion_inesperada() {
  try {
    throw;
  } catch (const std::exception &e) {
    linea_consola(QStringLiteral("Error inesperado: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    linea_consola(QStringLiteral("Error inesperado: una excepción desconocida"));
  }
}

namespace {
// Runs f; an exception is told on the console and makes it false. Nothing leaves a closure,
// neither through the event loop nor out of a worker.
bool correr_sin_escape(const std::function<void()> &f) {
  try {
    f();
    return true;
  } catch (...) {
    avisar_excepcion_inesperada();
    return false;
  }
}
}  // namespace

bool al_terminar_trabajador(std::function<void()> f) {
  if (!al_terminar) return false;
  al_terminar->push_back(std::move(f));
  return true;
}

struct CanalUI::Peticion {
  std::mutex mutex;
  std::condition_variable listo;
  enum { esperando, hecho, fallado } fin = esperando;
};

CanalUI::CanalUI(QObject *receptor) : estado_(std::make_shared<Estado>()) {
  estado_->despertador = crear_despertador();
  auto estado = estado_;
  aviso_ = vigilar_despertador(estado_->despertador, [estado] { vaciar_cola(estado); });
  if (receptor && receptor->thread() != aviso_->thread()) aviso_->moveToThread(receptor->thread());
}

CanalUI::~CanalUI() {
  cerrar();
  unir(false);
  aviso_.reset();
  cerrar_despertador(estado_->despertador);
}

void CanalUI::despertar(const Estado &e) { subir_despertador(e.despertador); }

bool CanalUI::encolar(Estado &e, std::function<void()> &f) {
  if (e.cerrado) return false;
  e.cola.push_back(std::move(f));
  despertar(e);
  return true;
}

void CanalUI::vaciar_cola(const std::shared_ptr<Estado> &estado_compartido) {
  // A closure may close the window, and this channel with it: only this copy is used after one.
  const std::shared_ptr<Estado> estado = estado_compartido;
  bajar_despertador(estado->despertador);
  size_t quedan;
  {
    std::lock_guard<std::mutex> l(estado->mutex);
    quedan = estado->cola.size();
  }
  // Only what was there at the wake-up: a worker that keeps posting cannot starve the loop.
  for (; quedan > 0; --quedan) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> l(estado->mutex);
      if (estado->cerrado || estado->cola.empty()) return;
      f.swap(estado->cola.front());
      estado->cola.pop_front();
    }
    // Nothing may leave a closure through the event loop, which cannot carry it.
    correr_sin_escape(f);
  }
  std::lock_guard<std::mutex> l(estado->mutex);
  if (!estado->cerrado && !estado->cola.empty()) despertar(*estado);
}

void CanalUI::publicar(std::function<void()> f) {
  std::lock_guard<std::mutex> l(estado_->mutex);
  encolar(*estado_, f);
}

bool CanalUI::ejecutar_y_esperar(const std::function<void()> &f) {
  if (QThread::currentThread() == aviso_->thread()) {
    if (cerrado()) return false;
    return correr_sin_escape(f);
  }
  auto peticion = std::make_shared<Peticion>();
  std::function<void()> cierre = [estado = estado_, peticion, &f] {
    {
      std::lock_guard<std::mutex> l(estado->mutex);
      // Released already: the worker has gone on, and f with it.
      if (estado->pendientes.erase(peticion) == 0) return;
    }
    // Safe to touch f: the worker is still blocked until fin changes. A closure that throws
    // fails its request, and the worker goes on.
    const bool hecho = correr_sin_escape(f);
    std::lock_guard<std::mutex> l(peticion->mutex);
    peticion->fin = hecho ? Peticion::hecho : Peticion::fallado;
    peticion->listo.notify_all();
  };
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
    if (!encolar(*estado_, cierre)) return false;
    estado_->pendientes.insert(peticion);
  }
  std::unique_lock<std::mutex> l(peticion->mutex);
  peticion->listo.wait(l, [&] { return peticion->fin != Peticion::esperando; });
  return peticion->fin == Peticion::hecho;
}

void CanalUI::cerrar() {
  std::set<std::shared_ptr<Peticion>> soltar;
  std::deque<std::function<void()>> descartados;
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
    if (!estado_->cerrado) estado_->momento_del_cierre_ms = Reloj::monotono_ms();
    estado_->cerrado = true;
    soltar.swap(estado_->pendientes);
    descartados.swap(estado_->cola);
  }
  for (const auto &p : soltar) {
    std::lock_guard<std::mutex> l(p->mutex);
    p->fin = Peticion::fallado;
    p->listo.notify_all();
  }
  // What was queued goes here, on this thread, outside the channel's mutex: a closure's
  // captures may take locks of their own as they go.
  descartados.clear();
}

bool CanalUI::cerrado() const { return estado_->cerrado; }

std::optional<std::chrono::milliseconds> CanalUI::tiempo_desde_el_cierre() const {
  std::lock_guard<std::mutex> l(estado_->mutex);
  if (!estado_->cerrado) return std::nullopt;
  return std::chrono::milliseconds(Reloj::monotono_ms() - estado_->momento_del_cierre_ms);
}

void CanalUI::iniciar_trabajador(std::function<void()> cuerpo) {
  // Threads that have ended are joined here, so that their handles do not pile up.
  unir(true);
  Estado *estado = estado_.get();
  std::lock_guard<std::mutex> l(estado->mutex);
  estado->trabajadores.emplace_back();
  Trabajador *propio = &estado->trabajadores.back();
  ++estado->vivos;
  try {
    // The thread waits for this lock before it can end, so its handle is in place by then.
    propio->hilo = std::thread([estado, propio, cuerpo = std::move(cuerpo)]() mutable {
      {
        std::function<void()> f;
        f.swap(cuerpo);
        std::vector<std::function<void()>> finales;
        al_terminar = &finales;
        // A worker's failures end the worker, never the program.
        correr_sin_escape(f);
        // One of them may register another (a cache used again while its connections close).
        for (size_t i = 0; i < finales.size(); ++i) {
          const std::function<void()> g = std::move(finales[i]);
          correr_sin_escape(g);
        }
        al_terminar = nullptr;
        // The body and what it captured go here, while the worker still counts: their
        // destructors never meet a window, or a process, that is going away.
      }
      std::lock_guard<std::mutex> l(estado->mutex);
      propio->terminado = true;
      --estado->vivos;
    });
  } catch (...) {
    estado->trabajadores.pop_back();
    --estado->vivos;
    throw;
  }
}

void CanalUI::unir(bool solo_terminados) {
  for (;;) {
    std::list<Trabajador> listos;
    {
      std::lock_guard<std::mutex> l(estado_->mutex);
      auto &todos = estado_->trabajadores;
      if (!solo_terminados) {
        listos.swap(todos);
      } else {
        for (auto it = todos.begin(); it != todos.end();) {
          auto sigue = std::next(it);
          if (it->terminado) listos.splice(listos.end(), todos, it);
          it = sigue;
        }
      }
    }
    if (listos.empty()) return;
    // A running thread still reaches its own record: the list's nodes stay where they are.
    for (auto &t : listos)
      if (t.hilo.joinable()) t.hilo.join();
    if (solo_terminados) return;
  }
}

void CanalUI::esperar_trabajadores() { unir(false); }

int CanalUI::trabajadores_vivos() const {
  std::lock_guard<std::mutex> l(estado_->mutex);
  return estado_->vivos;
}

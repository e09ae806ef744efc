#include "platform/canal_ui.h"

#include <QMetaObject>
#include <QThread>
#include <exception>
#include <thread>
#include <vector>

#include "platform/consola.h"

namespace {
thread_local std::vector<std::function<void()>> *al_terminar = nullptr;

// Taken around each post and first thing in each posted closure: what the worker did before
// posting (the closure itself included) then comes before the closure runs in a way that
// ThreadSanitizer sees, which cannot see the order that Qt's own event queue gives.
std::mutex entrega;

template <class F>
void poner_en_cola(QObject *receptor, F cierre) {
  std::lock_guard<std::mutex> l(entrega);
  QMetaObject::invokeMethod(
      receptor,
      [cierre = std::move(cierre)]() mutable {
        { std::lock_guard<std::mutex> l(entrega); }
        cierre();
      },
      Qt::QueuedConnection);
}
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

CanalUI::CanalUI(QObject *receptor) : receptor_(receptor), estado_(std::make_shared<Estado>()) {}

CanalUI::~CanalUI() { cerrar(); }

void CanalUI::publicar(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
    if (estado_->cerrado) return;
  }
  auto estado = estado_;
  poner_en_cola(receptor_, [estado, f = std::move(f)] {
    {
      std::lock_guard<std::mutex> l(estado->mutex);
      if (estado->cerrado) return;
    }
    // Nothing may leave a closure through the event loop, which cannot carry it.
    try {
      f();
    } catch (...) {
      avisar_excepcion_inesperada();
    }
  });
}

bool CanalUI::ejecutar_y_esperar(const std::function<void()> &f) {
  if (QThread::currentThread() == receptor_->thread()) {
    if (cerrado()) return false;
    try {
      f();
    } catch (...) {
      avisar_excepcion_inesperada();
      return false;
    }
    return true;
  }
  auto peticion = std::make_shared<Peticion>();
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
    if (estado_->cerrado) return false;
    estado_->pendientes.insert(peticion);
  }
  auto estado = estado_;
  poner_en_cola(receptor_, [estado, peticion, &f] {
    {
      std::lock_guard<std::mutex> l(estado->mutex);
      if (estado->cerrado) return;
      estado->pendientes.erase(peticion);
    }
    // Safe to touch f: the worker is still blocked until fin changes. A closure that throws
    // fails its request, and the worker goes on.
    bool hecho = true;
    try {
      f();
    } catch (...) {
      avisar_excepcion_inesperada();
      hecho = false;
    }
    std::lock_guard<std::mutex> l(peticion->mutex);
    peticion->fin = hecho ? Peticion::hecho : Peticion::fallado;
    peticion->listo.notify_all();
  });
  std::unique_lock<std::mutex> l(peticion->mutex);
  peticion->listo.wait(l, [&] { return peticion->fin != Peticion::esperando; });
  return peticion->fin == Peticion::hecho;
}

void CanalUI::cerrar() {
  std::set<std::shared_ptr<Peticion>> soltar;
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
    if (!estado_->cerrado) estado_->momento_del_cierre = std::chrono::steady_clock::now();
    estado_->cerrado = true;
    soltar.swap(estado_->pendientes);
  }
  for (const auto &p : soltar) {
    std::lock_guard<std::mutex> l(p->mutex);
    p->fin = Peticion::fallado;
    p->listo.notify_all();
  }
}

bool CanalUI::cerrado() const {
  std::lock_guard<std::mutex> l(estado_->mutex);
  return estado_->cerrado;
}

std::optional<std::chrono::milliseconds> CanalUI::tiempo_desde_el_cierre() const {
  std::lock_guard<std::mutex> l(estado_->mutex);
  if (!estado_->cerrado) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               estado_->momento_del_cierre);
}

void CanalUI::iniciar_trabajador(std::function<void()> cuerpo) {
  auto estado = estado_;
  {
    std::lock_guard<std::mutex> l(estado->mutex);
    ++estado->vivos;
  }
  std::thread([estado, cuerpo = std::move(cuerpo)] {
    std::vector<std::function<void()>> finales;
    al_terminar = &finales;
    try {
      cuerpo();
    } catch (...) {
      // A worker's failures end the worker, never the program.
      avisar_excepcion_inesperada();
    }
    for (const auto &f : finales) {
      try {
        f();
      } catch (...) {
        avisar_excepcion_inesperada();
      }
    }
    al_terminar = nullptr;
    std::lock_guard<std::mutex> l(estado->mutex);
    if (--estado->vivos == 0) estado->sin_trabajadores.notify_all();
  }).detach();
}

void CanalUI::esperar_trabajadores() {
  std::unique_lock<std::mutex> l(estado_->mutex);
  estado_->sin_trabajadores.wait(l, [&] { return estado_->vivos == 0; });
}

int CanalUI::trabajadores_vivos() const {
  std::lock_guard<std::mutex> l(estado_->mutex);
  return estado_->vivos;
}

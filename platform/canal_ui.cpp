#include "platform/canal_ui.h"

#include <QMetaObject>
#include <QThread>
#include <thread>
#include <vector>

namespace {
thread_local std::vector<std::function<void()>> *al_terminar = nullptr;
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
  QMetaObject::invokeMethod(
      receptor_,
      [estado, f = std::move(f)] {
        {
          std::lock_guard<std::mutex> l(estado->mutex);
          if (estado->cerrado) return;
        }
        f();
      },
      Qt::QueuedConnection);
}

bool CanalUI::ejecutar_y_esperar(const std::function<void()> &f) {
  if (QThread::currentThread() == receptor_->thread()) {
    if (cerrado()) return false;
    f();
    return true;
  }
  auto peticion = std::make_shared<Peticion>();
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
    if (estado_->cerrado) return false;
    estado_->pendientes.insert(peticion);
  }
  auto estado = estado_;
  QMetaObject::invokeMethod(
      receptor_,
      [estado, peticion, &f] {
        {
          std::lock_guard<std::mutex> l(estado->mutex);
          if (estado->cerrado) return;
          estado->pendientes.erase(peticion);
        }
        // Safe to touch f: the worker is still blocked until fin changes.
        f();
        std::lock_guard<std::mutex> l(peticion->mutex);
        peticion->fin = Peticion::hecho;
        peticion->listo.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> l(peticion->mutex);
  peticion->listo.wait(l, [&] { return peticion->fin != Peticion::esperando; });
  return peticion->fin == Peticion::hecho;
}

void CanalUI::cerrar() {
  std::set<std::shared_ptr<Peticion>> soltar;
  {
    std::lock_guard<std::mutex> l(estado_->mutex);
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
    }
    for (const auto &f : finales) {
      try {
        f();
      } catch (...) {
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

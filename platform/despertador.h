#pragma once
#include <QObject>
#include <QtGlobal>
#include <functional>
#include <memory>

// The UI channel's wake-up, one per system: a handle that worker threads raise and the UI thread
// watches (an eventfd on Linux, an event object on Windows). Raising it twice before the UI thread
// has looked wakes it once; `bajar` clears it before the queue is read, so a closure queued after
// that raises it again.
qintptr crear_despertador();  // throws std::system_error when the system has none to give
void subir_despertador(qintptr d);
void bajar_despertador(qintptr d);
void cerrar_despertador(qintptr d);
// Calls `al_subir` on the watcher's thread whenever `d` is raised; the watcher is made on the
// calling thread.
std::unique_ptr<QObject> vigilar_despertador(qintptr d, std::function<void()> al_subir);

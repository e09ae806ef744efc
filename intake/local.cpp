#include "intake/local.h"

#include "app/mi_app.h"

void AppDescargas::agregar_local() {}
void AppDescargas::thread_agregar_local(const QString &) {}

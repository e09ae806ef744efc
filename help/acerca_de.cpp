#include "app/mi_app.h"

void AppDescargas::abrir_acerca_de() {}

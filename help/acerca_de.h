#pragma once
#include "ajustes.h"

class QWidget;

// The help and about window, owned by `dueno` and closed with it.
void abrir_acerca_de(QWidget *dueno, const Ajustes &ajustes);

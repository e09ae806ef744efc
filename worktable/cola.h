#pragma once
#include <cstddef>
#include <vector>

#include "worktable/registros.h"

// The queue as the processing run sees it: the rows by position and a row's progress, nothing of
// how they are shown. The table model holds the rows and implements this; it is reached on the UI
// thread only.
class ColaDeTrabajo {
 public:
  virtual ~ColaDeTrabajo() = default;
  virtual const std::vector<ItemTrabajo> &filas() const = 0;
  // A row's status and the background that goes with it.
  virtual void poner_estado(size_t fila, EstadoItem estado) = 0;
};

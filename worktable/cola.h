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
  // A processed row's end: "¡LISTO!" with its finished file, or "ERROR" with the reason.
  virtual void poner_fin(size_t fila, bool ok, const QString &detalle) = 0;
  // The progress of the row in progress.
  virtual void poner_avance(size_t fila, FaseItem fase, double fraccion) = 0;
};

#include "app/arranque.h"

#include <QApplication>

#include "app/mi_app.h"

int correr_ventana(AppDescargas &ventana) {
  ventana.show();
  const int codigo = QApplication::exec();
  // Workers learn that the loop has ended; the window outlives every one of them.
  ventana.canal_ui().cerrar();
  ventana.canal_ui().esperar_trabajadores();
  return codigo;
}

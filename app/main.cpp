#include <QApplication>

#include "app/mi_app.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  aplicar_tema();
  int codigo = 0;
  {
    AppDescargas ventana;
    ventana.show();
    codigo = app.exec();
    // Workers learn that the loop has ended; the window outlives every one of them.
    ventana.canal.cerrar();
    ventana.canal.esperar_trabajadores();
  }
  return codigo;
}

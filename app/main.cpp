#include <QApplication>

#include "app/arranque.h"
#include "app/mi_app.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  aplicar_tema();
  AppDescargas ventana;
  return correr_ventana(ventana);
}

#include <QApplication>
#include <QCoreApplication>
#include <cstring>

#include "app/arranque.h"
#include "app/instancia.h"
#include "app/mi_app.h"
#include "platform/en_curso.h"
#include "tools/herramientas.h"

int main(int argc, char *argv[]) {
  // The tool commands answer on the terminal; no window, so they also run without a display.
  for (int i = 1; i < argc; ++i) {
    const bool herramientas = std::strcmp(argv[i], "--herramientas") == 0;
    if (herramientas || std::strcmp(argv[i], "--version") == 0) {
      QCoreApplication app(argc, argv);
      return herramientas ? orden_herramientas(Ajustes()) : orden_version();
    }
  }
  QApplication app(argc, argv);
  // One window per user: a second start shows the first one's and ends. Holding the lock, what a
  // killed run left in the user's folders can go.
  if (const auto fin = tomar_instancia_unica()) return *fin;
  limpiar_restos_en_curso();
  aplicar_tema();
  AppDescargas ventana;
  return correr_ventana(ventana);
}

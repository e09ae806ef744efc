#include <QApplication>
#include <QCoreApplication>
#include <cstring>

#include "app/arranque.h"
#include "app/mi_app.h"
#include "platform/consola.h"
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
  if (!cargar_traduccion_de_qt())
    linea_consola(
        QStringLiteral("Aviso: no se encontró qtbase_es.qm; los diálogos de Qt saldrán en inglés; "
                       "instala qt6-translations-l10n"));
  aplicar_tema();
  AppDescargas ventana;
  return correr_ventana(ventana);
}

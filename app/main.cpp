#include <QApplication>
#include <QCoreApplication>

#include "app/arranque.h"
#include "app/instancia.h"
#include "app/mi_app.h"
#include "platform/bus_sesion.h"
#include "platform/consola.h"
#include "platform/en_curso.h"
#include "platform/sistema.h"

int main(int argc, char *argv[]) {
#ifdef Q_OS_WIN
  // With MinGW's winpthreads a thread_local object is destroyed at its thread's exit after its
  // storage is freed; Qt keeps the regular expressions' JIT stack in one, so every worker that had
  // matched one crashed as it ended. Interpreted matching keeps that object from ever being made.
  qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
  const QStringList argumentos = argumentos_del_programa(argc, argv);
  // Read before any window: the help, a wrong option and the tool commands answer on the
  // terminal, so they also run without a display.
  std::vector<Soltado> pedidos;  // the links and folders named, for this window or the one open
  const OrdenPrograma orden = leer_linea_de_ordenes(argumentos, &pedidos);
  if (orden != OrdenPrograma::ventana) {
    QCoreApplication app(argc, argv);
    cargar_traduccion_de_qt();
    return atender_en_terminal(orden, argumentos);
  }
  descartar_bus_mudo();
  QApplication app(argc, argv);
  // One window per user: a second start shows the first one's and ends. Holding the lock, what a
  // killed run left in the user's folders can go.
  if (const auto fin = tomar_instancia_unica(pedidos)) return *fin;
  limpiar_restos_en_curso();
  // Desktops that take a window's icon from its desktop entry (Wayland's) find it by this name.
  QGuiApplication::setDesktopFileName(QLatin1String(ID_APLICACION));
  if (!cargar_traduccion_de_qt())
    linea_consola(
        QStringLiteral("Aviso: no se encontró qtbase_es.qm; los diálogos de Qt saldrán en inglés; "
                       "instala qt6-translations-l10n"));
  aplicar_tema();
  AppDescargas ventana;
  ventana.atender_pedidos(pedidos);
  return correr_ventana(ventana);
}

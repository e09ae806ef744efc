#pragma once
#include <QMargins>
#include <QRect>

class AppDescargas;

// Loads Qt's own Spanish texts (file dialogs, an entry's menu, the command line's help).
bool cargar_traduccion_de_qt();

// Where a window's frame goes on a screen: unchanged where the available area holds it, else
// shrunk to the area (never below the window's minimum size) and moved inside it.
QRect marco_que_cabe(const QRect &marco, const QMargins &margenes, const QSize &minimo, const QRect &disponible);

// Shows the window on its screen and runs the UI loop until the window closes; then every worker
// learns that the loop has ended and is waited for. Returns the loop's exit code.
int correr_ventana(AppDescargas &ventana);

#pragma once

class AppDescargas;

// Loads Qt's own Spanish texts (file dialogs, an entry's menu, the command line's help).
bool cargar_traduccion_de_qt();

// Shows the window and runs the UI loop until the window closes; then every worker learns that
// the loop has ended and is waited for. Returns the loop's exit code.
int correr_ventana(AppDescargas &ventana);

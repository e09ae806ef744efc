#pragma once
#include <QStringList>
#include <vector>

#include "intake/entrada.h"

class AppDescargas;

// What the command line asks for. It is read before any window or display exists; Qt's own
// options (-platform, -style, -display...) are accepted and left to the toolkit. The window takes
// links and folders (see que_se_nombra), given in `pedidos` in their order; any other word, or more
// than a request to the open window may hold, is an error.
enum class OrdenPrograma { ventana, ayuda, version, herramientas, error };
OrdenPrograma leer_linea_de_ordenes(const QStringList &argumentos, std::vector<Soltado> *pedidos = nullptr);
// Answers every order but the window on the terminal, with no display: the help on standard
// output (exit 0), a wrong command line on standard error with the help (exit 2), the tools'
// orders. Needs a QCoreApplication, with Qt's translation loaded for Qt's own words.
int atender_en_terminal(OrdenPrograma orden, const QStringList &argumentos);

// Loads Qt's own Spanish texts (file dialogs, an entry's menu, the command line's help).
bool cargar_traduccion_de_qt();

// Shows the window on its screen and runs the UI loop until the window closes; then every worker
// learns that the loop has ended and is waited for. Returns the loop's exit code.
int correr_ventana(AppDescargas &ventana);

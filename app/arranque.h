#pragma once

class AppDescargas;

// Shows the window and runs the UI loop until the window closes; then every worker learns that
// the loop has ended and is waited for. Returns the loop's exit code.
int correr_ventana(AppDescargas &ventana);

#pragma once

// The interfaces a screen reader meets for the window's own widgets where Qt's would mislead it:
// the source tabs, the link entry ("entrada_url") and the status line ("estado_global"). Installed
// once, before the window is built.
void instalar_interfaces_accesibles();

#include "platform/bus_sesion.h"

// Windows has no session bus: its desktop services are reached through its own calls, so there is
// nothing that could keep the window from showing.

EstadoBus probar_bus_de_sesion(const QByteArray &, int) { return EstadoBus::sin_bus; }

void descartar_bus_mudo() {}

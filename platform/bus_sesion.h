#pragma once
#include <QByteArray>

// The session bus as a client first meets it. Qt waits for the bus without a bound wherever it
// reaches it (the accessibility bridge, while the window is built; the notification), so a bus
// that takes connections and never answers would keep the window from ever showing.

enum class EstadoBus {
  responde,     // it answered, or its address is of a kind not tried here (left to the library)
  no_responde,  // it took the connection and said nothing in time
  sin_bus,      // no address, or nothing listens there: the library too finds none at once
};

// Connects to the bus that `direccion` names (DBUS_SESSION_BUS_ADDRESS's form: unix:path= or
// unix:abstract= entries, the first that takes the connection counts), authenticates and asks for
// its name, as every client does before its first call; all within `espera_ms`.
EstadoBus probar_bus_de_sesion(const QByteArray &direccion, int espera_ms);

// Before anything reaches the session bus: when the bus the environment names (or the user's
// default one) does not answer within a second, the program goes on without it, with one console
// line: the environment then names a bus that refuses at once, for this process and its children,
// so accessibility and the notifications are off and nothing waits.
void descartar_bus_mudo();

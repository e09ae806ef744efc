#pragma once
#include <optional>
#include <vector>

#include "intake/entrada.h"

// One window per user. Takes the lock in this user's runtime folder ($XDG_RUNTIME_DIR, else a
// 0700 folder ondavox-<uid> in the temporary folder) and answers on a local socket beside it from
// then on. When another start holds the lock, asks it to show its window and to take `pedidos`
// (the links and folders this start's command line named), and gives the exit code of this start:
// 0 once it has answered, 1 when it does not, or refuses them, within 2 s; empty when this start
// is the one. Called from main only, once the application object exists; the lock is held until
// it goes. A stale lock (its process gone) is taken over. On Windows the lock and the socket's
// name are in %LOCALAPPDATA%\ondavox, and the lock is the file's own system lock.
std::optional<int> tomar_instancia_unica(const std::vector<Soltado> &pedidos = {});

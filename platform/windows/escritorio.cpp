#include "platform/escritorio.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <QDir>
#include <QUrl>

bool abrir_con_el_sistema(const QString &ruta_o_direccion) {
  // A web address goes to the shell as it is; a path in the system's own form.
  const QUrl url(ruta_o_direccion);
  const bool direccion = url.isValid() && url.scheme().size() > 1 && !url.isLocalFile();
  const QString objetivo = direccion ? ruta_o_direccion : QDir::toNativeSeparators(ruta_o_direccion);
  // The shell's default verb for it, not waited for; its result above 32 means it was handed on.
  const auto r = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(objetivo.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
  return r > 32;
}

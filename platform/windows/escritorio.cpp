#include "platform/escritorio.h"

#include <windows.h>

#include <QDir>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

bool abrir_con_el_sistema(const QString &ruta_o_direccion) {
  // An address goes as it is; a path in Windows' own form, which the shell needs.
  const bool direccion = !QDir::isAbsolutePath(ruta_o_direccion) && ruta_o_direccion.contains(QStringLiteral("://"));
  const QString destino = direccion ? ruta_o_direccion : QDir::toNativeSeparators(ruta_o_direccion);
  // The shell may hand the file to an extension made with COM, on whatever thread calls this.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Returns once the shell has started it, so that the caller may end right after; an installer
  // that asks for an administrator's rights gets Windows' own prompt this way.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = reinterpret_cast<const wchar_t *>(destino.utf16());
  info.nShow = SW_SHOWNORMAL;
  const bool abierto = ShellExecuteExW(&info) != FALSE;
  if (SUCCEEDED(com)) CoUninitialize();
  return abierto;
}

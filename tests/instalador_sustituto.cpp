// A stand-in for the published installer, for the update's hand-off test on Windows: it records
// where it was started from and with what command line, beside itself, and ends.
#include <windows.h>

#include <string>

int main() {
  wchar_t propio[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, propio, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  const std::wstring registro = std::wstring(propio, n) + L".corrio";
  const std::wstring texto = std::wstring(propio, n) + L"\n" + GetCommandLineW() + L"\n";
  HANDLE h = CreateFileW(registro.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD escritos = 0;
  const BOOL ok =
      WriteFile(h, texto.data(), DWORD(texto.size() * sizeof(wchar_t)), &escritos, nullptr) && FlushFileBuffers(h);
  CloseHandle(h);
  return ok ? 0 : 1;
}

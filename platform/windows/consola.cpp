#include "platform/consola.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

void escribir_en_consola(std::FILE *salida, const QString &texto) {
  std::fflush(salida);  // what went through the C library first comes out first
  const int fd = _fileno(salida);
  const HANDLE h = fd >= 0 ? HANDLE(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
  DWORD modo = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &modo)) {
    // A console: UTF-16, with the line ends a console moves on with.
    QString t = texto;
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const auto *p = reinterpret_cast<const wchar_t *>(t.utf16());
    qsizetype falta = t.size();
    while (falta > 0) {
      // In pieces older consoles take, never between the halves of a surrogate pair.
      qsizetype n = std::min<qsizetype>(falta, 8192);
      if (n < falta && QChar::isHighSurrogate(char16_t(p[n - 1]))) --n;
      DWORD escritos = 0;
      if (!::WriteConsoleW(h, p, DWORD(n), &escritos, nullptr) || escritos == 0) return;
      p += escritos;
      falta -= qsizetype(escritos);
    }
    return;
  }
  // A pipe or a file: UTF-8, as on every other system (the C library's text mode ends lines
  // with "\r\n", as Windows' programs write them).
  const QByteArray bytes = texto.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), salida);
  std::fflush(salida);
}

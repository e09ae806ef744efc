#pragma once
#include <QString>
#include <cstdio>

// One console line on standard output, flushed at once.
inline void linea_consola(const QString &texto) {
  const QByteArray linea = texto.toUtf8() + '\n';
  std::fwrite(linea.constData(), 1, size_t(linea.size()), stdout);
  std::fflush(stdout);
}

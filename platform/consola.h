#pragma once
#include <QString>
#include <cstdio>

// Writes `texto` as it stands on standard output or standard error (`salida`), flushed at once:
// as UTF-8 bytes, except to a Windows console, which takes it whole as UTF-16 (its code page
// holds only a few hundred characters).
void escribir_en_consola(std::FILE *salida, const QString &texto);

// One console line on standard output, flushed at once.
inline void linea_consola(const QString &texto) { escribir_en_consola(stdout, texto + QLatin1Char('\n')); }

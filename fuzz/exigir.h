#pragma once
#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A rule of the parser that an input broke: the fuzzer keeps the input as a crash.
#define EXIGIR(condicion)                                                                \
  do {                                                                                   \
    if (!(condicion)) {                                                                  \
      std::fprintf(stderr, "%s:%d: no se cumple: %s\n", __FILE__, __LINE__, #condicion); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

inline QByteArray bytes_de(const uint8_t *datos, size_t tamano) {
  return QByteArray(reinterpret_cast<const char *>(datos), qsizetype(tamano));
}

#pragma once
#include <QString>
#include <optional>
#include <utility>

// Why something failed: a sentence for the console, and where a caller must tell one failure from
// another (an existing name, a move across devices), the system's errno beside it.
struct Fallo {
  QString mensaje;
  int codigo = 0;
};

// What can fail: a value, or the failure.
template <class T>
class Resultado {
 public:
  Resultado(T valor) : valor_(std::move(valor)) {}
  Resultado(Fallo fallo) : fallo_(std::move(fallo)) {}

  bool ok() const { return valor_.has_value(); }
  explicit operator bool() const { return ok(); }
  T &operator*() { return *valor_; }
  const T &operator*() const { return *valor_; }
  T *operator->() { return &*valor_; }
  const T *operator->() const { return &*valor_; }
  // The value, or `otro` on a failure.
  T valor_o(T otro) const { return ok() ? *valor_ : std::move(otro); }

  const Fallo &fallo() const { return fallo_; }
  const QString &error() const { return fallo_.mensaje; }
  int codigo() const { return fallo_.codigo; }

 private:
  std::optional<T> valor_;
  Fallo fallo_;
};

template <>
class Resultado<void> {
 public:
  Resultado() = default;
  Resultado(Fallo fallo) : ok_(false), fallo_(std::move(fallo)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }

  const Fallo &fallo() const { return fallo_; }
  const QString &error() const { return fallo_.mensaje; }
  int codigo() const { return fallo_.codigo; }

 private:
  bool ok_ = true;
  Fallo fallo_;
};

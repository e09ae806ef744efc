#include "ui/marco.h"

#include <algorithm>

QRect marco_que_cabe(const QRect &marco, const QMargins &margenes, const QSize &minimo, const QRect &disponible) {
  const QSize menor = minimo.grownBy(margenes);
  const int ancho = std::max(std::min(marco.width(), disponible.width()), menor.width());
  const int alto = std::max(std::min(marco.height(), disponible.height()), menor.height());
  // Right and bottom edges first, then left and top: a frame larger than the area keeps its
  // title bar on the screen.
  const int x = std::max(std::min(marco.x(), disponible.x() + disponible.width() - ancho), disponible.x());
  const int y = std::max(std::min(marco.y(), disponible.y() + disponible.height() - alto), disponible.y());
  return QRect(x, y, ancho, alto);
}

#include "ayuda_ventana.h"

#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

QColor color_pintado(QWidget *w) {
  // Halfway between the top edge and the text line: no letter of any font falls there.
  const int hueco = std::max(2, (w->height() - w->fontMetrics().height()) / 2);
  const QImage img = w->grab().toImage();
  return img.pixelColor(img.width() / 2, hueco / 2);
}

QPushButton *boton_con_texto(QWidget *raiz, const QString &texto) {
  for (QPushButton *b : raiz->findChildren<QPushButton *>())
    if (b->text() == texto) return b;
  return nullptr;
}

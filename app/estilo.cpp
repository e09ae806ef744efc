#include "app/estilo.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QVariant>

QFont fuente_base() {
  QFont f(FUENTE_BASE);
  f.setFamilies({FUENTE_BASE, FUENTE_EMOJI});
  f.setPixelSize(PIXELES_BASE);
  return f;
}

bool fuente_resuelta(const QFont &f) {
  return QFontInfo(f).family().compare(f.families().value(0), Qt::CaseInsensitive) == 0;
}

QFont arial(int pixeles, bool negrita) {
  QFont f(QStringLiteral("Arial"));
  f.setFamilies({QStringLiteral("Arial"), FUENTE_EMOJI});
  f.setPixelSize(pixeles);
  f.setBold(negrita);
  return f;
}

void poner_fondo(QPushButton *boton, const QString &color, const QString &color_texto) {
  const QColor base(color);
  const QString texto = color_texto.isEmpty() ? tema::texto : color_texto;
  boton->setProperty("fondo", color);
  boton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                                      " border-radius: 6px; padding: 0 %4px; }"
                                      "QPushButton:hover { background-color: %3; }"
                                      "QPushButton:disabled { color: #9A9A9A; }")
                           .arg(base.name(), texto, base.darker(125).name(),
                                QString::number(boton->minimumWidth() == boton->maximumWidth() ? 2 : 10)));
}

QString fondo_de(const QPushButton *boton) { return boton->property("fondo").toString(); }

void poner_color(QLabel *etiqueta, const QString &color) {
  QPalette p = etiqueta->palette();
  p.setColor(QPalette::WindowText, QColor(color));
  etiqueta->setPalette(p);
}

QColor color_de(const QLabel *etiqueta) { return etiqueta->palette().color(QPalette::WindowText); }

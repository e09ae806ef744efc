/*
 * Builds the fonts, the icon and the readable colours of the widgets. Colour choices rest on one
 * contrast measure: text and hover shades are computed from a background, then written into a
 * button's style sheet. The background's name is also kept on the button as a property, and a
 * label's colour lives in its palette, so both can be read back from the widget. The elided label
 * at the end paints itself with that palette colour.
 */
#include "app/estilo.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVariant>
#include <cmath>

QFont fuente_base() {
  QFont f(FUENTE_BASE);
  f.setFamilies({FUENTE_BASE, FUENTE_EMOJI});
  f.setPixelSize(PIXELES_BASE);
  return f;
}

// QFontInfo reports the family really matched, so a substitute gives false: an arial() font drawn
// with Liberation Sans does not count as resolved.
bool fuente_resuelta(const QFont &f) {
  return QFontInfo(f).family().compare(f.families().value(0), Qt::CaseInsensitive) == 0;
}

QFont arial(int pixeles, bool negrita) {
  // Without Arial itself the list falls through to its metric twin; were the emoji font next,
  // it would lend its own wide space and digits to the text.
  QFont f(QStringLiteral("Arial"));
  f.setFamilies({QStringLiteral("Arial"), FUENTE_BASE, FUENTE_EMOJI});
  f.setPixelSize(pixeles);
  f.setBold(negrita);
  return f;
}

QIcon icono_del_programa() {
  QIcon icono;
  for (int lado : {48, 64, 128, 256}) icono.addFile(QStringLiteral(":/iconos/ondavox-%1.png").arg(lado));
  return icono;
}

namespace {
// Relative luminance from 0 (black) to 1 (white). Channels are made linear before weighting, so
// the mid grey 128 gives about 0.216, not 0.5.
double luminancia(const QColor &c) {
  auto lineal = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lineal(c.redF()) + 0.7152 * lineal(c.greenF()) + 0.0722 * lineal(c.blueF());
}

// A little above the minimum, so that rounding to whole colour levels never lands below it.
constexpr double CONTRASTE_BUSCADO = CONTRASTE_MINIMO + 0.1;
}  // namespace

// Symmetric in its arguments: 1 for equal colours, up to 1.05 / 0.05 = 21 for black and white.
double contraste(const QColor &a, const QColor &b) {
  const double la = luminancia(a), lb = luminancia(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor texto_sobre(const QColor &fondo, const QColor &preferido) {
  if (contraste(fondo, preferido) >= CONTRASTE_MINIMO) return preferido;
  if (contraste(fondo, Qt::white) >= CONTRASTE_BUSCADO) return QColor(Qt::white);
  // Reached only when white fails, so the first grey that passes going down is the lightest text
  // that reads; black is the fallback.
  for (int v = 255; v >= 0; --v)
    if (contraste(fondo, QColor(v, v, v)) >= CONTRASTE_BUSCADO) return QColor(v, v, v);
  return QColor(Qt::black);
}

QColor texto_inhabilitado(const QColor &fondo) {
  const bool claro = contraste(fondo, Qt::white) >= contraste(fondo, Qt::black);
  // Approximately the grey as bright as the background, by an inverse 2.2 gamma: grey 128 gives
  // 127. The search starts there and moves towards white or black, so the first hit is the
  // faintest text that still reads.
  const int propio = qRound(std::pow(luminancia(fondo), 1 / 2.2) * 255);
  for (int v = propio; v >= 0 && v <= 255; v += claro ? 1 : -1)
    if (contraste(fondo, QColor(v, v, v)) >= CONTRASTE_BUSCADO) return QColor(v, v, v);
  return claro ? QColor(Qt::white) : QColor(Qt::black);
}

// The background moves away from the text's brightness, so hovering does not cost legibility.
QColor fondo_hover(const QColor &fondo, const QColor &texto) {
  return luminancia(texto) > luminancia(fondo) ? fondo.darker(125) : fondo.lighter(115);
}

// The limit counts UTF-16 units and must be at least 1 when the text is longer than it.
QString prefijo_visible(const QString &texto, int limite) {
  if (texto.size() <= limite) return texto;
  // Never split a surrogate pair: half a character would show as a box.
  const int n = texto.at(limite - 1).isHighSurrogate() ? limite - 1 : limite;
  return texto.left(n);
}

bool ancho_fijo(const QPushButton *boton) { return boton->minimumWidth() == boton->maximumWidth(); }

// Set a fixed width before calling this, since the side padding is decided here from the button's
// current width limits.
void poner_fondo(QPushButton *boton, const QString &color, const QString &color_texto) {
  const QColor base(color);
  // A text colour named for the button is kept as named; otherwise the theme's text, or one that reads.
  const QColor texto = color_texto.isEmpty() ? texto_sobre(base, QColor(tema::texto)) : QColor(color_texto);
  const QColor hover = fondo_hover(base, texto);
  // What cannot be pressed looks so whatever its colour: one flat grey, its text faint but read.
  const QColor inhabilitado(tema::boton_inhabilitado);
  boton->setProperty("fondo", color);
  // The transparent border reserves the focus ring's room, so gaining focus changes only a colour
  // and moves nothing. The disabled rule comes last to win over hover and focus.
  boton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: %6px solid transparent;"
                                      " border-radius: 6px; padding: 0 %5px; }"
                                      "QPushButton:hover { background-color: %3; }"
                                      "QPushButton:focus { border-color: %7; }"
                                      "QPushButton:disabled { background-color: %8; color: %4; }")
                           .arg(base.name(), texto.name(), hover.name(), texto_inhabilitado(inhabilitado).name(),
                                QString::number(ancho_fijo(boton) ? 0 : 10 - ANCHO_FOCO), QString::number(ANCHO_FOCO),
                                texto_sobre(base, QColor(tema::texto)).name(), inhabilitado.name()));
}

QString fondo_de(const QPushButton *boton) { return boton->property("fondo").toString(); }

void poner_color(QLabel *etiqueta, const QString &color) {
  QPalette p = etiqueta->palette();
  p.setColor(QPalette::WindowText, QColor(color));
  etiqueta->setPalette(p);
}

QColor color_de(const QLabel *etiqueta) { return etiqueta->palette().color(QPalette::WindowText); }

EtiquetaRecortada::EtiquetaRecortada(QWidget *padre) : QLabel(padre) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Asks for the first line's width only, measured on the bounded prefix, so a huge text stays cheap
// to lay out.
QSize EtiquetaRecortada::sizeHint() const {
  const QFontMetrics fm(font());
  const int ancho = fm.horizontalAdvance(prefijo_visible(text()).section(QLatin1Char('\n'), 0, 0));
  return {ancho + 2 * margin(), fm.height() + 2 * margin()};
}

// Zero width lets a layout shrink the label below its text, which paintEvent then elides.
QSize EtiquetaRecortada::minimumSizeHint() const { return {0, sizeHint().height()}; }

void EtiquetaRecortada::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  const QRect zona = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QString linea = prefijo_visible(text()).section(QLatin1Char('\n'), 0, 0);
  p.drawText(zona, int(alignment()) | Qt::TextSingleLine,
             fontMetrics().elidedText(linea, Qt::ElideRight, zona.width()));
}

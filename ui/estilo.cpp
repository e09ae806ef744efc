/*
 * Gives the interface its look: fonts, the icon, colours that stay readable, button and label
 * styling, a label that elides its text, and the palette and style sheet of the theme. The colour
 * functions rest on one luminance measure, from which a contrast ratio is taken and text, disabled
 * and hover colours are derived for a given background. Button styling feeds a background through
 * them and writes the result into the button's own sheet, while labels take their colour through
 * the palette. The palette covers what Qt draws itself; the style sheet is a template whose colour
 * names are filled in from the theme.
 */
#include "ui/estilo.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVariant>
#include <cmath>
#include <utility>

QFont fuente_base() {
  QFont f(FUENTE_BASE);
  f.setFamilies({FUENTE_BASE, FUENTE_EMOJI});
  f.setPixelSize(PIXELES_BASE);
  return f;
}

// QFontInfo reports the family the system really matched, so comparing it with the first family
// asked for tells whether that one was found or a substitute stands in. Case is ignored because
// font databases may spell a name differently.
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
  // One pixmap per size lets QIcon pick the closest to what is asked for, instead of scaling a
  // single image down to 16 pixels.
  for (int lado : {16, 22, 24, 32, 48, 64, 128, 256}) icono.addFile(QStringLiteral(":/iconos/ondavox-%1.png").arg(lado));
  return icono;
}

namespace {
// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is made
// linear before it is weighted, so a grey of 128 gives about 0.216 and not 0.5.
double luminancia(const QColor &c) {
  auto lineal = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lineal(c.redF()) + 0.7152 * lineal(c.greenF()) + 0.0722 * lineal(c.blueF());
}

// A little above the minimum, so that rounding to whole colour levels never lands below it.
constexpr double CONTRASTE_BUSCADO = CONTRASTE_MINIMO + 0.1;
}  // namespace

// The order of the arguments does not matter, since the lighter colour always goes on top. The
// ratio runs from 1 for equal luminance to 1.05 / 0.05 = 21 for white against black.
double contraste(const QColor &a, const QColor &b) {
  const double la = luminancia(a), lb = luminancia(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The preferred colour only has to reach the minimum; the substitutes must reach the slightly
// higher target. White is tried first, then greys from 255 down, so the first hit is the lightest
// grey that reads.
QColor texto_sobre(const QColor &fondo, const QColor &preferido) {
  if (contraste(fondo, preferido) >= CONTRASTE_MINIMO) return preferido;
  if (contraste(fondo, QColor(tema::blanco)) >= CONTRASTE_BUSCADO) return QColor(tema::blanco);
  for (int v = 255; v >= 0; --v)
    if (contraste(fondo, QColor(v, v, v)) >= CONTRASTE_BUSCADO) return QColor(v, v, v);
  // Reached when no grey meets the target. Near a luminance of 0.18 pure white and pure black both
  // give about 4.58, so a higher target cannot be met there.
  return QColor(tema::negro);
}

// Finds the faintest grey that still reads: it starts at the grey about as bright as the
// background and walks towards white or black, whichever contrasts more, stopping at the first
// that meets the target. A background of grey 128 has luminance 0.216, which starts the walk at
// 127; black contrasts more there (about 5.3 against 3.9), so it goes down.
QColor texto_inhabilitado(const QColor &fondo) {
  const bool claro = contraste(fondo, QColor(tema::blanco)) >= contraste(fondo, QColor(tema::negro));
  const int propio = qRound(std::pow(luminancia(fondo), 1 / 2.2) * 255);
  for (int v = propio; v >= 0 && v <= 255; v += claro ? 1 : -1)
    if (contraste(fondo, QColor(v, v, v)) >= CONTRASTE_BUSCADO) return QColor(v, v, v);
  // The walk left the 0 to 255 range without a hit, so the end it was heading for is used.
  return claro ? QColor(tema::blanco) : QColor(tema::negro);
}

// Moves the background away from the text, so hovering does not cost contrast. Under lighter text
// the HSV value is divided by 1.25 (200 becomes 160); otherwise it is multiplied by 1.15 (200
// becomes 230).
QColor fondo_hover(const QColor &fondo, const QColor &texto) {
  return luminancia(texto) > luminancia(fondo) ? fondo.darker(125) : fondo.lighter(115);
}

// The limit counts UTF-16 units and must be at least 1 when there is text, because the unit at
// limite - 1 is read. With a limit of 5 and a high surrogate at index 4, four units are returned.
QString prefijo_visible(const QString &texto, int limite) {
  if (texto.size() <= limite) return texto;
  // Never split a surrogate pair: half a character would show as a box.
  const int n = texto.at(limite - 1).isHighSurrogate() ? limite - 1 : limite;
  return texto.left(n);
}

// setFixedWidth makes both bounds equal, which is what this detects. poner_fondo reads it once
// while building the sheet, so a button's width has to be fixed before its background is set.
bool ancho_fijo(const QPushButton *boton) { return boton->minimumWidth() == boton->maximumWidth(); }

void poner_fondo(QPushButton *boton, const QString &color, const QString &color_texto) {
  const QColor base(color);
  // A text colour named for the button is kept as named; otherwise the theme's text, or one that reads.
  const QColor texto = color_texto.isEmpty() ? texto_sobre(base, QColor(tema::texto)) : QColor(color_texto);
  const QColor hover = fondo_hover(base, texto);
  // Keeps the colour string exactly as given, for fondo_de to return; the sheet itself only holds
  // the normalised name.
  boton->setProperty("fondo", color);
  // The border is there but transparent until focus colours it, so focusing does not shift the
  // contents. Its width is taken off the side padding, keeping 10 pixels in all, and a fixed-width
  // button gets no padding so its text has the whole width. The focus colour is worked out from
  // the background and not from color_texto, which is used unchecked.
  boton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: %6px solid transparent;"
                                      " border-radius: 6px; padding: 0 %5px; }"
                                      "QPushButton:hover { background-color: %3; }"
                                      "QPushButton:focus { border-color: %7; }"
                                      "QPushButton:disabled { color: %4; }")
                           .arg(base.name(), texto.name(), hover.name(), texto_inhabilitado(base).name(),
                                QString::number(ancho_fijo(boton) ? 0 : 10 - ANCHO_FOCO), QString::number(ANCHO_FOCO),
                                texto_sobre(base, QColor(tema::texto)).name()));
}

// A button that never went through poner_fondo has no such property and gives an empty string.
QString fondo_de(const QPushButton *boton) { return boton->property("fondo").toString(); }

void poner_color(QLabel *etiqueta, const QString &color) {
  QPalette p = etiqueta->palette();
  p.setColor(QPalette::WindowText, QColor(color));
  etiqueta->setPalette(p);
}

QColor color_de(const QLabel *etiqueta) { return etiqueta->palette().color(QPalette::WindowText); }

// Plain text keeps markup in a title from being interpreted, which matches paintEvent, where the
// characters are drawn as they are. The height is fixed to the hint, while the width may give way.
EtiquetaRecortada::EtiquetaRecortada(QWidget *padre) : QLabel(padre) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Measures only the first line of the shortened text, the same string paintEvent draws, so a very
// long text costs little and the hint fits what appears.
QSize EtiquetaRecortada::sizeHint() const {
  const QFontMetrics fm(font());
  const int ancho = fm.horizontalAdvance(prefijo_visible(text()).section(QLatin1Char('\n'), 0, 0));
  return {ancho + 2 * margin(), fm.height() + 2 * margin()};
}

// A minimum width of zero lets a layout squeeze the label below its text; paintEvent then elides
// what does not fit.
QSize EtiquetaRecortada::minimumSizeHint() const { return {0, sizeHint().height()}; }

// Replaces QLabel's own painting, so the ellipsis is computed for the current width at each
// repaint and text() keeps the full string.
void EtiquetaRecortada::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  const QRect zona = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QString linea = prefijo_visible(text()).section(QLatin1Char('\n'), 0, 0);
  p.drawText(zona, int(alignment()) | Qt::TextSingleLine,
             fontMetrics().elidedText(linea, Qt::ElideRight, zona.width()));
}

QPalette paleta_del_tema() {
  QPalette p;
  const QColor texto(tema::texto);
  p.setColor(QPalette::Window, QColor(tema::fondo_ventana));
  p.setColor(QPalette::WindowText, texto);
  p.setColor(QPalette::Base, QColor(tema::entrada_fondo));
  p.setColor(QPalette::AlternateBase, QColor(tema::fondo_panel));
  p.setColor(QPalette::Text, texto);
  p.setColor(QPalette::Button, QColor(tema::azul));
  p.setColor(QPalette::ButtonText, texto);
  p.setColor(QPalette::Highlight, QColor(tema::azul));
  p.setColor(QPalette::HighlightedText, QColor(tema::blanco));
  p.setColor(QPalette::PlaceholderText, QColor(tema::marcador));
  p.setColor(QPalette::ToolTipBase, QColor(tema::fondo_panel));
  p.setColor(QPalette::ToolTipText, texto);
  // What cannot be used (in Qt's own menus and dialogs) is told by a fainter colour alone: the
  // style's light shadow under its letters would make it read louder than what can.
  const QColor inhabilitado = texto_inhabilitado(QColor(tema::entrada_fondo));
  // Must come after the calls above: setColor without a group writes the role for all groups, and
  // would overwrite these disabled colours.
  for (QPalette::ColorRole rol : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, rol, inhabilitado);
  p.setColor(QPalette::Disabled, QPalette::Light, QColor(tema::transparente));
  return p;
}

QString hoja_de_estilo() {
  // @name@ stands for the theme's colour of that name.
  QString hoja = QStringLiteral(R"(
QFrame#panel { background-color: @fondo_panel@; border-radius: 6px; }
QFrame#cabeceras { background-color: @fondo_cabeceras@; }
QLineEdit { background-color: @entrada_fondo@; color: @texto@; border: 2px solid @entrada_borde@;
            border-radius: 6px; padding: 0 6px; }
QLineEdit:focus { border-color: @texto@; }
QPushButton { background-color: @azul@; color: @blanco@; border: 2px solid @transparente@; border-radius: 6px;
              padding: 0 8px; }
QPushButton:hover { background-color: @azul_hover@; }
QPushButton:focus { border-color: @blanco@; }
QTabWidget::pane { background-color: @gris_oscuro@; border: none; border-radius: 6px; }
QTabWidget::tab-bar { alignment: center; }
QTabBar::tab { background-color: @control@; color: @blanco@; padding: 2px 12px; min-height: 16px;
               border: 2px solid @transparente@; }
QTabBar::tab:selected { background-color: @azul@; }
QTabBar::tab:focus { border-color: @blanco@; }
QTabBar::tab:first { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }
QTabBar::tab:last { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QTabBar:focus { outline: none; }
QProgressBar { background-color: @control@; border: none; border-radius: 4px;
               min-height: 8px; max-height: 8px; }
QProgressBar::chunk { background-color: @azul@; border-radius: 4px; }
QTableView { background-color: @fondo_panel@; border: none; }
QScrollBar:vertical { background: @fondo_panel@; width: 12px; margin: 0; }
QScrollBar:horizontal { background: @fondo_panel@; height: 12px; margin: 0; }
QScrollBar::handle:vertical { background: @control@; border-radius: 6px; min-height: 24px; }
QScrollBar::handle:horizontal { background: @control@; border-radius: 6px; min-width: 24px; }
QScrollBar::handle:hover { background: @control_hover@; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QLabel#enlace { border: 2px solid @transparente@; border-radius: 4px; }
QLabel#enlace:focus { border-color: @azul_claro@; }
)");
  // Each @name@ used in the sheet needs a row here; one without a row would stay in the text as it
  // is and spoil its rule.
  const std::pair<const char *, const QString &> colores[] = {{"fondo_panel", tema::fondo_panel},
                                                              {"fondo_cabeceras", tema::fondo_cabeceras},
                                                              {"entrada_fondo", tema::entrada_fondo},
                                                              {"entrada_borde", tema::entrada_borde},
                                                              {"texto", tema::texto},
                                                              {"azul", tema::azul},
                                                              {"azul_hover", tema::azul_hover},
                                                              {"azul_claro", tema::azul_claro},
                                                              {"blanco", tema::blanco},
                                                              {"transparente", tema::transparente},
                                                              {"gris_oscuro", tema::gris_oscuro},
                                                              {"control", tema::control},
                                                              {"control_hover", tema::control_hover}};
  // The closing @ is part of the match, so replacing @azul@ leaves @azul_hover@ and @azul_claro@
  // alone and the order of the rows does not matter.
  for (const auto &[nombre, color] : colores)
    hoja.replace(QLatin1Char('@') + QLatin1String(nombre) + QLatin1Char('@'), color);
  return hoja;
}

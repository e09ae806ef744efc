#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>

#include "ui/tema.h"

class QPushButton;
class QWidget;

// The application's palette and style sheet, from the theme's colours.
QPalette paleta_del_tema();
// Focus shows as a ring in the text's colour, inside each widget's own size: the ring's room is
// there, transparent, when the widget has no focus.
QString hoja_de_estilo();

#ifdef Q_OS_WIN
// Windows' own: Arial, of which Liberation Sans is the metric twin, and its colour emoji font.
inline const QString FUENTE_BASE = QStringLiteral("Arial");
inline const QString FUENTE_EMOJI = QStringLiteral("Segoe UI Emoji");
#else
inline const QString FUENTE_BASE = QStringLiteral("Liberation Sans");
inline const QString FUENTE_EMOJI = QStringLiteral("Noto Color Emoji");
#endif
inline constexpr int PIXELES_BASE = 12;

// The program's own default font (Liberation Sans, emoji from Noto Color Emoji; on Windows Arial
// and Segoe UI Emoji).
QFont fuente_base();
// Whether the machine resolved the font's first family to that family itself.
bool fuente_resuelta(const QFont &f);
// Arial at a pixel size (Liberation Sans is its metric twin), with the same emoji fallback.
QFont arial(int pixeles, bool negrita = false);

// The program's icon, the desktop entry's picture at 48, 64, 128 and 256 px.
QIcon icono_del_programa();

// WCAG contrast ratio between two colours (1 to 21).
double contraste(const QColor &a, const QColor &b);
inline constexpr double CONTRASTE_MINIMO = 4.5;
// The preferred text colour if it reads on the background at CONTRASTE_MINIMO, else white if that
// reads, else the lightest grey that does.
QColor texto_sobre(const QColor &fondo, const QColor &preferido);
// Disabled text: the grey nearest the background's own lightness that still reads on it.
QColor texto_inhabilitado(const QColor &fondo);
// A hover shade that moves away from the text, so the text reads there too.
QColor fondo_hover(const QColor &fondo, const QColor &texto);

// The process button's letter spacing, in pixels: the least tightening with which its longest text
// fits inside the button's 400 px less its focus ring.
inline constexpr double ESPACIADO_PROCESAR = -0.6;

// Every focusable widget shows focus as a ring of this width inside its own size.
inline constexpr int ANCHO_FOCO = 2;
// What a view shows of a text from outside: enough to fill any cell or bar, never its whole length.
inline constexpr int LIMITE_VISIBLE = 256;
QString prefijo_visible(const QString &texto, int limite = LIMITE_VISIBLE);

// A button's background; kept as the "fondo" property so the pulse can read it back.
void poner_fondo(QPushButton *boton, const QString &color, const QString &color_texto = QString());
QString fondo_de(const QPushButton *boton);

// Whether a button fits its text with no side padding (a fixed width in the widget table).
bool ancho_fijo(const QPushButton *boton);

// A label's text colour.
void poner_color(QLabel *etiqueta, const QString &color);
QColor color_de(const QLabel *etiqueta);

// A one-line label for texts from outside: shown as plain text, cut with "…" at its width, and
// never asking the window for more room than the text it can show.
class EtiquetaRecortada : public QLabel {
 public:
  explicit EtiquetaRecortada(QWidget *padre = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *) override;
};

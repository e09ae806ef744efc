#pragma once
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Colours of the dark appearance with the blue theme.
namespace tema {
inline const QString fondo_ventana = QStringLiteral("#242424");
inline const QString fondo_panel = QStringLiteral("#2B2B2B");
inline const QString fondo_fila = QStringLiteral("#303030");
inline const QString texto = QStringLiteral("#DCE4EE");
inline const QString entrada_fondo = QStringLiteral("#343638");
inline const QString entrada_borde = QStringLiteral("#565B5E");
inline const QString azul_claro = QStringLiteral("#3B8ED0");  // the pair's light value
inline const QString azul = QStringLiteral("#1F6AA5");        // the pair's dark value, the one shown
}  // namespace tema

inline const QString FUENTE_BASE = QStringLiteral("Liberation Sans");
inline const QString FUENTE_EMOJI = QStringLiteral("Noto Color Emoji");
inline constexpr int PIXELES_BASE = 12;

// The program's own default font (Liberation Sans, emoji from Noto Color Emoji).
QFont fuente_base();
// Whether the machine resolved the font's first family to that family itself.
bool fuente_resuelta(const QFont &f);
// Arial at a pixel size (Liberation Sans is its metric twin), with the same emoji fallback.
QFont arial(int pixeles, bool negrita = false);

// A button's background; kept as the "fondo" property so the pulse can read it back.
void poner_fondo(QPushButton *boton, const QString &color, const QString &color_texto = QString());
QString fondo_de(const QPushButton *boton);

// A label's text colour.
void poner_color(QLabel *etiqueta, const QString &color);
QColor color_de(const QLabel *etiqueta);

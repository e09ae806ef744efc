#pragma once
#include <QString>

// Every colour the program shows, and the one place that names them: the style sheet, the palette,
// the widgets and the rows' states all read these. Qt Core only, so that the rows' rules in the
// base library can name the colour of a state too.
namespace tema {
// The dark appearance with the blue theme.
inline const QString fondo_ventana = QStringLiteral("#242424");
inline const QString fondo_panel = QStringLiteral("#2B2B2B");
inline const QString fondo_cabeceras = QStringLiteral("#222222");
// Rows waiting their turn: a slate blue, so that they differ plainly from the grey of the row in
// progress (gris_oscuro) and from a finished row (the panel's own colour).
inline const QString fondo_fila = QStringLiteral("#203040");
inline const QString gris_oscuro = QStringLiteral("#333");  // the row in progress, the source tabs' page
inline const QString texto = QStringLiteral("#DCE4EE");
inline const QString entrada_fondo = QStringLiteral("#343638");
inline const QString entrada_borde = QStringLiteral("#565B5E");
inline const QString marcador = QStringLiteral("#A3A3A3");    // an entry's placeholder: 4.5:1 on its background
inline const QString azul_claro = QStringLiteral("#3B8ED0");  // the pair's light value
inline const QString azul = QStringLiteral("#1F6AA5");        // the pair's dark value, the one shown
inline const QString azul_hover = QStringLiteral("#144870");
inline const QString control = QStringLiteral("#4A4D50");  // tabs, the progress bar's groove, scroll handles
inline const QString control_hover = QStringLiteral("#696D71");
inline const QString boton_gris = QStringLiteral("#444");
inline const QString naranja = QStringLiteral("#D97821");       // the update bar, local files, the legal notes
inline const QString rojo_youtube = QStringLiteral("#C4302B");  // the link button, a video's badge
inline const QString verde_listo = QStringLiteral("#2CC985");   // a finished row, a finished run
inline const QString latido = QStringLiteral("#AA0000");        // the destination button's pulse
// The row in progress: the thin track under its status and how far the item has come.
inline const QString avance_pista = QStringLiteral("#4A4D50");
inline const QString avance_relleno = QStringLiteral("#3B8ED0");
inline const QString rojo_detener = QStringLiteral("#A8322D");  // the stop button
// A button that cannot be pressed now: a flat grey near the panel's, darker than any enabled button.
inline const QString boton_inhabilitado = QStringLiteral("#303030");
// Named colours of the status texts and labels.
inline const QString blanco = QStringLiteral("white");
inline const QString negro = QStringLiteral("black");
inline const QString plata = QStringLiteral("silver");
inline const QString gris = QStringLiteral("gray");
inline const QString verde = QStringLiteral("green");
inline const QString naranja_aviso = QStringLiteral("orange");
inline const QString rojo = QStringLiteral("red");
inline const QString transparente = QStringLiteral("transparent");
}  // namespace tema

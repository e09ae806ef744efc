#pragma once
// Helpers for the tests that make a window; the rest of ayuda.h needs none.
#include <QApplication>
#include <QColor>
#include <QString>

#include "ayuda.h"

class QWidget;
class QPushButton;

// The background colour a button paints, sampled where its text cannot reach.
QColor color_pintado(QWidget *w);

// Finds the window's button with exactly this text.
QPushButton *boton_con_texto(QWidget *raiz, const QString &texto);

// QTEST_MAIN with the arguments of argumentos_de_prueba().
#define ONDAVOX_QTEST_MAIN(Clase)                                    \
  int main(int argc, char **argv) {                                  \
    QApplication app(argc, argv);                                    \
    app.setAttribute(Qt::AA_Use96Dpi, true);                         \
    Clase pruebas;                                                   \
    QTEST_SET_MAIN_SOURCE_PATH                                       \
    return QTest::qExec(&pruebas, argumentos_de_prueba(argc, argv)); \
  }

#pragma once
#include <QMargins>
#include <QRect>
#include <QSize>

// Where a window's frame goes on a screen: unchanged where the available area holds it, else
// shrunk to the area (never below the window's minimum size) and moved inside it.
QRect marco_que_cabe(const QRect &marco, const QMargins &margenes, const QSize &minimo, const QRect &disponible);

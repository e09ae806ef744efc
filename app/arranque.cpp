#include "app/arranque.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>

#include "app/mi_app.h"

bool cargar_traduccion_de_qt() {
  // The program speaks Spanish whatever the system's language: so do Qt's own dialogs and menus.
  auto *traduccion = new QTranslator(QCoreApplication::instance());
  if (traduccion->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(traduccion))
    return true;
  delete traduccion;
  return false;
}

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

int correr_ventana(AppDescargas &ventana) {
  ventana.mostrar_en_pantalla();
  const int codigo = QApplication::exec();
  // Workers learn that the loop has ended; the window outlives every one of them.
  ventana.canal_ui().cerrar();
  ventana.canal_ui().esperar_trabajadores();
  return codigo;
}

#include "app/arranque.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

int correr_ventana(AppDescargas &ventana) {
  ventana.show();
  const int codigo = QApplication::exec();
  // Workers learn that the loop has ended; the window outlives every one of them.
  ventana.canal_ui().cerrar();
  ventana.canal_ui().esperar_trabajadores();
  return codigo;
}

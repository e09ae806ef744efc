/*
 * Checks the help dialog of the main window as a user and a screen reader meet it: texts, layout,
 * link, focus order and closing. Each test builds its own AppDescargas, shows it, clicks the help
 * button and picks the resulting dialog out of the window's visible child dialogs. Labels are
 * mostly addressed by their position in findChildren, so adding or moving a label in the dialog
 * shifts the indices used here. Tests that follow the link install a test opener first and then
 * read back which addresses it received.
 */
#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "app/mi_app.h"
#include "ayuda_ventana.h"
#include "ui/estilo.h"

namespace {
// Searches the whole object tree under v but keeps only visible dialogs, so one that is closed and
// not yet deleted no longer counts. The pointers are valid only while their dialogs live, so ask
// again after closing any.
QList<QDialog *> ventanas_de_ayuda(AppDescargas &v) {
  QList<QDialog *> r;
  for (QDialog *d : v.findChildren<QDialog *>())
    if (d->isVisible()) r << d;
  return r;
}
}  // namespace

class PruebaAyuda : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this once before the tests, so the colours and font sizes they compare are those
  // of the applied theme.
  void initTestCase() { aplicar_tema(); }

  void contenido_en_orden() {
    CON_ABRIDOR();
    DirectorioDeTrabajo dir;
    ProgramasDePrueba programas;
    programas.abridor();
    // Declared last so that it is destroyed first, while the working directory and the test
    // programs still exist.
    AppDescargas v(ajustes_de_prueba());
    v.show();
    boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"))->click();
    // Read with no waiting: the dialog must already be visible when click() returns.
    const auto ventanas = ventanas_de_ayuda(v);
    QCOMPARE(ventanas.size(), 1);
    QDialog *a = ventanas.first();
    QCOMPARE(a->windowTitle(), QStringLiteral("Ayuda y Acerca de"));
    QCOMPARE(a->size(), QSize(600, 650));
    QVERIFY(a->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!a->isModal());
    QStringList textos;
    for (QLabel *l : a->findChildren<QLabel *>()) textos << l->text();
    // The comparison covers every label in the dialog, so an extra, missing or reordered one fails
    // it too.
    const QStringList esperado{
        "Ayuda y Acerca de: ondavox",
        "📋 ¿Qué es ondavox?",
        "ondavox es una herramienta ligera diseñada para facilitar la gestión y descarga de audio desde plataformas "
        "de video.\n\nEste proyecto nació bajo el marco de Forjalia, con el objetivo de optimizar la carga de "
        "contenidos musicales para el plugin Mirtola en entornos de desarrollo y uso personal.",
        "🚀 Cómo utilizar la app",
        "• Copiar el enlace: Busca el video en YouTube y copia la URL.",
        "• Pegar en la App: Introduce el enlace en el campo de texto (Paso 1).",
        "• Local: También puedes escanear carpetas de tu PC. Al procesarlo, cada archivo local se mueve (no se "
        "copia) a la carpeta destino y deja la carpeta de la que vino.",
        "• Editar: Revisa los nombres y artistas en la Mesa de Trabajo (Paso 2).",
        "• Ubicación: Selecciona la carpeta destino si aún no lo has hecho.",
        "• Procesar: Haz clic en el botón verde (Paso 3). El archivo se descargará, se convertirá a MP3, se "
        "corregirán etiquetas y se quitarán silencios.",
        "⚖️ Consideraciones Legales y de Uso",
        "Responsabilidad: El uso de esta app es responsabilidad exclusiva del usuario.\nDerechos de Autor: Descarga "
        "únicamente contenido del cual poseas derechos o sea dominio público.\nTérminos: App independiente no "
        "afiliada a Google/YouTube.\nFinalidad: Fines educativos y de investigación.",
        "👨\u200D💻 Sobre el Autor",
        "Desarrollado por Autor de Prueba\nProyecto Forjalia",
        "http://127.0.0.1:1/web",
        QStringLiteral("Versión Actual: v") + QLatin1String(VERSION_TEXTO),
    };
    QCOMPARE(textos, esperado);
    // Positions follow the list above: 0 is the title, 1 and 10 are section headings, 14 is the
    // link and 15 the version.
    const auto etiquetas = a->findChildren<QLabel *>();
    QCOMPARE(etiquetas[0]->font().pixelSize(), 22);
    QCOMPARE(color_de(etiquetas[1]), QColor("#3B8ED0"));
    QCOMPARE(color_de(etiquetas[10]), QColor("#D97821"));
    QCOMPARE(etiquetas[1]->font().pixelSize(), 16);
    QVERIFY(etiquetas[14]->font().underline());
    QCOMPARE(etiquetas[14]->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(color_de(etiquetas[15]), QColor("gray"));
    QTest::mouseClick(etiquetas[14], Qt::LeftButton);
    // Polls until the address turns up, so the opening need not be finished when mouseClick
    // returns.
    QTRY_COMPARE(programas.abiertos(), QStringList{"http://127.0.0.1:1/web"});
  }

  void bloques_a_500_px_a_la_izquierda_y_todo_visible() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"))->click();
    // value(0) gives a null pointer on an empty list, so a missing dialog fails the next check
    // instead of indexing out of range.
    QDialog *a = ventanas_de_ayuda(v).value(0);
    QVERIFY(a);
    // Widths, heights and positions are measured below, so the window must be on screen with its
    // layout done.
    QVERIFY(QTest::qWaitForWindowExposed(a));
    const auto etiquetas = a->findChildren<QLabel *>();
    QLabel *encabezado = etiquetas[1];
    struct Bloque {
      int indice;
      int padx;
    };
    // The two paragraphs, the six steps, the terms of use.
    const Bloque bloques[] = {{2, 10}, {4, 15}, {5, 15}, {6, 15}, {7, 15}, {8, 15}, {9, 15}, {11, 10}};
    for (const Bloque &b : bloques) {
      QLabel *l = etiquetas[b.indice];
      QVERIFY2(l->wordWrap(), qPrintable(l->text()));
      QVERIFY2(l->width() <= 500, qPrintable(l->text()));
      // The advance measures the text as a single line: one of 1200 px must fill exactly 500,
      // while one of 300 px may stay narrower.
      if (l->fontMetrics().horizontalAdvance(l->text()) > 500) QCOMPARE(l->width(), 500);  // wraps at 500 exactly
      QCOMPARE(l->x() - encabezado->x(), b.padx);  // anchored to the left of its place
      QVERIFY(l->alignment() & Qt::AlignLeft);
      QVERIFY2(l->heightForWidth(l->width()) <= l->height(), qPrintable(l->text()));  // every line shows
    }
    for (QLabel *l : etiquetas) {
      QCOMPARE(l->textFormat(), Qt::PlainText);
      if (l->wordWrap()) continue;
      // Labels that do not wrap would be cut off if too wide. Each line is measured separately
      // because horizontalAdvance does not break at a newline.
      for (const QString &linea : l->text().split('\n'))
        QVERIFY2(l->fontMetrics().horizontalAdvance(linea) <= l->contentsRect().width(), qPrintable(linea));
    }
  }

  void el_enlace_es_un_enlace_para_teclado_y_lector() {
    CON_ABRIDOR();
    DirectorioDeTrabajo dir;
    ProgramasDePrueba programas;
    programas.abridor();
    AppDescargas v(ajustes_de_prueba());
    v.show();
    boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"))->click();
    QDialog *a = ventanas_de_ayuda(v).value(0);
    QVERIFY(a);
    // A widget gets keyboard focus only in the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(a));
    QLabel *enlace = a->findChild<QLabel *>(QStringLiteral("enlace"));
    QVERIFY(enlace);
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(enlace);
    QCOMPARE(i->role(), QAccessible::Link);
    QCOMPARE(i->text(QAccessible::Name), QStringLiteral("http://127.0.0.1:1/web"));
    QVERIFY(i->state().focusable);
    QVERIFY(i->actionInterface());
    QVERIFY(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // This first opening, made through the accessibility action, is the base for the counts below.
    QTRY_COMPARE(programas.abiertos().size(), 1);
    enlace->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(enlace->hasFocus());
    QVERIFY(i->state().focused);
    const QColor sin_foco = QColor(tema::fondo_panel);
    // Samples the middle of the label's top row, where the focus ring must stand out from the
    // panel background.
    QVERIFY(contraste(enlace->grab().toImage().pixelColor(enlace->width() / 2, 0), sin_foco) >= 3.0);  // its ring
    // Return and keypad Enter are distinct keys in Qt, so both are tried. Three keys on top of the
    // earlier opening make 4.
    for (Qt::Key tecla : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(enlace, tecla);
    QTRY_COMPARE(programas.abiertos().size(), 4);
    QTest::keyClick(enlace, Qt::Key_A);  // any other key opens nothing
    // Something that must not happen cannot be polled for, so a late opening gets a fixed time to
    // show up.
    QTest::qWait(200);
    QCOMPARE(programas.abiertos().size(), 4);
  }

  // Focus starts on the first control and Tab walks the controls only; the section titles are
  // headings a screen reader can list.
  void foco_y_encabezados_para_el_lector() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"))->click();
    QDialog *a = ventanas_de_ayuda(v).value(0);
    QVERIFY(a);
    QVERIFY(QTest::qWaitForWindowActive(a));
    QLabel *enlace = a->findChild<QLabel *>(QStringLiteral("enlace"));
    QPushButton *cerrar = boton_con_texto(a, QStringLiteral("Cerrar"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(enlace));
    QList<QWidget *> recorrido;
    // Four Tabs go twice round the two controls, which proves that focus wraps and never lands on
    // a label other than the link.
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      recorrido << QApplication::focusWidget();
    }
    QCOMPARE(recorrido, (QList<QWidget *>{cerrar, enlace, cerrar, enlace}));
    QStringList encabezados;
    for (QLabel *l : a->findChildren<QLabel *>()) {
      QAccessibleInterface *i = QAccessible::queryAccessibleInterface(l);
      // The dialog's title label is absent from the expected list, so it must not have the heading
      // role.
      if (i->role() == QAccessible::Heading) encabezados << i->text(QAccessible::Name);
    }
    QCOMPARE(encabezados, (QStringList{"📋 ¿Qué es ondavox?", "🚀 Cómo utilizar la app",
                                       "⚖️ Consideraciones Legales y de Uso", "👨\u200D💻 Sobre el Autor"}));
  }

  // Every click opens another dialog, even with one already open. Closing one leaves the other and
  // the main window alone, while closing the main window takes down all that remain.
  void reglas_de_cierre() {
    DirectorioDeTrabajo dir;
    AppDescargas v(ajustes_de_prueba());
    v.show();
    QPushButton *ayuda = boton_con_texto(&v, QStringLiteral("❓ Ayuda / Acerca de"));
    ayuda->click();
    ayuda->click();
    auto ventanas = ventanas_de_ayuda(v);
    QCOMPARE(ventanas.size(), 2);
    boton_con_texto(ventanas[0], QStringLiteral("Cerrar"))->click();
    QTRY_COMPARE(ventanas_de_ayuda(v).size(), 1);
    QVERIFY(v.isVisible());
    // Back to two open dialogs, so the close below has to deal with more than one.
    ayuda->click();
    QCOMPARE(ventanas_de_ayuda(v).size(), 2);
    v.close();
    QTRY_COMPARE(ventanas_de_ayuda(v).size(), 0);
  }
};

ONDAVOX_QTEST_MAIN(PruebaAyuda)
#include "test_ayuda.moc"

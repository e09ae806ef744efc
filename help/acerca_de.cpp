/*
 * Builds the help and about window: headed sections of fixed text, then the author, a web link,
 * the version and a close button. Small helpers stack the labels into one scrolled column, and the
 * object name given to a label there decides how a screen reader meets it. A click, a key and a
 * screen reader's press on the link all end in the label's linkActivated signal, where a single
 * connection opens the address from the settings. The accessibility factory must be installed
 * before the labels are made.
 */
#include "help/acerca_de.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/escritorio.h"
#include "ui/estilo.h"
#include "update/actualizacion.h"

namespace {
constexpr int ANCHO_TEXTO_AYUDA = 500;

// Plain text keeps any markup in the author or web settings from being interpreted. Without
// AlignLeft the row gets no spacer, so the label spans it and centres its own text. The parent
// owns the label; the pointer returned is for setting font, colour and the like.
QLabel *poner(QVBoxLayout *capa, const QString &texto, QWidget *padre, int padx, int arriba, int abajo,
              Qt::Alignment al, const QString &nombre = QString()) {
  auto *l = new QLabel(padre);
  l->setObjectName(nombre);  // before its text: setting the text may already ask for its accessible interface
  l->setTextFormat(Qt::PlainText);
  l->setText(texto);
  l->setAlignment(al);
  capa->addSpacing(arriba);
  auto *fila = new QHBoxLayout;
  fila->setContentsMargins(padx, 0, padx, 0);
  fila->addWidget(l, 100);
  if (al & Qt::AlignLeft) fila->addStretch(1);  // left-anchored: the room a capped width leaves goes right
  capa->addLayout(fila);
  capa->addSpacing(abajo);
  return l;
}

QLabel *encabezado(QVBoxLayout *capa, const QString &texto, QWidget *padre, int arriba, const QString &color) {
  QLabel *l = poner(capa, texto, padre, 0, arriba, 5, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("encabezado"));
  l->setFont(arial(16, true));
  poner_color(l, color);
  return l;
}

// A text block wraps at 500 px and keeps to the left edge of its place, however wide the window.
QLabel *bloque(QVBoxLayout *capa, const QString &texto, QWidget *padre, int padx, int pady = 0) {
  // At the opening width of 600, the outer and inner margins leave 560 px, less any scroll bar.
  // With padx 10 the row has 540: the text takes its 500 and the spacer the other 40.
  QLabel *l = poner(capa, texto, padre, padx, pady, pady, Qt::AlignLeft | Qt::AlignTop);
  l->setWordWrap(true);
  l->setMaximumWidth(ANCHO_TEXTO_AYUDA);
  return l;
}

// Screen readers meet the web address as a link they can press.
class EnlaceAccesible : public QAccessibleWidget {
 public:
  explicit EnlaceAccesible(QWidget *w) : QAccessibleWidget(w, QAccessible::Link) {}
  QString text(QAccessible::Text t) const override {
    // The generic widget interface does not know a label's text, so the address is given here both
    // as name and as value.
    if (t == QAccessible::Name || t == QAccessible::Value) return static_cast<QLabel *>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString &accion) override {
    auto *l = static_cast<QLabel *>(widget());
    // Emits the same signal as the mouse and the keys, so the link has one place that decides what
    // opening means.
    if (accion == pressAction())
      emit l->linkActivated(l->text());
    else
      QAccessibleWidget::doAction(accion);
  }
};

// A section's title is a heading, so that a screen reader can list them and jump between them.
class EncabezadoAccesible : public QAccessibleWidget {
 public:
  explicit EncabezadoAccesible(QWidget *w) : QAccessibleWidget(w, QAccessible::Heading) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<QLabel *>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

// Qt asks this for widgets of the whole application, not just this window: any QLabel named
// "enlace" or "encabezado" gets these interfaces. A null answer leaves the object to the other
// factories. Qt owns the interface returned.
QAccessibleInterface *fabrica_de_ayuda(const QString &clase, QObject *objeto) {
  if (clase != QLatin1String("QLabel") || !objeto) return nullptr;
  if (objeto->objectName() == QLatin1String("enlace")) return new EnlaceAccesible(static_cast<QWidget *>(objeto));
  if (objeto->objectName() == QLatin1String("encabezado"))
    return new EncabezadoAccesible(static_cast<QWidget *>(objeto));
  return nullptr;
}

// The web link answers a click and the keys of a button.
class FiltroEnlace : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *objeto, QEvent *evento) override {
    // The cast holds only while the filter is installed on labels alone.
    auto *enlace = static_cast<QLabel *>(objeto);
    if (evento->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(evento)->button() == Qt::LeftButton) {
      emit enlace->linkActivated(enlace->text());
      return true;
    }
    if (evento->type() == QEvent::KeyPress) {
      const int tecla = static_cast<QKeyEvent *>(evento)->key();
      if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_Space) {
        emit enlace->linkActivated(enlace->text());
        // The key must stop here. Passed on, Enter would climb from the label to the dialog, which
        // presses its default button, and the only button here closes the window.
        return true;
      }
    }
    return QObject::eventFilter(objeto, evento);
  }
};

}  // namespace

void abrir_acerca_de(QWidget *dueno, const Ajustes &ajustes) {
  // A local static is initialised once, so later calls skip the installation. installFactory
  // returns nothing; the comma supplies the value that the static needs.
  static const bool fabrica = (QAccessible::installFactory(fabrica_de_ayuda), true);
  Q_UNUSED(fabrica);
  // Owned by the main window: it closes with it, and stays above other windows.
  auto *ventana = new QDialog(dueno, Qt::Window | Qt::WindowStaysOnTopHint);
  // Each call builds a new window, so a closed one is deleted instead of staying hidden until its
  // owner goes.
  ventana->setAttribute(Qt::WA_DeleteOnClose);
  ventana->setModal(false);
  ventana->setWindowTitle(QStringLiteral("Ayuda y Acerca de"));
  ventana->setWindowIcon(dueno->windowIcon());
  ventana->resize(600, 650);
  auto *externa = new QVBoxLayout(ventana);
  externa->setContentsMargins(10, 10, 10, 10);
  auto *scroll = new QScrollArea(ventana);
  scroll->setFocusPolicy(Qt::NoFocus);  // nothing to do there: every Tab cycle would stop on it unnamed
  // The content follows the width of the view, which lets the text blocks wrap again when the
  // window is resized.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  externa->addWidget(scroll);
  auto *contenido = new QWidget;
  contenido->setObjectName(QStringLiteral("panel"));
  scroll->setWidget(contenido);
  auto *c = new QVBoxLayout(contenido);
  c->setContentsMargins(10, 0, 10, 0);
  // With no spacing of its own, the column shows just the gaps passed to the helpers, and
  // neighbours add up: two steps with pady 2 stand 4 px apart.
  c->setSpacing(0);

  const Qt::Alignment centro = Qt::AlignHCenter | Qt::AlignVCenter;
  QLabel *titulo = poner(c, QStringLiteral("Ayuda y Acerca de: ondavox"), contenido, 0, 10, 20, centro);
  titulo->setFont(arial(22, true));

  encabezado(c, QStringLiteral("📋 ¿Qué es ondavox?"), contenido, 10, tema::azul_claro);
  bloque(c,
         QStringLiteral("ondavox es una herramienta ligera diseñada para facilitar la gestión y descarga de audio "
                        "desde plataformas de video.\n\nEste proyecto nació bajo el marco de Forjalia, con el "
                        "objetivo de optimizar la carga de contenidos musicales para el plugin Mirtola en entornos "
                        "de desarrollo y uso personal."),
         contenido, 10);

  encabezado(c, QStringLiteral("🚀 Cómo utilizar la app"), contenido, 20, tema::azul_claro);
  // The parentheses mark adjacent literals that form a single step; a comma inside one would split
  // it into two labels.
  const char *const pasos[] = {
      "• Copiar el enlace: Busca el video en YouTube y copia la URL.",
      "• Pegar en la App: Introduce el enlace en el campo de texto (Paso 1).",
      ("• Local: También puedes escanear carpetas de tu PC. Al procesarlo, cada archivo local se mueve (no se "
       "copia) a la carpeta destino y deja la carpeta de la que vino."),
      "• Editar: Revisa los nombres y artistas en la Mesa de Trabajo (Paso 2).",
      "• Ubicación: Selecciona la carpeta destino si aún no lo has hecho.",
      ("• Procesar: Haz clic en el botón verde (Paso 3). El archivo se descargará, se convertirá a MP3, se "
       "corregirán etiquetas y se quitarán silencios."),
  };
  for (const char *paso : pasos) bloque(c, QString::fromUtf8(paso), contenido, 15, 2);

  encabezado(c, QStringLiteral("⚖️ Consideraciones Legales y de Uso"), contenido, 20, tema::naranja);
  bloque(c,
         QStringLiteral("Responsabilidad: El uso de esta app es responsabilidad exclusiva del usuario.\n"
                        "Derechos de Autor: Descarga únicamente contenido del cual poseas derechos o sea dominio "
                        "público.\n"
                        "Términos: App independiente no afiliada a Google/YouTube.\n"
                        "Finalidad: Fines educativos y de investigación."),
         contenido, 10);

  // The escape is a zero-width joiner, invisible if typed directly: it fuses the two emoji around
  // it into one.
  encabezado(c, QStringLiteral("👨\u200D💻 Sobre el Autor"), contenido, 20, tema::azul_claro);
  poner(c, QStringLiteral("Desarrollado por ") + ajustes.autor + QStringLiteral("\nProyecto Forjalia"), contenido, 0, 5,
        5, centro);

  QLabel *enlace = poner(c, ajustes.web, contenido, 0, 5, 5, centro, QStringLiteral("enlace"));
  enlace->setFocusPolicy(Qt::StrongFocus);  // a keyboard user opens it with Enter or Space
  QFont f = arial(14);
  f.setUnderline(true);
  enlace->setFont(f);
  poner_color(enlace, tema::azul_claro);
  enlace->setCursor(Qt::PointingHandCursor);
  // The filter is a child of the label, so it lives exactly as long as what it watches.
  enlace->installEventFilter(new FiltroEnlace(enlace));
  // The address is copied because the window outlives this call and perhaps the settings passed to
  // it. The signal's own argument is ignored.
  QObject::connect(enlace, &QLabel::linkActivated, enlace, [web = ajustes.web] { abrir_con_el_sistema(web); });

  QLabel *version =
      poner(c, QStringLiteral("Versión Actual: v") + texto_version(VERSION_ACTUAL), contenido, 0, 10, 10, centro);
  poner_color(version, tema::gris);

  auto *cerrar = new QPushButton(QStringLiteral("Cerrar"), contenido);
  cerrar->setFixedHeight(28);
  poner_fondo(cerrar, tema::boton_gris);
  c->addSpacing(20);
  c->addWidget(cerrar, 0, Qt::AlignHCenter);
  c->addSpacing(20);
  // When the window is taller than the content, the spare height gathers below the button instead
  // of spreading between the sections.
  c->addStretch(1);
  QObject::connect(cerrar, &QPushButton::clicked, ventana, &QWidget::close);
  enlace->setFocus();  // the first control, where a keyboard or a screen reader starts
  ventana->show();
}

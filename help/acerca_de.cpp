#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/estilo.h"
#include "app/mi_app.h"
#include "platform/escritorio.h"
#include "update/actualizacion.h"

namespace {

QLabel *poner(QVBoxLayout *capa, const QString &texto, QWidget *padre, int padx, int arriba, int abajo,
              Qt::Alignment al) {
  auto *l = new QLabel(texto, padre);
  l->setAlignment(al);
  l->setTextFormat(Qt::PlainText);
  capa->addSpacing(arriba);
  auto *fila = new QHBoxLayout;
  fila->setContentsMargins(padx, 0, padx, 0);
  fila->addWidget(l);
  capa->addLayout(fila);
  capa->addSpacing(abajo);
  return l;
}

QLabel *encabezado(QVBoxLayout *capa, const QString &texto, QWidget *padre, int arriba, const QString &color) {
  QLabel *l = poner(capa, texto, padre, 0, arriba, 5, Qt::AlignLeft | Qt::AlignVCenter);
  l->setFont(arial(16, true));
  poner_color(l, color);
  return l;
}

QLabel *bloque(QVBoxLayout *capa, const QString &texto, QWidget *padre, int padx, int pady = 0) {
  QLabel *l = poner(capa, texto, padre, padx, pady, pady, Qt::AlignLeft | Qt::AlignTop);
  l->setWordWrap(true);
  l->setMaximumWidth(500 + 2 * padx);
  return l;
}

}  // namespace

void AppDescargas::abrir_acerca_de() {
  // Owned by the main window: it closes with it, and stays above other windows.
  auto *ventana = new QDialog(this, Qt::Window | Qt::WindowStaysOnTopHint);
  ventana->setAttribute(Qt::WA_DeleteOnClose);
  ventana->setModal(false);
  ventana->setWindowTitle(QStringLiteral("Ayuda y Acerca de"));
  ventana->resize(600, 650);
  auto *externa = new QVBoxLayout(ventana);
  externa->setContentsMargins(10, 10, 10, 10);
  auto *scroll = new QScrollArea(ventana);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  externa->addWidget(scroll);
  auto *contenido = new QWidget;
  contenido->setObjectName(QStringLiteral("panel"));
  scroll->setWidget(contenido);
  auto *c = new QVBoxLayout(contenido);
  c->setContentsMargins(10, 0, 10, 0);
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
  const char *const pasos[] = {
      "• Copiar el enlace: Busca el video en YouTube y copia la URL.",
      "• Pegar en la App: Introduce el enlace en el campo de texto (Paso 1).",
      "• Local: También puedes escanear carpetas de tu PC.",
      "• Editar: Revisa los nombres y artistas en la Mesa de Trabajo (Paso 2).",
      "• Ubicación: Selecciona la carpeta destino si aún no lo has hecho.",
      "• Procesar: Haz clic en el botón verde (Paso 3). El archivo se descargará, se convertirá a MP3, se "
      "corregirán etiquetas y se quitarán silencios.",
  };
  for (const char *paso : pasos) bloque(c, QString::fromUtf8(paso), contenido, 15, 2);

  encabezado(c, QStringLiteral("⚖️ Consideraciones Legales y de Uso"), contenido, 20, QStringLiteral("#D97821"));
  bloque(c,
         QStringLiteral("Responsabilidad: El uso de esta app es responsabilidad exclusiva del usuario.\n"
                        "Derechos de Autor: Descarga únicamente contenido del cual poseas derechos o sea dominio "
                        "público.\n"
                        "Términos: App independiente no afiliada a Google/YouTube.\n"
                        "Finalidad: Fines educativos y de investigación."),
         contenido, 10);

  encabezado(c, QStringLiteral("👨\u200D💻 Sobre el Autor"), contenido, 20, tema::azul_claro);
  poner(c, QStringLiteral("Desarrollado por ") + ajustes.autor + QStringLiteral("\nProyecto Forjalia"), contenido, 0, 5,
        5, centro);

  QLabel *enlace = poner(c, ajustes.web, contenido, 0, 5, 5, centro);
  QFont f = arial(14);
  f.setUnderline(true);
  enlace->setFont(f);
  poner_color(enlace, tema::azul_claro);
  enlace->setCursor(Qt::PointingHandCursor);
  enlace->setProperty("enlace", true);
  enlace->installEventFilter(this);

  QLabel *version =
      poner(c, QStringLiteral("Versión Actual: v") + texto_version(VERSION_ACTUAL), contenido, 0, 10, 10, centro);
  poner_color(version, QStringLiteral("gray"));

  auto *cerrar = new QPushButton(QStringLiteral("Cerrar"), contenido);
  cerrar->setFixedHeight(28);
  poner_fondo(cerrar, QStringLiteral("#444"));
  c->addSpacing(20);
  c->addWidget(cerrar, 0, Qt::AlignHCenter);
  c->addSpacing(20);
  c->addStretch(1);
  connect(cerrar, &QPushButton::clicked, ventana, &QWidget::close);
  ventana->show();
}

bool AppDescargas::eventFilter(QObject *objeto, QEvent *evento) {
  if (evento->type() == QEvent::MouseButtonRelease && objeto->property("enlace").toBool() &&
      static_cast<QMouseEvent *>(evento)->button() == Qt::LeftButton) {
    abrir_con_el_sistema(ajustes.web);
    return true;
  }
  return QMainWindow::eventFilter(objeto, evento);
}

void AppDescargas::closeEvent(QCloseEvent *evento) {
  // Help windows belong to the main window and go with it.
  for (QDialog *d : findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly)) d->close();
  QMainWindow::closeEvent(evento);
}

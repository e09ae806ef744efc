#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/accesibilidad.h"
#include "app/destino.h"
#include "app/mi_app.h"
#include "app/notificacion.h"
#include "help/acerca_de.h"
#include "intake/catalogo.h"
#include "intake/youtube.h"
#include "platform/consola.h"
#include "platform/escritorio.h"
#include "platform/reloj.h"
#include "ui/estilo.h"
#include "ui/marco.h"
#include "update/actualizacion.h"
#include "worktable/mesa.h"

void aplicar_tema() {
  instalar_interfaces_accesibles();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The look must not depend on which sans-serif a machine happens to have.
  QApplication::setFont(fuente_base());
#ifdef Q_OS_WIN
  if (!fuente_resuelta(fuente_base()))
    linea_consola(QStringLiteral("Aviso: no se encontró la fuente %1").arg(FUENTE_BASE));
#else
  if (!fuente_resuelta(fuente_base()))
    linea_consola(QStringLiteral("Aviso: no se encontró la fuente %1; instala fonts-liberation2").arg(FUENTE_BASE));
#endif
  QApplication::setPalette(paleta_del_tema());
  qApp->setStyleSheet(hoja_de_estilo());
}

namespace {

// Stacks a widget in a column with outer spacing, the way the panels are laid out.
void apilar(QVBoxLayout *capa, QWidget *w, int padx, int arriba, int abajo, Qt::Alignment al = {}, int estirar = 0) {
  capa->addSpacing(arriba);
  auto *fila = new QHBoxLayout;
  fila->setContentsMargins(padx, 0, padx, 0);
  fila->setSpacing(0);
  fila->addWidget(w, 0, al);
  capa->addLayout(fila, estirar);
  capa->addSpacing(abajo);
}

void en_fila(QHBoxLayout *capa, QWidget *w, int padx) {
  capa->addSpacing(padx);
  capa->addWidget(w, 0, Qt::AlignVCenter);
  capa->addSpacing(padx);
}

QVBoxLayout *columna(QWidget *w) {
  auto *c = new QVBoxLayout(w);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(0);
  return c;
}

QHBoxLayout *fila_de(QWidget *w) {
  auto *f = new QHBoxLayout(w);
  f->setContentsMargins(0, 0, 0, 0);
  f->setSpacing(0);
  return f;
}

QFrame *panel(QWidget *padre) {
  auto *f = new QFrame(padre);
  f->setObjectName(QStringLiteral("panel"));
  return f;
}

QLabel *etiqueta(const QString &texto, QWidget *padre, const QString &color = QString(),
                 const QFont *fuente = nullptr) {
  auto *l = new QLabel(texto, padre);
  l->setTextFormat(Qt::PlainText);  // file names, folder names and answers from outside are shown as they are
  if (!color.isEmpty()) poner_color(l, color);
  if (fuente) l->setFont(*fuente);
  return l;
}

QPushButton *boton(const QString &texto, QWidget *padre, const QString &fondo, int ancho, int alto) {
  auto *b = new QPushButton(texto, padre);
  b->setAutoDefault(true);  // Enter and Return press a focused button, as Space does
  if (ancho > 0)
    b->setFixedSize(ancho, alto);
  else
    b->setFixedHeight(alto);
  if (!fondo.isEmpty()) poner_fondo(b, fondo);
  return b;
}

// A button about to disable itself hands its focus on (Qt would pass it to the next button in
// the chain, where a second key press would do something else): whether it holds it now.
bool con_foco(const QPushButton *boton) { return boton->window()->focusWidget() == boton; }

}  // namespace

namespace {
// The covers come from the catalogue's own kind of address and are kept beside its answers.
AjustesPortadas portadas_de(const Ajustes &ajustes) {
  AjustesPortadas p;
  p.url_catalogo = ajustes.url_itunes;
  p.carpeta = carpeta_portadas(archivo_cache_catalogo(ajustes.catalogo));
  return p;
}
}  // namespace

AppDescargas::AppDescargas(Ajustes ajustes_)
    : canal(this),
      ajustes(std::move(ajustes_)),
      destino_(QStringLiteral("config.json")),
      actualizacion_(canal, ajustes,
                     {[this](double version, const QString &url, const QString &mensaje) {
                        mostrar_aviso_update(version, url, mensaje);
                      },
                      [this] {
                        btn_update->setEnabled(true);
                        btn_update->setText(QStringLiteral("ERROR - Intentar de nuevo"));
                      },
                      [this] {
                        QApplication::quit();
                        close();
                      }}),
      herramientas_(canal, ajustes),
      entrada_(canal, ajustes,
               {[this](std::vector<ItemTrabajo> lote, Entrada::Progreso p) { mostrar_lote(std::move(lote), p); },
                [this](bool leido) {
                  btn_yt_add->setEnabled(true);
                  btn_yt_add->setText(QStringLiteral("Analizar y Agregar a la Mesa (+)"));
                  entrada_url->clear();
                  // The reason is on the console; the window says at least that the search is over.
                  if (!leido) poner_estado_global(QStringLiteral("No se pudo leer el enlace."), tema::rojo);
                  seguir_con_pedidos();
                },
                [this] {
                  btn_local_add->setEnabled(true);
                  btn_local_add->setText(QStringLiteral("Escanear Carpeta de MP3s"));
                  seguir_con_pedidos();
                },
                [this](const QString &termino) { return buscar_en_itunes(termino); }}) {
  elegir_carpeta = [this] { return QFileDialog::getExistingDirectory(this); };
  setAcceptDrops(true);
  setWindowTitle(QStringLiteral("ondavox - v") + texto_version(VERSION_ACTUAL));
  setWindowIcon(icono_del_programa());
  resize(1100, 850);
  cargar_configuracion();
  construir_widgets();
  // The run reads and changes rows through the table model, which exists from here on.
  corrida_ = std::make_unique<Corrida>(
      canal, *modelo_mesa_,
      Corrida::Avisos{
          [this] { return destino_.carpeta(); },
          [this](double fraccion) { barra_progreso->setValue(int(std::lround(fraccion * barra_progreso->maximum()))); },
          [this] { terminar_corrida(); }},
      ajustes.descarga_sin_avance_s, portadas_de(ajustes));
  if (destino_.carpeta().isEmpty()) iniciar_latido();
  validar_estado_boton_global();
  verificar_actualizaciones_background();
  verificar_herramientas_background();
}

AppDescargas::~AppDescargas() {
  // Workers touch this window's state: none may outlive it, however it is destroyed.
  canal.cerrar();
  canal.esperar_trabajadores();
  // The views go before the rows they show: closing an open editor still commits into them.
  delete takeCentralWidget();
}

void AppDescargas::construir_widgets() {
  auto *central = new QWidget(this);
  setCentralWidget(central);
  capa_principal_ = columna(central);
  const QFont titulo = arial(14, true);

  // Notification bar: built now, shown only when a newer version is announced.
  frame_notificacion = new QFrame(central);
  frame_notificacion->setObjectName(QStringLiteral("aviso"));
  frame_notificacion->setStyleSheet(QStringLiteral("QFrame#aviso { background-color: %1; }").arg(tema::naranja));
  {
    auto *f = fila_de(frame_notificacion);
    f->setContentsMargins(0, 5, 0, 5);
    const QFont negrita = arial(12, true);
    // The server's message rides in this label: it is cut at the bar's width, never widening the window.
    lbl_update = new EtiquetaRecortada(frame_notificacion);
    lbl_update->setText(QStringLiteral("¡NUEVA VERSIÓN DISPONIBLE!"));
    lbl_update->setFont(negrita);
    poner_color(lbl_update, tema::blanco);
    f->addSpacing(20);
    f->addWidget(lbl_update, 1, Qt::AlignVCenter);
    f->addSpacing(20);
    btn_update = boton(QStringLiteral("DESCARGAR E INSTALAR"), frame_notificacion, QString(), 0, 25);
    poner_fondo(btn_update, tema::blanco, tema::naranja);
    en_fila(f, btn_update, 20);
    connect(btn_update, &QPushButton::clicked, this, [this] { iniciar_actualizacion(); });
  }
  capa_principal_->addWidget(frame_notificacion);
  capa_principal_->removeWidget(frame_notificacion);
  frame_notificacion->hide();

  // Step 1: the source.
  frame_1 = panel(central);
  {
    auto *c = columna(frame_1);
    auto *header_frame = new QWidget(frame_1);
    auto *h = fila_de(header_frame);
    h->addWidget(etiqueta(QStringLiteral("PASO 1: Elige el Origen"), header_frame, tema::azul_claro, &titulo));
    h->addStretch(1);
    auto *btn_ayuda = boton(QStringLiteral("❓ Ayuda / Acerca de"), header_frame, tema::boton_gris, 120, 24);
    h->addWidget(btn_ayuda);
    connect(btn_ayuda, &QPushButton::clicked, this, [this] { abrir_acerca_de(); });
    apilar(c, header_frame, 10, 5, 0);

    tab_origen = new QTabWidget(frame_1);
    tab_origen->setFixedHeight(100);
    tab_origen->tabBar()->setExpanding(false);
    tab_yt = new QWidget;
    tab_local = new QWidget;
    tab_origen->addTab(tab_yt, QStringLiteral("YouTube"));
    tab_origen->addTab(tab_local, QStringLiteral("Local (Disco)"));
    tab_origen->setCurrentIndex(0);

    auto *yt = fila_de(tab_yt);
    entrada_url = new QLineEdit(tab_yt);
    entrada_url->setObjectName(QStringLiteral("entrada_url"));  // its accessible interface is the window's own
    entrada_url->setPlaceholderText(QStringLiteral("Pega enlace de Video o Playlist..."));
    entrada_url->setAcceptDrops(false);  // a link dropped here is analysed, as anywhere on the window
    entrada_url->setFixedSize(500, 28);
    en_fila(yt, entrada_url, 10);
    btn_yt_add = boton(QStringLiteral("Analizar y Agregar a la Mesa (+)"), tab_yt, tema::rojo_youtube, 0, 28);
    en_fila(yt, btn_yt_add, 10);
    yt->addStretch(1);
    connect(btn_yt_add, &QPushButton::clicked, this, [this] { agregar_youtube(); });
    connect(entrada_url, &QLineEdit::returnPressed, this, [this] { agregar_youtube(); });

    auto *lo = fila_de(tab_local);
    btn_local_add = boton(QStringLiteral("Escanear Carpeta de MP3s"), tab_local, tema::naranja, 0, 28);
    en_fila(lo, btn_local_add, 10);
    lbl_local_info = etiqueta(QStringLiteral("Busca archivos en tu PC para editarlos"), tab_local, tema::gris);
    en_fila(lo, lbl_local_info, 10);
    lo->addStretch(1);
    connect(btn_local_add, &QPushButton::clicked, this, [this] { agregar_local(); });
    apilar(c, tab_origen, 10, 5, 5);
  }
  apilar(capa_principal_, frame_1, 10, 10, 10);

  // Step 2: the work table; the only section that grows with the window.
  frame_2 = panel(central);
  {
    auto *c = columna(frame_2);
    auto *frame_2_head = new QWidget(frame_2);
    auto *h = fila_de(frame_2_head);
    en_fila(h, etiqueta(QStringLiteral("PASO 2: Edita antes de procesar"), frame_2_head, tema::azul_claro, &titulo), 5);
    h->addStretch(1);
    const QFont f11 = arial(11);
    lbl_destino = etiqueta(obtener_texto_carpeta(), frame_2_head, tema::plata, &f11);
    en_fila(h, lbl_destino, 5);
    btn_destino = boton(QStringLiteral("Cambiar Destino"), frame_2_head, tema::azul, 100, 24);
    en_fila(h, btn_destino, 10);
    btn_limpiar = boton(QStringLiteral("Limpiar Todo"), frame_2_head, tema::boton_gris, 80, 20);
    en_fila(h, btn_limpiar, 5);
    connect(btn_destino, &QPushButton::clicked, this, [this] { seleccionar_carpeta(); });
    connect(btn_limpiar, &QPushButton::clicked, this, [this] { limpiar_mesa(); });
    apilar(c, frame_2_head, 5, 5, 5);

    // The headings ride on a strip that follows the table's sideways scrolling, so each one stays
    // above its column at any width; the frame clips the strip instead of squeezing it.
    auto *frame_headers = new QFrame(frame_2);
    frame_headers->setObjectName(QStringLiteral("cabeceras"));
    frame_headers->setFixedHeight(25);
    frame_headers->setMinimumWidth(0);
    frame_headers->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *tira = new QWidget(frame_headers);
    tira->setObjectName(QStringLiteral("tira_cabeceras"));
    auto *fh = fila_de(tira);
    for (int col = 0; col < NUM_COLUMNAS; ++col) {
      auto *l = etiqueta(ModeloMesa::titulo_columna(col), tira);
      l->setFixedWidth(ancho_cabecera(col));
      l->setAlignment(col == COL_NOMBRE ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
      en_fila(fh, l, pad_cabecera(col));
    }
    tira->setGeometry(0, 0, tira->sizeHint().width(), 25);
    apilar(c, frame_headers, 10, 5, 0);

    modelo_mesa_ = new ModeloMesa(this);
    scroll_mesa = new VistaMesa(modelo_mesa_, frame_2);
    apilar(c, scroll_mesa, 10, 0, 10, {}, 1);
    connect(scroll_mesa, &VistaMesa::quitar_pedido, this, [this](int fila) { quitar_fila(fila); });
    connect(scroll_mesa, &VistaMesa::menu_pedido, this,
            [this](int fila, const QPoint &donde) { menu_de_fila(fila, donde); });
    connect(scroll_mesa->horizontalScrollBar(), &QScrollBar::valueChanged, tira, [tira](int x) { tira->move(-x, 0); });
  }
  apilar(capa_principal_, frame_2, 10, 5, 5, {}, 1);

  // Step 3: the run.
  frame_3 = panel(central);
  {
    auto *c = columna(frame_3);
    auto *lbl_3 = etiqueta(QStringLiteral("PASO 3: Ejecución"), frame_3, tema::azul_claro, &titulo);
    apilar(c, lbl_3, 10, 5, 0, Qt::AlignLeft);
    barra_progreso = new QProgressBar(frame_3);
    barra_progreso->setRange(0, 1000);
    barra_progreso->setValue(0);
    barra_progreso->setTextVisible(false);
    barra_progreso->setAccessibleName(QStringLiteral("Progreso"));
    apilar(c, barra_progreso, 20, 5, 5);
    lbl_estado_global = etiqueta(QString(), frame_3, tema::gris);
    // Named before its first text, which may already ask for its accessible interface: a status bar.
    lbl_estado_global->setObjectName(QStringLiteral("estado_global"));
    lbl_estado_global->setText(QStringLiteral("Mesa de trabajo vacía."));
    apilar(c, lbl_estado_global, 0, 2, 2, Qt::AlignHCenter);

    auto *btn_box = new QWidget(frame_3);
    auto *b = fila_de(btn_box);
    // Arial 16 bold needs 422 px for the longest text in a 400 px button: the least visible mend
    // is a slightly tighter letter spacing.
    QFont grande = arial(16, true);
    grande.setLetterSpacing(QFont::AbsoluteSpacing, ESPACIADO_PROCESAR);
    btn_procesar_todo =
        boton(QStringLiteral("🚀 PROCESAR COLA (Descargar + Editar + Renombrar)"), btn_box, tema::verde, 400, 50);
    btn_procesar_todo->setFont(grande);
    en_fila(b, btn_procesar_todo, 20);
    // Shown only while a run lives: the window at rest keeps its two big buttons.
    btn_detener = boton(QStringLiteral("⏹ Detener"), btn_box, tema::rojo_detener, 120, 50);
    btn_detener->setFont(arial(14, true));
    btn_detener->setAccessibleName(QStringLiteral("Detener"));
    btn_detener->setAccessibleDescription(QStringLiteral("Detiene el proceso en curso"));
    b->addWidget(btn_detener, 0, Qt::AlignVCenter);
    b->addSpacing(20);
    btn_detener->hide();
    connect(btn_detener, &QPushButton::clicked, this, [this] { detener_procesamiento(); });
    btn_abrir_carpeta = boton(QStringLiteral("📂 Abrir Carpeta"), btn_box, tema::boton_gris, 150, 50);
    en_fila(b, btn_abrir_carpeta, 20);
    connect(btn_procesar_todo, &QPushButton::clicked, this, [this] { iniciar_procesamiento_global(); });
    connect(btn_abrir_carpeta, &QPushButton::clicked, this, [this] { abrir_carpeta_destino(); });
    apilar(c, btn_box, 0, 10, 10, Qt::AlignHCenter);
  }
  apilar(capa_principal_, frame_3, 10, 10, 10);

  setTabOrder(entrada_url, btn_yt_add);
  entrada_url->setFocus();  // the first thing to do is paste a link; no ring on a button nobody chose

  // Below this size something would overlap or be cut; the table scrolls, nothing else shrinks.
  lbl_destino->setMinimumWidth(lbl_destino->fontMetrics().horizontalAdvance(QStringLiteral("...") + QString(25, 'W')));
  lbl_destino->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The table gives way first, down to two rows: that is what lets the window fit a small screen
  // at a large scale.
  scroll_mesa->setMinimumHeight(2 * scroll_mesa->verticalHeader()->defaultSectionSize());
  setMinimumSize(central->minimumSizeHint());
}

void AppDescargas::agregar_lote_a_mesa(std::vector<ItemTrabajo> lista_items) {
  limpiadas_.reset();  // a batch since the clear: the rows cleared are gone for good
  modelo_mesa_->anexar(std::move(lista_items));
  poner_estado_global(QStringLiteral("Items en mesa: ") + QString::number(cola_de_trabajo().size()), tema::blanco);
  validar_estado_boton_global();
}

void AppDescargas::mostrar_lote(std::vector<ItemTrabajo> lote, const Entrada::Progreso &p) {
  agregar_lote_a_mesa(std::move(lote));
  // Until its last batch the intake counts in the status line, in its own colour.
  if (p.ultimo) return;
  const QString que = p.tipo == Entrada::Tipo::analisis ? QStringLiteral("Buscando información... ")
                                                        : QStringLiteral("Escaneando y verificando... ");
  poner_estado_global(que + QString::number(p.hechos) + QStringLiteral(" de ") + QString::number(p.total),
                      tema::naranja_aviso);
}

void AppDescargas::limpiar_mesa() {
  detener_entradas();
  std::vector<ItemTrabajo> filas = modelo_mesa_->vaciar();
  if (filas.empty())
    limpiadas_.reset();
  else
    limpiadas_ = std::move(filas);
  poner_estado_global(QStringLiteral("Mesa limpia."), tema::blanco);
  validar_estado_boton_global();
}

void AppDescargas::detener_entradas() { entrada_.detener(); }

bool AppDescargas::deshacer_limpieza() {
  if (!limpiadas_ || proceso_activo) return false;
  const size_t n = limpiadas_->size();
  modelo_mesa_->reponer(std::move(*limpiadas_));
  limpiadas_.reset();
  poner_estado_global(QStringLiteral("Mesa restaurada: %1 items.").arg(n), tema::blanco);
  validar_estado_boton_global();
  return true;
}

void AppDescargas::quitar_fila(int fila) {
  // The run walks the rows by position: taking one off would shift the rest under it.
  if (proceso_activo || fila < 0 || size_t(fila) >= cola_de_trabajo().size()) return;
  const bool en_mesa = scroll_mesa->hasFocus() || scroll_mesa->isAncestorOf(QApplication::focusWidget());
  modelo_mesa_->quitar(size_t(fila));
  if (en_mesa && !cola_de_trabajo().empty())
    scroll_mesa->poner_fila_actual(std::min(fila, int(cola_de_trabajo().size()) - 1));
  poner_estado_global(QStringLiteral("Items en mesa: ") + QString::number(cola_de_trabajo().size()), tema::blanco);
  validar_estado_boton_global();
}

void AppDescargas::menu_de_fila(int fila, const QPoint &global) {
  if (fila < 0 || size_t(fila) >= cola_de_trabajo().size()) return;
  const WidgetsFila &w = cola_de_trabajo()[size_t(fila)].widgets;
  auto *menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Each item checks its row again when chosen: the table may have changed while the menu showed.
  QAction *quitar =
      menu->addAction(QStringLiteral("Quitar de la mesa\tSupr"), this, [this, fila] { quitar_fila(fila); });
  quitar->setEnabled(!proceso_activo);
  if (w.status_lbl == EstadoItem::error) {
    QAction *reintentar = menu->addAction(QStringLiteral("Reintentar"), this, [this] { reintentar_fallidas(); });
    reintentar->setEnabled(!proceso_activo && !destino_.carpeta().isEmpty());
  }
  if (w.status_lbl == EstadoItem::listo && !w.archivo_final.isEmpty())
    menu->addAction(QStringLiteral("Mostrar en la carpeta"), this, [this, fila] { mostrar_en_carpeta(fila); });
  if (w.status_lbl == EstadoItem::error && !w.motivo.isEmpty())
    menu->addAction(QStringLiteral("Copiar el motivo"), this, [this, fila] { copiar_motivo(fila); });
  menu->popup(global);
}

void AppDescargas::reintentar_fallidas() {
  if (proceso_activo) return;
  std::vector<size_t> fallidas;
  for (size_t i = 0; i < cola_de_trabajo().size(); ++i)
    if (cola_de_trabajo()[i].widgets.status_lbl == EstadoItem::error) fallidas.push_back(i);
  if (!fallidas.empty()) empezar_corrida(std::move(fallidas));
}

void AppDescargas::mostrar_en_carpeta(int fila) {
  if (fila < 0 || size_t(fila) >= cola_de_trabajo().size()) return;
  const QString archivo = cola_de_trabajo()[size_t(fila)].widgets.archivo_final;
  if (archivo.isEmpty()) return;
  mostrar_archivo_en_su_carpeta(archivo);
}

void AppDescargas::copiar_motivo(int fila) {
  if (fila < 0 || size_t(fila) >= cola_de_trabajo().size()) return;
  const QString &motivo = cola_de_trabajo()[size_t(fila)].widgets.motivo;
  if (!motivo.isEmpty()) QApplication::clipboard()->setText(motivo);
}

void AppDescargas::detener_procesamiento() {
  if (proceso_activo) corrida_->detener();
}

void AppDescargas::validar_estado_boton_global() {
  const EstadoBoton e = regla_boton_global(proceso_activo, destino_.carpeta(), cola_de_trabajo().empty());
  if (!e.cambiar) return;
  btn_procesar_todo->setEnabled(e.habilitado);
  btn_procesar_todo->setText(e.texto);
}

const std::vector<ItemTrabajo> &AppDescargas::cola_de_trabajo() const { return modelo_mesa_->filas(); }

void AppDescargas::verificar_actualizaciones_background() {
  actualizacion_.verificar_en_segundo_plano([this] { _check_update_thread(); });
}

void AppDescargas::_check_update_thread() { actualizacion_.comprobar(); }

void AppDescargas::mostrar_aviso_update(double version, const QString &url, const QString &mensaje) {
  actualizacion_.recordar_oferta(version, url);
  lbl_update->setText(QStringLiteral("¡NUEVA VERSIÓN v") + texto_version(version) + QStringLiteral("! - ") + mensaje);
  capa_principal_->insertWidget(0, frame_notificacion);
  frame_notificacion->show();
}

void AppDescargas::iniciar_actualizacion() {
  if (!actualizacion_.url_pendiente()) return;
  // Left to Qt, the focus would pass to the help button, which a second Space would press. It
  // goes to the link entry when that shows, else to the shown page's first control.
  if (con_foco(btn_update)) {
    QWidget *siguiente = entrada_url;
    if (tab_origen->currentWidget() != tab_yt)
      siguiente = btn_local_add->isEnabled() ? static_cast<QWidget *>(btn_local_add) : tab_origen->tabBar();
    siguiente->setFocus(Qt::OtherFocusReason);
  }
  btn_update->setEnabled(false);
  btn_update->setText(QStringLiteral("Descargando..."));
  actualizacion_.iniciar_descarga([this] { _download_and_install(); });
}

void AppDescargas::_download_and_install() { actualizacion_.descargar_e_instalar(); }

void AppDescargas::verificar_herramientas_background() {
  herramientas_.verificar_en_segundo_plano([this](TurnoInstalacion &turno) { thread_herramientas(turno); });
}

void AppDescargas::thread_herramientas(TurnoInstalacion &turno) { herramientas_.mantener(turno); }

void AppDescargas::agregar_youtube() {
  if (entrada_.analizando()) return;  // Enter in the entry asks too, while the button is disabled
  const QString url = entrada_url->text().trimmed();
  if (url.isEmpty()) return;
  if (const QString rechazo = motivo_rechazo_enlace(url); !rechazo.isEmpty()) {
    poner_estado_global(rechazo, tema::rojo);
    return;
  }
  if (con_foco(btn_yt_add)) entrada_url->setFocus(Qt::OtherFocusReason);
  btn_yt_add->setEnabled(false);
  btn_yt_add->setText(QStringLiteral("Analizando..."));
  poner_estado_global(QStringLiteral("Buscando información..."), tema::naranja_aviso);
  // The worker's text is its own: text shared with a widget (the link entry) would have its count
  // changed on two threads, one of them inside Qt, where ThreadSanitizer cannot see it.
  entrada_.iniciar_analisis([this, url = QString(url.constData(), url.size())] { thread_youtube_info(url); });
}

void AppDescargas::thread_youtube_info(const QString &url) { entrada_.analizar_enlace(url); }

void AppDescargas::agregar_local() {
  if (entrada_.escaneando()) return;
  escanear(elegir_carpeta());
}

void AppDescargas::escanear(const QString &ruta) {
  if (ruta.isEmpty() || entrada_.escaneando()) return;
  // The link entry sits on the other page: the page's own tab keeps the focus in view.
  if (con_foco(btn_local_add)) tab_origen->tabBar()->setFocus(Qt::OtherFocusReason);
  btn_local_add->setEnabled(false);
  btn_local_add->setText(QStringLiteral("🔍 Analizando en iTunes..."));
  poner_estado_global(QStringLiteral("Escaneando y verificando..."), tema::naranja_aviso);
  entrada_.iniciar_escaneo([this, ruta = QString(ruta.constData(), ruta.size())] { thread_agregar_local(ruta); });
}

void AppDescargas::thread_agregar_local(const QString &ruta) { entrada_.escanear_carpeta(ruta); }

void AppDescargas::atender_pedidos(const std::vector<Soltado> &pedidos) {
  for (const Soltado &p : pedidos)
    if (p.tipo != TipoSoltado::nada) pedidos_.push_back(p);
  seguir_con_pedidos();
}

void AppDescargas::seguir_con_pedidos() {
  // The first link waiting, once no link is being analysed; the first folder, once none is scanned.
  const auto primero = [this](TipoSoltado tipo) {
    return std::find_if(pedidos_.begin(), pedidos_.end(), [tipo](const Soltado &p) { return p.tipo == tipo; });
  };
  if (const auto enlace = primero(TipoSoltado::enlace); enlace != pedidos_.end() && !entrada_.analizando()) {
    const QString url = enlace->valor;
    pedidos_.erase(enlace);
    // As a dropped link: shown in the entry while it is analysed.
    tab_origen->setCurrentWidget(tab_yt);
    entrada_url->setText(url);
    agregar_youtube();
  }
  if (const auto carpeta = primero(TipoSoltado::carpeta); carpeta != pedidos_.end() && !entrada_.escaneando()) {
    const QString ruta = carpeta->valor;
    pedidos_.erase(carpeta);
    tab_origen->setCurrentWidget(tab_local);
    escanear(ruta);
  }
}

std::optional<DatosItunes> AppDescargas::buscar_en_itunes(const QString &termino_busqueda) const {
  return entrada_.buscar_en_itunes(termino_busqueda);
}

void AppDescargas::iniciar_procesamiento_global() { empezar_corrida({}); }

void AppDescargas::empezar_corrida(std::vector<size_t> solo) {
  if (destino_.carpeta().isEmpty() || proceso_activo) return;
  if (con_foco(btn_procesar_todo)) scroll_mesa->enfocar_sin_editar();
  btn_procesar_todo->setEnabled(false);
  btn_procesar_todo->setText(QStringLiteral("⏳ PROCESANDO..."));
  btn_limpiar->setEnabled(false);
  btn_detener->setEnabled(true);
  btn_detener->show();
  proceso_activo = true;
  limpiadas_.reset();  // a run has started: a clear before it is no longer undone
  reloj_corrida_.start();
  corrida_->iniciar([this] { motor_procesamiento(); }, std::move(solo));
}

void AppDescargas::motor_procesamiento() {
  corrida_->motor({[this](const std::optional<QString> &url, const Metadatos &datos, const QString &ffmpeg_exe) {
                     return procesar_item_youtube(url, datos, ffmpeg_exe);
                   },
                   [this](const QString &ruta_origen, const Metadatos &datos, const QString &ffmpeg_exe) {
                     return procesar_item_local(ruta_origen, datos, ffmpeg_exe);
                   }});
}

std::optional<QString> AppDescargas::procesar_item_youtube(const std::optional<QString> &url, const Metadatos &datos,
                                                           const QString &ffmpeg_exe) {
  return corrida_->procesar_item_youtube(url, datos, ffmpeg_exe);
}

std::optional<QString> AppDescargas::procesar_item_local(const QString &ruta_origen, const Metadatos &datos,
                                                         const QString &ffmpeg_exe) {
  return corrida_->procesar_item_local(ruta_origen, datos, ffmpeg_exe);
}

std::optional<QString> AppDescargas::aplicar_magia_final(const QString &ruta_entrada, const Metadatos &datos,
                                                         const QString &ffmpeg_exe, bool borrar_origen) {
  return corrida_->aplicar_magia_final(ruta_entrada, datos, ffmpeg_exe, borrar_origen);
}

void AppDescargas::terminar_corrida() {
  const Corrida::Resumen &resumen = corrida_->resumen();
  const bool stop_con_foco = btn_detener->hasFocus();
  if (resumen.detenida) {
    const int total = resumen.listos + resumen.con_error + resumen.sin_procesar;
    const double hecho = total ? double(resumen.listos + resumen.con_error) / total : 1.0;
    barra_progreso->setValue(int(std::lround(hecho * barra_progreso->maximum())));
    poner_estado_global(QStringLiteral("Proceso detenido: %1 listos, %2 con error, %3 sin procesar.")
                            .arg(resumen.listos)
                            .arg(resumen.con_error)
                            .arg(resumen.sin_procesar),
                        tema::blanco);
    btn_procesar_todo->setEnabled(true);
    btn_procesar_todo->setText(QStringLiteral("🚀 PROCESAR COLA"));
    btn_limpiar->setEnabled(true);
    proceso_activo = false;
    btn_procesar_todo->setFocus(Qt::OtherFocusReason);
    btn_detener->hide();
    return;
  }
  barra_progreso->setValue(barra_progreso->maximum());
  const QString fin = QStringLiteral("¡Todo Finalizado!");
  // A label tells a screen reader only of a new text: the end of a second run must be said too.
  const bool mismo_texto = lbl_estado_global->text() == fin;
  poner_estado_global(fin, tema::verde_listo);
  if (mismo_texto) {
    QAccessibleEvent cambio(lbl_estado_global, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&cambio);
  }
  int listos = 0, con_error = 0;
  for (const ItemTrabajo &item : cola_de_trabajo()) {
    listos += item.widgets.status_lbl == EstadoItem::listo;
    con_error += item.widgets.status_lbl == EstadoItem::error;
  }
  if (const auto aviso =
          aviso_de_fin(reloj_corrida_.elapsed(), ajustes.corrida_larga_ms, isActiveWindow(), listos, con_error))
    notificar_escritorio(*aviso);
  btn_procesar_todo->setEnabled(true);
  btn_procesar_todo->setText(QStringLiteral("🚀 PROCESAR COLA"));
  btn_limpiar->setEnabled(true);
  proceso_activo = false;
  // The stop button goes with the run; a focus on it passes to the process button, not onwards.
  if (stop_con_foco) btn_procesar_todo->setFocus(Qt::OtherFocusReason);
  btn_detener->hide();
}

void AppDescargas::cargar_configuracion() { destino_.cargar_configuracion(); }

void AppDescargas::guardar_configuracion() { destino_.guardar_configuracion(); }

void AppDescargas::seleccionar_carpeta() {
  const QString elegida = elegir_carpeta();
  if (elegida.isEmpty()) return;
  destino_.elegir(elegida);
  guardar_configuracion();
  lbl_destino->setText(obtener_texto_carpeta());
  poner_color(lbl_destino, tema::plata);
  poner_fondo(btn_destino, tema::azul);
  validar_estado_boton_global();
}

QString AppDescargas::obtener_texto_carpeta() const { return destino_.texto(); }

void AppDescargas::iniciar_latido() {
  if (destino_.empezar_latido()) animar_boton();
}

void AppDescargas::animar_boton() {
  if (!destino_.sigue_latiendo()) {
    poner_fondo(btn_destino, tema::azul);
    return;
  }
  poner_fondo(btn_destino, fondo_de(btn_destino) == tema::latido ? tema::azul : tema::latido);
  Reloj::al_pasar(LATIDO_MS, this, [this] { animar_boton(); });
}

void AppDescargas::abrir_carpeta_destino() {
  const QString &carpeta = destino_.carpeta();
  if (carpeta.isEmpty() || !QFileInfo::exists(carpeta)) return;
  abrir_con_el_sistema(carpeta);
}

void AppDescargas::poner_estado_global(const QString &texto, const QString &color) {
  lbl_estado_global->setText(texto);
  poner_color(lbl_estado_global, color);
}

void AppDescargas::abrir_acerca_de() { ::abrir_acerca_de(this, ajustes); }

void AppDescargas::mostrar_en_pantalla() {
  encajar_en_pantalla();  // the frame is not known yet: at least the window itself fits
  encajar_al_enmarcar_ = true;
  show();
}

void AppDescargas::encajar_en_pantalla() {
  const QRect marco = frameGeometry(), dentro = geometry();
  const QMargins margenes(dentro.left() - marco.left(), dentro.top() - marco.top(), marco.right() - dentro.right(),
                          marco.bottom() - dentro.bottom());
  const QRect cabe = marco_que_cabe(marco, margenes, minimumSize(), screen()->availableGeometry());
  if (cabe.size() != marco.size()) resize(cabe.size().shrunkBy(margenes));
  if (cabe.topLeft() != marco.topLeft()) move(cabe.topLeft());  // a window's position is its frame's
}

void AppDescargas::moveEvent(QMoveEvent *evento) {
  QMainWindow::moveEvent(evento);
  // The window manager's frame shows in the first move after it has placed the window.
  if (encajar_al_enmarcar_ && frameGeometry() != geometry()) {
    encajar_al_enmarcar_ = false;
    encajar_en_pantalla();
  }
}

void AppDescargas::dragEnterEvent(QDragEnterEvent *evento) {
  // Refused (the usual cursor) while a link is analysed or a folder scanned, and for anything
  // but one link or one folder; a link the rule refuses is taken in, to say why on the drop.
  if (!entrada_.analizando() && !entrada_.escaneando() && evento->mimeData() &&
      que_se_suelta(*evento->mimeData()).tipo != TipoSoltado::nada)
    evento->acceptProposedAction();
}

void AppDescargas::dropEvent(QDropEvent *evento) {
  if (entrada_.analizando() || entrada_.escaneando() || !evento->mimeData()) return;
  const Soltado soltado = que_se_suelta(*evento->mimeData());
  if (soltado.tipo == TipoSoltado::nada) return;
  if (soltado.tipo == TipoSoltado::rechazado) {
    // Taken in to be said, not kept: the drag's source keeps what it offered.
    poner_estado_global(soltado.valor, tema::rojo);
    evento->ignore();
    return;
  }
  evento->acceptProposedAction();
  if (soltado.tipo == TipoSoltado::carpeta) {
    tab_origen->setCurrentWidget(tab_local);
    escanear(soltado.valor);
    return;
  }
  tab_origen->setCurrentWidget(tab_yt);
  entrada_url->setText(soltado.valor);
  entrada_url->setFocus(Qt::OtherFocusReason);
  agregar_youtube();
}

void AppDescargas::keyPressEvent(QKeyEvent *evento) {
  // A paste that no widget took (buttons, tabs): a link on the clipboard goes to the link entry,
  // to be analysed when asked. The table and the entry keep their own paste.
  QWidget *foco = QApplication::focusWidget();
  const bool suyo = foco && (foco == entrada_url || foco == scroll_mesa || scroll_mesa->isAncestorOf(foco));
  // An undo of a clear, never from a text entry (which has its own).
  if (evento->matches(QKeySequence::Undo) && !qobject_cast<QLineEdit *>(foco)) {
    if (deshacer_limpieza()) {
      evento->accept();
      return;
    }
  }
  if (evento->matches(QKeySequence::Paste) && !suyo) {
    const auto enlace = enlace_en_texto(QApplication::clipboard()->text());
    if (enlace && *enlace) {
      tab_origen->setCurrentWidget(tab_yt);
      entrada_url->setText(**enlace);
      entrada_url->setFocus(Qt::OtherFocusReason);
      evento->accept();
      return;
    }
    if (!enlace) {
      poner_estado_global(enlace.error(), tema::rojo);
      evento->accept();
      return;
    }
  }
  QMainWindow::keyPressEvent(evento);
}

void AppDescargas::closeEvent(QCloseEvent *evento) {
  // A window closed shows no more rows: an intake under way stops.
  detener_entradas();
  // Help windows belong to the main window and go with it.
  for (QDialog *d : findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly)) d->close();
  QMainWindow::closeEvent(evento);
}

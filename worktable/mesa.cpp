#include "worktable/mesa.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ui/estilo.h"

namespace {
constexpr int ALTO_FILA = 35 + 2 * 2;
constexpr int ALTO_ENTRADA = 28;
constexpr int ALTO_AVANCE = 3;
// What a column shows, and so how it is painted and whether it is edited.
enum class TipoColumna { insignia, nombre, entrada, estado };

struct Columna {
  int ancho;  // the box's own width
  int pad;    // outer spacing on either side
  const char *titulo;
  TipoColumna tipo;
  QString WidgetsFila::*texto;  // an entry's text in its row; entries only
};

// One line per column, in the order of ColumnaMesa.
constexpr Columna COLUMNAS[] = {
    {50, 2, "Origen", TipoColumna::insignia, nullptr},
    {250, 5, "Archivo / Video", TipoColumna::nombre, nullptr},
    {140, 2, "Artista", TipoColumna::entrada, &WidgetsFila::artist_entry},
    {140, 2, "Título", TipoColumna::entrada, &WidgetsFila::title_entry},
    {140, 2, "Álbum", TipoColumna::entrada, &WidgetsFila::album_entry},
    {100, 5, "Estado", TipoColumna::estado, nullptr},
};
static_assert(std::size(COLUMNAS) == NUM_COLUMNAS, "one line per column");

// Every entry edits a text of its row and nothing else does; the entries stand side by side from
// COL_ARTISTA to COL_ALBUM, the span that Tab walks.
constexpr bool columnas_coherentes() {
  for (int c = 0; c < NUM_COLUMNAS; ++c) {
    const bool entrada = COLUMNAS[c].tipo == TipoColumna::entrada;
    if (entrada != (COLUMNAS[c].texto != nullptr) || entrada != (c >= COL_ARTISTA && c <= COL_ALBUM)) return false;
  }
  return COLUMNAS[COL_NOMBRE].tipo == TipoColumna::nombre && COLUMNAS[COL_ESTADO].tipo == TipoColumna::estado;
}
static_assert(columnas_coherentes());

bool es_entrada(int columna) { return COLUMNAS[columna].tipo == TipoColumna::entrada; }

QColor fondo_de_fila(FondoFila frame) {
  switch (frame) {
    case FondoFila::predeterminado: return QColor(tema::fondo_fila);
    case FondoFila::oscuro: return QColor(tema::gris_oscuro);
    case FondoFila::transparente: return QColor(tema::fondo_panel);
  }
  return {};
}

// Ctrl+Tab and Ctrl+Shift+Tab leave the table, as in Qt's own item views.
int salida_de_tabla(const QKeyEvent *k) {
  if (!(k->modifiers() & Qt::ControlModifier)) return 0;
  if (k->key() == Qt::Key_Backtab || (k->key() == Qt::Key_Tab && (k->modifiers() & Qt::ShiftModifier))) return -1;
  if (k->key() == Qt::Key_Tab) return 1;
  return 0;
}

QRect caja(const QRect &celda, int columna) {
  const Columna &c = COLUMNAS[columna];
  return QRect(celda.x() + c.pad, celda.y() + (celda.height() - ALTO_ENTRADA) / 2, c.ancho, ALTO_ENTRADA);
}
}  // namespace

int ancho_columna(int columna) { return COLUMNAS[columna].ancho; }
int pad_columna(int columna) { return COLUMNAS[columna].pad; }
int ancho_cabecera(int columna) {
  const Columna &c = COLUMNAS[columna];
  return c.tipo == TipoColumna::insignia ? c.ancho + 2 * c.pad : c.ancho;
}
int pad_cabecera(int columna) { return COLUMNAS[columna].tipo == TipoColumna::insignia ? 0 : COLUMNAS[columna].pad; }

bool nombre_cortado(const QString &original_title) {
  const QString visto = nombre_en_mesa(original_title);
  if (visto.size() - 3 < original_title.size()) return true;
  // Or cut by the column's width, as the cell paints it.
  return QFontMetrics(QApplication::font()).horizontalAdvance(visto) > ancho_columna(COL_NOMBRE);
}

QString descripcion_de_avance(FaseItem fase, double fraccion) {
  switch (fase) {
    case FaseItem::ninguna: return QStringLiteral("Procesando");
    case FaseItem::descargando:
      // The download is the first four fifths of the item: its own share is what is said.
      return QStringLiteral("Descargando %1 %").arg(int(std::floor(std::clamp(fraccion / 0.8, 0.0, 1.0) * 100)));
    case FaseItem::terminando: return QStringLiteral("Terminando");
  }
  return {};
}

QString nombre_en_mesa(const QString &original_title) {
  // Walks only the first 35 code points: a title may be megabytes long.
  qsizetype fin = 0;
  for (int puntos = 0; puntos < 35 && fin < original_title.size(); ++puntos)
    fin += original_title.at(fin).isHighSurrogate() && fin + 1 < original_title.size() &&
                   original_title.at(fin + 1).isLowSurrogate()
               ? 2
               : 1;
  return original_title.left(fin) + QStringLiteral("...");
}

EstadoBoton regla_boton_global(bool proceso_activo, const QString &carpeta_destino, bool cola_vacia) {
  if (proceso_activo) return {false, false, {}};
  if (carpeta_destino.isEmpty()) return {true, false, QStringLiteral("⛔ ELIGE CARPETA DE DESTINO (Arriba derecha)")};
  if (cola_vacia) return {true, false, QStringLiteral("MESA VACÍA")};
  return {true, true, QStringLiteral("🚀 PROCESAR COLA (Descargar + Editar + Renombrar)")};
}

ModeloMesa::ModeloMesa(QObject *padre) : QAbstractTableModel(padre) {}

int ModeloMesa::rowCount(const QModelIndex &padre) const { return padre.isValid() ? 0 : int(cola_.size()); }

int ModeloMesa::columnCount(const QModelIndex &padre) const { return padre.isValid() ? 0 : NUM_COLUMNAS; }

namespace {
// What the status cell says beyond its label, in its tooltip and to a screen reader: before the
// run, the catalogue's details the row will have written.
QString explicacion_estado(const ItemTrabajo &item) {
  const EstadoItem e = item.widgets.status_lbl;
  if (e == EstadoItem::pendiente || e == EstadoItem::corregido_online) return texto_detalles(item);
  return {};
}
}  // namespace

QVariant ModeloMesa::data(const QModelIndex &indice, int rol) const {
  if (!en_la_tabla(indice)) return {};
  const ItemTrabajo &item = cola_[size_t(indice.row())];
  const WidgetsFila &w = item.widgets;
  const int col = indice.column();
  const Columna &columna = COLUMNAS[col];
  switch (rol) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
      switch (columna.tipo) {
        case TipoColumna::insignia: return insignia_de_tipo(tipo_de(item)).text;
        case TipoColumna::nombre: return nombre_en_mesa(item.original_title);
        case TipoColumna::estado: return etiqueta_de_estado(w.status_lbl).text;
        case TipoColumna::entrada: {
          // Views get a bounded prefix: painting and editing cost what a cell shows, not what
          // a field from outside holds. The whole text stays in the row and is what the run writes.
          const QString &texto = w.*columna.texto;
          return rol == Qt::EditRole ? prefijo_visible(texto, LIMITE_EDICION) : prefijo_visible(texto);
        }
      }
      return {};
    case Qt::ForegroundRole:
      switch (columna.tipo) {
        case TipoColumna::insignia: return QColor(insignia_de_tipo(tipo_de(item)).color);
        case TipoColumna::nombre: return QColor(tema::gris);
        case TipoColumna::estado: return QColor(etiqueta_de_estado(w.status_lbl).color);
        case TipoColumna::entrada: return QColor(tema::texto);
      }
      return {};
    case Qt::BackgroundRole: return fondo_de_fila(w.frame);
    case Qt::FontRole:
      if (columna.tipo == TipoColumna::insignia) return arial(10, true);
      return {};
    case Qt::ToolTipRole:
      if (columna.tipo == TipoColumna::estado && w.status_lbl == EstadoItem::error && !w.motivo.isEmpty())
        return prefijo_visible(w.motivo);
      if (columna.tipo == TipoColumna::nombre && nombre_cortado(item.original_title))
        return prefijo_visible(item.original_title);
      if (columna.tipo == TipoColumna::estado) {
        const QString texto = explicacion_estado(item);
        if (!texto.isEmpty()) return texto;
      }
      return {};
    case Qt::AccessibleDescriptionRole: {
      // A failed row's reason, the progress of the row in progress, a name cut in its cell, whole.
      if (columna.tipo == TipoColumna::estado) {
        if (w.status_lbl == EstadoItem::error && !w.motivo.isEmpty()) return prefijo_visible(w.motivo);
        if (w.status_lbl == EstadoItem::procesando) return descripcion_de_avance(w.fase, w.fraccion);
      }
      if (columna.tipo == TipoColumna::nombre && nombre_cortado(item.original_title))
        return prefijo_visible(item.original_title);
      const QString titulo = titulo_columna(col);
      const QString texto = columna.tipo == TipoColumna::estado ? explicacion_estado(item) : QString();
      return texto.isEmpty() ? titulo : titulo + QStringLiteral(". ") + texto;
    }
    case ROL_AVANCE:
      if (columna.tipo == TipoColumna::estado && w.status_lbl == EstadoItem::procesando && w.fase != FaseItem::ninguna)
        return w.fraccion;
      return {};
    default: return {};
  }
}

bool ModeloMesa::setData(const QModelIndex &indice, const QVariant &valor, int rol) {
  if (rol != Qt::EditRole || !en_la_tabla(indice) || !es_entrada(indice.column())) return false;
  QString &texto = cola_[size_t(indice.row())].widgets.*COLUMNAS[indice.column()].texto;
  if (texto != valor.toString()) {
    texto = valor.toString();
    emit dataChanged(indice, indice);
  }
  return true;
}

Qt::ItemFlags ModeloMesa::flags(const QModelIndex &indice) const {
  if (!indice.isValid() || indice.column() >= NUM_COLUMNAS) return Qt::NoItemFlags;
  if (es_entrada(indice.column())) return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  return Qt::ItemIsEnabled;
}

QString ModeloMesa::titulo_columna(int columna) {
  return columna >= 0 && columna < NUM_COLUMNAS ? QString::fromUtf8(COLUMNAS[columna].titulo) : QString();
}

bool ModeloMesa::en_la_tabla(const QModelIndex &indice) const {
  return indice.isValid() && size_t(indice.row()) < cola_.size() && indice.column() < NUM_COLUMNAS;
}

QVariant ModeloMesa::headerData(int seccion, Qt::Orientation o, int rol) const {
  if (o != Qt::Horizontal || rol != Qt::DisplayRole || seccion < 0 || seccion >= NUM_COLUMNAS) return {};
  return titulo_columna(seccion);
}

void ModeloMesa::anexar(std::vector<ItemTrabajo> items) {
  if (items.empty()) return;
  // A new row shows its first guesses in its entries, and its status, on the default background.
  for (ItemTrabajo &item : items) {
    item.widgets = WidgetsFila{};
    item.widgets.artist_entry = item.artist.value_or(QString());
    item.widgets.title_entry = item.title.value_or(QString());
    item.widgets.album_entry = item.album.value_or(QString());
    item.widgets.status_lbl = item.status;
  }
  const int primera = int(cola_.size());
  beginInsertRows({}, primera, primera + int(items.size()) - 1);
  cola_.insert(cola_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  endInsertRows();
}

std::vector<ItemTrabajo> ModeloMesa::vaciar() {
  beginResetModel();
  std::vector<ItemTrabajo> filas;
  filas.swap(cola_);
  endResetModel();
  return filas;
}

void ModeloMesa::reponer(std::vector<ItemTrabajo> items) {
  if (items.empty()) return;
  const int primera = int(cola_.size());
  beginInsertRows({}, primera, primera + int(items.size()) - 1);
  cola_.insert(cola_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  endInsertRows();
}

void ModeloMesa::quitar(size_t fila) {
  if (fila >= cola_.size()) return;
  beginRemoveRows({}, int(fila), int(fila));
  cola_.erase(cola_.begin() + qsizetype(fila));
  endRemoveRows();
}

void ModeloMesa::poner_estado(size_t fila, EstadoItem estado) {
  if (fila >= cola_.size()) return;
  WidgetsFila &w = cola_[fila].widgets;
  w.frame = fondo_de_estado(estado);
  w.status_lbl = estado;
  w.fase = FaseItem::ninguna;
  w.fraccion = 0;
  if (estado == EstadoItem::procesando) w.motivo.clear();
  emit dataChanged(index(int(fila), 0), index(int(fila), NUM_COLUMNAS - 1));
  if (estado == EstadoItem::procesando) emit fila_en_curso(int(fila));
}

void ModeloMesa::poner_fin(size_t fila, bool ok, const QString &detalle) {
  if (fila >= cola_.size()) return;
  WidgetsFila &w = cola_[fila].widgets;
  w.motivo = ok ? QString() : detalle;
  w.archivo_final = ok ? detalle : QString();
  poner_estado(fila, ok ? EstadoItem::listo : EstadoItem::error);
}

void ModeloMesa::poner_avance(size_t fila, FaseItem fase, double fraccion) {
  if (fila >= cola_.size() || cola_[fila].widgets.status_lbl != EstadoItem::procesando) return;
  WidgetsFila &w = cola_[fila].widgets;
  const QString antes = descripcion_de_avance(w.fase, w.fraccion);
  w.fase = fase;
  w.fraccion = fraccion;
  // Only the fill changes, and now and then what a screen reader is told: never the cell's name.
  QList<int> roles{ROL_AVANCE};
  if (descripcion_de_avance(fase, fraccion) != antes) roles << Qt::AccessibleDescriptionRole;
  const QModelIndex estado = index(int(fila), COL_ESTADO);
  emit dataChanged(estado, estado, roles);
}

namespace {

// A leaf of the table's accessible tree: no object and no children of its own, the table above it.
class HojaDeMesa : public QAccessibleInterface {
 public:
  explicit HojaDeMesa(VistaMesa *vista) : vista_(vista) {}
  QObject *object() const override { return nullptr; }
  QWindow *window() const override { return vista_ ? vista_->window()->windowHandle() : nullptr; }
  QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(vista_); }
  QAccessibleInterface *child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QAccessibleInterface *childAt(int, int) const override { return nullptr; }
  void setText(QAccessible::Text, const QString &) override {}

 protected:
  QPointer<VistaMesa> vista_;
};

// A column's title as a screen reader meets it: the view's own header is hidden (the headings
// are labels above it), so the title comes from the model and stands above the column's cells.
class CabeceraAccesible : public HojaDeMesa {
 public:
  CabeceraAccesible(VistaMesa *vista, int columna) : HojaDeMesa(vista), columna_(columna) {}
  bool isValid() const override { return vista_ && columna_ < vista_->model()->columnCount(); }
  QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return vista_->model()->headerData(columna_, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  QRect rect() const override {
    if (!vista_) return {};
    // Where the heading stands: the strip just above the column's cells.
    const QPoint arriba = vista_->viewport()->mapToGlobal(QPoint(vista_->columnViewportPosition(columna_), 0));
    return QRect(arriba.x(), arriba.y() - ALTO_CABECERA, vista_->columnWidth(columna_), ALTO_CABECERA);
  }
  QAccessible::State state() const override {
    QAccessible::State st;
    st.readOnly = true;
    return st;
  }

 private:
  static constexpr int ALTO_CABECERA = 25;
  int columna_;
};

// The hidden row header of a row, or the corner above them: present only so that the table's
// children are numbered as Qt numbers them in its own events (the view's hidden headers count).
class HuecoAccesible : public HojaDeMesa {
 public:
  HuecoAccesible(VistaMesa *vista, QAccessible::Role rol) : HojaDeMesa(vista), rol_(rol) {}
  bool isValid() const override { return vista_; }
  QAccessible::Role role() const override { return rol_; }
  QString text(QAccessible::Text) const override { return {}; }
  QRect rect() const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State st;
    st.invisible = true;
    return st;
  }

 private:
  QAccessible::Role rol_;
};

QList<QAccessibleInterface *> cabeceras_de(const QAccessibleInterface *mesa, int columna);

// What a screen reader meets in the table: each cell with its text, the three entries editable and
// with a text interface that, while the cell is being edited, reads the open editor itself.
class CeldaAccesible : public HojaDeMesa, public QAccessibleTableCellInterface, public QAccessibleTextInterface {
 public:
  CeldaAccesible(VistaMesa *vista, int fila, int columna) : HojaDeMesa(vista), fila_(fila), columna_(columna) {}

  bool isValid() const override {
    return vista_ && fila_ < vista_->model()->rowCount() && columna_ < vista_->model()->columnCount();
  }
  QAccessible::Role role() const override { return QAccessible::Cell; }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
      case QAccessible::Value:
        if (QLineEdit *e = editor()) return e->text();
        return indice().data(Qt::AccessibleTextRole).toString();
      case QAccessible::Description: return indice().data(Qt::AccessibleDescriptionRole).toString();
      default: return {};
    }
  }
  void setText(QAccessible::Text t, const QString &texto) override {
    if (t == QAccessible::Value && es_entrada(columna_)) vista_->model()->setData(indice(), texto, Qt::EditRole);
  }
  QRect rect() const override {
    if (!vista_) return {};
    const QRect r = vista_->visualRect(indice());
    return QRect(vista_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::State state() const override {
    QAccessible::State st;
    if (!vista_) return st;
    if (!vista_->viewport()->rect().intersects(vista_->visualRect(indice()))) st.invisible = true;
    if (es_entrada(columna_)) {
      st.editable = true;
      st.focusable = true;
      QWidget *foco = QApplication::focusWidget();
      st.focused = vista_->currentIndex() == indice() && (foco == vista_ || (foco && foco == editor()));
    } else {
      st.readOnly = true;
    }
    return st;
  }
  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface *>(this);
    if (t == QAccessible::TextInterface && es_entrada(columna_)) return static_cast<QAccessibleTextInterface *>(this);
    return nullptr;
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface *> columnHeaderCells() const override { return cabeceras_de(parent(), columna_); }
  QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return columna_; }
  int rowIndex() const override { return fila_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface *table() const override { return parent(); }

  // The text interface: the open editor's own while the cell is edited, else over the cell's text.
  void selection(int i, int *inicio, int *fin) const override {
    if (auto *t = texto_editor()) return t->selection(i, inicio, fin);
    *inicio = *fin = 0;
  }
  int selectionCount() const override { return texto_editor() ? texto_editor()->selectionCount() : 0; }
  void addSelection(int a, int b) override {
    if (auto *t = texto_editor()) t->addSelection(a, b);
  }
  void removeSelection(int i) override {
    if (auto *t = texto_editor()) t->removeSelection(i);
  }
  void setSelection(int i, int a, int b) override {
    if (auto *t = texto_editor()) t->setSelection(i, a, b);
  }
  int cursorPosition() const override { return texto_editor() ? texto_editor()->cursorPosition() : 0; }
  void setCursorPosition(int p) override {
    if (auto *t = texto_editor()) t->setCursorPosition(p);
  }
  QString text(int inicio, int fin) const override {
    if (auto *t = texto_editor()) return t->text(inicio, fin);
    return text(QAccessible::Value).mid(inicio, fin - inicio);
  }
  int characterCount() const override {
    return texto_editor() ? texto_editor()->characterCount() : int(text(QAccessible::Value).size());
  }
  QRect characterRect(int o) const override { return texto_editor() ? texto_editor()->characterRect(o) : QRect(); }
  int offsetAtPoint(const QPoint &p) const override { return texto_editor() ? texto_editor()->offsetAtPoint(p) : -1; }
  void scrollToSubstring(int a, int b) override {
    if (auto *t = texto_editor()) t->scrollToSubstring(a, b);
  }
  QString attributes(int o, int *inicio, int *fin) const override {
    if (auto *t = texto_editor()) return t->attributes(o, inicio, fin);
    *inicio = *fin = o;
    return {};
  }

 private:
  QModelIndex indice() const { return vista_ ? vista_->model()->index(fila_, columna_) : QModelIndex(); }
  QLineEdit *editor() const { return vista_ ? qobject_cast<QLineEdit *>(vista_->indexWidget(indice())) : nullptr; }
  QAccessibleTextInterface *texto_editor() const {
    QLineEdit *e = editor();
    QAccessibleInterface *i = e ? QAccessible::queryAccessibleInterface(e) : nullptr;
    return i ? i->textInterface() : nullptr;
  }

  int fila_, columna_;
};

class MesaAccesible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit MesaAccesible(VistaMesa *vista) : QAccessibleWidget(vista, QAccessible::Table) {
    // Rows only join at the end or all leave at once: a reset makes every cell's interface stale.
    auto *m = vista->model();
    conexiones_ << QObject::connect(m, &QAbstractItemModel::modelReset, vista, [this] { olvidar_celdas(); })
                << QObject::connect(m, &QAbstractItemModel::rowsRemoved, vista, [this] { olvidar_celdas(); });
  }
  ~MesaAccesible() override {
    for (const auto &c : conexiones_) QObject::disconnect(c);
    olvidar_celdas();
    for (QAccessible::Id id : std::as_const(cabeceras_)) QAccessible::deleteAccessibleInterface(id);
  }

  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  // Children are numbered as Qt numbers them in the events of its own table views: a first row of
  // column headers and a first column of (hidden) row headers, then the cells.
  int childCount() const override { return (rowCount() + 1) * (columnCount() + 1); }
  QAccessibleInterface *child(int i) const override {
    if (i < 0 || i >= childCount()) return nullptr;
    const int fila = i / (columnCount() + 1) - 1, columna = i % (columnCount() + 1) - 1;
    if (fila >= 0 && columna >= 0) return cellAt(fila, columna);
    if (fila < 0 && columna >= 0) return cabecera(columna);
    auto it = huecos_.constFind(i);
    if (it != huecos_.constEnd()) return QAccessible::accessibleInterface(*it);
    auto *hueco = new HuecoAccesible(vista(), fila < 0 ? QAccessible::Pane : QAccessible::RowHeader);
    huecos_.insert(i, QAccessible::registerAccessibleInterface(hueco));
    return hueco;
  }
  int indexOfChild(const QAccessibleInterface *c) const override {
    if (!c) return -1;
    if (auto *celda = const_cast<QAccessibleInterface *>(c)->tableCellInterface())
      return (celda->rowIndex() + 1) * (columnCount() + 1) + celda->columnIndex() + 1;
    const int columna = int(cabeceras_.indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface *>(c))));
    if (columna >= 0) return columna + 1;
    return huecos_.key(QAccessible::uniqueId(const_cast<QAccessibleInterface *>(c)), -1);
  }
  QAccessibleInterface *childAt(int x, int y) const override {
    const QModelIndex i = vista()->indexAt(vista()->viewport()->mapFromGlobal(QPoint(x, y)));
    return i.isValid() ? cellAt(i.row(), i.column()) : nullptr;
  }
  QAccessibleInterface *focusChild() const override {
    const QModelIndex i = vista()->currentIndex();
    QWidget *foco = QApplication::focusWidget();
    if (!i.isValid() || !foco || (foco != vista() && !vista()->isAncestorOf(foco))) return nullptr;
    return cellAt(i.row(), i.column());
  }

  QAccessibleInterface *cellAt(int fila, int columna) const override {
    if (fila < 0 || columna < 0 || fila >= rowCount() || columna >= columnCount()) return nullptr;
    const quint64 clave = (quint64(fila) << 8) | quint64(columna);
    auto it = celdas_.constFind(clave);
    if (it != celdas_.constEnd()) return QAccessible::accessibleInterface(*it);
    auto *celda = new CeldaAccesible(vista(), fila, columna);
    celdas_.insert(clave, QAccessible::registerAccessibleInterface(celda));
    return celda;
  }
  QAccessibleInterface *caption() const override { return nullptr; }
  QAccessibleInterface *summary() const override { return nullptr; }
  QString columnDescription(int columna) const override {
    return vista()->model()->headerData(columna, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  // The column's title, one interface per column for the table's lifetime.
  QAccessibleInterface *cabecera(int columna) const {
    if (columna < 0 || columna >= columnCount()) return nullptr;
    while (cabeceras_.size() <= columna)
      cabeceras_ << QAccessible::registerAccessibleInterface(new CabeceraAccesible(vista(), int(cabeceras_.size())));
    return QAccessible::accessibleInterface(cabeceras_[columna]);
  }
  QString rowDescription(int) const override { return {}; }
  int columnCount() const override { return vista()->model()->columnCount(); }
  int rowCount() const override { return vista()->model()->rowCount(); }
  int selectedCellCount() const override { return 0; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  QList<QAccessibleInterface *> selectedCells() const override { return {}; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // Cells keep their interfaces while their data changes (a run changes statuses under the cell a
  // screen reader is on) and while rows join at the end; anything else renumbers them.
  void modelChange(QAccessibleTableModelChangeEvent *e) override {
    const auto tipo = e->modelChangeType();
    if (tipo != QAccessibleTableModelChangeEvent::RowsInserted && tipo != QAccessibleTableModelChangeEvent::DataChanged)
      olvidar_celdas();
  }

 private:
  VistaMesa *vista() const { return static_cast<VistaMesa *>(widget()); }
  void olvidar_celdas() {
    for (QAccessible::Id id : std::as_const(celdas_)) QAccessible::deleteAccessibleInterface(id);
    celdas_.clear();
    for (QAccessible::Id id : std::as_const(huecos_)) QAccessible::deleteAccessibleInterface(id);
    huecos_.clear();
  }

  mutable QHash<quint64, QAccessible::Id> celdas_;
  mutable QHash<int, QAccessible::Id> huecos_;  // by child index
  mutable QList<QAccessible::Id> cabeceras_;
  QList<QMetaObject::Connection> conexiones_;
};

QList<QAccessibleInterface *> cabeceras_de(const QAccessibleInterface *mesa, int columna) {
  auto *m = dynamic_cast<const MesaAccesible *>(mesa);
  QAccessibleInterface *c = m ? m->cabecera(columna) : nullptr;
  return c ? QList<QAccessibleInterface *>{c} : QList<QAccessibleInterface *>{};
}

QAccessibleInterface *fabrica_accesible(const QString &clase, QObject *objeto) {
  if (clase == QLatin1String("VistaMesa") && objeto && objeto->isWidgetType())
    return new MesaAccesible(static_cast<VistaMesa *>(objeto));
  return nullptr;
}
}  // namespace

void DelegadoMesa::paint(QPainter *p, const QStyleOptionViewItem &op, const QModelIndex &indice) const {
  const int col = indice.column();
  p->save();
  p->fillRect(op.rect.adjusted(0, 2, 0, -2), indice.data(Qt::BackgroundRole).value<QColor>());
  const QString texto = indice.data(Qt::DisplayRole).toString();
  const QColor color = indice.data(Qt::ForegroundRole).value<QColor>();
  const QRect zona = caja(op.rect, col);
  if (es_entrada(col)) {
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath borde;
    borde.addRoundedRect(QRectF(zona).adjusted(1, 1, -1, -1), 6, 6);
    const bool foco = (op.state & QStyle::State_HasFocus) != 0;
    p->setPen(QPen(QColor(foco ? tema::texto : tema::entrada_borde), ANCHO_FOCO));
    p->setBrush(QColor(tema::entrada_fondo));
    p->drawPath(borde);
    p->setPen(color);
    p->setFont(op.font);
    const QRect txt = zona.adjusted(8, 0, -8, 0);
    p->drawText(txt, Qt::AlignLeft | Qt::AlignVCenter, op.fontMetrics.elidedText(texto, Qt::ElideRight, txt.width()));
  } else {
    const QVariant fuente = indice.data(Qt::FontRole);
    const QFont f = fuente.isValid() ? fuente.value<QFont>() : op.font;
    p->setFont(f);
    p->setPen(color);
    // The item in progress: a thin fill along the cell's foot, under its text.
    const QVariant avance = indice.data(ROL_AVANCE);
    if (avance.isValid()) {
      const QRect pista(zona.x(), zona.bottom() - ALTO_AVANCE + 1, zona.width(), ALTO_AVANCE);
      p->fillRect(pista, QColor(tema::avance_pista));
      p->fillRect(
          QRect(pista.topLeft(),
                QSize(int(std::lround(pista.width() * std::clamp(avance.toDouble(), 0.0, 1.0))), pista.height())),
          QColor(tema::avance_relleno));
    }
    const bool nombre = COLUMNAS[col].tipo == TipoColumna::nombre;
    const Qt::Alignment al = nombre ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
    p->drawText(zona, al, QFontMetrics(f).elidedText(texto, Qt::ElideRight, zona.width()));
  }
  p->restore();
}

QWidget *DelegadoMesa::createEditor(QWidget *padre, const QStyleOptionViewItem &, const QModelIndex &indice) const {
  auto *editor = new QLineEdit(padre);
  editor->setMaxLength(LIMITE_EDICION);
  editor->setAccessibleName(indice.model()->headerData(indice.column(), Qt::Horizontal).toString());
  // Every keystroke reaches the row at once, so a run reads an edit that is still open.
  connect(editor, &QLineEdit::textEdited, this,
          [this, editor] { emit const_cast<DelegadoMesa *>(this)->commitData(editor); });
  return editor;
}

void DelegadoMesa::setEditorData(QWidget *editor, const QModelIndex &indice) const {
  auto *le = static_cast<QLineEdit *>(editor);
  const QString v = indice.data(Qt::EditRole).toString();
  if (le->text() != v) le->setText(v);  // keeps the cursor where the user left it
}

void DelegadoMesa::setModelData(QWidget *editor, QAbstractItemModel *modelo, const QModelIndex &indice) const {
  // An editor the user never typed in leaves the row as it was: it may hold only a prefix.
  auto *le = static_cast<QLineEdit *>(editor);
  if (le->isModified()) modelo->setData(indice, le->text(), Qt::EditRole);
}

namespace {
VistaMesa *vista_de(QObject *objeto) {
  for (QWidget *w = qobject_cast<QWidget *>(objeto); w; w = w->parentWidget())
    if (auto *vista = qobject_cast<VistaMesa *>(w)) return vista;
  return nullptr;
}
// The Menu key and Shift+F10: the keyboard's ways to a context menu.
bool es_tecla_de_menu(const QKeyEvent *k) {
  const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
  return (k->key() == Qt::Key_Menu && mods == Qt::NoModifier) || (k->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
}
}  // namespace

bool DelegadoMesa::eventFilter(QObject *objeto, QEvent *evento) {
  // An open entry: typing in it is the user's own doing in the table, and the keyboard's menu
  // keys open the row's menu, as they do on the table itself.
  if (evento->type() == QEvent::KeyPress || evento->type() == QEvent::ContextMenu) {
    if (VistaMesa *vista = vista_de(objeto)) {
      vista->anotar_gesto();
      const bool menu = evento->type() == QEvent::KeyPress
                            ? es_tecla_de_menu(static_cast<QKeyEvent *>(evento))
                            : static_cast<QContextMenuEvent *>(evento)->reason() == QContextMenuEvent::Keyboard;
      if (menu && vista->currentIndex().isValid()) {
        const QRect r = vista->visualRect(vista->currentIndex());
        emit vista->menu_pedido(vista->currentIndex().row(), vista->viewport()->mapToGlobal(r.center()));
        return true;
      }
    }
  }
  if (evento->type() == QEvent::KeyPress) {
    if (const int sentido = salida_de_tabla(static_cast<QKeyEvent *>(evento))) {
      auto *editor = qobject_cast<QWidget *>(objeto);
      for (QWidget *w = editor; w; w = w->parentWidget())
        if (auto *vista = qobject_cast<VistaMesa *>(w)) {
          vista->salir(sentido > 0);
          return true;
        }
    }
  }
  return QStyledItemDelegate::eventFilter(objeto, evento);
}

void DelegadoMesa::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &op,
                                        const QModelIndex &indice) const {
  editor->setGeometry(caja(op.rect, indice.column()));
}

VistaMesa::VistaMesa(ModeloMesa *modelo, QWidget *padre) : QTableView(padre) {
  static const bool fabrica = (QAccessible::installFactory(fabrica_accesible), true);
  Q_UNUSED(fabrica);
  setModel(modelo);
  setItemDelegate(new DelegadoMesa(this));
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(ALTO_FILA);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setStretchLastSection(false);
  for (int c = 0; c < NUM_COLUMNAS; ++c) setColumnWidth(c, ancho_columna(c) + 2 * pad_columna(c));
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);  // the headings follow it pixel by pixel
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabKeyNavigation(true);
  setWordWrap(false);
  setAccessibleName(QStringLiteral("Mesa de trabajo"));
  // An empty table has nothing to show a focus on: it is no Tab stop until it has a row.
  const auto por_filas = [this] {
    const bool vacia = model()->rowCount() == 0;
    setFocusPolicy(vacia ? Qt::NoFocus : Qt::StrongFocus);
    if (vacia && (hasFocus() || isAncestorOf(QApplication::focusWidget()))) QWidget::focusNextPrevChild(true);
  };
  por_filas();
  connect(modelo, &QAbstractItemModel::rowsInserted, this, por_filas);
  connect(modelo, &QAbstractItemModel::rowsRemoved, this, por_filas);
  connect(modelo, &QAbstractItemModel::modelReset, this, por_filas);
  connect(modelo, &ModeloMesa::fila_en_curso, this, &VistaMesa::seguir);
  // A scroll the user made (bar, wheel, keys on the bar); not the view's own scrolling.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { anotar_gesto(); });
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { anotar_gesto(); });
}

void VistaMesa::anotar_gesto() { ultimo_gesto_.emplace(); }

void VistaMesa::seguir(int fila) {
  if (ultimo_gesto_ && ultimo_gesto_->transcurrido_ms() < PAUSA_SEGUIR_MS) return;
  if (fila < 0 || fila >= model()->rowCount()) return;
  scrollTo(model()->index(fila, COL_ESTADO), EnsureVisible);
}

void VistaMesa::poner_fila_actual(int fila) {
  if (fila < 0 || fila >= model()->rowCount()) return;
  const QScopedValueRollback<bool> guarda(sin_editar_, true);
  const int col = currentIndex().isValid() ? currentIndex().column() : COL_ARTISTA;
  setCurrentIndex(model()->index(fila, col));
}

bool VistaMesa::viewportEvent(QEvent *evento) {
  switch (evento->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel: anotar_gesto(); break;
    default: break;
  }
  return QTableView::viewportEvent(evento);
}

void VistaMesa::contextMenuEvent(QContextMenuEvent *evento) {
  anotar_gesto();
  QModelIndex i = evento->reason() == QContextMenuEvent::Mouse ? indexAt(evento->pos()) : currentIndex();
  if (!i.isValid()) return;
  const QPoint donde = evento->reason() == QContextMenuEvent::Mouse ? evento->globalPos()
                                                                    : viewport()->mapToGlobal(visualRect(i).center());
  emit menu_pedido(i.row(), donde);
}

void VistaMesa::salir(bool adelante) {
  QWidget *foco = QApplication::focusWidget();
  if (foco && foco != this && isAncestorOf(foco)) {  // an open editor: keep its text, then close it
    emit itemDelegate()->commitData(foco);
    emit itemDelegate()->closeEditor(foco, QAbstractItemDelegate::NoHint);
  }
  setFocus(Qt::OtherFocusReason);
  // The widget's own walk of the focus chain, not the view's walk of its cells.
  QWidget::focusNextPrevChild(adelante);
}

void VistaMesa::enfocar_sin_editar() {
  // Taking the focus makes a first cell current, and a current cell opens its editor, all its
  // text selected: the next key would replace it.
  const QScopedValueRollback<bool> guarda(sin_editar_, true);
  setFocus(Qt::OtherFocusReason);
}

bool VistaMesa::edit(const QModelIndex &indice, EditTrigger causa, QEvent *evento) {
  if (sin_editar_ && causa == CurrentChanged) return false;
  return QTableView::edit(indice, causa, evento);
}

void VistaMesa::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint pista) {
  // Tab in the last entry (Shift+Tab in the first) has no entry to go to: it leaves the table at
  // once, as it does from a cell with no editor open, instead of only closing the editor.
  const bool adelante = pista == QAbstractItemDelegate::EditNextItem;
  if ((adelante || pista == QAbstractItemDelegate::EditPreviousItem) &&
      !moveCursor(adelante ? MoveNext : MovePrevious, Qt::NoModifier).isValid()) {
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    setFocus(Qt::OtherFocusReason);
    QWidget::focusNextPrevChild(adelante);
    return;
  }
  QTableView::closeEditor(editor, pista);
}

void VistaMesa::keyPressEvent(QKeyEvent *evento) {
  if (const int sentido = salida_de_tabla(evento)) {
    salir(sentido > 0);
    return;
  }
  anotar_gesto();
  // The window's own: an undo of a clear is no key to type into an entry.
  if (evento->matches(QKeySequence::Undo)) {
    evento->ignore();
    return;
  }
  if (es_tecla_de_menu(evento)) {
    if (currentIndex().isValid())
      emit menu_pedido(currentIndex().row(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
    return;
  }
  if (evento->key() == Qt::Key_Delete && evento->modifiers() == Qt::NoModifier) {
    if (currentIndex().isValid()) emit quitar_pedido(currentIndex().row());
    return;
  }
  // Focus may land here from a button that just pressed itself: a second Space or Enter must not
  // open an entry (Space would even type itself into it). Typing a letter or a click still edits.
  switch (evento->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: evento->accept(); return;
    default: QTableView::keyPressEvent(evento);
  }
}

void VistaMesa::paintEvent(QPaintEvent *evento) {
  // Each row's background runs the whole width, past the last column.
  {
    QPainter p(viewport());
    const int ancho = viewport()->width();
    for (int fila = rowAt(0); fila >= 0 && fila < model()->rowCount(); ++fila) {
      const int y = rowViewportPosition(fila);
      if (y > viewport()->height()) break;
      const QColor fondo = model()->index(fila, 0).data(Qt::BackgroundRole).value<QColor>();
      p.fillRect(QRect(0, y + 2, ancho, rowHeight(fila) - 4), fondo);
    }
  }
  QTableView::paintEvent(evento);
}

void VistaMesa::dataChanged(const QModelIndex &arriba, const QModelIndex &abajo, const QList<int> &roles) {
  QTableView::dataChanged(arriba, abajo, roles);
  // The view repaints only the changed cells; the background past the last column is this
  // view's own (paintEvent) and must follow the row's new state.
  if (!arriba.isValid() || !abajo.isValid()) return;
  const int y = rowViewportPosition(arriba.row());
  const int fin = rowViewportPosition(abajo.row()) + rowHeight(abajo.row());
  viewport()->update(QRect(0, y, viewport()->width(), fin - y));
  // A row's new status ("Procesando...", "¡LISTO!", "ERROR") is what a screen reader says of the
  // run's progress: its cell tells that its name changed. Progress within an item changes only
  // the fill, and now and then the cell's description.
  if (!QAccessible::isActive() || arriba.column() > COL_ESTADO || abajo.column() < COL_ESTADO) return;
  const bool nombre = roles.isEmpty() || roles.contains(Qt::DisplayRole);
  const bool descripcion = nombre || roles.contains(Qt::AccessibleDescriptionRole);
  if (!descripcion) return;
  QAccessibleInterface *mesa = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface *tabla = mesa ? mesa->tableInterface() : nullptr;
  for (int fila = arriba.row(); tabla && fila <= abajo.row(); ++fila)
    if (QAccessibleInterface *celda = tabla->cellAt(fila, COL_ESTADO)) {
      QAccessibleEvent cambio(celda, nombre ? QAccessible::NameChanged : QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&cambio);
    }
}

QModelIndex VistaMesa::moveCursor(CursorAction accion, Qt::KeyboardModifiers mods) {
  if (accion != MoveNext && accion != MovePrevious) return QTableView::moveCursor(accion, mods);
  const int filas = model()->rowCount();
  if (filas == 0) return {};
  const QModelIndex actual = currentIndex();
  int fila = actual.isValid() ? actual.row() : -1;
  int col = actual.isValid() ? actual.column() : NUM_COLUMNAS;
  if (!actual.isValid() && accion == MovePrevious) fila = filas;
  col += accion == MoveNext ? 1 : -1;
  if (col < COL_ARTISTA) {
    --fila;
    col = COL_ALBUM;
  } else if (col > COL_ALBUM) {
    ++fila;
    col = COL_ARTISTA;
  }
  if (fila < 0 || fila >= filas) return {};
  return model()->index(fila, col);
}

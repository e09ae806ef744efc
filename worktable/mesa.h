#pragma once
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <optional>
#include <vector>

#include "platform/reloj.h"
#include "worktable/cola.h"
#include "worktable/registros.h"

// Rules of a row that need no widget.
QString nombre_en_mesa(const QString &original_title);  // first 35 code points and "..."
// Whether the name cell shows less than the whole name.
bool nombre_cortado(const QString &original_title);
// What a screen reader is told of the row in progress: "Descargando 42 %" or "Terminando".
QString descripcion_de_avance(FaseItem fase, double fraccion);
// The status cell's fill while its item runs (0 to 1), or nothing.
inline constexpr int ROL_AVANCE = Qt::UserRole + 1;

struct EstadoBoton {
  bool cambiar;  // false: a run owns the button
  bool habilitado;
  QString texto;
};
EstadoBoton regla_boton_global(bool proceso_activo, const QString &carpeta_destino, bool cola_vacia);

enum ColumnaMesa { COL_ORIGEN, COL_NOMBRE, COL_ARTISTA, COL_TITULO, COL_ALBUM, COL_ESTADO, NUM_COLUMNAS };

// A row's column: its box's width and the outer spacing on either side.
int ancho_columna(int columna);
int pad_columna(int columna);
// The heading above a column. "Origen" takes the width of its column's box with both pads (54, not
// 60): the label has no background of its own, and so every heading sits exactly above its cells.
int ancho_cabecera(int columna);
int pad_cabecera(int columna);
// The most of an entry's text that an editor opens with; longer texts are kept whole in the row,
// and replaced only when the user edits them.
inline constexpr int LIMITE_EDICION = 4096;

// The rows of the queue as the view sees them; each row's WidgetsFila is its visible state.
class ModeloMesa : public QAbstractTableModel, public ColaDeTrabajo {
  Q_OBJECT
 public:
  explicit ModeloMesa(QObject *padre);
  int rowCount(const QModelIndex &padre = {}) const override;
  int columnCount(const QModelIndex &padre = {}) const override;
  QVariant data(const QModelIndex &indice, int rol) const override;
  bool setData(const QModelIndex &indice, const QVariant &valor, int rol) override;
  Qt::ItemFlags flags(const QModelIndex &indice) const override;
  QVariant headerData(int seccion, Qt::Orientation o, int rol) const override;
  static QString titulo_columna(int columna);

  // The queue itself: the model is the one owner of the rows and the one place that changes them.
  const std::vector<ItemTrabajo> &filas() const override { return cola_; }
  // Adds rows at the end; each row starts from its first guesses and its status.
  void anexar(std::vector<ItemTrabajo> items);
  // Empties the table and hands over its rows as they were, for an undo.
  std::vector<ItemTrabajo> vaciar();
  // Puts rows back as they were handed over, at the end.
  void reponer(std::vector<ItemTrabajo> items);
  // Takes one row off the table; its file stays where it is.
  void quitar(size_t fila);
  // A row's status and the background that goes with it, as the run shows its progress.
  void poner_estado(size_t fila, EstadoItem estado) override;
  void poner_fin(size_t fila, bool ok, const QString &detalle) override;
  void poner_avance(size_t fila, FaseItem fase, double fraccion) override;

 signals:
  // A row's item has started.
  void fila_en_curso(int fila);

 private:
  // An index of one of this table's cells: a row of the queue, a column of the table.
  bool en_la_tabla(const QModelIndex &indice) const;
  std::vector<ItemTrabajo> cola_;
};

class DelegadoMesa : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *p, const QStyleOptionViewItem &op, const QModelIndex &indice) const override;
  QWidget *createEditor(QWidget *padre, const QStyleOptionViewItem &op, const QModelIndex &indice) const override;
  void setEditorData(QWidget *editor, const QModelIndex &indice) const override;
  void setModelData(QWidget *editor, QAbstractItemModel *modelo, const QModelIndex &indice) const override;
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &op, const QModelIndex &indice) const override;

 protected:
  bool eventFilter(QObject *objeto, QEvent *evento) override;
};

class VistaMesa : public QTableView {
  Q_OBJECT
 public:
  VistaMesa(ModeloMesa *modelo, QWidget *padre);
  using QTableView::edit;

  // Leaves the table for the next (or previous) widget of the window, closing an open editor.
  void salir(bool adelante);
  // Takes the focus without opening the current cell's editor, for focus handed over by a button.
  void enfocar_sin_editar();
  // Makes a row current without opening its editor.
  void poner_fila_actual(int fila);
  // Shows a row, unless the user has scrolled, clicked or typed in the table in the last
  // PAUSA_SEGUIR_MS: the run is followed only while nobody is looking elsewhere.
  void seguir(int fila);
  static constexpr int PAUSA_SEGUIR_MS = 5000;
  // Counts as the user's own doing in the table, from now.
  void anotar_gesto();

 signals:
  // Delete on a row, and the row's menu (right click, the Menu key, Shift+F10) at a point.
  void quitar_pedido(int fila);
  void menu_pedido(int fila, const QPoint &global);

 protected:
  void keyPressEvent(QKeyEvent *evento) override;
  void contextMenuEvent(QContextMenuEvent *evento) override;
  bool viewportEvent(QEvent *evento) override;
  void paintEvent(QPaintEvent *evento) override;
  void dataChanged(const QModelIndex &arriba, const QModelIndex &abajo, const QList<int> &roles = {}) override;
  // Tab and Shift+Tab walk the three entries of each row, skipping the read-only cells.
  QModelIndex moveCursor(CursorAction accion, Qt::KeyboardModifiers mods) override;
  bool edit(const QModelIndex &indice, EditTrigger causa, QEvent *evento) override;
  void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint pista) override;

 private:
  bool sin_editar_ = false;
  std::optional<Cronometro> ultimo_gesto_;  // on the program's clock
};

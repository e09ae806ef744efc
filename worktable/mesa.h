#pragma once
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

#include "worktable/registros.h"

// Rules of a row that need no widget.
QString nombre_en_mesa(const QString &original_title);  // first 35 code points and "..."
EtiquetaEstado insignia_de_tipo(const QString &type);

struct EstadoBoton {
  bool cambiar;  // false: a run owns the button
  bool habilitado;
  QString texto;
};
EstadoBoton regla_boton_global(bool proceso_activo, const QString &carpeta_destino, bool cola_vacia);

enum ColumnaMesa { COL_ORIGEN, COL_NOMBRE, COL_ARTISTA, COL_TITULO, COL_ALBUM, COL_ESTADO, NUM_COLUMNAS };

// The rows of the queue as the view sees them; each row's WidgetsFila is its visible state.
class ModeloMesa : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ModeloMesa(QObject *padre);
  int rowCount(const QModelIndex &padre = {}) const override;
  int columnCount(const QModelIndex &padre = {}) const override;
  QVariant data(const QModelIndex &indice, int rol) const override;
  bool setData(const QModelIndex &indice, const QVariant &valor, int rol) override;
  Qt::ItemFlags flags(const QModelIndex &indice) const override;
  QVariant headerData(int seccion, Qt::Orientation o, int rol) const override;

  // The queue itself: the model is the one owner of the rows and the one place that changes them.
  const std::vector<ItemTrabajo> &filas() const { return cola_; }
  void anexar(std::vector<ItemTrabajo> items);
  void vaciar();
  // A row's background and status, as the run shows its progress.
  void poner_aspecto(size_t fila, const QString &frame, const EtiquetaEstado &estado);

 private:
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
};

class VistaMesa : public QTableView {
  Q_OBJECT
 public:
  VistaMesa(ModeloMesa *modelo, QWidget *padre);

 protected:
  // Tab and Shift+Tab walk the three entries of each row, skipping the read-only cells.
  QModelIndex moveCursor(CursorAction accion, Qt::KeyboardModifiers mods) override;
};

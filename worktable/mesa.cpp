#include "worktable/mesa.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/estilo.h"
#include "app/mi_app.h"

namespace {
constexpr int ALTO_FILA = 35 + 2 * 2;
constexpr int ALTO_ENTRADA = 28;
// Each column's own width and its outer spacing on either side.
constexpr int ANCHO[NUM_COLUMNAS] = {50, 250, 140, 140, 140, 100};
constexpr int PAD[NUM_COLUMNAS] = {2, 5, 2, 2, 2, 5};

bool es_entrada(int columna) { return columna >= COL_ARTISTA && columna <= COL_ALBUM; }

QString *texto_de_entrada(WidgetsFila &w, int columna) {
  switch (columna) {
    case COL_ARTISTA: return &w.artist_entry;
    case COL_TITULO: return &w.title_entry;
    case COL_ALBUM: return &w.album_entry;
    default: return nullptr;
  }
}

QColor fondo_de_fila(const QString &frame) {
  if (frame.isEmpty()) return QColor(tema::fondo_fila);
  if (frame == QLatin1String("transparent")) return QColor(tema::fondo_panel);
  return QColor(frame);
}

QRect caja(const QRect &celda, int columna) {
  return QRect(celda.x() + PAD[columna], celda.y() + (celda.height() - ALTO_ENTRADA) / 2, ANCHO[columna], ALTO_ENTRADA);
}
}  // namespace

QString nombre_en_mesa(const QString &original_title) {
  const QList<uint> puntos = original_title.toUcs4();
  const qsizetype n = std::min<qsizetype>(puntos.size(), 35);
  return QString::fromUcs4(reinterpret_cast<const char32_t *>(puntos.constData()), n) + QStringLiteral("...");
}

EtiquetaEstado insignia_de_tipo(const QString &type) {
  if (type == QLatin1String("youtube")) return {QStringLiteral("🔴 YT"), QStringLiteral("#C4302B")};
  return {QStringLiteral("💾 PC"), QStringLiteral("#D97821")};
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

QVariant ModeloMesa::data(const QModelIndex &indice, int rol) const {
  if (!indice.isValid() || size_t(indice.row()) >= cola_.size()) return {};
  const ItemTrabajo &item = cola_[size_t(indice.row())];
  const WidgetsFila &w = item.widgets;
  const int col = indice.column();
  switch (rol) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
      switch (col) {
        case COL_ORIGEN: return insignia_de_tipo(item.type).text;
        case COL_NOMBRE: return nombre_en_mesa(item.original_title);
        case COL_ESTADO: return w.status_lbl.text;
        default: return *texto_de_entrada(const_cast<WidgetsFila &>(w), col);
      }
    case Qt::ForegroundRole:
      switch (col) {
        case COL_ORIGEN: return QColor(insignia_de_tipo(item.type).color);
        case COL_NOMBRE: return QColor(QStringLiteral("gray"));
        case COL_ESTADO: return QColor(w.status_lbl.color);
        default: return QColor(tema::texto);
      }
    case Qt::BackgroundRole: return fondo_de_fila(w.frame);
    case Qt::FontRole:
      if (col == COL_ORIGEN) return arial(10, true);
      return {};
    case Qt::AccessibleDescriptionRole: return headerData(col, Qt::Horizontal, Qt::DisplayRole);
    default: return {};
  }
}

bool ModeloMesa::setData(const QModelIndex &indice, const QVariant &valor, int rol) {
  if (rol != Qt::EditRole || !indice.isValid() || size_t(indice.row()) >= cola_.size()) return false;
  QString *texto = texto_de_entrada(cola_[size_t(indice.row())].widgets, indice.column());
  if (!texto) return false;
  if (*texto != valor.toString()) {
    *texto = valor.toString();
    emit dataChanged(indice, indice);
  }
  return true;
}

Qt::ItemFlags ModeloMesa::flags(const QModelIndex &indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  if (es_entrada(indice.column())) return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  return Qt::ItemIsEnabled;
}

QVariant ModeloMesa::headerData(int seccion, Qt::Orientation o, int rol) const {
  if (o != Qt::Horizontal || rol != Qt::DisplayRole) return {};
  static const char *const nombres[NUM_COLUMNAS] = {"Origen", "Archivo / Video", "Artista",
                                                    "Título", "Álbum",           "Estado"};
  return seccion >= 0 && seccion < NUM_COLUMNAS ? QString::fromUtf8(nombres[seccion]) : QVariant();
}

void ModeloMesa::anexar(std::vector<ItemTrabajo> items) {
  if (items.empty()) return;
  const int primera = int(cola_.size());
  beginInsertRows({}, primera, primera + int(items.size()) - 1);
  cola_.insert(cola_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  endInsertRows();
}

void ModeloMesa::vaciar() {
  beginResetModel();
  cola_.clear();
  endResetModel();
}

void ModeloMesa::poner_aspecto(size_t fila, const QString &frame, const EtiquetaEstado &estado) {
  if (fila >= cola_.size()) return;
  cola_[fila].widgets.frame = frame;
  cola_[fila].widgets.status_lbl = estado;
  emit dataChanged(index(int(fila), 0), index(int(fila), NUM_COLUMNAS - 1));
}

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
    p->setPen(QPen(QColor(tema::entrada_borde), 2));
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
    const Qt::Alignment al = col == COL_NOMBRE ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
    p->drawText(zona, al, QFontMetrics(f).elidedText(texto, Qt::ElideRight, zona.width()));
  }
  p->restore();
}

QWidget *DelegadoMesa::createEditor(QWidget *padre, const QStyleOptionViewItem &, const QModelIndex &indice) const {
  auto *editor = new QLineEdit(padre);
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
  modelo->setData(indice, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
}

void DelegadoMesa::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &op,
                                        const QModelIndex &indice) const {
  editor->setGeometry(caja(op.rect, indice.column()));
}

VistaMesa::VistaMesa(ModeloMesa *modelo, QWidget *padre) : QTableView(padre) {
  setModel(modelo);
  setItemDelegate(new DelegadoMesa(this));
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(ALTO_FILA);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setStretchLastSection(false);
  for (int c = 0; c < NUM_COLUMNAS; ++c) setColumnWidth(c, ANCHO[c] + 2 * PAD[c]);
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabKeyNavigation(true);
  setWordWrap(false);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Mesa de trabajo"));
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

void AppDescargas::agregar_lote_a_mesa(std::vector<ItemTrabajo> lista_items) {
  for (ItemTrabajo &item : lista_items) {
    item.widgets = WidgetsFila{QString(),
                               item.artist.value_or(QString()),
                               item.title.value_or(QString()),
                               item.album.value_or(QString()),
                               {item.status, QStringLiteral("silver")}};
  }
  modelo_mesa_->anexar(std::move(lista_items));
  poner_estado_global(QStringLiteral("Items en mesa: ") + QString::number(cola_de_trabajo().size()),
                      QStringLiteral("white"));
  validar_estado_boton_global();
}

void AppDescargas::limpiar_mesa() {
  modelo_mesa_->vaciar();
  poner_estado_global(QStringLiteral("Mesa limpia."), QStringLiteral("white"));
  validar_estado_boton_global();
}

void AppDescargas::validar_estado_boton_global() {
  const EstadoBoton e = regla_boton_global(proceso_activo, carpeta_destino, cola_de_trabajo().empty());
  if (!e.cambiar) return;
  btn_procesar_todo->setEnabled(e.habilitado);
  btn_procesar_todo->setText(e.texto);
}

const std::vector<ItemTrabajo> &AppDescargas::cola_de_trabajo() const { return modelo_mesa_->filas(); }

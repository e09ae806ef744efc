/*
 * Gives screen readers replacement descriptions of tab bars, of the line edit "entrada_url" and of
 * the label "estado_global". The installer registers a factory with Qt, which calls it with a
 * class name and an object; a null answer leaves the object to Qt's own interfaces. Qt keeps the
 * interface it gets for an object, so both the installation and the object names must come before
 * a widget is first queried. The tab bar's interface creates its tabs' interfaces on demand and
 * holds their ids, while texts and states are read from the live widget at each call.
 */
#include "app/accesibilidad.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QWidget>

namespace {

// Qt's own tab interfaces call the current tab focused wherever focus is; a screen reader then
// announces the tab while the user types in the entry. Here a tab is selected when current, and
// focused only when the tab bar itself has focus.
class PestanaAccesible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  PestanaAccesible(QTabBar *barra, int indice) : barra_(barra), indice_(indice) {}
  // The guarded pointer turns null when the bar is destroyed, and the index check catches a bar
  // that has shrunk: index 2 is valid with three tabs and invalid with two. Methods that read a
  // tab must test this first.
  bool isValid() const override { return barra_ && indice_ < barra_->count(); }
  // A tab is not a QObject, so Qt cannot find its interface through an object; BarraAccesible
  // registers it and keeps the id instead.
  QObject *object() const override { return nullptr; }
  QWindow *window() const override { return barra_ ? barra_->window()->windowHandle() : nullptr; }
  QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(barra_); }
  QAccessibleInterface *child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QAccessibleInterface *childAt(int, int) const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return barra_->tabText(indice_);
    if (t == QAccessible::Description) return barra_->tabToolTip(indice_);
    return {};
  }
  void setText(QAccessible::Text, const QString &) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = barra_->tabRect(indice_);
    // tabRect() is in the bar's coordinates, while accessibility rectangles are in screen
    // coordinates. Only the corner needs mapping.
    return QRect(barra_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::State state() const override {
    QAccessible::State st;
    if (!isValid()) return st;
    const bool actual = barra_->currentIndex() == indice_;
    st.selectable = st.focusable = true;
    st.selected = actual;
    st.focused = actual && barra_->hasFocus();
    st.disabled = !barra_->isTabEnabled(indice_);
    // A tab scrolled out of the bar's area counts as invisible even while the bar itself is shown.
    st.invisible = !barra_->isVisible() || !barra_->rect().intersects(barra_->tabRect(indice_));
    return st;
  }
  void *interface_cast(QAccessible::InterfaceType t) override {
    // The cast matters: with two base classes the action part lies at another address than the
    // object, and the caller uses the void pointer as it comes.
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString &accion) override {
    if (isValid() && accion == pressAction()) barra_->setCurrentIndex(indice_);
  }
  QStringList keyBindingsForAction(const QString &) const override { return {}; }

 private:
  QPointer<QTabBar> barra_;
  int indice_;
};

class BarraAccesible : public QAccessibleWidget {
 public:
  explicit BarraAccesible(QTabBar *barra) : QAccessibleWidget(barra, QAccessible::PageTabList) {}
  // Frees the tabs' interfaces through their ids alone, without touching the bar, which may
  // already be in destruction.
  ~BarraAccesible() override { olvidar(); }
  int childCount() const override { return barra()->count(); }
  QAccessibleInterface *child(int i) const override {
    if (i < 0 || i >= barra()->count()) return nullptr;
    // A changed tab count discards the whole set: going from three tabs to four deletes three
    // interfaces and registers four, so pointers obtained earlier must not be kept. A rename keeps
    // the set, because names are read live.
    if (pestanas_.size() != barra()->count()) const_cast<BarraAccesible *>(this)->olvidar();
    while (pestanas_.size() < barra()->count())
      pestanas_ << QAccessible::registerAccessibleInterface(new PestanaAccesible(barra(), int(pestanas_.size())));
    return QAccessible::accessibleInterface(pestanas_[i]);
  }
  // Searches only the interfaces child() has already created; anything else gives -1.
  int indexOfChild(const QAccessibleInterface *c) const override {
    for (int i = 0; i < pestanas_.size(); ++i)
      if (QAccessible::accessibleInterface(pestanas_[i]) == c) return i;
    return -1;
  }
  QAccessibleInterface *childAt(int x, int y) const override {
    const int i = barra()->tabAt(barra()->mapFromGlobal(QPoint(x, y)));
    return i >= 0 ? child(i) : nullptr;
  }
  QAccessibleInterface *focusChild() const override {
    // With no tabs the current index is -1, which child() turns into null.
    return barra()->hasFocus() ? child(barra()->currentIndex()) : nullptr;
  }

 private:
  QTabBar *barra() const { return static_cast<QTabBar *>(widget()); }
  void olvidar() {
    for (QAccessible::Id id : std::as_const(pestanas_)) QAccessible::deleteAccessibleInterface(id);
    pestanas_.clear();
  }
  // Ids, not pointers: Qt's registry owns the interfaces, and olvidar() is where they are
  // released. Mutable because child() is const yet fills the list.
  mutable QList<QAccessible::Id> pestanas_;
};

// The link entry's name is its placeholder, and nothing more: Qt's own interface gives the
// placeholder as its description too, and a screen reader says it twice. The text interfaces
// read and change the entry itself.
class EntradaAccesible : public QAccessibleWidget,
                         public QAccessibleTextInterface,
                         public QAccessibleEditableTextInterface {
 public:
  explicit EntradaAccesible(QLineEdit *e) : QAccessibleWidget(e, QAccessible::EditableText) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        // An accessible name set on the widget wins over the placeholder.
        return entrada()->accessibleName().isEmpty() ? entrada()->placeholderText() : entrada()->accessibleName();
      case QAccessible::Value: return entrada()->text();
      case QAccessible::Description: return entrada()->accessibleDescription();
      default: return QAccessibleWidget::text(t);
    }
  }
  void setText(QAccessible::Text t, const QString &texto) override {
    // Replaces the whole entry and, as QLineEdit::setText does, drops its undo history; the
    // editing methods further down keep it.
    if (t == QAccessible::Value)
      entrada()->setText(texto);
    else
      QAccessibleWidget::setText(t, texto);
  }
  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.editable = !entrada()->isReadOnly();
    st.readOnly = entrada()->isReadOnly();
    st.selectableText = true;
    return st;
  }
  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // The end offset is exclusive: with "ol" selected in "hola" the result is 1 and 3. Without a
  // selection, or for an index other than 0, both are 0.
  void selection(int i, int *inicio, int *fin) const override {
    *inicio = *fin = 0;
    if (i == 0 && entrada()->hasSelectedText()) {
      *inicio = entrada()->selectionStart();
      *fin = entrada()->selectionEnd();
    }
  }
  int selectionCount() const override { return entrada()->hasSelectedText() ? 1 : 0; }
  void addSelection(int inicio, int fin) override { setSelection(0, inicio, fin); }
  void removeSelection(int) override { entrada()->deselect(); }
  // Accessibility passes two offsets, QLineEdit wants a start and a length: 2 and 5 become start
  // 2, length 3. The index is ignored because an entry has a single selection.
  void setSelection(int, int inicio, int fin) override { entrada()->setSelection(inicio, fin - inicio); }
  int cursorPosition() const override { return entrada()->cursorPosition(); }
  void setCursorPosition(int p) override { entrada()->setCursorPosition(p); }
  QString text(int inicio, int fin) const override { return entrada()->text().mid(inicio, fin - inicio); }
  int characterCount() const override { return int(entrada()->text().size()); }
  QRect characterRect(int o) const override {
    const QLineEdit *e = entrada();
    const QString visible = e->displayText();
    // The offset after the last character has no rectangle either.
    if (o < 0 || o >= visible.size()) return {};
    // The cursor's rectangle, centred on the cursor, places the scrolled text; a character sits
    // its advance away from it.
    const QFontMetrics fm(e->font());
    const QRect cursor = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // Takes the text before the cursor away from the cursor's centre to find where the text
    // begins, then adds the text before the character. With a cursor at x 50, 2 px wide, 21 px of
    // text before it and 7 px before the character: 50 + 1 - 21 + 7 = 37.
    const int x = cursor.x() + cursor.width() / 2 - fm.horizontalAdvance(visible.left(e->cursorPosition())) +
                  fm.horizontalAdvance(visible.left(o));
    return QRect(e->mapToGlobal(QPoint(x, cursor.y())),
                 QSize(fm.horizontalAdvance(visible.mid(o, 1)), cursor.height()));
  }
  int offsetAtPoint(const QPoint &p) const override { return entrada()->cursorPositionAt(entrada()->mapFromGlobal(p)); }
  // Scrolls by moving the cursor, so the user's own position is lost. The start goes last, which
  // leaves the cursor there.
  void scrollToSubstring(int inicio, int fin) override {
    entrada()->setCursorPosition(fin);
    entrada()->setCursorPosition(inicio);
  }
  // Reports the whole text as one run without attributes.
  QString attributes(int, int *inicio, int *fin) const override {
    *inicio = 0;
    *fin = characterCount();
    return {};
  }

  void deleteText(int inicio, int fin) override {
    // Editing through the selection keeps the change undoable, at the cost of whatever the user
    // had selected.
    entrada()->setSelection(inicio, fin - inicio);
    entrada()->del();
  }
  void insertText(int posicion, const QString &texto) override {
    // Moving the cursor also clears the selection, which insert() would otherwise overwrite.
    entrada()->setCursorPosition(posicion);
    entrada()->insert(texto);
  }
  void replaceText(int inicio, int fin, const QString &texto) override {
    entrada()->setSelection(inicio, fin - inicio);
    // insert() replaces what is selected: offsets 1 to 3 of "abcd" with "X" give "aXd".
    entrada()->insert(texto);
  }

 private:
  QLineEdit *entrada() const { return static_cast<QLineEdit *>(widget()); }
};

// The window's one-line status is a status bar: where a screen reader looks for what just happened.
class EstadoAccesible : public QAccessibleWidget {
 public:
  explicit EstadoAccesible(QLabel *l) : QAccessibleWidget(l, QAccessible::StatusBar) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<QLabel *>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

// Qt tries the object's own class name and then those of its base classes, so a subclass arrives
// here under its base's name too. The name tests are what make the static casts valid.
QAccessibleInterface *fabrica(const QString &clase, QObject *objeto) {
  if (!objeto || !objeto->isWidgetType()) return nullptr;
  if (clase == QLatin1String("QTabBar")) return new BarraAccesible(static_cast<QTabBar *>(objeto));
  // Other line edits, and likewise other labels below, keep Qt's interface; tab bars are taken
  // whatever their object name.
  if (clase == QLatin1String("QLineEdit") && objeto->objectName() == QLatin1String("entrada_url"))
    return new EntradaAccesible(static_cast<QLineEdit *>(objeto));
  if (clase == QLatin1String("QLabel") && objeto->objectName() == QLatin1String("estado_global"))
    return new EstadoAccesible(static_cast<QLabel *>(objeto));
  return nullptr;
}

}  // namespace

void instalar_interfaces_accesibles() {
  // A static's initialiser runs once, so later calls do nothing. The comma expression gives the
  // void call a value to store.
  static const bool instalada = (QAccessible::installFactory(fabrica), true);
  Q_UNUSED(instalada);
}

#include "app/accesibilidad.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
  bool isValid() const override { return barra_ && indice_ < barra_->count(); }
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
    st.invisible = !barra_->isVisible() || !barra_->rect().intersects(barra_->tabRect(indice_));
    return st;
  }
  void *interface_cast(QAccessible::InterfaceType t) override {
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
  ~BarraAccesible() override { olvidar(); }
  int childCount() const override { return barra()->count(); }
  QAccessibleInterface *child(int i) const override {
    if (i < 0 || i >= barra()->count()) return nullptr;
    if (pestanas_.size() != barra()->count()) const_cast<BarraAccesible *>(this)->olvidar();
    while (pestanas_.size() < barra()->count())
      pestanas_ << QAccessible::registerAccessibleInterface(new PestanaAccesible(barra(), int(pestanas_.size())));
    return QAccessible::accessibleInterface(pestanas_[i]);
  }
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
    return barra()->hasFocus() ? child(barra()->currentIndex()) : nullptr;
  }

 private:
  QTabBar *barra() const { return static_cast<QTabBar *>(widget()); }
  void olvidar() {
    for (QAccessible::Id id : std::as_const(pestanas_)) QAccessible::deleteAccessibleInterface(id);
    pestanas_.clear();
  }
  mutable QList<QAccessible::Id> pestanas_;
};

QAccessibleInterface *fabrica(const QString &clase, QObject *objeto) {
  if (!objeto || !objeto->isWidgetType()) return nullptr;
  if (clase == QLatin1String("QTabBar")) return new BarraAccesible(static_cast<QTabBar *>(objeto));
  return nullptr;
}

}  // namespace

void instalar_interfaces_accesibles() {
  static const bool instalada = (QAccessible::installFactory(fabrica), true);
  Q_UNUSED(instalada);
}

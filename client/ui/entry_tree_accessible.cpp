/*
 * Tells screen readers about EntryTreeView. The factory gives the view an EntryTreeAccessible,
 * whose children are the view's visual rows. The tree makes an EntryRowAccessible for a row only
 * when a reader asks for that row, registers it with QAccessible and caches its id by model index.
 * The cache is emptied at the next request once the view's reset generation has moved on, and
 * again when the tree interface is destroyed. Each row checks that generation and its own visual
 * row before it answers, so a row from before a reset, or one hidden under a collapsed row,
 * reports itself invalid and gives empty text.
 */
#include "client/ui/entry_tree_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

#include "client/ui/entry_tree_view.h"

namespace vemo {

namespace {

// One row of the tree. It stands for its model index as long as the model has not been reset
// since it was made; after that it is invalid, and the tree makes a new one on request.
class EntryRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryRowAccessible(EntryTreeView* view, const QModelIndex& index)
        : m_view(view), m_index(index), m_generation(view->ResetGeneration()) {}

    // A row under a collapsed parent has visual row -1, so it counts as invalid until that parent
    // is expanded again. The QPointer turns null once the view is destroyed, which also makes the
    // row invalid.
    bool isValid() const override {
        return m_view != nullptr && m_view->ResetGeneration() == m_generation &&
               m_view->VisualRowOf(m_index) >= 0;
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view != nullptr ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_view != nullptr ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isValid()) return {};
        return m_index.data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Every geometry call below goes through isValid first, because visualRect and VisualRowOf
    // give nothing usable for a hidden index.
    QRect rect() const override {
        if (!isValid()) return {};
        // The whole row, its indentation included, in screen coordinates.
        const QRect item = m_view->visualRect(m_index);
        // The rectangle starts at viewport x 0 so that the indentation is included. Example: an
        // item at left 20 with width 100 has right() 119, so the row is 120 wide.
        const QRect row(0, item.top(), item.right() + 1, item.height());
        return QRect(m_view->viewport()->mapToGlobal(row.topLeft()), row.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = m_view->selectionModel()->isSelected(m_index);
        state.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
        if (m_view->model()->hasChildren(m_index)) {
            state.expandable = true;
            state.expanded = m_view->isExpanded(m_index);
            state.collapsed = !state.expanded;
        }
        const int top = m_view->FirstVisualRowInView();
        const int row = m_view->VisualRowOf(m_index);
        // These are whole rows only. The test below still counts row top + rowsInView as on
        // screen, since it is the partly shown row under them. Example: viewport height 95 and row
        // height 20 give 4, so rows top to top + 4 are on screen.
        const int rowsInView = m_view->viewport()->height() / m_view->RowHeight();
        state.offscreen = row < top || row > top + rowsInView;
        return state;
    }

    // The action interface is the only extra interface this row offers; every other type gives
    // null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // Actions: press selects the row, focus selects it and takes the focus, toggle opens or
    // closes a row with children.
    QStringList actionNames() const override {
        // Press and focus are always listed. Toggle is listed only for a valid row with children,
        // which in this model means a link row.
        QStringList names{pressAction(), setFocusAction()};
        if (isValid() && m_view->model()->hasChildren(m_index)) names << toggleAction();
        return names;
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        // Both actions make the row current and leave it as the only selected row. Focus then also
        // gives the view the keyboard focus.
        if (name == pressAction() || name == setFocusAction()) {
            m_view->selectionModel()->setCurrentIndex(
                m_index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            if (name == setFocusAction()) m_view->setFocus(Qt::OtherFocusReason);
        } else if (name == toggleAction()) {
            m_view->setExpanded(m_index, !m_view->isExpanded(m_index));
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int VisualRow() const { return isValid() ? m_view->VisualRowOf(m_index) : -1; }
    const QModelIndex& Index() const { return m_index; }

private:
    QPointer<EntryTreeView> m_view;
    QModelIndex m_index;
    unsigned m_generation;
};

class EntryTreeAccessible final : public QAccessibleWidget {
public:
    explicit EntryTreeAccessible(EntryTreeView* view)
        : QAccessibleWidget(view, QAccessible::Tree) {}
    // Deletes every row interface that this tree registered, so that none of them outlives it in
    // QAccessible's registry.
    ~EntryTreeAccessible() override { Forget(); }

    // One child per visual row. Notes under collapsed rows are not counted, so the number changes
    // whenever a row is expanded or collapsed.
    int childCount() const override { return View()->VisualRowCount(); }

    QAccessibleInterface* child(int index) const override {
        return RowInterface(View()->IndexAtVisualRow(index));
    }

    // The child may be any interface, hence the dynamic_cast. The parent check keeps rows that
    // belong to another view's tree out of the answer.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const EntryRowAccessible*>(child);
        return row != nullptr && row->parent() == this ? row->VisualRow() : -1;
    }

    // A point inside the viewport but below the last row gives a row number past the count.
    // IndexAtVisualRow then returns an invalid index, and RowInterface turns that into null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point = View()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!View()->viewport()->rect().contains(point)) return nullptr;
        const int row = View()->FirstVisualRowInView() + point.y() / View()->RowHeight();
        return child(row);
    }

    // A current row is reported as the focus child only while the view itself has the focus.
    QAccessibleInterface* focusChild() const override {
        if (!View()->hasFocus()) return nullptr;
        return RowInterface(View()->currentIndex());
    }

private:
    EntryTreeView* View() const { return static_cast<EntryTreeView*>(widget()); }

    // Returns null for any index that is not shown. Otherwise it returns the one cached interface
    // for that index, so repeated requests give the same object.
    QAccessibleInterface* RowInterface(const QModelIndex& index) const {
        if (View()->VisualRowOf(index) < 0) return nullptr;
        // After a reset the cached rows stand for indexes that no longer exist.
        if (m_generation != View()->ResetGeneration()) {
            Forget();
            m_generation = View()->ResetGeneration();
        }
        const auto cached = m_rows.constFind(index);
        if (cached != m_rows.constEnd()) return QAccessible::accessibleInterface(*cached);
        auto* row = new EntryRowAccessible(View(), index);
        m_rows.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }

    void Forget() const {
        for (QAccessible::Id id : std::as_const(m_rows)) QAccessible::deleteAccessibleInterface(id);
        m_rows.clear();
    }

    mutable QHash<QModelIndex, QAccessible::Id> m_rows;
    // Starts at 0. If the view's generation already differs, the first request only runs Forget on
    // an empty hash.
    mutable unsigned m_generation = 0;
};

// Returning null for any other class leaves those widgets to Qt's other factories.
QAccessibleInterface* EntryTreeFactory(const QString& className, QObject* object) {
    // Qt names the class with its namespace; the meta-object knows the exact spelling.
    if (className == QLatin1String(EntryTreeView::staticMetaObject.className())) {
        if (auto* view = qobject_cast<EntryTreeView*>(object)) return new EntryTreeAccessible(view);
    }
    return nullptr;
}

}  // namespace

void InstallEntryTreeAccessibility() {
    // A function-local static is set up only once, even when several threads call at the same
    // time, so the factory is never installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(&EntryTreeFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace vemo

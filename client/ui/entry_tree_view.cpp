/*
 * A QAbstractItemView that lays out a two-level tree as rows of one uniform height. Instead of
 * keeping a geometry per row, it keeps m_expanded, a vector of the expanded top-level rows sorted
 * by row. Each entry holds its child count and how many children are shown above it, so moving
 * between model indexes and visual rows is one binary search. The vertical scroll bar counts rows,
 * not pixels, and the column width is measured only over the rows in view. A reset, an insertion,
 * a removal, a move or a layout change collapses every row. A reset also bumps the generation that
 * the accessibility code compares against.
 */
#include "client/ui/entry_tree_view.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace vemo {

EntryTreeView::EntryTreeView(QWidget* parent) : QAbstractItemView(parent) {
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    // Makes the vertical scroll value a visual row number. verticalOffset, VisualRowAtY, scrollTo
    // and painting all rely on this.
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    // Width of one tree level in pixels. It is read again in changeEvent when the font or style
    // changes.
    m_indent = style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this);
}

EntryTreeView::~EntryTreeView() = default;

void EntryTreeView::setModel(QAbstractItemModel* newModel) {
    // Returning early for the same model keeps the signal connections below from being made twice.
    if (newModel == model()) return;
    if (QAbstractItemModel* old = model()) disconnect(old, nullptr, this, nullptr);
    QAbstractItemView::setModel(newModel);
    if (newModel != nullptr) {
        // Rows moving under an expanded row would shift every position after it; a model
        // that changes by parts collapses the tree like a reset does.
        const auto collapseAll = [this] {
            CollapseAll();
            Relayout();
        };
        // The children counts stored in m_expanded would be stale after such changes, so every row
        // is collapsed. Relayout then brings the scroll range to the new count.
        connect(newModel, &QAbstractItemModel::rowsRemoved, this, collapseAll);
        connect(newModel, &QAbstractItemModel::rowsMoved, this, collapseAll);
        connect(newModel, &QAbstractItemModel::layoutChanged, this, collapseAll);
    }
    // Runs for a null model as well, so the old expansion and scroll position are cleared.
    reset();
}

void EntryTreeView::reset() {
    // The expansion is dropped before the base reset. Bumping the generation invalidates every
    // cached accessible row. The row height is measured from the new first row before Relayout
    // uses it in updateGeometries.
    CollapseAll();
    ++m_resetGeneration;
    QAbstractItemView::reset();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateRowHeight();
    Relayout();
}

void EntryTreeView::CollapseAll() { m_expanded.clear(); }

// An insertion could shift rows that m_expanded refers to by number, so the tree collapses instead
// of patching the entries.
void EntryTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    CollapseAll();
    Relayout();
}

// Collapsing before the rows go keeps the mapping from ever naming rows that are gone. The
// rowsRemoved connection then relays out the view.
void EntryTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    CollapseAll();
}

std::vector<EntryTreeView::ExpandedRow>::const_iterator EntryTreeView::FirstExpandedFrom(
    int topLevelRow) const {
    // m_expanded stays sorted because setExpanded inserts at this same position. The result is the
    // entry for topLevelRow itself, or the first entry after it.
    return std::lower_bound(
        m_expanded.begin(), m_expanded.end(), topLevelRow,
        [](const ExpandedRow& expanded, int row) { return expanded.row < row; });
}

// Example: rows 2 and 5 are expanded with one child each, so their childrenAbove are 0 and 1. Row
// 5 finds its own entry, the entry before it is row 2, and the result is 5 + 0 + 1 = 6. Row 7
// comes after both entries, so the result is 7 + 1 + 1 = 9.
int EntryTreeView::VisualRowOfTopLevel(int topLevelRow) const {
    const auto next = FirstExpandedFrom(topLevelRow);
    if (next == m_expanded.begin()) return topLevelRow;
    const ExpandedRow& before = *std::prev(next);
    return topLevelRow + before.childrenAbove + before.children;
}

// The last entry's childrenAbove + children is the number of all children shown.
int EntryTreeView::VisualRowCount() const {
    if (model() == nullptr) return 0;
    const int topLevelRows = model()->rowCount(rootIndex());
    if (m_expanded.empty()) return topLevelRows;
    return topLevelRows + m_expanded.back().childrenAbove + m_expanded.back().children;
}

// Only column 0 of a two-level tree is placed. A child is at its parent's visual row + 1 + its own
// row. In the example above, child 0 of row 5 is at 5 + 1 + 1 + 0 = 7. A collapsed parent, or a
// child row past the count stored at expansion, gives -1.
int EntryTreeView::VisualRowOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.column() != 0) return -1;
    const QModelIndex parent = index.parent();
    if (!parent.isValid()) return VisualRowOfTopLevel(index.row());
    if (parent.parent().isValid()) return -1;
    const auto expanded = FirstExpandedFrom(parent.row());
    if (expanded == m_expanded.end() || expanded->row != parent.row()) return -1;
    if (index.row() >= expanded->children) return -1;
    return parent.row() + expanded->childrenAbove + 1 + index.row();
}

// The predicate holds while an expanded row's visual row, row + childrenAbove, lies above
// visualRow. With rows 2 and 5 expanded: visual row 7 gets above = row 5, belowIt = 7 - 6 = 1, so
// child 0 of row 5. Visual row 8 gets belowIt 2 > 1, so top-level row 8 - 1 - 1 = 6. Visual row 6
// gets above = row 2, belowIt 4, so top-level row 5.
QModelIndex EntryTreeView::IndexAtVisualRow(int visualRow) const {
    if (visualRow < 0 || visualRow >= VisualRowCount()) return {};
    // The last expanded row that stands above visualRow.
    const auto after = std::partition_point(
        m_expanded.begin(), m_expanded.end(), [visualRow](const ExpandedRow& expanded) {
            return expanded.row + expanded.childrenAbove < visualRow;
        });
    if (after == m_expanded.begin()) return model()->index(visualRow, 0, rootIndex());
    const ExpandedRow& above = *std::prev(after);
    const int belowIt = visualRow - (above.row + above.childrenAbove);
    if (belowIt <= above.children) {
        return model()->index(belowIt - 1, 0, model()->index(above.row, 0, rootIndex()));
    }
    return model()->index(visualRow - above.childrenAbove - above.children, 0, rootIndex());
}

bool EntryTreeView::isExpanded(const QModelIndex& index) const {
    // Only top-level rows can be expanded.
    if (!index.isValid() || index.model() != model() || index.parent().isValid()) return false;
    const auto expanded = FirstExpandedFrom(index.row());
    return expanded != m_expanded.end() && expanded->row == index.row();
}

void EntryTreeView::setExpanded(const QModelIndex& index, bool expand) {
    if (!index.isValid() || index.model() != model() || index.parent().isValid()) return;
    // Nothing changes when the row already has that state, or when a row without children would be
    // expanded. The child count is taken once here and is kept until the row collapses or the tree
    // is reset.
    if (expand == isExpanded(index) || (expand && !model()->hasChildren(index))) return;
    // Turns the const_iterator into an iterator, which insert and erase need.
    const auto position =
        m_expanded.begin() + (FirstExpandedFrom(index.row()) - m_expanded.begin());
    if (expand) {
        // childrenAbove is a placeholder here; Relayout fills it in below.
        m_expanded.insert(position, ExpandedRow{index.row(), model()->rowCount(index), 0});
    } else {
        m_expanded.erase(position);
        // The current row cannot hide inside a collapsed row: it moves to the collapsed one.
        const QModelIndex current = currentIndex();
        // A selected current child passes its selection to the collapsed row. An unselected one
        // only moves the current index and selects nothing.
        if (current.isValid() && current.parent() == index) {
            const bool selected = selectionModel()->isSelected(current);
            selectionModel()->setCurrentIndex(
                index, selected ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                : QItemSelectionModel::NoUpdate);
        }
    }
    // Relayout must run before the events below, so that VisualRowOf uses the new prefix counts.
    Relayout();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // Both flags are set to say which states changed. The reorder event tells readers that the
        // list of children has changed.
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(this, changed);
        event.setChild(VisualRowOf(index));
        QAccessible::updateAccessibility(&event);
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
}

void EntryTreeView::ToggleExpanded(const QModelIndex& index) {
    setExpanded(index, !isExpanded(index));
}

// Running sums of children over m_expanded in row order. This must run after every change to
// m_expanded and before any mapping. Example: children 1, 3 and 2 give childrenAbove 0, 1 and 4.
void EntryTreeView::Relayout() {
    int childrenAbove = 0;
    for (ExpandedRow& expanded : m_expanded) {
        expanded.childrenAbove = childrenAbove;
        childrenAbove += expanded.children;
    }
    updateGeometries();
    viewport()->update();
}

void EntryTreeView::UpdateRowHeight() {
    // Uniform rows, as tall as the delegate wants the first one.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex first =
        model() != nullptr ? model()->index(0, 0, rootIndex()) : QModelIndex();
    // With no model, the first index is invalid and the delegate is asked about an invalid index.
    // The floor of 1 keeps every division by m_rowHeight away from zero.
    m_rowHeight = std::max(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
}

// Never less than one, so page moves and scrollTo always move.
int EntryTreeView::RowsPerPage() const { return std::max(1, viewport()->height() / m_rowHeight); }

void EntryTreeView::UpdateColumnWidth() {
    // The column fits the rows in view, measured for the height the viewport has without a
    // horizontal scroll bar, so that the bar showing or not never changes what is measured.
    const int top = verticalScrollBar()->value();
    // Rounds up so that a partly shown bottom row is measured too. Example: height 95 and row
    // height 20 give 5 rows.
    const int rows = (maximumViewportSize().height() + m_rowHeight - 1) / m_rowHeight;
    const int end = std::min(VisualRowCount(), top + rows);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    for (int row = top; row < end; ++row) {
        const QModelIndex index = IndexAtVisualRow(row);
        // A row needs its indentation plus the delegate's width. The column is as wide as the
        // widest row in view.
        width = std::max(width, IndentationOf(index) +
                                    itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    m_columnWidth = width;
}

void EntryTreeView::updateGeometries() {
    const int count = VisualRowCount();
    // Scrolled by rows: at the end of the range the last row stands whole at the bottom.
    const int fullRows = viewport()->height() / m_rowHeight;
    const int maximum = std::max(0, count - fullRows);
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, maximum);
    vertical->setPageStep(fullRows);
    vertical->setSingleStep(1);

    UpdateColumnWidth();
    int viewportWidth = viewport()->width();
    // A column that fits the whole width keeps the horizontal bar away even where the
    // vertical bar would take part of that width.
    if (maximumViewportSize().width() >= m_columnWidth && maximum <= 0) {
        viewportWidth = maximumViewportSize().width();
    }
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, m_columnWidth - viewportWidth));
    horizontal->setPageStep(viewportWidth);
    // One step is half the viewport width, at least 2 pixels.
    horizontal->setSingleStep(std::max(viewportWidth / 2, 2));

    QAbstractItemView::updateGeometries();
}

void EntryTreeView::scrollContentsBy(int dx, int dy) {
    // A vertical scroll changes which rows are measured, so the column width and the horizontal
    // range are updated. The page step set in updateGeometries stands in for the viewport width.
    if (dy != 0) {
        UpdateColumnWidth();
        QScrollBar* horizontal = horizontalScrollBar();
        const int viewportWidth = horizontal->pageStep();
        horizontal->setRange(0, std::max(0, m_columnWidth - viewportWidth));
    }
    // dy arrives in rows, because of ScrollPerItem, and is turned into pixels for the viewport.
    scrollDirtyRegion(dx, dy * m_rowHeight);
    viewport()->update();
}

int EntryTreeView::FirstVisualRowInView() const { return verticalScrollBar()->value(); }

int EntryTreeView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int EntryTreeView::verticalOffset() const { return verticalScrollBar()->value() * m_rowHeight; }

// y is in viewport pixels. A negative y, or one below the last row, gives -1, which
// IndexAtVisualRow turns into an invalid index.
int EntryTreeView::VisualRowAtY(int y) const {
    if (y < 0) return -1;
    const int row = verticalScrollBar()->value() + y / m_rowHeight;
    return row < VisualRowCount() ? row : -1;
}

// The rectangle starts after the indentation and reaches the end of the column.
QRect EntryTreeView::visualRect(const QModelIndex& index) const {
    const int row = VisualRowOf(index);
    if (row < 0) return {};
    const int indentation = IndentationOf(index);
    return QRect(indentation - horizontalOffset(),
                 (row - verticalScrollBar()->value()) * m_rowHeight, m_columnWidth - indentation,
                 m_rowHeight);
}

QModelIndex EntryTreeView::indexAt(const QPoint& point) const {
    const int x = point.x() + horizontalOffset();
    // x is in content coordinates, so points beside the column hit nothing.
    if (x < 0 || x >= m_columnWidth) return {};
    return IndexAtVisualRow(VisualRowAtY(point.y()));
}

QModelIndex EntryTreeView::IndicatorAt(const QPoint& point) const {
    const QModelIndex index = IndexAtVisualRow(VisualRowAtY(point.y()));
    if (!index.isValid() || !model()->hasChildren(index)) return {};
    // The indicator's strip is m_indent wide and starts at Level(index) * m_indent, shifted by the
    // horizontal scroll.
    const int left = Level(index) * m_indent - horizontalOffset();
    return point.x() >= left && point.x() < left + m_indent ? index : QModelIndex();
}

void EntryTreeView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int row = VisualRowOf(index);
    if (row < 0) return;
    const int page = RowsPerPage();
    QScrollBar* vertical = verticalScrollBar();
    int top = vertical->value();
    // Scrolls by whole rows; the scroll bar keeps the value inside its range. Example: page 4, top
    // 0 and EnsureVisible for row 10 give top 7, which shows rows 7 to 10.
    switch (hint) {
        case EnsureVisible:
            if (row < top) {
                top = row;
            } else if (row >= top + page) {
                top = row - page + 1;
            }
            break;
        case PositionAtTop:
            top = row;
            break;
        case PositionAtBottom:
            top = row - page + 1;
            break;
        case PositionAtCenter:
            top = row - page / 2;
            break;
    }
    vertical->setValue(top);
}

bool EntryTreeView::isIndexHidden(const QModelIndex&) const { return false; }

QModelIndex EntryTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = VisualRowCount();
    if (count == 0) return {};
    const QModelIndex current = currentIndex();
    const int row = VisualRowOf(current);
    // Without a current row, MoveEnd goes to the last row and every other move goes to the first.
    if (row < 0) return IndexAtVisualRow(cursorAction == MoveEnd ? count - 1 : 0);

    const auto scrollSideways = [this](int direction) {
        QScrollBar* horizontal = horizontalScrollBar();
        horizontal->setValue(horizontal->value() + direction * horizontal->singleStep());
    };
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            return IndexAtVisualRow(std::max(0, row - 1));
        case MoveDown:
        case MoveNext:
            return IndexAtVisualRow(std::min(count - 1, row + 1));
        case MoveHome:
            return IndexAtVisualRow(0);
        case MoveEnd:
            return IndexAtVisualRow(count - 1);
        case MovePageUp:
            return IndexAtVisualRow(std::max(0, row - RowsPerPage()));
        case MovePageDown:
            return IndexAtVisualRow(std::min(count - 1, row + RowsPerPage()));
        // Left collapses an expanded row, moves from a child to its parent, and otherwise scrolls
        // left by one step.
        case MoveLeft:
            if (isExpanded(current)) {
                setExpanded(current, false);
            } else if (current.parent().isValid()) {
                return current.parent();
            } else {
                scrollSideways(-1);
            }
            return current;
        // Right expands a collapsed row. On an expanded row it steps into the first child when the
        // style says so, and otherwise scrolls right.
        case MoveRight:
            if (model()->hasChildren(current) && !isExpanded(current)) {
                setExpanded(current, true);
            } else if (isExpanded(current) &&
                       style()->styleHint(QStyle::SH_ItemView_ArrowKeysNavigateIntoChildren,
                                          nullptr, this)) {
                // The first child stands directly under its expanded parent.
                return IndexAtVisualRow(row + 1);
            } else {
                scrollSideways(1);
            }
            return current;
    }
    return current;
}

void EntryTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (selectionModel() == nullptr) return;
    const QRect area = rect.normalized();
    const int count = VisualRowCount();
    const int top = verticalScrollBar()->value();
    // Only called when count > 0, because clamp needs its lower bound 0 to be at most count - 1. A
    // y above the viewport reaches one row above the top.
    const auto rowAt = [&](int y) {
        return std::clamp(top + (y < 0 ? -1 : y / m_rowHeight), 0, count - 1);
    };
    QItemSelection selection;
    if (count > 0) {
        // Runs of rows under one parent become one range each.
        QModelIndex first;
        QModelIndex last;
        // Visual rows that follow each other under one parent become one range. Example: top-level
        // rows 3 and 4, with 4 expanded, and then 4's child give two ranges, since the child's
        // parent differs.
        for (int row = rowAt(area.top()); row <= rowAt(area.bottom()); ++row) {
            const QModelIndex index = IndexAtVisualRow(row);
            if (last.isValid() && index.parent() == last.parent() &&
                index.row() == last.row() + 1) {
                last = index;
                continue;
            }
            if (first.isValid()) selection.select(first, last);
            first = last = index;
        }
        if (first.isValid()) selection.select(first, last);
    }
    // An empty rectangle hit, with count 0, still passes the command, so a Clear flag still
    // clears.
    selectionModel()->select(selection, command);
}

QRegion EntryTreeView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = verticalScrollBar()->value();
    // The +1 covers the partly shown row at the bottom.
    const int end = std::min(VisualRowCount(), top + RowsPerPage() + 1);
    for (int row = top; row < end; ++row) {
        if (selection.contains(IndexAtVisualRow(row))) {
            region += QRect(0, (row - top) * m_rowHeight, viewport()->width(), m_rowHeight);
        }
    }
    return region;
}

void EntryTreeView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    QStyleOptionViewItem viewOption;
    initViewItemOption(&viewOption);
    const QStyle::State viewState = viewOption.state;
    const bool focused = hasFocus();
    const QModelIndex current = currentIndex();
    const int top = verticalScrollBar()->value();
    const int xOffset = -horizontalOffset();
    const QRect area = event->rect();
    // Only the rows that meet the dirty rectangle are painted.
    const int first = top + std::max(0, area.top()) / m_rowHeight;
    const int end = std::min(VisualRowCount(), top + area.bottom() / m_rowHeight + 1);
    QStyle* const rowStyle = style();

    for (int row = first; row < end; ++row) {
        const QModelIndex index = IndexAtVisualRow(row);
        const int y = (row - top) * m_rowHeight;
        const int indentation = IndentationOf(index);
        const bool children = model()->hasChildren(index);
        const bool open = children && isExpanded(index);
        const bool selected = selectionModel()->isSelected(index);

        QStyleOptionViewItem option = viewOption;
        // State_Open and State_Children are set for rows with children, so the delegate sees the
        // tree state.
        option.state = viewState | (open ? QStyle::State_Open : QStyle::State_None) |
                       (children ? QStyle::State_Children : QStyle::State_None);
        option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
        if (selected) option.state |= QStyle::State_Selected;
        if (focused && index == current) option.state |= QStyle::State_HasFocus;
        if (viewState & QStyle::State_Enabled) {
            QPalette::ColorGroup group = QPalette::Inactive;
            if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
                group = QPalette::Disabled;
            } else if (option.state & QStyle::State_Active) {
                group = QPalette::Active;
            }
            option.palette.setCurrentColorGroup(group);
        }

        // The indentation's background, highlighted as the style wants it for a selected row,
        // then the plain background under the item; the delegate paints the rest.
        option.rect = QRect(xOffset, y, indentation, m_rowHeight);
        // The indentation strip gets the style's row panel with the selection state, so styles
        // that highlight the decoration mark it. The item area gets a plain panel, and the
        // delegate draws its own selection over it.
        option.showDecorationSelected =
            rowStyle->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &option, this);
        rowStyle->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
        QStyleOptionViewItem itemBackground = option;
        itemBackground.state &= ~QStyle::State_Selected;
        itemBackground.rect =
            QRect(xOffset + indentation, y, m_columnWidth - indentation, m_rowHeight);
        rowStyle->drawPrimitive(QStyle::PE_PanelItemViewRow, &itemBackground, &painter, this);

        if (children) {
            // Only the indicator: without State_Item and State_Sibling no style draws lines.
            QStyleOptionViewItem branch;
            initViewItemOption(&branch);
            // The indicator fills the m_indent-wide strip directly left of the item. IndicatorAt
            // tests the same strip.
            branch.rect = QRect(xOffset + indentation - m_indent, y, m_indent, m_rowHeight);
            branch.state = QStyle::State_Children |
                           (open ? QStyle::State_Open : QStyle::State_None) |
                           (isEnabled() ? QStyle::State_Enabled : QStyle::State_None) |
                           (focused ? QStyle::State_Active : QStyle::State_None) |
                           (selected ? QStyle::State_Selected : QStyle::State_None);
            rowStyle->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
        }

        // The delegate paints its selection over the whole item rectangle.
        option.showDecorationSelected = true;
        option.rect = itemBackground.rect;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void EntryTreeView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        switch (event->key()) {
            // + and * expand the current row and - collapses it. Other keys go to the base class.
            case Qt::Key_Plus:
            case Qt::Key_Asterisk:
                setExpanded(current, true);
                event->accept();
                return;
            case Qt::Key_Minus:
                setExpanded(current, false);
                event->accept();
                return;
            default:
                break;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

void EntryTreeView::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // Any left press arms LeftClicked for the next left release, whatever the press hits.
    if (event->button() == Qt::LeftButton) m_leftPressed = true;
    m_pressOnRow = false;
    const QModelIndex indicator = IndicatorAt(position);
    // A press on the indicator toggles only when the style expands on press. It never reaches the
    // base class, so the selection stays as it is.
    if (indicator.isValid()) {
        if (event->button() == Qt::LeftButton &&
            style()->styleHint(QStyle::SH_ListViewExpand_SelectMouseType, nullptr, this) ==
                QEvent::MouseButtonPress) {
            ToggleExpanded(indicator);
        }
        return;
    }
    // Beside or below the rows nothing is hit, so the selection stays as it is.
    if (!indexAt(position).isValid()) return;
    m_pressOnRow = true;
    QAbstractItemView::mousePressEvent(event);
}

void EntryTreeView::mouseMoveEvent(QMouseEvent* event) {
    // Moves with a button held after a press that missed the rows are dropped, so no drag
    // selection starts there. Moves with no button held still go through.
    if (m_pressOnRow || event->buttons() == Qt::NoButton) QAbstractItemView::mouseMoveEvent(event);
}

void EntryTreeView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // The base class sees only releases whose press hit a row. Otherwise a left release on the
    // indicator toggles when the style expands on release.
    if (m_pressOnRow) {
        QAbstractItemView::mouseReleaseEvent(event);
    } else if (event->button() == Qt::LeftButton &&
               style()->styleHint(QStyle::SH_ListViewExpand_SelectMouseType, nullptr, this) ==
                   QEvent::MouseButtonRelease) {
        const QModelIndex indicator = IndicatorAt(position);
        if (indicator.isValid()) ToggleExpanded(indicator);
    }
    // Reset only once every button is up.
    if (event->buttons() == Qt::NoButton) m_pressOnRow = false;
    if (event->button() == Qt::LeftButton && m_leftPressed) {
        m_leftPressed = false;
        emit LeftClicked();
    }
}

void EntryTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: no click of its own follows its release.
    m_leftPressed = false;
    m_pressOnRow = false;
    if (event->button() != Qt::LeftButton) return;
    const QPoint position = event->position().toPoint();
    const QModelIndex indicator = IndicatorAt(position);
    if (indicator.isValid()) {
        ToggleExpanded(indicator);
        return;
    }
    const QModelIndex index = indexAt(position);
    if (!index.isValid()) return;
    if (index != currentIndex()) {
        selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    emit doubleClicked(index);
    // After doubleClicked is emitted, a row with children toggles. A double click on the indicator
    // toggles it and nothing else.
    if (model()->hasChildren(index)) ToggleExpanded(index);
}

void EntryTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // The Focus event names the current row only while the view has the keyboard focus.
    if (QAccessible::isActive() && hasFocus() && current.isValid()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(VisualRowOf(current));
        QAccessible::updateAccessibility(&event);
    }
}

void EntryTreeView::selectionChanged(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive()) return;
    // One Selection event per range, pointing at the range's first row.
    for (const QItemSelectionRange& range : selected) {
        QAccessibleEvent event(this, QAccessible::Selection);
        event.setChild(VisualRowOf(range.topLeft()));
        QAccessible::updateAccessibility(&event);
    }
}

void EntryTreeView::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    // Both the indentation and the row height depend on the font and the style. They are measured
    // again before the relayout.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_indent = style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this);
        UpdateRowHeight();
        Relayout();
    }
}

}  // namespace vemo

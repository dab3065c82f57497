#pragma once

#include <QAbstractItemView>
#include <vector>

namespace vemo {

// EntryTree: a tree view for a model of two levels (top-level rows, each with its own children)
// whose reset, layout and paint cost only the rows in sight. Every top-level row is collapsed
// after a reset; the rows in view follow from the few expanded ones by arithmetic, so a model
// of a million rows lays out as fast as one of ten.
//
// It looks and behaves as a QTreeView with hidden header, decorated root, uniform row heights,
// single selection of whole rows and no editing: the style's branch indicator (without
// connecting lines) in front of rows with children, the item delegate for the rows, expand and
// collapse by the indicator, a double click, +, -, Left and Right, and the selection by click,
// arrow keys, Home, End, PageUp and PageDown.
//
// A click of the left button on the blank part of the view (beside or below the rows) or on an
// indicator leaves the selection as it is. LeftClicked() follows every such click, anywhere in
// the view, once the view has handled it.
class EntryTreeView final : public QAbstractItemView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EntryTreeView)

public:
    explicit EntryTreeView(QWidget* parent = nullptr);
    ~EntryTreeView() override;

    void setModel(QAbstractItemModel* model) override;

    bool isExpanded(const QModelIndex& index) const;
    void setExpanded(const QModelIndex& index, bool expanded);

    // Rows as shown from top to bottom, collapsed children left out.
    int VisualRowCount() const;
    // -1 for an index not shown (a child of a collapsed row, or not of this model).
    int VisualRowOf(const QModelIndex& index) const;
    QModelIndex IndexAtVisualRow(int visualRow) const;
    int FirstVisualRowInView() const;
    int RowHeight() const { return m_rowHeight; }
    // Increases with every reset of the model: what was known of its indexes is gone.
    unsigned ResetGeneration() const { return m_resetGeneration; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;

signals:
    void LeftClicked();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct ExpandedRow {
        int row;            // top-level row
        int children;       // its child count when it was expanded
        int childrenAbove;  // children of the expanded rows before it
    };

    void CollapseAll();
    // Expanded rows changed: child counts above each, scroll range, repaint.
    void Relayout();
    void UpdateRowHeight();
    void UpdateColumnWidth();
    // Position of the first expanded row at or after topLevelRow.
    std::vector<ExpandedRow>::const_iterator FirstExpandedFrom(int topLevelRow) const;
    int VisualRowOfTopLevel(int topLevelRow) const;
    int Level(const QModelIndex& index) const { return index.parent().isValid() ? 1 : 0; }
    int IndentationOf(const QModelIndex& index) const { return (Level(index) + 1) * m_indent; }
    int RowsPerPage() const;
    int VisualRowAtY(int y) const;
    // The indicator's cell of the row at point when that row has children, else an invalid index.
    QModelIndex IndicatorAt(const QPoint& point) const;
    void ToggleExpanded(const QModelIndex& index);

    std::vector<ExpandedRow> m_expanded;  // sorted by row
    int m_rowHeight = 1;
    int m_indent = 20;
    int m_columnWidth = 0;
    unsigned m_resetGeneration = 0;
    // The left button went down in the view: its release completes a click.
    bool m_leftPressed = false;
    // The press went to the base class (it landed on a row), so moves and the release do too.
    bool m_pressOnRow = false;
};

}  // namespace vemo

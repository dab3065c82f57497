#include "client/ui/entry_list_model.h"

#include <algorithm>
#include <utility>

#include "client/history/entry_rows.h"
#include "client/history/release_in_background.h"
#include "client/ui/text_codec.h"

namespace vemo {

namespace {

// Where a row stands: its level and the top-level row it is (for a note, the row of its link).
// Entry k, counted from 1, has its link at flat row 2k - 1, which is top-level row k, and its
// note at flat row 2k; the header is flat row 0 and top-level row 0.
struct TreePlace {
    TreeLevel level;
    int topLevelRow;
};

TreePlace PlaceOfFlatRow(int row) {
    if (row == 0 || row % 2 == 1) return {TreeLevel::TopLevel, (row + 1) / 2};
    return {TreeLevel::Note, row / 2};
}

int FlatRowAt(TreePlace place) {
    if (place.level == TreeLevel::Note) return 2 * place.topLevelRow;
    return place.topLevelRow == 0 ? 0 : 2 * place.topLevelRow - 1;
}

// internalId: 0 for a top-level row; for a note, its link's top-level row + 1.
constexpr quintptr kTopLevelId = 0;

quintptr NoteIdUnder(int topLevelRow) { return static_cast<quintptr>(topLevelRow) + 1; }

TreePlace PlaceOf(const QModelIndex& index) {
    if (index.internalId() == kTopLevelId) return {TreeLevel::TopLevel, index.row()};
    return {TreeLevel::Note, static_cast<int>(index.internalId() - 1)};
}

}  // namespace

EntryListModel::EntryListModel(QObject* parent)
    : QAbstractItemModel(parent), m_rows(std::make_unique<EntryRows>()) {}

void EntryListModel::SetRows(std::unique_ptr<EntryRowList> rows) {
    beginResetModel();
    // The old rows may map a store file that a deletion replaced: unmapping it has the kernel
    // drop that file's pages, which the window does not wait for.
    ReleaseInBackground(
        std::exchange(m_rows, rows ? std::move(rows) : std::make_unique<EntryRows>()));
    // The flat rows decide what exists, so a store too large for int rows ends where they end.
    m_topLevelRowCount = m_rows->RowCount() / 2 + 1;
    m_linkRowCount =
        static_cast<int>(std::min<long long>(m_rows->EntryCount(), m_topLevelRowCount - 1));
    endResetModel();
}

int EntryListModel::FlatRowOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return -1;
    return FlatRowAt(PlaceOf(index));
}

QModelIndex EntryListModel::IndexOfFlatRow(int row) const {
    if (row < 0 || row >= m_rows->RowCount()) return {};
    const TreePlace place = PlaceOfFlatRow(row);
    if (place.level == TreeLevel::TopLevel) return createIndex(place.topLevelRow, 0, kTopLevelId);
    return createIndex(0, 0, NoteIdUnder(place.topLevelRow));
}

QModelIndex EntryListModel::index(int row, int column, const QModelIndex& parent) const {
    // What hasIndex() checks, without its two virtual calls: the view asks for every top-level
    // row each time it lays the tree out.
    if (row < 0 || column != 0 || row >= rowCount(parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kTopLevelId);
    return createIndex(row, column, NoteIdUnder(parent.row()));
}

QModelIndex EntryListModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const TreePlace place = PlaceOf(child);
    if (place.level == TreeLevel::TopLevel) return {};
    return createIndex(place.topLevelRow, 0, kTopLevelId);
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return m_topLevelRowCount;
    return hasChildren(parent) ? 1 : 0;
}

bool EntryListModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return true;
    return parent.column() == 0 && PlaceOf(parent).level == TreeLevel::TopLevel &&
           IsLinkRow(parent.row());
}

int EntryListModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return 1;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return FromWindows1252(m_rows->RowText(FlatRowOf(index)));
}

Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags itemFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Lets the view skip asking notes and the header whether they have children.
    if (PlaceOf(index).level == TreeLevel::Note || !IsLinkRow(index.row())) {
        itemFlags |= Qt::ItemNeverHasChildren;
    }
    return itemFlags;
}

}  // namespace vemo

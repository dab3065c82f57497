/*
 * Tests EntryTreeView over EntryListModel in a shown 530 by 230 window. It covers keyboard moves
 * of selection and expansion, a scroll range counted in rows, wheel steps, the collapse and return
 * to the top on SetRows, when left clicks are reported, and pixel equality with a plain QTreeView
 * built by ReferenceTree. EntryTreeFixture owns the model and builds a fresh view per Show, and
 * its helpers translate between flat rows and indexes. A last test drives the view over
 * MillionRows, which records the highest row whose data was read, to check that reset and paint
 * read only the rows in sight.
 */
#include "client/ui/entry_tree_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>

#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "client/ui/entry_list_model.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

// A store line of `entries` entries: link "http://l/K", note "note K" (entry 3's note empty).
std::string StoreOf(int entries, const std::string& longLink = {}) {
    std::string line;
    for (int k = 1; k <= entries; ++k) {
        line += kFieldSeparator;
        // A given longLink replaces only entry 2's link.
        line += k == 2 && !longLink.empty() ? longLink : "http://l/" + std::to_string(k);
        line += kFieldSeparator;
        if (k != 3) line += "note " + std::to_string(k);
    }
    return line;
}

// Flat row numbers: entry k's link row is 2k - 1, its note row 2k.
constexpr int LinkRow(int entry) { return 2 * entry - 1; }
// Row 0 is the header, so entry 1 takes rows 1 and 2. The formulas give entry 3 a note row too,
// row 6, though its note is empty.
constexpr int NoteRow(int entry) { return 2 * entry; }

// The tree as the main window shows it: same place, size and palette.
class EntryTreeFixture : public ::testing::Test {
protected:
    void Show(const std::string& line) {
        model.SetRows(std::make_unique<EntryRows>(line));
        // A new view per call means no expansion, selection or scroll position carries over from
        // an earlier Show.
        view = std::make_unique<EntryTreeView>();
        view->setModel(&model);
        view->resize(530, 230);
        view->show();
        // Waits for exposure so visual rects, viewport size and scroll bars come from a real
        // layout.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    int Selected() const {
        const QModelIndexList selected = view->selectionModel()->selectedIndexes();
        // Gives -1 unless exactly one index is selected, which with one column means exactly one
        // row.
        return selected.size() == 1 ? model.FlatRowOf(selected.first()) : -1;
    }
    void Select(int flatRow) {
        // Makes the row current and the only selected row.
        view->selectionModel()->setCurrentIndex(
            model.IndexOfFlatRow(flatRow),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QModelIndex Index(int flatRow) const { return model.IndexOfFlatRow(flatRow); }
    // Centre of the indicator in front of a row with children.
    QPoint IndicatorOf(int flatRow) const {
        const QRect item = view->visualRect(Index(flatRow));
        // Half an indentation left of the item's rect falls in the middle of the branch area drawn
        // in front of the row.
        return QPoint(item.left() - view->style()->pixelMetric(QStyle::PM_TreeViewIndentation) / 2,
                      item.center().y());
    }
    void Press(Qt::Key key) {
        // Takes the focus first so the key goes through the view's own key handling.
        view->setFocus();
        QTest::keyClick(view.get(), key);
    }

    EntryListModel model;
    std::unique_ptr<EntryTreeView> view;
};

// --- keyboard ---

struct KeyCase : NamedCase {
    int entries;
    int expandedEntry;  // 0: none
    int startRow;       // -1: nothing current
    Qt::Key key;
    int selectedRow;    // flat row selected afterwards
    int expandedAfter;  // entry expanded afterwards, 0: none
};

// Each case shows StoreOf(entries), expands at most one entry and makes startRow current. It then
// presses one key and checks the selection, the current index and which entry is expanded.
const KeyCase kKeyCases[] = {
    // Taking the focus makes the header current, unselected: Down goes on from there.
    {"DownWithNothingSelectedTakesFirstLink", 5, 0, -1, Qt::Key_Down, LinkRow(1), 0},
    {"DownFromHeaderTakesFirstLink", 5, 0, 0, Qt::Key_Down, LinkRow(1), 0},
    {"DownSkipsCollapsedNote", 5, 0, LinkRow(1), Qt::Key_Down, LinkRow(2), 0},
    {"UpSkipsCollapsedNote", 5, 0, LinkRow(3), Qt::Key_Up, LinkRow(2), 0},
    {"DownEntersExpandedNote", 5, 2, LinkRow(2), Qt::Key_Down, NoteRow(2), 2},
    {"DownLeavesExpandedNote", 5, 2, NoteRow(2), Qt::Key_Down, LinkRow(3), 2},
    {"UpIntoExpandedNote", 5, 2, LinkRow(3), Qt::Key_Up, NoteRow(2), 2},
    {"DownStopsAtLastEntry", 5, 0, LinkRow(5), Qt::Key_Down, LinkRow(5), 0},
    {"UpStopsAtHeader", 5, 0, 0, Qt::Key_Up, 0, 0},
    {"EndReachesLastEntry", 1000, 0, 0, Qt::Key_End, LinkRow(1000), 0},
    {"EndReachesExpandedLastNote", 1000, 1000, 0, Qt::Key_End, NoteRow(1000), 1000},
    {"HomeReachesHeader", 1000, 0, LinkRow(700), Qt::Key_Home, 0, 0},
    {"RightExpands", 5, 0, LinkRow(2), Qt::Key_Right, LinkRow(2), 2},
    {"PlusExpands", 5, 0, LinkRow(2), Qt::Key_Plus, LinkRow(2), 2},
    {"LeftCollapses", 5, 2, LinkRow(2), Qt::Key_Left, LinkRow(2), 0},
    {"MinusCollapses", 5, 2, LinkRow(2), Qt::Key_Minus, LinkRow(2), 0},
    {"LeftFromNoteGoesToItsLink", 5, 2, NoteRow(2), Qt::Key_Left, LinkRow(2), 2},
    {"RightOnHeaderExpandsNothing", 5, 0, 0, Qt::Key_Right, 0, 0},
};

class EntryTreeKeyTest : public EntryTreeFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EntryTreeKeyTest, MovesSelectionAndExpansion) {
    const KeyCase& c = GetParam();
    Show(StoreOf(c.entries));
    // Only the link row of an entry can be expanded, since it is the note's parent.
    if (c.expandedEntry != 0) view->setExpanded(Index(LinkRow(c.expandedEntry)), true);
    if (c.startRow >= 0) Select(c.startRow);
    Press(c.key);

    EXPECT_EQ(Selected(), c.selectedRow);
    EXPECT_EQ(model.FlatRowOf(view->currentIndex()), c.selectedRow);
    for (int entry = 1; entry <= c.entries; ++entry) {
        // The ASSERT stops at the first entry whose expansion differs and prints that entry's
        // number.
        ASSERT_EQ(view->isExpanded(Index(LinkRow(entry))), entry == c.expandedAfter) << entry;
    }
    // The selected row is in sight, whole.
    const QRect shown = view->visualRect(view->currentIndex());
    EXPECT_GE(shown.top(), 0);
    // The row's top must not be above the viewport, and its bottom must not pass the viewport's
    // last pixel row.
    EXPECT_LE(shown.bottom(), view->viewport()->height() - 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, EntryTreeKeyTest, ::testing::ValuesIn(kKeyCases), CaseName());

TEST_F(EntryTreeFixture, ArrowKeysWalkEveryShownRowAndNoCollapsedNote) {
    // The extra separator and text add a row at flat row 13, after entry 6's note row 12, and it
    // is shown among the top-level rows.
    Show(StoreOf(6) + kFieldSeparator + "trailing");
    view->setExpanded(Index(LinkRow(4)), true);
    Select(0);
    // Down to the end, then Up to the top: the same rows, each once, notes of entry 4 only.
    const std::vector<int> shown = {0,          LinkRow(1), LinkRow(2), LinkRow(3), LinkRow(4),
                                    NoteRow(4), LinkRow(5), LinkRow(6), 13};
    std::vector<int> down = {Selected()};
    // Ten presses cover eight moves. The extra presses hit the end, where the selection must stay,
    // and a repeated row is not recorded, so stopping shows only as equality with shown.
    for (std::size_t i = 1; i < shown.size() + 2; ++i) {
        Press(Qt::Key_Down);
        if (Selected() != down.back()) down.push_back(Selected());
    }
    EXPECT_EQ(down, shown);
    std::vector<int> up = {Selected()};
    for (std::size_t i = 1; i < shown.size() + 2; ++i) {
        Press(Qt::Key_Up);
        if (Selected() != up.back()) up.push_back(Selected());
    }
    // Walking back up must visit the same rows in reverse order.
    EXPECT_EQ(std::vector<int>(up.rbegin(), up.rend()), shown);
}

TEST_F(EntryTreeFixture, CollapsingTheRowOfTheSelectedNoteSelectsTheRow) {
    Show(StoreOf(5));
    view->setExpanded(Index(LinkRow(3)), true);
    Select(NoteRow(3));
    // Collapsing the link whose note is selected must move the selection to that link, and Down
    // then continues from there.
    view->setExpanded(Index(LinkRow(3)), false);
    EXPECT_EQ(Selected(), LinkRow(3));
    Press(Qt::Key_Down);
    EXPECT_EQ(Selected(), LinkRow(4));
}

TEST_F(EntryTreeFixture, PageKeysMoveByTheRowsInSight) {
    Show(StoreOf(1000));
    // page is the count of whole rows the viewport holds, and more than two keeps a page move
    // distinct from single steps.
    const int page = view->viewport()->height() / view->RowHeight();
    ASSERT_GT(page, 2);
    Select(LinkRow(100));
    Press(Qt::Key_PageDown);
    // With every entry collapsed, each visual row after the header is a link, so one page down
    // from link 100 is link 100 + page.
    EXPECT_EQ(Selected(), LinkRow(100 + page));
    Press(Qt::Key_PageUp);
    // The first PageUp returns to link 100, and the second lands a page above it.
    Press(Qt::Key_PageUp);
    EXPECT_EQ(Selected(), LinkRow(100 - page));
}

// --- scroll bar ---

struct ScrollCase : NamedCase {
    int entries;
    int expandedEntries;  // the first n entries expanded
};

const ScrollCase kScrollCases[] = {
    {"EmptyStore", 0, 0},  {"FitsInSight", 3, 1},          {"OneMoreThanFits", 12, 0},
    {"Thousand", 1000, 0}, {"ThousandSomeOpen", 1000, 40}, {"Million", 1'000'000, 0},
};

class EntryTreeScrollTest : public EntryTreeFixture,
                            public ::testing::WithParamInterface<ScrollCase> {};

// From the first paint on, the range is the rows that do not fit, and its end shows the last
// row whole at the bottom.
TEST_P(EntryTreeScrollTest, RangeIsExactAndItsEndShowsTheLastRow) {
    const ScrollCase& c = GetParam();
    Show(StoreOf(c.entries));
    for (int entry = 1; entry <= c.expandedEntries; ++entry) {
        view->setExpanded(Index(LinkRow(entry)), true);
    }
    // One header row, one row per entry and one note row per expanded entry. For ThousandSomeOpen
    // that is 1 + 1000 + 40 = 1041.
    const int rows = 1 + c.entries + c.expandedEntries;
    ASSERT_EQ(view->VisualRowCount(), rows);
    const int fullRowsInSight = view->viewport()->height() / view->RowHeight();
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(bar->minimum(), 0);
    // The scroll bar counts rows, not pixels. Its maximum is the number of rows beyond those fully
    // in sight, and zero when all fit.
    EXPECT_EQ(bar->maximum(), std::max(0, rows - fullRowsInSight));
    EXPECT_EQ(bar->isVisible(), rows > fullRowsInSight);

    bar->setValue(bar->maximum());
    // The expanded entries are the first ones and, in every case, fewer than all of them. So the
    // last visual row is the last entry's link, or the header when the store is empty.
    const QModelIndex last = Index(c.entries == 0 ? 0 : LinkRow(c.entries));
    ASSERT_EQ(view->IndexAtVisualRow(rows - 1), last);
    const QRect lastRect = view->visualRect(last);
    EXPECT_GE(lastRect.top(), 0);
    EXPECT_LE(lastRect.bottom(), view->viewport()->height() - 1);
    // A point two pixels inside the row's left edge at its vertical centre must hit that row, so
    // the scrolled layout and hit testing agree.
    EXPECT_EQ(view->indexAt(QPoint(lastRect.left() + 2, lastRect.center().y())), last);
}

INSTANTIATE_TEST_SUITE_P(Stores, EntryTreeScrollTest, ::testing::ValuesIn(kScrollCases),
                         CaseName());

TEST_F(EntryTreeFixture, WheelScrollsByRows) {
    Show(StoreOf(1000));
    // An angle delta of -120 is one wheel notch turned downward.
    QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    const int scrolled = view->verticalScrollBar()->value();
    EXPECT_EQ(scrolled, QApplication::wheelScrollLines());
    // The scroll value is a row number, so the row drawn at the viewport's top is the visual row
    // with that number.
    EXPECT_EQ(view->indexAt(QPoint(30, 1)), view->IndexAtVisualRow(scrolled));
}

// --- refresh ---

TEST_F(EntryTreeFixture, RefreshCollapsesClearsSelectionAndReturnsToTheTop) {
    Show(StoreOf(1000));
    view->setExpanded(Index(LinkRow(500)), true);
    Select(NoteRow(500));
    // Selecting note 500 must have scrolled the view, or the return to the top checked below would
    // prove nothing.
    ASSERT_GT(view->verticalScrollBar()->value(), 0);

    // The refreshed store still holds every row the tree showed.
    model.SetRows(std::make_unique<EntryRows>(StoreOf(1001)));
    EXPECT_EQ(Selected(), -1);
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_FALSE(view->isExpanded(Index(LinkRow(500))));
    // One header plus 1001 collapsed entries gives 1002 visual rows, and the scroll maximum is
    // derived from that count.
    EXPECT_EQ(view->VisualRowCount(), 1002);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->verticalScrollBar()->maximum(),
              1002 - view->viewport()->height() / view->RowHeight());
    Press(Qt::Key_End);
    // End after the refresh reaches the new last link, so navigation follows the new rows.
    EXPECT_EQ(Selected(), LinkRow(1001));
}

// --- mouse ---

struct ClickCase : NamedCase {
    int selectedBefore;
    // Where the click lands: on a row, its indicator, beside the rows or below them.
    enum Place { OnRow, OnIndicator, Beside, Below } place;
    int row;  // flat row for OnRow, OnIndicator and Beside
    int selectedAfter;
    bool expandsRow;
};

// In the indicator case, clicking entry 3's indicator must expand it while link 1 stays selected.
const ClickCase kClickCases[] = {
    {"RowSelectsIt", LinkRow(1), ClickCase::OnRow, LinkRow(2), LinkRow(2), false},
    {"HeaderSelectsIt", LinkRow(1), ClickCase::OnRow, 0, 0, false},
    {"IndicatorKeepsSelectionAndExpands", LinkRow(1), ClickCase::OnIndicator, LinkRow(3),
     LinkRow(1), true},
    {"BesideKeepsSelection", LinkRow(2), ClickCase::Beside, LinkRow(1), LinkRow(2), false},
    {"BelowKeepsSelection", LinkRow(2), ClickCase::Below, 0, LinkRow(2), false},
    {"BelowWithNothingSelected", -1, ClickCase::Below, 0, -1, false},
};

class EntryTreeClickTest : public EntryTreeFixture,
                           public ::testing::WithParamInterface<ClickCase> {};

// Every left click ends in LeftClicked, once, after the view has made the click's selection.
TEST_P(EntryTreeClickTest, SelectsAsClickedAndReportsAfterward) {
    const ClickCase& c = GetParam();
    Show(StoreOf(4));
    if (c.selectedBefore >= 0) Select(c.selectedBefore);
    QPoint point;
    switch (c.place) {
        case ClickCase::OnRow:
            point = view->visualRect(Index(c.row)).center();
            break;
        case ClickCase::OnIndicator:
            point = IndicatorOf(c.row);
            break;
        case ClickCase::Beside:
            point = QPoint(view->visualRect(Index(c.row)).right() + 20,
                           view->visualRect(Index(c.row)).center().y());
            break;
        case ClickCase::Below:
            point = QPoint(30, view->viewport()->height() - 5);
            break;
    }
    ASSERT_TRUE(view->viewport()->rect().contains(point));
    std::vector<int> selectedAtReport;
    QObject::connect(view.get(), &EntryTreeView::LeftClicked,
                     [&] { selectedAtReport.push_back(Selected()); });

    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    // processEvents runs whatever the press queued, so a report caused by the press alone would
    // show up here.
    EXPECT_TRUE(selectedAtReport.empty()) << "reported before the button was released";
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, point);

    // The signal fires exactly once, and the selection it saw is already the final one.
    EXPECT_EQ(selectedAtReport, std::vector<int>{c.selectedAfter});
    EXPECT_EQ(Selected(), c.selectedAfter);
    // Beside and Below clicks are checked only for selection.
    if (c.place == ClickCase::OnIndicator || c.place == ClickCase::OnRow) {
        EXPECT_EQ(view->isExpanded(Index(c.row)), c.expandsRow);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, EntryTreeClickTest, ::testing::ValuesIn(kClickCases), CaseName());

TEST_F(EntryTreeFixture, IndicatorClicksOpenAndCloseAndDoubleClickOnRowToggles) {
    Show(StoreOf(4));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, IndicatorOf(LinkRow(2)));
    ASSERT_TRUE(view->isExpanded(Index(LinkRow(2))));
    // With entry 2 expanded, the visual rows run header, link 1, link 2, note 2, so row 3 is the
    // note. Once collapsed, row 3 is link 3.
    EXPECT_EQ(view->IndexAtVisualRow(3), Index(NoteRow(2)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, IndicatorOf(LinkRow(2)));
    EXPECT_FALSE(view->isExpanded(Index(LinkRow(2))));
    EXPECT_EQ(view->IndexAtVisualRow(3), Index(LinkRow(3)));

    QSignalSpy clicks(view.get(), &EntryTreeView::LeftClicked);
    const QPoint onRow = view->visualRect(Index(LinkRow(4))).center();
    // What a double click brings: press, release, double click, release.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onRow);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, onRow,
                            view->viewport()->mapToGlobal(onRow), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &doubleClick);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, onRow);
    // The double click expands the collapsed link 4, and the row selected by the first click stays
    // selected.
    EXPECT_TRUE(view->isExpanded(Index(LinkRow(4))));
    EXPECT_EQ(Selected(), LinkRow(4));
    // The first click of the pair is a click; the second is a double click and no more.
    EXPECT_EQ(clicks.count(), 1);
}

// --- look ---

// The tree the window had before, as it was set up there.
std::unique_ptr<QTreeView> ReferenceTree(QAbstractItemModel* model, const QPalette& palette) {
    auto tree = std::make_unique<QTreeView>();
    tree->setModel(model);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Columns follow their contents, measuring only the rows in view, and do not stretch. So a
    // long link widens the column and brings a horizontal scroll bar.
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->header()->setResizeContentsPrecision(0);
    tree->header()->setStretchLastSection(false);
    tree->setPalette(palette);
    tree->resize(530, 230);
    return tree;
}

struct LookCase : NamedCase {
    int entries;
    std::string longLink;
    int expandedEntry;  // 0: none
    int selectedRow;    // -1: none
    bool scrollToEnd;
};

const LookCase kLookCases[] = {
    {"EmptyStore", 0, {}, 0, -1, false},
    {"Collapsed", 4, {}, 0, -1, false},
    {"LinkSelected", 4, {}, 0, LinkRow(2), false},
    {"ExpandedNoteSelected", 4, {}, 2, NoteRow(2), false},
    {"ExpandedEmptyNote", 4, {}, 3, LinkRow(3), false},
    {"ScrolledToTheEnd", 300, {}, 299, LinkRow(300), true},
    {"LongLinkScrollsSideways", 4, "http://l/" + std::string(200, 'x'), 2, LinkRow(2), false},
};

class EntryTreeLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(EntryTreeLookTest, PaintsAsTheTreeViewDid) {
    const LookCase& c = GetParam();
    EntryListModel model;
    model.SetRows(std::make_unique<EntryRows>(StoreOf(c.entries, c.longLink)));
    EntryTreeView view;
    view.setModel(&model);
    view.resize(530, 230);
    QPalette palette = view.palette();
    // Copying the active highlight colours into the inactive group makes both windows paint the
    // selection alike, though only one can have focus.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    view.setPalette(palette);
    // Both views share the model and the palette, so any difference comes from the views
    // themselves.
    std::unique_ptr<QTreeView> reference = ReferenceTree(&model, palette);

    for (QAbstractItemView* each : {static_cast<QAbstractItemView*>(&view),
                                    static_cast<QAbstractItemView*>(reference.get())}) {
        each->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(each));
    }
    if (c.expandedEntry != 0) {
        view.setExpanded(model.IndexOfFlatRow(LinkRow(c.expandedEntry)), true);
        reference->setExpanded(model.IndexOfFlatRow(LinkRow(c.expandedEntry)), true);
    }
    if (c.selectedRow >= 0) {
        for (QAbstractItemView* each : {static_cast<QAbstractItemView*>(&view),
                                        static_cast<QAbstractItemView*>(reference.get())}) {
            each->selectionModel()->setCurrentIndex(
                model.IndexOfFlatRow(c.selectedRow),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    if (c.scrollToEnd) {
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        reference->verticalScrollBar()->setValue(reference->verticalScrollBar()->maximum());
    }
    QCoreApplication::processEvents();

    // Loops over the two scroll-bar getters through member pointers and compares each pair's
    // range, page step, position and visibility.
    for (QScrollBar* (QAbstractScrollArea::*bar)() const :
         {&QAbstractScrollArea::verticalScrollBar, &QAbstractScrollArea::horizontalScrollBar}) {
        EXPECT_EQ((view.*bar)()->maximum(), (reference.get()->*bar)()->maximum());
        EXPECT_EQ((view.*bar)()->pageStep(), (reference.get()->*bar)()->pageStep());
        EXPECT_EQ((view.*bar)()->value(), (reference.get()->*bar)()->value());
        EXPECT_EQ((view.*bar)()->isVisible(), (reference.get()->*bar)()->isVisible());
    }
    const QImage mine = view.grab().toImage();
    const QImage theirs = reference->grab().toImage();
    EXPECT_EQ(mine, theirs);
    if (mine != theirs) {
        // On a mismatch, both images are saved under /tmp, named after the case, for inspection.
        mine.save(QStringLiteral("/tmp/entry-tree-%1-view.png").arg(QLatin1String(c.name)));
        theirs.save(QStringLiteral("/tmp/entry-tree-%1-reference.png").arg(QLatin1String(c.name)));
    }
}

INSTANTIATE_TEST_SUITE_P(States, EntryTreeLookTest, ::testing::ValuesIn(kLookCases), CaseName());

// --- cost ---

// A model of a million top-level rows, each with one child, that remembers the highest row it
// was asked to show.
class MillionRows final : public QAbstractItemModel {
public:
    static constexpr int kRows = 1'000'000;
    int highestShown = -1;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        if (row < 0 || column != 0 || row >= rowCount(parent)) return {};
        // A top-level index carries id 0, and a child carries its parent's row plus one. For
        // example, the child of row 5 has id 6, which parent() turns back into row 5.
        return createIndex(row, 0, parent.isValid() ? quintptr(parent.row()) + 1 : 0);
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid() || child.internalId() == 0) return {};
        return createIndex(int(child.internalId() - 1), 0, quintptr(0));
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        if (!parent.isValid()) return kRows;
        // Each top-level row has one child, and children have none.
        return parent.internalId() == 0 ? 1 : 0;
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        // A child reports its parent's row, so highestShown tracks top-level row numbers.
        const int row = index.internalId() == 0 ? index.row() : int(index.internalId() - 1);
        // data is const, so the counter is updated through const_cast.
        const_cast<MillionRows*>(this)->highestShown = std::max(highestShown, row);
        return QStringLiteral("row %1").arg(row);
    }
    void Reset() {
        beginResetModel();
        // Cleared before endResetModel, so every read the view makes in reaction to the reset is
        // counted.
        highestShown = -1;
        endResetModel();
    }
};

TEST(EntryTreeCostTest, ResetAndPaintReadOnlyTheRowsInSight) {
    MillionRows model;
    EntryTreeView view;
    view.setModel(&model);
    view.resize(530, 230);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    model.Reset();
    view.repaint();
    // The whole rows in sight plus the one partly shown below them.
    const int inSight = view.viewport()->height() / view.RowHeight() + 1;
    EXPECT_GE(model.highestShown, inSight - 1);
    // After a reset and a paint, the view must not have read past the rows in sight, out of a
    // million.
    EXPECT_LE(model.highestShown, inSight);

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.repaint();
    const QModelIndex last = model.index(MillionRows::kRows - 1, 0);
    EXPECT_EQ(view.indexAt(view.visualRect(last).center()), last);
    // At the bottom the last row is read, and hit testing at its centre finds it.
    EXPECT_EQ(model.highestShown, MillionRows::kRows - 1);
}

}  // namespace

}  // namespace vemo

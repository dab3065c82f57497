/*
 * Checks EntryListModel, which shows flat EntryRows as a tree of a header, links and their notes.
 * For each sample store, QAbstractItemModelTester must report nothing, and every flat row must map
 * to an index and back with its decoded text. SetRows(nullptr) must keep only the header, a reset
 * must collapse an attached view, and an index from another model must have no flat row.
 * ModelWarnings captures what the tester reports as Qt warnings.
 */
#include "client/ui/entry_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStringList>
#include <QTreeView>
#include <memory>
#include <string>

#include "client/history/store_file.h"
#include "client/ui/text_codec.h"
#include "tests/support/named_case.h"
#include "tests/support/store_test_helpers.h"

namespace vemo {

namespace {

// Collects what QAbstractItemModelTester reports while it lives.
class ModelWarnings {
public:
    // Installs Collect for the whole process and keeps the previous handler for the destructor to
    // restore. The messages live in static members, so every instance shares one list.
    ModelWarnings() { s_previous = qInstallMessageHandler(&Collect); }
    ~ModelWarnings() { qInstallMessageHandler(s_previous); }
    ModelWarnings(const ModelWarnings&) = delete;
    ModelWarnings& operator=(const ModelWarnings&) = delete;

    // Returns what was collected and leaves the list empty, so a later Take sees only newer
    // messages.
    QStringList Take() { return std::exchange(s_messages, {}); }

private:
    static void Collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
        // Debug and info output is dropped, and warnings or anything more severe count as
        // failures.
        if (type != QtDebugMsg && type != QtInfoMsg) s_messages << message;
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

struct ModelCase : NamedCase {
    std::string line;
};

// Each case is one store line, which the tests both load into a model and read directly through
// EntryRows.
const ModelCase kModelCases[] = {
    {"EmptyStore", ""},
    {"WorkedExample", kWorkedExample},
    {"TextBeforeFirstSeparator", "zz" + Hex("7F 41 42 7F 78 79")},
    {"TrailingRow", Hex("7F 41 42 7F 78 79 7F 43 44")},
    {"OnlyTrailingRow", Hex("7F 43 44")},
    {"TrailingSeparator", Hex("7F 41 42 7F 78 79 7F")},
    {"TwoTrailingSeparators", Hex("7F 41 42 7F 78 79 7F 7F")},
    {"Windows1252Texts", Hex("7F 80 E4 7F 9F FF")},
};

class EntryListModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EntryListModelTest, PassesModelTester) {
    EntryListModel model;
    model.SetRows(std::make_unique<EntryRows>(GetParam().line));
    // Created after SetRows, so only the checks the tester runs from its construction on are
    // collected.
    ModelWarnings warnings;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(warnings.Take(), QStringList());
}

TEST_P(EntryListModelTest, FlatRowsMapToTreeOfLinksAndNotes) {
    const EntryRows rows(GetParam().line);
    EntryListModel model;
    model.SetRows(std::make_unique<EntryRows>(GetParam().line));

    int rowsInTree = 0;
    for (int top = 0; top < model.rowCount(); ++top) {
        // A top-level row counts once plus its children, so the sum equals the flat row count only
        // when each flat row appears once in the tree.
        rowsInTree += 1 + model.rowCount(model.index(top, 0));
    }
    EXPECT_EQ(rowsInTree, rows.RowCount());

    for (int row = 0; row < rows.RowCount(); ++row) {
        SCOPED_TRACE(row);
        const QModelIndex index = model.IndexOfFlatRow(row);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(model.FlatRowOf(index), row);
        EXPECT_EQ(index.data().toString(), FromWindows1252(rows.RowText(row)));
        if (rows.RowLevel(row) == TreeLevel::Note) {
            // A note is the only child of the link row just above it.
            EXPECT_EQ(model.FlatRowOf(index.parent()), row - 1);
            EXPECT_EQ(index.row(), 0);
            EXPECT_EQ(model.rowCount(index.parent()), 1);
            EXPECT_EQ(model.rowCount(index), 0);
        } else {
            EXPECT_FALSE(index.parent().isValid());
            // A top-level row has one child exactly when the next flat row is a note.
            const bool linkRow = rows.RowLevel(row + 1) == TreeLevel::Note;
            EXPECT_EQ(model.rowCount(index), linkRow ? 1 : 0);
        }
    }
    EXPECT_FALSE(model.IndexOfFlatRow(-1).isValid());
    EXPECT_FALSE(model.IndexOfFlatRow(rows.RowCount()).isValid());
}

INSTANTIATE_TEST_SUITE_P(Stores, EntryListModelTest, ::testing::ValuesIn(kModelCases), CaseName());

TEST(EntryListModelResetTest, StaysConsistentThroughResets) {
    EntryListModel model;
    ModelWarnings warnings;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    // The tester stays attached through every reset, checking each SetRows against the states
    // before and after it.
    for (const ModelCase& store : kModelCases) {
        model.SetRows(std::make_unique<EntryRows>(store.line));
    }
    model.SetRows(std::make_unique<EntryRows>());
    EXPECT_EQ(warnings.Take(), QStringList());
}

TEST(EntryListModelResetTest, NoListLeavesTheHeaderAlone) {
    EntryListModel model;
    ModelWarnings warnings;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    model.SetRows(std::make_unique<EntryRows>(kWorkedExample));
    // A null list drops the previous rows and leaves only the header.
    model.SetRows(nullptr);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Rows().RowCount(), 1);
    EXPECT_EQ(model.IndexOfFlatRow(0).data().toString(), QStringLiteral("Alle Eintr\u00E4ge"));
    EXPECT_EQ(warnings.Take(), QStringList());
}

TEST(EntryListModelResetTest, ResetCollapsesEveryRow) {
    EntryListModel model;
    QTreeView view;
    view.setModel(&model);
    model.SetRows(std::make_unique<EntryRows>(kWorkedExample));
    view.expandAll();
    ASSERT_TRUE(view.isExpanded(model.IndexOfFlatRow(1)));
    model.SetRows(std::make_unique<EntryRows>(kWorkedExample + Hex("7F 45 46 7F")));
    // Flat row 1 was expanded before, and after the reset neither it nor row 3 may stay expanded.
    EXPECT_FALSE(view.isExpanded(model.IndexOfFlatRow(1)));
    EXPECT_FALSE(view.isExpanded(model.IndexOfFlatRow(3)));
}

TEST(EntryListModelMappingTest, DisplaysHeaderAndWindows1252Texts) {
    EntryListModel model;
    model.SetRows(std::make_unique<EntryRows>(Hex("7F 80 E4 7F 9F FF")));
    // Flat row 0 is always the header. The bytes of later rows are decoded as Windows-1252, as the
    // expected strings show.
    EXPECT_EQ(model.IndexOfFlatRow(0).data().toString(), QStringLiteral("Alle Eintr\u00E4ge"));
    EXPECT_EQ(model.IndexOfFlatRow(1).data().toString(), QStringLiteral("\u20AC\u00E4"));
    EXPECT_EQ(model.IndexOfFlatRow(2).data().toString(), QStringLiteral("\u0178\u00FF"));
}

TEST(EntryListModelMappingTest, IndexesOfOtherModelsHaveNoFlatRow) {
    EntryListModel model;
    EntryListModel other;
    model.SetRows(std::make_unique<EntryRows>(kWorkedExample));
    other.SetRows(std::make_unique<EntryRows>(kWorkedExample));
    EXPECT_EQ(model.FlatRowOf(QModelIndex()), -1);
    // FlatRowOf returns -1 for an invalid index and for another model's index, even when both
    // models hold the same store.
    EXPECT_EQ(model.FlatRowOf(other.IndexOfFlatRow(1)), -1);
}

}  // namespace

}  // namespace vemo

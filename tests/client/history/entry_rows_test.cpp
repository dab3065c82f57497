/*
 * Tests EntryRows, which turns one store line into list rows: a header row, then for each entry a
 * top-level link row and a level-1 note row. Table cases pin the layout at edge cases of
 * separators. Separate tests cover out-of-range rows, the 4095-byte cut of row texts and moving. A
 * random test compares the rows with a plain split of the line.
 */
#include "client/history/entry_rows.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/history/store_file.h"
#include "tests/support/named_case.h"
#include "tests/support/store_test_helpers.h"

namespace vemo {

namespace {

// A defaulted == lets whole row vectors be compared in one expectation.
struct Row {
    int level;  // as TreeLevel numbers it: 0 top level, 1 note
    std::string text;
    bool operator==(const Row&) const = default;
};

// Lets gtest print rows readably when a comparison fails.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.level << ", \"" << row.text << "\"}";
}

std::vector<Row> AllRows(const EntryRows& rows) {
    std::vector<Row> all;
    for (int row = 0; row < rows.RowCount(); ++row) {
        all.push_back({static_cast<int>(rows.RowLevel(row)), rows.RowText(row)});
    }
    return all;
}

const Row kHeader{0, kHeaderRowText};

struct LayoutCase : NamedCase {
    std::string line;
    std::vector<Row> rows;
    long long entryCount;
};

class EntryRowsLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EntryRowsLayoutTest, RowsAndCountFollowSeparators) {
    const EntryRows rows(GetParam().line);
    EXPECT_EQ(AllRows(rows), GetParam().rows);
    EXPECT_EQ(rows.EntryCount(), GetParam().entryCount);
}

// Two trailing separators give a second entry with empty link and note, while a single one adds
// nothing. Text with no separator, or a lone separator, gives only the header. OnlyTrailingText
// shows a childless CD row that counts as no entry.
INSTANTIATE_TEST_SUITE_P(
    Stores, EntryRowsLayoutTest,
    ::testing::Values(
        LayoutCase{"EmptyStore", "", {kHeader}, 0},
        LayoutCase{"WorkedExample",
                   Hex("7F 41 42 7F 78 79 7F 43 44 7F"),
                   {kHeader, {0, "AB"}, {1, "xy"}, {0, "CD"}, {1, ""}},
                   2},
        LayoutCase{"TextBeforeFirstSeparatorHidden",
                   "zz" + Hex("7F 41 42 7F 78 79"),
                   {kHeader, {0, "AB"}, {1, "xy"}},
                   1},
        LayoutCase{"MissingSeparatorBeforeNote",
                   Hex("7F 41 42 7F 78 79 7F 43 44"),
                   {kHeader, {0, "AB"}, {1, "xy"}, {0, "CD"}},
                   1},
        LayoutCase{
            "TrailingSeparator", Hex("7F 41 42 7F 78 79 7F"), {kHeader, {0, "AB"}, {1, "xy"}}, 1},
        LayoutCase{"TwoTrailingSeparators",
                   Hex("7F 41 42 7F 78 79 7F 7F"),
                   {kHeader, {0, "AB"}, {1, "xy"}, {0, ""}, {1, ""}},
                   2},
        LayoutCase{"TextWithoutSeparator", "abc", {kHeader}, 0},
        LayoutCase{"OnlySeparator", Hex("7F"), {kHeader}, 0},
        LayoutCase{"EmptyLinkAndNote", Hex("7F 7F"), {kHeader, {0, ""}, {1, ""}}, 1},
        LayoutCase{"EmptyLinkWithNote", Hex("7F 7F 78"), {kHeader, {0, ""}, {1, "x"}}, 1},
        LayoutCase{"OnlyTrailingText", "zz" + Hex("7F 43 44"), {kHeader, {0, "CD"}}, 0}),
    CaseName());

// A default-built EntryRows must match the empty store, header only and zero entries.
TEST(EntryRowsTest, DefaultRowsAreThoseOfEmptyStore) {
    const EntryRows rows;
    EXPECT_EQ(AllRows(rows), std::vector<Row>{kHeader});
    EXPECT_EQ(rows.EntryCount(), 0);
}

TEST(EntryRowsTest, RowsOutsideGiveEmptyTextAndLevelZero) {
    const EntryRows rows(Hex("7F 41 42 7F 78 79"));
    // These lie outside the three rows of one entry; none may fail, and each gives an empty
    // top-level row.
    for (const int outside : {-1, 3, 4, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(rows.RowText(outside), "");
        EXPECT_EQ(rows.RowLevel(outside), TreeLevel::TopLevel);
    }
}

TEST(EntryRowsTest, TextsAreCutAt4095Bytes) {
    const std::string link(5000, 'L');
    // The cut goes by bytes: 4094 N bytes plus only the first of the two trailing bytes remain.
    const std::string note = std::string(4094, 'N') + "\xE4\xE4";
    const std::string fitting(4095, 'F');
    const EntryRows rows(kFieldSeparator + link + kFieldSeparator + note + kFieldSeparator +
                         fitting);
    EXPECT_EQ(rows.RowText(1), link.substr(0, 4095));
    EXPECT_EQ(rows.RowText(2), note.substr(0, 4095));
    // The field after the last separator shows as a trailing row, and at exactly 4095 bytes it is
    // kept whole.
    EXPECT_EQ(rows.RowText(3), fitting);
    EXPECT_EQ(rows.RowTextView(1).size(), 4095u);
}

// The separator scan works on blocks of bytes; separators at every position of a block and in
// the tail behind the last whole block must be found alike, and control bytes below CR that end
// no line (a tab) must not stop it. A plain split is the reference.
TEST(EntryRowsTest, MatchesPlainSplitOfRandomLines) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 300);
    std::bernoulli_distribution isSeparator(0.2);
    std::bernoulli_distribution isControl(0.02);
    constexpr char kControlBytes[] = {'\t', '\x01', '\x0B', '\x0C'};
    for (int round = 0; round < 2000; ++round) {
        std::string line(static_cast<std::size_t>(length(random)), 'a');
        for (char& byte : line) {
            // Each byte is a separator with chance 0.2, else a control byte with chance 0.02, else
            // a letter that changes with the round.
            byte = isSeparator(random) ? kFieldSeparator
                   : isControl(random) ? kControlBytes[random() % 4]
                                       : static_cast<char>('a' + round % 26);
        }
        // Starts with one field for the text before the first separator; each separator opens a
        // new field.
        std::vector<std::string> fields(1);
        for (const char byte : line) {
            if (byte == kFieldSeparator) {
                fields.emplace_back();
            } else {
                fields.back() += byte;
            }
        }
        // Example: separator, a, separator, b, separator, c give the fields "", a, b, c. That is
        // (4−1)/2 = 1 entry with rows a and b, and c as a childless trailing row.
        const auto entries = static_cast<long long>(fields.size() - 1) / 2;
        std::vector<Row> expected{kHeader};
        for (long long k = 1; k <= entries; ++k) {
            expected.push_back({0, fields[2 * k - 1]});
            expected.push_back({1, fields[2 * k]});
        }
        // An even field count means a field after the last entry; if it is empty it gives no row,
        // as in the TrailingSeparator case.
        if (fields.size() % 2 == 0 && !fields.back().empty())
            expected.push_back({0, fields.back()});

        const EntryRows rows(line);
        ASSERT_EQ(AllRows(rows), expected) << "round " << round;
        ASSERT_EQ(rows.EntryCount(), entries) << "round " << round;
    }
}

// The moved-to object must still give the same rows after its source is moved from.
TEST(EntryRowsTest, RowsSurviveMove) {
    EntryRows source(Hex("7F 41 42 7F 78 79"));
    const EntryRows moved(std::move(source));
    EXPECT_EQ(AllRows(moved), (std::vector<Row>{kHeader, {0, "AB"}, {1, "xy"}}));
}

}  // namespace

}  // namespace vemo

// The click log's rows and the sum of them the store keeps in memory.
#include "service/links/click_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/named_case.h"

namespace vemo {

namespace {

struct BatchCase : NamedCase {
    ClickCounts clicks;
};

class ClickBatchTest : public testing::TestWithParam<BatchCase> {};

TEST_P(ClickBatchTest, ComesBackAsWritten) {
    const ClickCounts& clicks = GetParam().clicks;
    EXPECT_EQ(DecodeClickBatch(EncodeClickBatch(clicks)), clicks);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ClickBatchTest,
    testing::Values(BatchCase{{"Empty"}, {}}, BatchCase{{"OneClick"}, {{"AbCd12", 1}}},
                    // 127 fits one varint byte, 128 needs two; the largest count needs ten.
                    BatchCase{{"CountsAcrossVarintBytes"},
                              {{"AbCd12", 127}, {"XyZ789", 128}, {"q", UINT64_MAX}}},
                    BatchCase{{"LongestCode"}, {{std::string(255, 'z'), 3}}}),
    CaseName());

struct DamagedCase : NamedCase {
    std::string bytes;
};

class DamagedBatchTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedBatchTest, IsRefusedRatherThanMisread) {
    EXPECT_EQ(DecodeClickBatch(GetParam().bytes), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Bytes, DamagedBatchTest,
                         testing::Values(DamagedCase{{"CodeCutShort"},
                                                     std::string("\x06"
                                                                 "AbC",
                                                                 4)},
                                         DamagedCase{{"CountMissing"},
                                                     std::string("\x06"
                                                                 "AbCd12",
                                                                 7)},
                                         DamagedCase{{"CountVarintNeverEnds"},
                                                     std::string("\x01"
                                                                 "a\x80\x80",
                                                                 4)},
                                         DamagedCase{{"EmptyCode"}, std::string("\x00\x01", 2)},
                                         DamagedCase{{"CodeLongerThanAnyCode"},
                                                     std::string("\x80\x02", 2) +
                                                         std::string(256, 'a') + "\x01"}),
                         CaseName());

ClickLogRow Row(std::int64_t id, const ClickCounts& clicks) {
    return {id, EncodeClickBatch(clicks)};
}

TEST(SumClickLog, AddsEachCodeAcrossRowsInCodeOrder) {
    const ClickCounts sums = SumClickLog(
        {Row(1, {{"b", 2}, {"a", 1}}), Row(2, {{"c", 5}}), Row(4, {{"a", 3}, {"c", 1}})});
    EXPECT_EQ(sums, (ClickCounts{{"a", 4}, {"b", 2}, {"c", 6}}));
}

TEST(SumClickLog, NamesTheDamagedRow) {
    try {
        SumClickLog({Row(1, {{"a", 1}}), {7, "\x06"}});
        FAIL() << "a damaged row was summed";
    } catch (const LinkStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("row 7"), std::string::npos) << error.what();
    }
}

TEST(ClickLogIndex, AddsRowsOnceEachAndOnlyOnTheMarkItHolds) {
    ClickLogIndex index;
    ASSERT_TRUE(index.Add({0, {Row(1, {{"a", 2}}), Row(2, {{"a", 1}, {"b", 4}})}}));
    // A read that overlaps the last one (another node's rows came in between) adds only the new.
    ASSERT_TRUE(index.Add({0, {Row(2, {{"a", 1}, {"b", 4}}), Row(3, {{"b", 1}})}}));
    EXPECT_EQ(index.ClicksOf("a"), 3u);
    EXPECT_EQ(index.ClicksOf("b"), 5u);
    EXPECT_EQ(index.ClicksOf("c"), 0u);
    EXPECT_EQ(index.Clicks(), 8u);
    EXPECT_EQ(index.Codes(), 2u);
    EXPECT_EQ(index.Through(), 3);

    // Folded through 2 meanwhile: the links hold rows 1 and 2, the index must not count them too.
    EXPECT_FALSE(index.Add({2, {Row(3, {{"b", 1}}), Row(4, {{"c", 1}})}}));
    EXPECT_EQ(index.ClicksOf("c"), 0u);
    index.Restart(2);
    EXPECT_EQ(index.Through(), 2);
    ASSERT_TRUE(index.Add({2, {Row(3, {{"b", 1}}), Row(4, {{"c", 1}})}}));
    EXPECT_EQ(index.ClicksOf("a"), 0u);
    EXPECT_EQ(index.ClicksOf("b"), 1u);
    EXPECT_EQ(index.ClicksOf("c"), 1u);
    EXPECT_EQ(index.FoldedThrough(), 2);
}

struct FoldCase : NamedCase {
    std::uint64_t clicksPerCode;
    std::uint64_t codes;
    std::optional<std::uint64_t> storedBytes;
    bool pays;
};

class FoldPaysTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldPaysTest, OnlyOnceTheRewriteIsSmallBesideTheClicks) {
    const FoldCase& c = GetParam();
    ClickLogIndex index;
    ClickCounts clicks;
    for (std::uint64_t i = 0; i < c.codes; ++i)
        clicks.emplace_back(std::to_string(i), c.clicksPerCode);
    ASSERT_TRUE(index.Add({0, {Row(1, clicks)}}));
    EXPECT_EQ(index.FoldPays(c.storedBytes), c.pays);
}

// A touched page costs 16 KiB, a click may pay 50 bytes of it: 328 clicks per touched page.
INSTANTIATE_TEST_SUITE_P(
    Logs, FoldPaysTest,
    testing::Values(FoldCase{{"NothingLogged"}, 0, 1, std::nullopt, false},
                    FoldCase{{"OneClickPerCodeOfManyLinks"}, 1, 1000, 4'000'000'000, false},
                    FoldCase{{"HotLinkJustBelow"}, 327, 1, 4'000'000'000, false},
                    FoldCase{{"HotLinkJustAbove"}, 328, 1, 4'000'000'000, true},
                    // 10,000 codes on a table of 10 pages rewrite at most those 10.
                    FoldCase{{"ManyCodesOnFewPages"}, 1, 10000, 40960, true},
                    FoldCase{{"ManyCodesSizeUnknown"}, 1, 10000, std::nullopt, false}),
    CaseName());

}  // namespace

}  // namespace vemo

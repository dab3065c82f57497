#include "service/links/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "tests/support/named_case.h"

namespace vemo {

namespace {

std::chrono::sys_seconds At(std::int64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

struct TimestampCase : NamedCase {
    std::int64_t seconds;
    const char* text;
};

class UtcTimestampTest : public testing::TestWithParam<TimestampCase> {};

TEST_P(UtcTimestampTest, WritesTheCalendarDate) {
    EXPECT_EQ(UtcTimestamp(At(GetParam().seconds)), GetParam().text);
}

// Where a calendar goes wrong: the epoch and the second before it, leap days (2100 has none),
// the turn of a year, the last four-digit year, year 0 (1 BC) and before, past the year a
// 32-bit int holds, where strftime's year + 1900 overflows, and both ends of the type.
INSTANTIATE_TEST_SUITE_P(
    Edges, UtcTimestampTest,
    testing::Values(
        TimestampCase{{"Epoch"}, 0, "1970-01-01T00:00:00Z"},
        TimestampCase{{"SecondBeforeEpoch"}, -1, "1969-12-31T23:59:59Z"},
        TimestampCase{{"LeapDay2000"}, 951782400, "2000-02-29T00:00:00Z"},
        TimestampCase{{"LeapDay2024"}, 1709164800, "2024-02-29T00:00:00Z"},
        TimestampCase{{"NoLeapDay2100"}, 4107542399, "2100-02-28T23:59:59Z"},
        TimestampCase{{"March2100"}, 4107542400, "2100-03-01T00:00:00Z"},
        TimestampCase{{"EndOfYear"}, 4102444799, "2099-12-31T23:59:59Z"},
        TimestampCase{{"AnAfternoon"}, 1700000000, "2023-11-14T22:13:20Z"},
        TimestampCase{{"LastFourDigitYear"}, 253402300799, "9999-12-31T23:59:59Z"},
        TimestampCase{{"FirstFiveDigitYear"}, 253402300800, "10000-01-01T00:00:00Z"},
        TimestampCase{{"YearZero"}, -62167219200, "0-01-01T00:00:00Z"},
        TimestampCase{{"BeforeYearZero"}, -62167219201, "-1-12-31T23:59:59Z"},
        TimestampCase{{"LastInt32Year"}, 67767976233532799, "2147483647-12-31T23:59:59Z"},
        TimestampCase{{"PastInt32Years"}, 67767976233532800, "2147483648-01-01T00:00:00Z"},
        TimestampCase{
            {"Latest"}, std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
        TimestampCase{{"Earliest"},
                      std::numeric_limits<std::int64_t>::min(),
                      "-292277022657-01-27T08:29:52Z"}),
    CaseName());

struct LayoutCase : NamedCase {
    const char* layout;
    const char* text;
};

class FormatUtcTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(FormatUtcTest, FillsInTheConversions) {
    // 2024-02-29 08:05:09, every field with a leading zero but the year.
    EXPECT_EQ(FormatUtc(At(1709193909), GetParam().layout), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FormatUtcTest,
    testing::Values(LayoutCase{{"StatsPage"}, "%d.%m.%Y %H:%M:%S UTC", "29.02.2024 08:05:09 UTC"},
                    LayoutCase{{"Empty"}, "", ""}, LayoutCase{{"NoConversion"}, "UTC", "UTC"},
                    LayoutCase{{"PercentSign"}, "100%% %Y", "100% 2024"},
                    LayoutCase{{"UnknownConversionStays"}, "%q%Y", "%q2024"},
                    LayoutCase{{"TrailingPercentStays"}, "%H%", "08%"}),
    CaseName());

// Against the C library, wherever its int year holds the time: a step that is no whole number of
// days, so that every time of day, day of month and month comes by, across 16,000 years.
TEST(FormatUtc, AgreesWithGmtimeAcrossTheYears) {
    constexpr std::int64_t kFrom = -188395027200;  // the year -4000
    constexpr std::int64_t kTo = 316592668800;     // the year 12002
    constexpr std::int64_t kStep = 37 * 86400 + 3607;
    int compared = 0;
    for (std::int64_t seconds = kFrom; seconds < kTo; seconds += kStep) {
        const std::time_t time = seconds;
        std::tm parts{};
        ASSERT_NE(gmtime_r(&time, &parts), nullptr) << seconds;
        char expected[64];
        ASSERT_GT(std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &parts), 0u);
        ASSERT_EQ(FormatUtc(At(seconds), "%Y-%m-%d %H:%M:%S"), expected) << seconds;
        ++compared;
    }
    EXPECT_GT(compared, 150000);
}

TEST(ParseUtcTimestamp, TakesOnlyTheTimesItWrites) {
    const auto time = ParseUtcTimestamp("2026-12-13T02:11:29Z");
    ASSERT_TRUE(time);
    EXPECT_EQ(time->time_since_epoch().count(), 1797127889);
    EXPECT_EQ(UtcTimestamp(*time), "2026-12-13T02:11:29Z");
    for (const char* bad : {"2026-12-13T02:11:29", "2026-12-13 02:11:29Z", "2026-13-01T00:00:00Z",
                            "2026-02-29T00:00:00Z", "2026-12-13T24:00:00Z", "+026-12-13T02:11:29Z",
                            "-026-12-13T02:11:29Z", " 2026-12-13T02:11:29Z", "2026-12-13T02:11:60Z",
                            "2026-1-13T02:11:29Z ", ""}) {
        EXPECT_EQ(ParseUtcTimestamp(bad), std::nullopt) << bad;
    }
}

struct RoundTripCase : NamedCase {
    std::int64_t seconds;
    bool readsBack;  // whether ParseUtcTimestamp takes what UtcTimestamp wrote
};

class UtcRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

// Exports are read back only in the years written with four digits, so that an import never
// takes a time it would write otherwise.
TEST_P(UtcRoundTripTest, ReadsBackExactlyTheFourDigitYears) {
    const auto time = At(GetParam().seconds);
    const auto read = ParseUtcTimestamp(UtcTimestamp(time));
    if (GetParam().readsBack) {
        EXPECT_EQ(read, time) << UtcTimestamp(time);
    } else {
        EXPECT_EQ(read, std::nullopt) << UtcTimestamp(time);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, UtcRoundTripTest,
                         testing::Values(RoundTripCase{{"Epoch"}, 0, true},
                                         RoundTripCase{{"SecondBeforeEpoch"}, -1, true},
                                         RoundTripCase{{"LeapDay2000"}, 951782400, true},
                                         RoundTripCase{{"FirstFourDigitYear"}, -30610224000, true},
                                         RoundTripCase{{"LastThreeDigitYear"}, -30610224001, false},
                                         RoundTripCase{{"LastFourDigitYear"}, 253402300799, true},
                                         RoundTripCase{
                                             {"FirstFiveDigitYear"}, 253402300800, false}),
                         CaseName());

}  // namespace

}  // namespace vemo

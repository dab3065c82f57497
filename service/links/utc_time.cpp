#include "service/links/utc_time.h"

#include <cstdint>

namespace vemo {

namespace {

struct UtcFields {
    std::int64_t year;
    unsigned month;
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
};

// The proleptic Gregorian date of days since 1970 (Howard Hinnant's civil_from_days), in 64 bits:
// gmtime's int year and strftime's year + 1900 overflow long before the seconds do.
UtcFields Split(std::chrono::sys_seconds time) {
    const std::int64_t seconds = time.time_since_epoch().count();
    // Floored by hand: days * 86400 of the earliest time would not fit.
    std::int64_t days = seconds / 86400;
    std::int64_t inDay = seconds % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    const std::int64_t shifted = days + 719468;  // days since 0000-03-01
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const auto month =
        static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    return UtcFields{yearOfEra + era * 400 + (month <= 2 ? 1 : 0),
                     month,
                     static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1),
                     static_cast<unsigned>(inDay / 3600),
                     static_cast<unsigned>(inDay / 60 % 60),
                     static_cast<unsigned>(inDay % 60)};
}

void AppendTwoDigits(std::string& text, unsigned value) {
    text.push_back(static_cast<char>('0' + value / 10));
    text.push_back(static_cast<char>('0' + value % 10));
}

constexpr std::string_view kTimestampLayout = "%Y-%m-%dT%H:%M:%SZ";

}  // namespace

std::string FormatUtc(std::chrono::sys_seconds time, std::string_view layout) {
    const UtcFields fields = Split(time);
    std::string text;
    text.reserve(layout.size() + 16);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i] != '%' || i + 1 == layout.size()) {
            text.push_back(layout[i]);
            continue;
        }
        switch (layout[++i]) {
            case 'Y':
                text += std::to_string(fields.year);
                break;
            case 'm':
                AppendTwoDigits(text, fields.month);
                break;
            case 'd':
                AppendTwoDigits(text, fields.day);
                break;
            case 'H':
                AppendTwoDigits(text, fields.hour);
                break;
            case 'M':
                AppendTwoDigits(text, fields.minute);
                break;
            case 'S':
                AppendTwoDigits(text, fields.second);
                break;
            case '%':
                text.push_back('%');
                break;
            default:
                text.push_back('%');
                text.push_back(layout[i]);
        }
    }
    return text;
}

std::string UtcTimestamp(std::chrono::sys_seconds time) {
    return FormatUtc(time, kTimestampLayout);
}

std::optional<std::chrono::sys_seconds> ParseUtcTimestamp(std::string_view text) {
    // Digits exactly where UtcTimestamp writes them: no sign, blank or short field slips through
    // to a year the clock's types cannot hold.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    const auto number = [text](std::size_t at, std::size_t length) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(number(0, 4))),
                                          std::chrono::month(number(5, 2)),
                                          std::chrono::day(number(8, 2))};
    const unsigned hour = number(11, 2);
    const unsigned minute = number(14, 2);
    const unsigned second = number(17, 2);
    if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::chrono::sys_seconds time = std::chrono::sys_days(day) + std::chrono::hours(hour) +
                                          std::chrono::minutes(minute) +
                                          std::chrono::seconds(second);
    // Years before 1000 are written without their leading zeros: only a time that reads back
    // the same is one, so that an export imported and exported again is the same bytes.
    if (UtcTimestamp(time) != text) return std::nullopt;
    return time;
}

}  // namespace vemo

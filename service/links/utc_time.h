#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// A time as UTC text after layout, as strftime writes it for these conversions only: %Y the year
// with as many digits as it has (no leading zeros; 0 is 1 BC, and earlier years are negative),
// %m %d %H %M %S two digits each, %% a percent sign. Anything else stands as it is. Every time the
// type holds has its text, to the year 292277026596.
std::string FormatUtc(std::chrono::sys_seconds time, std::string_view layout);

// "YYYY-MM-DDTHH:MM:SSZ": how exports, the API and the admin command write a link's creation.
std::string UtcTimestamp(std::chrono::sys_seconds time);
// The time UtcTimestamp wrote, for the years 1000 to 9999 that it writes with four digits;
// nullopt for any other text.
std::optional<std::chrono::sys_seconds> ParseUtcTimestamp(std::string_view text);

}  // namespace vemo

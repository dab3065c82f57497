#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ratio>
#include <string>
#include <string_view>

namespace vemo {

// The codes of the first versions: six characters of [A-Za-z0-9], all random. Still followed.
inline constexpr std::size_t kOldShortCodeLength = 6;
// A code made now: kTimePrefixLength characters of [0-9a-z] counting kTimePrefixUnit since
// 2026-01-01 UTC, then kRandomSuffixLength random characters of [A-Za-z0-9].
inline constexpr std::size_t kTimePrefixLength = 7;
inline constexpr std::size_t kRandomSuffixLength = 6;
inline constexpr std::size_t kShortCodeLength = kTimePrefixLength + kRandomSuffixLength;
using TimePrefixUnit = std::chrono::duration<std::int64_t, std::ratio<1, 32>>;

// A new code for a link made at time now. Codes made later sort after it, so a new link lands
// beside the last ones in an index on the code rather than on a random page of it, while the
// random part (35.7 bits from the kernel's CSPRNG) keeps codes from being guessed. Throws
// LinkStoreError when the kernel gives no random numbers.
std::string ShortCodeAt(std::chrono::system_clock::time_point now);
// A new code for a link made now.
std::string RandomShortCode();

// Whether text has the form of a short code, old or new (not whether one is stored).
bool IsShortCode(std::string_view text);

}  // namespace vemo

#include "service/links/short_code.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "service/links/link_store.h"

namespace vemo {

namespace {

constexpr std::string_view kCodeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// In the order of their bytes, and of one case, so that the prefixes sort by time under the
// C collation and under the locales a PostgreSQL database may use alike.
constexpr std::string_view kPrefixDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
// 2026-01-01 00:00:00 UTC: seven digits of base 36 then last until 2103.
constexpr std::chrono::sys_seconds kPrefixEpoch{std::chrono::seconds(1767225600)};

void FillRandom(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t got = getrandom(buffer, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw LinkStoreError(std::string("no random numbers: ") + std::strerror(errno));
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
}

void AppendRandomCharacters(std::string& code, std::size_t count) {
    const std::size_t end = code.size() + count;
    while (code.size() < end) {
        unsigned char bytes[16];
        FillRandom(bytes, sizeof bytes);
        for (unsigned char byte : bytes) {
            // 248 = 4 * 62: dropping the bytes above keeps every character equally likely.
            if (byte < 248 && code.size() < end) {
                code.push_back(kCodeAlphabet[byte % kCodeAlphabet.size()]);
            }
        }
    }
}

// Units since the epoch as kTimePrefixLength digits; a time before the epoch counts as the
// epoch, one past the last prefix as the last.
void AppendTimePrefix(std::string& code, std::chrono::system_clock::time_point now) {
    const std::int64_t units = std::chrono::floor<TimePrefixUnit>(now - kPrefixEpoch).count();
    std::uint64_t value = units < 0 ? 0 : static_cast<std::uint64_t>(units);
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < kTimePrefixLength; ++i) limit *= kPrefixDigits.size();
    if (value >= limit) value = limit - 1;
    char digits[kTimePrefixLength];
    for (std::size_t i = kTimePrefixLength; i-- > 0;) {
        digits[i] = kPrefixDigits[value % kPrefixDigits.size()];
        value /= kPrefixDigits.size();
    }
    code.append(digits, kTimePrefixLength);
}

bool AllIn(std::string_view text, std::string_view alphabet) {
    for (char c : text) {
        if (alphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

std::string ShortCodeAt(std::chrono::system_clock::time_point now) {
    std::string code;
    code.reserve(kShortCodeLength);
    AppendTimePrefix(code, now);
    AppendRandomCharacters(code, kRandomSuffixLength);
    return code;
}

std::string RandomShortCode() { return ShortCodeAt(std::chrono::system_clock::now()); }

bool IsShortCode(std::string_view text) {
    if (text.size() == kOldShortCodeLength) return AllIn(text, kCodeAlphabet);
    return text.size() == kShortCodeLength &&
           AllIn(text.substr(0, kTimePrefixLength), kPrefixDigits) &&
           AllIn(text.substr(kTimePrefixLength), kCodeAlphabet);
}

}  // namespace vemo

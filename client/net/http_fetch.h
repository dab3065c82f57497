#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemo {

// The longest URL the fetch sends, as long as the longest answer it takes, so that any short link
// it returned goes back whole. A longer URL is never sent, not even cut.
inline constexpr std::size_t kMaxRequestUrlBytes = 1024 * 1024;

// One HTTP/1.0 GET for an absolute "http://" URL on port 80; the answer's body, or "" on any
// failure, a URL longer than kMaxRequestUrlBytes among them. The time-out bounds the wait for
// the answer to begin.
std::string FetchHttp(const std::string& url, std::int32_t timeoutMs);

}  // namespace vemo

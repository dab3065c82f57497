#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kShortCodeLength = 6;

// Six characters of [A-Za-z0-9], drawn from the kernel's CSPRNG. Throws LinkStoreError when the
// kernel gives no random numbers.
std::string RandomShortCode();

// Whether text has the form of a short code (not whether one is stored).
bool IsShortCode(std::string_view text);

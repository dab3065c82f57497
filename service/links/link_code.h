#pragma once

#include <cstddef>
#include <string_view>

namespace vemo {

inline constexpr std::size_t kMaxCustomCodeLength = 64;

// A code a program chose for its link: 1 to 64 of [A-Za-z0-9_-], and none of the service's own
// paths ("healthz", "metrics", "api"), which would shadow it.
bool IsCustomCode(std::string_view text);

// Whether text has the form of any stored code, generated or chosen (not whether one is stored).
bool IsLinkCode(std::string_view text);

}  // namespace vemo

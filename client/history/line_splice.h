#pragma once

#include <cstddef>
#include <string>

namespace vemo {

// The bytes [begin, end) of a line.
struct LineRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A change of the store's first line: `range` replaced by `insert`.
struct LineSplice {
    LineRange range;
    std::string insert;
};

}  // namespace vemo

#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vemo {

namespace test_support {

// The first part of every row of a table of cases: its name, which names the test instance
// (with CaseName) and is what a failure prints of the row instead of its raw bytes.
struct NamedCase {
    const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const NamedCase& c) { return out << c.name; }

// Names each instance of a parameterised test after its case, as in Stores/DeleteTest.X/OnlyEntry.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace test_support

using test_support::CaseName;
using test_support::NamedCase;

}  // namespace vemo

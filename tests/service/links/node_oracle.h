#pragma once

// Node's WHATWG URL parser as an oracle: an implementation of the URL standard browsers follow.

#include <optional>
#include <string>
#include <vector>

namespace vemo {

namespace test_support {

// The node to run: the one found at configure time, or else the first on PATH; empty when there
// is none.
std::string NodeExecutable();

// Runs node on script, which reads one hex-encoded input per line (so that every byte arrives as
// it is) and writes one line per input; the lines, in order. nullopt, with a test failure, when
// node fails or does not answer for every input.
std::optional<std::vector<std::string>> RunNodeScript(const std::string& node,
                                                      const std::string& script,
                                                      const std::vector<std::string>& inputs);

// Whether the tests run on CI, where the oracle must run rather than be skipped.
bool OnCi();

// A URL's bytes for a failure message: printable ASCII as it is, everything else as \xNN.
std::string Printable(const std::string& bytes);

}  // namespace test_support

}  // namespace vemo

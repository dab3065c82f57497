#pragma once

#include <string>

namespace vemo {

// Appends byte as "%XX" with upper-case hex digits.
void AppendPercentEscape(std::string& out, unsigned char byte);

}  // namespace vemo

#include "common/percent_escape.h"

namespace vemo {

// Example: 0xE4 gives high nibble E and low nibble 4, appending "%E4".
void AppendPercentEscape(std::string& out, unsigned char byte) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

}  // namespace vemo

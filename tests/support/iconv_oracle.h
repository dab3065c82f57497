#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace vemo::test_support {

// glibc's iconv, an oracle beside the service's own code: `text` in the encoding `from` as
// UTF-8, or nothing when `text` is not valid in it.
inline std::optional<std::string> IconvToUtf8(const char* from, std::string_view text) {
    const iconv_t converter = iconv_open("UTF-8", from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no " << from;
        return std::nullopt;
    }
    std::string in(text);
    std::string out(text.size() * 4, '\0');
    char* inNext = in.data();
    std::size_t inLeft = in.size();
    char* outNext = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(converter, &inNext, &inLeft, &outNext, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

inline bool IsUtf8Page(const std::string& page) { return IconvToUtf8("UTF-8", page) == page; }

}  // namespace vemo::test_support

/*
 * Builds PostgreSQL's binary array form: five big-endian 32-bit header words (dimensions, NULL
 * flag, element type, count, lower bound), then each element as its length and bytes.
 */
#include "service/links/postgres/postgres_array.h"

#include <cstdint>

namespace vemo {

namespace {

// Big-endian, as the wire form takes it: 25 appends 00 00 00 19.
void AppendInt32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

}  // namespace

std::string PostgresBinaryArray(PostgresElement type, std::span<const std::string_view> elements) {
    std::string array;
    // Twenty bytes of header plus four per length word: elements "ab" and "c" make 20 + 6 + 5 =
    // 31.
    std::size_t size = 20;
    for (const std::string_view element : elements) size += 4 + element.size();
    array.reserve(size);
    AppendInt32(array, 1);  // dimensions
    AppendInt32(array, 0);  // no NULL among the elements
    AppendInt32(array, static_cast<std::uint32_t>(type));
    AppendInt32(array, static_cast<std::uint32_t>(elements.size()));
    AppendInt32(array, 1);  // lower bound
    for (const std::string_view element : elements) {
        AppendInt32(array, static_cast<std::uint32_t>(element.size()));
        array.append(element);
    }
    return array;
}

}  // namespace vemo

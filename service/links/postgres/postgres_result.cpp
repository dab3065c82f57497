/*
 * Turns libpq's output into plain values: an error message folded onto one line, and columns of
 * binary-format results read as their raw bytes or as 64-bit integers, the optional reader
 * checking for NULL before it reads.
 */
#include "service/links/postgres/postgres_result.h"

#include <cstddef>

namespace vemo {

std::string PostgresMessageLine(const char* message) {
    std::string text;
    for (const char* c = message ? message : ""; *c != '\0'; ++c) {
        // Each run of newlines, tabs and spaces becomes one space, leading ones are dropped and
        // trailing ones removed below, so "a\n\tb\n" gives "a b".
        const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
        if (!blank) {
            text.push_back(*c);
        } else if (!text.empty() && text.back() != ' ') {
            text.push_back(' ');
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string PostgresBytes(const PGresult* result, int column, int row) {
    // The length comes from PQgetlength, not a terminating zero, because binary values may hold
    // zero bytes.
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

std::int64_t PostgresInt64(const PGresult* result, int column, int row) {
    // A bigint in binary form: 8 bytes, big end first.
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> PostgresOptionalInt64(const PGresult* result, int column, int row) {
    if (PQgetisnull(result, row, column)) return std::nullopt;
    return PostgresInt64(result, column, row);
}

}  // namespace vemo

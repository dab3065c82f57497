#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vemo {

// One-dimensional PostgreSQL arrays in the binary form a statement parameter takes (format 1),
// so that a batch travels as one parameter without quoting or escaping any byte.
enum class PostgresElement : unsigned { Bytea = 17, Text = 25 };

// The array of the elements, none of them NULL; at least one element.
std::string PostgresBinaryArray(PostgresElement type, std::span<const std::string_view> elements);

}  // namespace vemo

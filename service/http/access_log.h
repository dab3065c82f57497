#pragma once

#include <optional>
#include <string>
#include <string_view>

struct MHD_Connection;

namespace vemo {
struct ServedRequest;

// What an access line keeps of a request's field: one byte more than it shows, so that it can
// tell the value was cut; nullopt when the request had no such field.
std::optional<std::string> LoggedField(std::optional<std::string_view> value);

// Writes the access line of an answered request to standard error, in nginx's combined format;
// delivered when all of the answer went out. One write per line, so that the lines of the
// polling threads stay whole.
void WriteAccessLine(const ServedRequest& request, bool delivered);

}  // namespace vemo

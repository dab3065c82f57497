#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace vemo {
struct ServedRequest;

// What an access line keeps of a request's field: one byte more than it shows, so that it can
// tell the value was cut; nullopt when the request had no such field.
std::optional<std::string> LoggedField(std::optional<std::string_view> value);

// Writes the access line of an answered request to standard error, in nginx's combined format;
// delivered when all of the answer went out. One write per line, so that the lines of the
// polling threads stay whole.
void WriteAccessLine(const ServedRequest& request, bool delivered);

// Writes the access line of an answer libmicrohttpd gave on its own, to a request whose request
// line it read (request, its target then shown between "-" for method and version) or not
// (nullptr, the request shown as "-"). The status and the body's size show as "-" where they are
// not known.
void WriteLibraryAnswerLine(const sockaddr* client, const ServedRequest* request,
                            std::optional<unsigned> status);

}  // namespace vemo

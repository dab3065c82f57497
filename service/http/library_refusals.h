#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>

namespace vemo {

// libmicrohttpd answers some requests itself (400 for a request line it cannot read, 414 for one
// too long, 505 for an HTTP version it does not speak) before the server has seen anything of
// them, and tells nobody but its error log. These find such answers so that the access log can
// show them: the log's callback keeps, per polling thread, the status of each refusal it reports,
// and a connection that closes having written bytes since its last answered request (TCP's own
// count) got one of them. Its status is known when all the refusals its polling thread reported
// since then had one status.

// libmicrohttpd's error log (MHD_OPTION_EXTERNAL_LOGGER); cls is unused. Its other messages are
// of no use to an operator here and are dropped, as they were before.
void NoteLibraryMessage(void* cls, const char* format, va_list arguments);

// Where a connection stood once its last request was answered, or when it opened.
struct AnswerMark {
    std::uint64_t refusals = 0;  // reported on this polling thread until then
    std::uint64_t written = 0;   // bytes written to the socket until then
};
// On the connection's polling thread: at its start (nothing written yet), and once a request is
// answered (one look at the socket).
AnswerMark MarkAtStart();
AnswerMark MarkAnswered(int fd);

struct LibraryAnswer {
    std::optional<unsigned> status;  // nullopt when the polling thread refused several ways
};
// On the connection's polling thread as it closes: the answer libmicrohttpd gave on its own
// since mark, if it gave one.
std::optional<LibraryAnswer> LibraryAnswerSince(const AnswerMark& mark, int fd);

}  // namespace vemo

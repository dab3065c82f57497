#include "service/http/library_refusals.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace vemo {

namespace {

// The one message libmicrohttpd writes for each refusal it sends itself, with the status first.
constexpr char kRefusalMessage[] =
    "Error processing request (HTTP response code is %u ('%s')). Closing connection.\n";

// The statuses of the last refusals a polling thread reported; older ones are no longer told
// apart, which only makes a status unknown.
struct ThreadRefusals {
    std::uint64_t count = 0;
    std::array<unsigned, 64> statuses{};
};
thread_local ThreadRefusals t_refusals;

// Every byte the server wrote to the socket, sent or still queued, retransmissions not counted
// twice; nullopt where the system does not tell.
std::optional<std::uint64_t> WrittenBytes(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_retrans) + sizeof info.tcpi_bytes_retrans) {
        return std::nullopt;
    }
    return info.tcpi_bytes_sent - info.tcpi_bytes_retrans + info.tcpi_notsent_bytes;
}

}  // namespace

void NoteLibraryMessage(void*, const char* format, va_list arguments) {
    if (format == nullptr || std::strcmp(format, kRefusalMessage) != 0) return;
    ThreadRefusals& refusals = t_refusals;
    refusals.statuses[refusals.count % refusals.statuses.size()] = va_arg(arguments, unsigned);
    ++refusals.count;
}

AnswerMark MarkAtStart() { return {t_refusals.count, 0}; }

AnswerMark MarkAnswered(int fd) { return {t_refusals.count, WrittenBytes(fd).value_or(0)}; }

std::optional<LibraryAnswer> LibraryAnswerSince(const AnswerMark& mark, int fd) {
    const ThreadRefusals& refusals = t_refusals;
    // libmicrohttpd reports every refusal of its own on the connection's thread before it sends
    // it: none since the mark, none for this connection.
    if (refusals.count == mark.refusals) return std::nullopt;
    const auto written = WrittenBytes(fd);
    if (!written || *written <= mark.written) return std::nullopt;
    LibraryAnswer answer;
    const std::uint64_t since = refusals.count - mark.refusals;
    if (since > refusals.statuses.size()) return answer;
    answer.status = refusals.statuses[mark.refusals % refusals.statuses.size()];
    for (std::uint64_t i = mark.refusals + 1; i < refusals.count; ++i) {
        if (refusals.statuses[i % refusals.statuses.size()] != *answer.status) {
            answer.status.reset();
            break;
        }
    }
    return answer;
}

}  // namespace vemo

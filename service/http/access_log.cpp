#include "service/http/access_log.h"

#include <microhttpd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "service/http/served_request.h"
#include "service/http/socket_address.h"

namespace vemo {

namespace {

// The most of a target or a field value an access line shows.
constexpr std::size_t kMaxLoggedBytes = 1024;

// Appends the bytes of the request as a log line may show them: no line breaks or escape
// sequences from the network reach the console.
void AppendLoggable(std::string& line, std::string_view text) {
    const bool cut = text.size() > kMaxLoggedBytes;
    for (char c : text.substr(0, kMaxLoggedBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            line += escape;
        } else {
            line += c;
        }
    }
    if (cut) line += "...";
}

// A field's value in quotes, or "-" when the request had no such field.
void AppendLoggableField(std::string& line, const std::optional<std::string>& value) {
    line += '"';
    if (value) {
        AppendLoggable(line, *value);
    } else {
        line += '-';
    }
    line += '"';
}

// The log's time of now, "12/Dec/2026:17:30:00 +0000", formatted once a second per thread.
std::string_view LogTime() {
    thread_local std::time_t shownSecond = -1;
    thread_local char shown[40];
    const std::time_t now = std::time(nullptr);
    if (now != shownSecond) {
        std::tm parts{};
        localtime_r(&now, &parts);
        std::strftime(shown, sizeof shown, "%d/%b/%Y:%H:%M:%S %z", &parts);
        shownSecond = now;
    }
    return shown;
}

}  // namespace

std::optional<std::string> LoggedField(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(value->substr(0, kMaxLoggedBytes + 1));
}

void WriteAccessLine(const ServedRequest& request, bool delivered) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Kept per thread so that its memory serves line after line.
    thread_local std::string line;
    line.clear();
    line += info != nullptr ? FormatAddress(info->client_addr, false) : "-";
    line += " - - [";
    line += LogTime();
    line += "] \"";
    AppendLoggable(line, request.method);
    line += ' ';
    AppendLoggable(line, request.target);
    line += ' ';
    AppendLoggable(line, request.version);
    line += "\" ";
    line += std::to_string(request.answer.status);
    line += ' ';
    // The body's bytes once all of the answer went out; 0 for a client that left before.
    line += delivered ? std::to_string(request.answer.body.size()) : "0";
    line += ' ';
    AppendLoggableField(line, request.referer);
    line += ' ';
    AppendLoggableField(line, request.userAgent);
    line += '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace vemo

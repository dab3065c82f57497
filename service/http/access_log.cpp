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

namespace {

struct LineParts {
    const sockaddr* client;
    std::optional<std::string_view> method;  // nullopt: "-", as are the others
    std::optional<std::string_view> target;
    std::optional<std::string_view> version;
    std::optional<unsigned> status;
    std::optional<std::size_t> bodyBytes;
    const std::optional<std::string>& referer;
    const std::optional<std::string>& userAgent;
};

void AppendPart(std::string& line, const std::optional<std::string_view>& part) {
    if (part) {
        AppendLoggable(line, *part);
    } else {
        line += '-';
    }
}

void WriteLine(const LineParts& parts) {
    // Kept per thread so that its memory serves line after line.
    thread_local std::string line;
    line.clear();
    line += parts.client != nullptr ? FormatAddress(parts.client, false) : "-";
    line += " - - [";
    line += LogTime();
    line += "] \"";
    if (parts.method || parts.target || parts.version) {
        AppendPart(line, parts.method);
        line += ' ';
        AppendPart(line, parts.target);
        line += ' ';
        AppendPart(line, parts.version);
    } else {
        line += '-';
    }
    line += "\" ";
    line += parts.status ? std::to_string(*parts.status) : "-";
    line += ' ';
    line += parts.bodyBytes ? std::to_string(*parts.bodyBytes) : "-";
    line += ' ';
    AppendLoggableField(line, parts.referer);
    line += ' ';
    AppendLoggableField(line, parts.userAgent);
    line += '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void WriteAccessLine(const ServedRequest& request, bool delivered) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // The body's bytes once all of the answer went out; 0 for a client that left before.
    WriteLine({info != nullptr ? info->client_addr : nullptr, request.method, request.target,
               request.version, static_cast<unsigned>(request.answer.status),
               delivered ? request.answer.body.size() : 0, request.referer, request.userAgent});
}

void WriteLibraryAnswerLine(const sockaddr* client, const ServedRequest* request,
                            std::optional<unsigned> status) {
    static const std::optional<std::string> kNone;
    std::optional<std::string_view> target;
    if (request != nullptr) target = request->target;
    WriteLine({client, std::nullopt, target, std::nullopt, status, std::nullopt, kNone, kNone});
}

}  // namespace vemo

#include "service/http/request_framing.h"

#include <microhttpd.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

namespace vemo {

namespace {

// libmicrohttpd 0.9 lets a NUL in the head, a line ended by LF alone and a folded line pass
// unremarked: it measures names and values up to the first NUL and takes a lone LF for CR LF. It
// reads the head in place, writing NUL over the blank after the method and before the version,
// over each field's colon and over each line's CR LF, so a well-formed head is then, byte for
// byte: method, NUL, blanks, target, NUL, version, NUL NUL, per field its name, NUL, blanks,
// value, NUL NUL, and a last NUL NUL. The walk checks that the parts libmicrohttpd reports stand
// exactly there and fill all of the head's bytes; any of those three leaves bytes unaccounted for.
// (A libmicrohttpd that laid the head out otherwise would fail every request here, at once and
// visibly, never let a doubtful one through.)
class HeadWalk {
public:
    HeadWalk(const char* start, std::size_t size) : m_at(start), m_end(start + size) {}

    // The part that must stand where the walk is.
    bool Take(const char* part, std::size_t size) {
        if (part != m_at || size > Left()) return false;
        m_at += size;
        return true;
    }
    bool Take(const char* part) { return part != nullptr && Take(part, std::strlen(part)); }
    // A blank, colon or line end that libmicrohttpd overwrote.
    bool TakeSeparator() {
        if (Left() < 1 || *m_at != '\0') return false;
        ++m_at;
        return true;
    }
    bool TakeLineEnd() { return TakeSeparator() && TakeSeparator(); }
    void SkipBlanks(bool tabsToo) {
        while (Left() > 0 && (*m_at == ' ' || (tabsToo && *m_at == '\t'))) ++m_at;
    }
    bool AtEnd() const { return m_at == m_end; }

private:
    std::size_t Left() const { return static_cast<std::size_t>(m_end - m_at); }

    const char* m_at;
    const char* m_end;
};

// A field name is a token (RFC 9110, 5.6.2): one or more of these and nothing else. Any other
// byte, a control byte above all, is read by some servers and proxies as part of the name and by
// others as ending it, so "Content-Length\x0B" could be a length to one and none to the next.
bool IsTokenChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
}

bool IsDigits(std::string_view value) {
    return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
}

struct FieldsCheck {
    HeadWalk& walk;
    HeadFields& fields;
    bool sound = true;
    unsigned contentLengths = 0;
    bool transferEncoding = false;
};

bool IsField(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() &&
           strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

void KeepFirst(std::optional<std::string_view>& kept, std::string_view value) {
    if (!kept) kept = value;
}

// Goes on after an unsound field, checking nothing more, so that the fields are gathered whole.
MHD_Result CheckField(void* context, MHD_ValueKind, const char* name, std::size_t nameSize,
                      const char* value, std::size_t valueSize) {
    auto& check = *static_cast<FieldsCheck*>(context);
    const std::string_view nameText(name, nameSize);
    const std::string_view valueText(value, valueSize);
    if (check.sound) {
        HeadWalk& walk = check.walk;
        bool placed = walk.Take(name, nameSize) && walk.TakeSeparator();
        if (placed) {
            walk.SkipBlanks(true);
            placed = walk.Take(value, valueSize) && walk.TakeLineEnd();
        }
        check.sound = placed && IsToken(nameText) && valueText.find('\r') == std::string_view::npos;
    }
    HeadFields& fields = check.fields;
    if (IsField(nameText, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        ++check.contentLengths;
        check.sound = check.sound && IsDigits(valueText);
        if (check.contentLengths == 1 &&
            valueText.find_first_not_of('0') != std::string_view::npos) {
            fields.announcesBody = true;
        }
        std::size_t length = 0;
        const char* end = valueText.data() + valueText.size();
        if (check.contentLengths == 1 && IsDigits(valueText)) {
            const auto [stop, error] = std::from_chars(valueText.data(), end, length);
            if (error == std::errc() && stop == end) fields.contentLength = length;
        }
    } else if (IsField(nameText, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        check.transferEncoding = true;
        fields.announcesBody = true;
    } else if (IsField(nameText, MHD_HTTP_HEADER_REFERER)) {
        KeepFirst(fields.referer, valueText);
    } else if (IsField(nameText, MHD_HTTP_HEADER_USER_AGENT)) {
        KeepFirst(fields.userAgent, valueText);
    }
    return MHD_YES;
}

}  // namespace

bool IsWellFramedRequest(MHD_Connection* connection, const RequestLine& line, HeadFields& fields) {
    fields = {};
    const MHD_ConnectionInfo* head =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    const bool lineSound = head != nullptr && line.method != nullptr && line.rawTarget != nullptr &&
                           line.target.find('\r') == std::string_view::npos;
    HeadWalk walk(line.method, lineSound ? head->header_size : 0);
    FieldsCheck check{walk, fields, lineSound};
    if (check.sound) {
        check.sound = walk.Take(line.method) && walk.TakeSeparator();
        walk.SkipBlanks(false);
        check.sound = check.sound && walk.Take(line.rawTarget, line.target.size()) &&
                      walk.TakeSeparator() && walk.Take(line.version) && walk.TakeLineEnd();
    }
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CheckField, &check);
    return check.sound && walk.TakeLineEnd() && walk.AtEnd() && check.contentLengths <= 1 &&
           !(check.contentLengths == 1 && check.transferEncoding);
}

}  // namespace vemo

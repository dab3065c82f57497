#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct MHD_Connection;

namespace vemo {

// The request line as libmicrohttpd handed its parts over, each pointing into its read buffer.
struct RequestLine {
    const char* method;
    const char* rawTarget;    // where the URI log callback saw the target
    std::string_view target;  // a copy taken there, before libmicrohttpd decoded it in place
    const char* version;
};

// Whether libmicrohttpd read the head as one well-formed HTTP/1.x request head, so that none of
// its bytes, and none after it, can end up in another request: every line ends in CR LF, no NUL
// and no bare CR stands in the request line or a field, every field name is a token (RFC 9110's
// tchar only: no blank, control byte or byte above 0x7E), no line is folded, and at most one
// Content-Length (digits only) and never one beside Transfer-Encoding says where the body ends.
// Call it once the head is complete, on the first call of the request's handler.
// It gathers what the request's handling needs of the fields in the same pass, into `fields`,
// whatever the verdict: the first of each field, as a lookup by name would find it.
struct HeadFields {
    bool announcesBody = false;  // a Content-Length other than 0, or a Transfer-Encoding
    std::optional<std::size_t> contentLength;  // the first one's, when it is a number that fits
    std::optional<std::string_view> referer;
    std::optional<std::string_view> userAgent;
};
bool IsWellFramedRequest(MHD_Connection* connection, const RequestLine& line, HeadFields& fields);

}  // namespace vemo

// The service's reading of any request target, the Location it would write for any stored
// bytes, and the client's request for any long URL as the service reads it back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "client/actions/create_short_link.h"
#include "client/actions/create_short_link_internal.h"
#include "common/percent_escape.h"
#include "fuzz/fuzz_check.h"
#include "service/links/link_code.h"
#include "service/links/link_location.h"
#include "service/links/long_url.h"
#include "service/links/url_text.h"
#include "service/routes/http_answer.h"
#include "service/routes/request_router.h"

namespace vemo {

namespace {

const ServiceIdentity kService{ServiceHost, {}};

void CheckAnswer(const HttpAnswer& answer) {
    FUZZ_CHECK(answer.status == 400 || answer.status == 404);
    // The client takes any answer holding "http://" for a short link.
    if (answer.contentType == kPlainTextType) {
        FUZZ_CHECK(answer.body.find("http://") == std::string::npos);
    }
}

// A Location header holds printable ASCII without blanks or angle brackets, whatever the stored
// bytes were. It is the URL as a browser writes it, so a host a browser takes may hold a '"'
// (the service refuses to shorten such a host, but an import may bring one).
void CheckLocation(std::string_view bytes) {
    for (const char c : LocationFor(bytes)) {
        FUZZ_CHECK(c > ' ' && c < 0x7F && c != '<' && c != '>');
    }
}

void CheckRouting(std::string_view bytes) {
    const ServiceRequest request = ParseServiceRequest("GET", bytes, kService);
    std::visit(
        [](const auto& parsed) {
            using Kind = std::decay_t<decltype(parsed)>;
            if constexpr (std::is_same_v<Kind, CreateLinkRequest>) {
                FUZZ_CHECK(CheckLongUrl(parsed.longUrl, kService) == LongUrlVerdict::Valid);
            } else if constexpr (std::is_same_v<Kind, FollowLinkRequest> ||
                                 std::is_same_v<Kind, StatsRequest>) {
                FUZZ_CHECK(IsLinkCode(parsed.code));
            } else if constexpr (std::is_same_v<Kind, HttpAnswer>) {
                CheckAnswer(parsed);
            }
        },
        request);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    return text.size() >= lowerPrefix.size() &&
           std::equal(lowerPrefix.begin(), lowerPrefix.end(), text.begin(), [](char p, char c) {
               return p == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
           });
}

// The service keeps the client's long URL byte for byte: it reads back the "&" the client escapes,
// and the control bytes a request line cannot carry stay escaped, as a browser escapes them. Left
// out: URLs holding "%26" of their own, which come back as "&", and wholly escaped ones
// ("http%3A..."), which are decoded once.
void CheckClientRequest(std::string_view bytes) {
    const std::string longUrl(bytes);
    if (longUrl.find("%26") != std::string::npos || StartsWithIgnoringCase(longUrl, "http%3a") ||
        StartsWithIgnoringCase(longUrl, "https%3a")) {
        return;
    }
    std::string kept;
    for (const char c : longUrl) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            AppendPercentEscape(kept, byte);
        } else {
            kept += c;
        }
    }
    const ServiceRequest parsed = ParseServiceRequest("GET", BuildRequestUrl(longUrl), kService);
    if (CheckLongUrl(kept, kService) == LongUrlVerdict::Valid) {
        const auto* create = std::get_if<CreateLinkRequest>(&parsed);
        FUZZ_CHECK(create != nullptr && create->longUrl == kept);
    } else {
        const auto* refusal = std::get_if<HttpAnswer>(&parsed);
        FUZZ_CHECK(refusal != nullptr && refusal->status == 400);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckRouting(bytes);
    CheckLocation(bytes);
    CheckClientRequest(bytes);

    const std::string decoded = PercentDecode(bytes);
    FUZZ_CHECK(decoded.size() <= bytes.size());
    if (bytes.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == bytes);
    return 0;
}

}  // namespace vemo

// The service's reading of any request target, the Location it would write for any stored
// bytes, and the client's request for any long URL as the service reads it back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "create_short_link.h"
#include "create_short_link_internal.h"
#include "fuzz_check.h"
#include "http_message.h"
#include "link_store.h"
#include "long_url.h"
#include "request_router.h"

namespace {

const ServiceIdentity kService{ServiceHost, {}};

void CheckAnswer(const HttpAnswer& answer) {
    FUZZ_CHECK(answer.status == 400 || answer.status == 404);
    // The client takes any answer holding "http://" for a short link.
    if (answer.contentType == kPlainTextType) {
        FUZZ_CHECK(answer.body.find("http://") == std::string::npos);
    }
}

// A Location header holds printable ASCII without blanks, whatever the stored bytes were.
void CheckLocation(std::string_view bytes) {
    for (const char c : UriForLocation(bytes)) {
        FUZZ_CHECK(c > ' ' && c < 0x7F && c != '"' && c != '<' && c != '>');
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
                FUZZ_CHECK(IsShortCode(parsed.code));
            } else if constexpr (std::is_same_v<Kind, HttpAnswer>) {
                CheckAnswer(parsed);
            }
        },
        request);
}

// The service creates a link for exactly the bytes of the client's request when they carry no
// "%" of their own (which the client sends unchanged and the service decodes) and are a URL it
// accepts.
void CheckClientRequest(std::string_view bytes) {
    const std::string longUrl(bytes);
    if (longUrl.find('%') != std::string::npos) return;
    const ServiceRequest parsed = ParseServiceRequest("GET", BuildRequestUrl(longUrl), kService);
    if (CheckLongUrl(longUrl, kService) == LongUrlVerdict::Valid) {
        const auto* create = std::get_if<CreateLinkRequest>(&parsed);
        FUZZ_CHECK(create != nullptr && create->longUrl == longUrl);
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

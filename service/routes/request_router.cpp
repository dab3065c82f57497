#include "service/routes/request_router.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "service/links/link_code.h"
#include "service/links/link_location.h"
#include "service/links/link_store.h"
#include "service/links/url_text.h"
#include "service/routes/service_pages.h"

namespace vemo {

namespace {

constexpr std::string_view kCreatePath = "/index.php";
constexpr std::string_view kLongUrlKey = "longurl=";
constexpr char kStatsSuffix = '+';
constexpr std::string_view kHealthPath = "/healthz";
constexpr std::string_view kMetricsPath = "/metrics";
constexpr std::string_view kRobotsPath = "/robots.txt";

// The path and query of an origin-form ("/...") or absolute ("http://host/...") target.
std::optional<std::string> PathAndQuery(std::string_view target) {
    if (target.starts_with('/')) return std::string(target);
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!StartsWithIgnoringCase(target, scheme)) continue;
        const std::string_view rest = target.substr(scheme.size());
        const std::size_t pathStart = rest.find_first_of("/?");
        if (pathStart == std::string_view::npos) return std::string("/");
        if (rest[pathStart] == '?') {
            // Appended rather than "/" + std::string: GCC 12 warns falsely (-Wrestrict) there.
            std::string path("/");
            path.append(rest.substr(pathStart));
            return path;
        }
        return std::string(rest.substr(pathStart));
    }
    return std::nullopt;
}

// The still encoded long URL: everything after "longurl=", which is the first parameter or
// follows an "&". The client writes "&" inside the URL as "%26", but callers that do not are
// served too, as the rest of the query is taken whole.
std::optional<std::string_view> EncodedLongUrl(std::string_view query) {
    if (query.starts_with(kLongUrlKey)) return query.substr(kLongUrlKey.size());
    const std::size_t key = query.find("&longurl=");
    if (key == std::string_view::npos) return std::nullopt;
    return query.substr(key + 1 + kLongUrlKey.size());
}

const char* RefusalFor(LongUrlVerdict verdict) {
    switch (verdict) {
        case LongUrlVerdict::Valid:
            return nullptr;
        case LongUrlVerdict::Empty:
            return kMessageNoUrl;
        case LongUrlVerdict::TooLong:
            return kMessageUrlTooLong;
        case LongUrlVerdict::Malformed:
            return kMessageInvalidUrl;
        case LongUrlVerdict::NotHttp:
            return kMessageNotHttp;
        case LongUrlVerdict::PointsAtService:
            return kMessageOwnLink;
    }
    return kMessageInvalidUrl;
}

// The long URL as its sender meant it. The desktop client escapes only "&" (as "%26", and the
// control bytes it cannot send raw), so every other escape is part of the URL and stays as it is:
// "%C3%BC", "%23" or "%2F" decoded would point somewhere else. A program that escaped the whole
// URL ("https%3A%2F%2F...") gets it decoded once.
std::string LongUrlFromQuery(std::string_view encoded) {
    if (StartsWithIgnoringCase(encoded, "http%3a") || StartsWithIgnoringCase(encoded, "https%3a")) {
        return PercentDecode(encoded);
    }
    std::string longUrl;
    longUrl.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.substr(i, 3) == "%26") {
            longUrl += '&';
            i += 2;
        } else {
            longUrl += encoded[i];
        }
    }
    return longUrl;
}

ServiceRequest ParseCreate(std::string_view encoded, const ServiceIdentity& service) {
    std::string longUrl = LongUrlFromQuery(encoded);
    if (const char* refusal = RefusalFor(CheckLongUrl(longUrl, service))) {
        return TextAnswer(400, refusal);
    }
    return CreateLinkRequest{std::move(longUrl)};
}

// The landing page's form sends its field as a browser encodes forms: a blank as "+".
ServiceRequest ParseFormCreate(std::string_view encoded, const ServiceIdentity& service) {
    encoded = encoded.substr(0, encoded.find('&'));
    std::string plusAsBlank(encoded);
    for (char& c : plusAsBlank) {
        if (c == '+') c = ' ';
    }
    std::string longUrl = PercentDecode(plusAsBlank);
    if (const char* refusal = RefusalFor(CheckLongUrl(longUrl, service))) {
        return HtmlAnswer(400, LandingPage(refusal));
    }
    return CreateLinkRequest{std::move(longUrl), true};
}

// HEAD only asks, so it must never store a link, as link checkers and previews send it to any
// address they see; nor can it say what a GET would answer, a link made only by that GET.
HttpAnswer CreateByHeadRefusal() {
    HttpAnswer refusal = TextAnswer(405, kMessageMethodNotAllowed);
    refusal.extraHeaders.emplace_back("Allow", "GET");
    return refusal;
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang before 17 deduces no aggregate's template arguments by itself.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// A temporary redirect may be kept by the visitor's own browser for a short while only, so that a
// visit a few minutes later reaches the service and is counted again; shared caches keep none.
// A permanent one is cached for good and later visits from that browser never arrive.
HttpAnswer RedirectAnswer(const LinkTarget& target, RedirectKind kind) {
    const bool permanent = kind == RedirectKind::Permanent;
    HttpAnswer redirect = TextAnswer(permanent ? 301 : 302, "");
    // Worked out once where the store keeps the link in memory.
    redirect.extraHeaders.emplace_back(
        "Location", target.location ? *target.location : LocationFor(target.longUrl));
    if (!permanent) redirect.extraHeaders.emplace_back("Cache-Control", "private, max-age=90");
    return redirect;
}

}  // namespace

std::string ShortLink(const ServiceIdentity& service, std::string_view code) {
    return (service.https ? "https://" : "http://") + service.host + "/" + std::string(code);
}

std::string ClientShortLink(const ServiceIdentity& service, std::string_view code) {
    return "http://" + service.host + "/" + std::string(code);
}

HttpAnswer StoreFailureAnswer() {
    try {
        throw;
    } catch (const LinkStoreTakesNoWrites&) {
        // Said once on the console when it began; a line per refused create would bury the log.
        return TextAnswer(503, kMessageDatabaseUnavailable);
    } catch (const LinkStoreUnavailable& error) {
        std::fprintf(stderr, "shortlink-service: %s\n", error.what());
        return TextAnswer(503, kMessageDatabaseUnavailable);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shortlink-service: %s\n", error.what());
        return TextAnswer(500, kMessageInternalError);
    }
}

ServiceRequest ParseServiceRequest(std::string_view method, std::string_view target,
                                   const ServiceIdentity& service) {
    if (method != "GET" && method != "HEAD") {
        HttpAnswer refusal = TextAnswer(405, kMessageMethodNotAllowed);
        refusal.extraHeaders.emplace_back("Allow", "GET, HEAD");
        return refusal;
    }
    const auto pathAndQuery = PathAndQuery(target);
    if (!pathAndQuery) return TextAnswer(400, kMessageBadRequest);

    const std::string_view whole = *pathAndQuery;
    const std::size_t questionMark = whole.find('?');
    const std::string_view path = whole.substr(0, questionMark);
    const std::string_view query = questionMark == std::string_view::npos
                                       ? std::string_view()
                                       : whole.substr(questionMark + 1);

    const bool head = method == "HEAD";
    if (path == kCreatePath) {
        if (head) return CreateByHeadRefusal();
        const auto encoded = EncodedLongUrl(query);
        if (!encoded) return TextAnswer(400, kMessageNoUrl);
        return ParseCreate(*encoded, service);
    }
    if (path == "/") {
        const auto encoded = EncodedLongUrl(query);
        if (!encoded) return LandingPageRequest{};
        if (head) return CreateByHeadRefusal();
        return ParseFormCreate(*encoded, service);
    }
    if (path == kHealthPath) return HealthRequest{};
    if (path == kMetricsPath) return MetricsRequest{};
    if (path == kRobotsPath) return RobotsRequest{};
    const std::string_view name = path.substr(1);
    // A HEAD asks about the link (a link checker, a preview); only a GET is a visit.
    if (IsLinkCode(name)) return FollowLinkRequest{std::string(name), method == "GET"};
    if (name.ends_with(kStatsSuffix) && IsLinkCode(name.substr(0, name.size() - 1))) {
        return StatsRequest{std::string(name.substr(0, name.size() - 1))};
    }
    return TextAnswer(404, kMessagePageNotFound);
}

HttpAnswer AnswerServiceRequest(const ServiceRequest& request, LinkStore& store,
                                const ServiceIdentity& service, RedirectKind redirectKind) {
    try {
        return std::visit(
            Overloaded{
                [&](const CreateLinkRequest& create) {
                    const CreateLinkRequest* const creates[] = {&create};
                    return std::move(AnswerCreateRequests(creates, store, service).front());
                },
                [&](const FollowLinkRequest& follow) {
                    return FollowAnswer(follow, store.TargetFor(follow.code), store, redirectKind);
                },
                [&](const StatsRequest& request) {
                    const auto stats = store.StatsFor(request.code);
                    if (!stats || stats->state == LinkState::Deleted) {
                        return TextAnswer(404, kMessageLinkNotFound);
                    }
                    if (stats->state == LinkState::Disabled) {
                        return HtmlAnswer(410, TakenDownPage());
                    }
                    return HtmlAnswer(
                        200, StatsPage(LinkFigures{ShortLink(service, request.code), stats->longUrl,
                                                   stats->created, stats->clicks}));
                },
                [](const LandingPageRequest&) { return HtmlAnswer(200, LandingPage()); },
                [&](const HealthRequest&) {
                    HttpAnswer health = TextAnswer(200, kMessageHealthy);
                    try {
                        store.CheckHealth();
                    } catch (const std::exception&) {
                        // Whatever failed, the balancer must send no one here for now.
                        health = TextAnswer(503, kMessageDatabaseUnavailable);
                    }
                    health.extraHeaders.emplace_back("Cache-Control", "no-store");
                    return health;
                },
                [](const MetricsRequest&) { return TextAnswer(404, kMessagePageNotFound); },
                [](const RobotsRequest&) { return TextAnswer(200, kRobotsText); },
                [](const HttpAnswer& refusal) { return refusal; },
            },
            request);
    } catch (const std::exception&) {
        return StoreFailureAnswer();
    }
}

HttpAnswer FollowAnswer(const FollowLinkRequest& follow, const std::optional<LinkTarget>& target,
                        LinkStore& store, RedirectKind redirectKind) {
    if (!target || target->state == LinkState::Deleted) {
        return TextAnswer(404, kMessageLinkNotFound);
    }
    if (target->state == LinkState::Disabled) return HtmlAnswer(410, TakenDownPage());
    if (follow.countVisit) store.CountClick(follow.code);
    return RedirectAnswer(*target, redirectKind);
}

std::vector<HttpAnswer> AnswerFollowRequests(std::span<const FollowLinkRequest* const> follows,
                                             LinkStore& store, RedirectKind redirectKind) {
    std::vector<HttpAnswer> answers;
    answers.reserve(follows.size());
    try {
        std::vector<std::string_view> codes;
        codes.reserve(follows.size());
        for (const FollowLinkRequest* follow : follows) codes.push_back(follow->code);
        const std::vector<std::optional<LinkTarget>> targets = store.TargetsFor(codes);
        for (std::size_t i = 0; i < follows.size(); ++i) {
            answers.push_back(FollowAnswer(*follows[i], targets[i], store, redirectKind));
        }
    } catch (const std::exception&) {
        answers.assign(follows.size(), StoreFailureAnswer());
    }
    return answers;
}

bool IsDatabaseFailure(const HttpAnswer& answer) {
    return answer.status == 500 ||
           (answer.status == 503 && answer.body == kMessageDatabaseUnavailable);
}

HttpAnswer CreateRefusalAnswer(int status, const char* message, bool fromForm) {
    return fromForm ? HtmlAnswer(status, LandingPage(message)) : TextAnswer(status, message);
}

std::vector<HttpAnswer> AnswerCreateRequests(std::span<const CreateLinkRequest* const> creates,
                                             LinkStore& store, const ServiceIdentity& service) {
    std::vector<HttpAnswer> answers;
    answers.reserve(creates.size());
    try {
        std::vector<std::string_view> longUrls;
        longUrls.reserve(creates.size());
        for (const CreateLinkRequest* create : creates) longUrls.push_back(create->longUrl);
        const std::vector<std::string> codes = store.CodesFor(longUrls);
        for (std::size_t i = 0; i < creates.size(); ++i) {
            if (codes[i].empty()) {
                answers.push_back(
                    CreateRefusalAnswer(403, kMessageTargetTakenDown, creates[i]->fromForm));
                continue;
            }
            answers.push_back(creates[i]->fromForm
                                  ? HtmlAnswer(200, LandingPage({}, ShortLink(service, codes[i])))
                                  : TextAnswer(200, ClientShortLink(service, codes[i])));
        }
    } catch (const std::exception&) {
        answers.assign(creates.size(), StoreFailureAnswer());
    }
    return answers;
}

}  // namespace vemo

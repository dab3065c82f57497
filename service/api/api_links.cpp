/*
 * Builds the API's answers for creating, looking up and deleting links, each turning what the
 * store returns into a JSON answer with a status. A create first tries the write. When the write
 * does not go through, it reads back which code the URL holds to choose 200, 403 or 409. Lookup
 * and delete check the link's state and whether the caller may manage its owner before they
 * answer. Any std::exception from the store is caught and answered as a store failure. An empty
 * stored code stands for a URL whose link the operator disabled.
 */
#include "service/api/api_links.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "service/links/link_store.h"
#include "service/links/link_transfer.h"
#include "service/links/url_text.h"
#include "service/routes/request_router.h"

namespace vemo {

namespace {

using Json = nlohmann::ordered_json;

// The keys stay in this order because Json is ordered_json; "url" goes through UrlForJson so that
// stored bytes that are not UTF-8 still make valid JSON.
Json LinkJson(std::string_view code, const LinkStats& stats, const ServiceIdentity& service) {
    return Json{{"code", code},
                {"short", ShortLink(service, code)},
                {"url", UrlForJson(stats.longUrl)},
                {"created", UtcTimestamp(stats.created)}};
}

HttpAnswer NoSuchLinkAnswer() { return ApiErrorAnswer(404, "no such link"); }

HttpAnswer LinkAnswer(int status, std::string_view code, LinkStore& links,
                      const ServiceIdentity& service) {
    // The link is read back after the write, so the answer shows what the store holds; a link gone
    // or deleted by then is answered 404 even where 201 was meant.
    const auto stats = links.StatsFor(code);
    // Deleted between the write and this read by an operator's command.
    if (!stats || stats->state == LinkState::Deleted) return NoSuchLinkAnswer();
    return JsonAnswer(status, LinkJson(code, *stats, service).dump());
}

// The operator disabled the link the URL has (the store gives its code as empty): no new one may
// lead there.
HttpAnswer TakenDownAnswer() { return ApiErrorAnswer(403, "links to this URL were taken down"); }

// The operator disabled the link: it stays as it is for the operator to decide.
HttpAnswer UnderTakedownAnswer() {
    return JsonAnswer(409, Json{{"error",
                                 "the link was disabled by the operator; only the "
                                 "operator can change or delete it"},
                                {"state", "disabled"}}
                               .dump());
}

// Only a successful AddLinkWithCode makes a new link, owned by the caller's key; on failure the
// URL's stored code tells why the write was refused.
HttpAnswer CreateWithCode(const ApiCreate& create, const std::string& code, const ApiCaller& caller,
                          LinkStore& links, LinkAdministration& administration,
                          const ServiceIdentity& service) {
    if (administration.AddLinkWithCode(code, create.longUrl, caller.keyId)) {
        return LinkAnswer(201, code, links, service);
    }
    const auto stored = administration.StoredCodeFor(create.longUrl);
    // Example: the same {"url": U, "code": "abc"} sent twice gets 201 and then 200, since the
    // second write fails and U's stored code is "abc".
    if (stored == code) return LinkAnswer(200, code, links, service);
    if (stored && stored->empty()) return TakenDownAnswer();
    if (stored) {
        return JsonAnswer(
            409,
            Json{{"error", "the URL has a link under another code"}, {"code", *stored}}.dump());
    }
    // The URL has no link, yet the write failed: another URL already holds the code.
    return ApiErrorAnswer(409, "the code is taken");
}

}  // namespace

HttpAnswer AnswerApiCreate(const ApiCreate& create, const ApiCaller& caller, LinkStore& links,
                           LinkAdministration& administration, const ServiceIdentity& service) {
    try {
        if (create.code) {
            return CreateWithCode(create, *create.code, caller, links, administration, service);
        }
        // An existing link for the URL is answered 200 and keeps its owner; only the next step may
        // make a link for this caller.
        if (const auto stored = administration.StoredCodeFor(create.longUrl)) {
            if (stored->empty()) return TakenDownAnswer();
            return LinkAnswer(200, *stored, links, service);
        }
        const std::string code = administration.OwnedCodeFor(create.longUrl, caller.keyId);
        // As with StoredCodeFor, an empty code here means the URL's link was taken down.
        if (code.empty()) return TakenDownAnswer();
        return LinkAnswer(201, code, links, service);
    } catch (const std::exception&) {
        return ApiStoreFailureAnswer();
    }
}

HttpAnswer AnswerApiLookup(std::string_view code, const ApiCaller& caller, LinkStore& links,
                           const ServiceIdentity& service) {
    try {
        const auto stats = links.StatsFor(code);
        // A deleted link counts as absent, and the three refusals share one answer so that none of
        // them can be told apart.
        if (!stats || stats->state == LinkState::Deleted || !caller.MayManage(stats->owner)) {
            return NoSuchLinkAnswer();
        }
        Json link = LinkJson(code, *stats, service);
        link["clicks"] = stats->clicks;
        // Deleted was refused above, so any state other than Active shows as "disabled".
        link["state"] = stats->state == LinkState::Active ? "active" : "disabled";
        return JsonAnswer(200, link.dump());
    } catch (const std::exception&) {
        return ApiStoreFailureAnswer();
    }
}

HttpAnswer AnswerApiDelete(std::string_view code, const ApiCaller& caller, LinkStore& links,
                           LinkAdministration& administration) {
    try {
        // A link's owner never changes, so it may be asked before the delete; its state may, so
        // the delete itself takes only an active link.
        const auto stats = links.StatsFor(code);
        if (!stats || stats->state == LinkState::Deleted || !caller.MayManage(stats->owner)) {
            return NoSuchLinkAnswer();
        }
        // The state may change after the read above: the delete returns the state it found, and it
        // deletes only an active link.
        const std::optional<LinkState> had = administration.DeleteActiveLink(code);
        // The operator disabled the link between the read and the delete.
        if (had == LinkState::Disabled) return UnderTakedownAnswer();
        // nullopt or Deleted: the link went away meanwhile, so it is answered as absent.
        if (had != LinkState::Active) return NoSuchLinkAnswer();
        return JsonAnswer(204, "");
    } catch (const std::exception&) {
        return ApiStoreFailureAnswer();
    }
}

HttpAnswer ApiUnauthorizedAnswer() {
    HttpAnswer refusal =
        ApiErrorAnswer(401, "a valid API key is needed: Authorization: Bearer KEY");
    // The challenge header names the scheme a 401 expects, here the Bearer key.
    refusal.extraHeaders.emplace_back("WWW-Authenticate", "Bearer");
    return refusal;
}

HttpAnswer ApiKeyFailuresAnswer(std::chrono::seconds wait) {
    HttpAnswer refusal =
        ApiErrorAnswer(429, "too many calls without a valid key from this address");
    // Whole seconds, e.g. a wait of 30 s sends "Retry-After: 30".
    refusal.extraHeaders.emplace_back("Retry-After", std::to_string(wait.count()));
    return refusal;
}

HttpAnswer ApiStoreFailureAnswer() {
    // Only the status is taken from the router's answer; its body is replaced by a JSON one, with
    // the database message for 503 and "internal error" for any other status.
    const HttpAnswer failure = StoreFailureAnswer();
    return ApiErrorAnswer(failure.status,
                          failure.status == 503 ? "the database is unavailable" : "internal error");
}

std::string UrlForJson(std::string_view longUrl) {
    return IsUtf8(longUrl) ? std::string(longUrl) : UriForLocation(longUrl);
}

}  // namespace vemo

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/windows1252.h"
#include "service/links/link_store.h"
#include "service/links/long_url.h"
#include "service/routes/http_answer.h"

namespace vemo {

// The answer texts the client shows: Windows-1252, one short line each, as the client's message
// label holds no more than "Erfolgreich eingetragen"; none holds "http://", which the client
// would take for a short link.
inline constexpr const char* kMessageBadRequest = "Ungültige Anfrage"_cp1252;
inline constexpr const char* kMessageNoUrl = "Keine URL angegeben"_cp1252;
inline constexpr const char* kMessageInvalidUrl = "Ungültige URL"_cp1252;
inline constexpr const char* kMessageNotHttp = "Nur http/https erlaubt"_cp1252;
inline constexpr const char* kMessageUrlTooLong = "URL zu lang"_cp1252;
inline constexpr const char* kMessageOwnLink = "Link auf diesen Dienst"_cp1252;
inline constexpr const char* kMessageLinkNotFound = "Kurzlink nicht gefunden"_cp1252;
inline constexpr const char* kMessagePageNotFound = "Seite nicht gefunden"_cp1252;
inline constexpr const char* kMessageMethodNotAllowed = "Methode nicht erlaubt"_cp1252;
inline constexpr const char* kMessageRequestTooLarge = "Anfrage zu groß"_cp1252;
inline constexpr const char* kMessageInternalError = "Interner Fehler"_cp1252;
inline constexpr const char* kMessageBusy = "Dienst überlastet"_cp1252;
inline constexpr const char* kMessageDatabaseUnavailable = "Datenbank nicht bereit"_cp1252;
inline constexpr const char* kMessageCreateNotAllowed = "Erstellen nicht erlaubt"_cp1252;
inline constexpr const char* kMessageTooManyCreates = "Zu viele Anfragen"_cp1252;
inline constexpr const char* kMessageDatabaseFull = "Datenbank voll"_cp1252;
inline constexpr const char* kMessageNoAccess = "Kein Zugriff"_cp1252;
inline constexpr const char* kMessageTargetTakenDown = "Ziel gesperrt"_cp1252;
inline constexpr const char* kMessageHealthy = "OK"_cp1252;

// Crawlers stay off the figures pages and the operator's endpoints.
inline constexpr char kRobotsText[] =
    "User-agent: *\nDisallow: /*+\nDisallow: /metrics\nDisallow: /healthz\n";

struct CreateLinkRequest {
    std::string longUrl;    // decoded and checked
    bool fromForm = false;  // sent by the landing page's form: answered with a page
};

struct FollowLinkRequest {
    std::string code;
    bool countVisit = true;  // a GET; a HEAD only looks
};

// 302 lets the service count every visit; 301 is cached by browsers, so a browser's later visits
// go straight to the long URL and are never counted.
enum class RedirectKind { Temporary, Permanent };

struct StatsRequest {
    std::string code;
};

struct LandingPageRequest {};

// "/healthz": whether the database answers and takes writes, for a load balancer.
struct HealthRequest {};

// "/metrics": the server's counters, which only the server holds and answers.
struct MetricsRequest {};

struct RobotsRequest {};

// What a request asks for, or the answer that refuses it.
using ServiceRequest =
    std::variant<CreateLinkRequest, FollowLinkRequest, StatsRequest, LandingPageRequest,
                 HealthRequest, MetricsRequest, RobotsRequest, HttpAnswer>;

// Reads a request's method and raw target: "/index.php?longurl=U" creates a link for U (the
// whole rest of the query with "%26" read as "&", or percent-decoded once when the whole URL was
// escaped: "http%3A..."), "/CODE" follows one, "/CODE+" shows its figures,
// "/" is the landing page and "/?longurl=U" its form; "/healthz", "/metrics" and "/robots.txt"
// are what their names say. The target may be absolute
// ("http://host/index.php?...") or start at the path. HEAD is read as GET, except that it never
// creates: HEAD of "/index.php" or of the form's "/?longurl=U" answers 405 with "Allow: GET".
ServiceRequest ParseServiceRequest(std::string_view method, std::string_view target,
                                   const ServiceIdentity& service);

// The answer to a parsed request: the short link (ClientShortLink), a redirect to
// the long URL, a page, or a refusal. A store that cannot be reached gives a 503 answer, any
// other store failure a 500 answer. A MetricsRequest is the server's to answer: 404 here. A
// disabled link and its figures answer 410 with a page, a deleted one 404 as an unknown code, and
// a create of a disabled link's URL 403.
HttpAnswer AnswerServiceRequest(const ServiceRequest& request, LinkStore& store,
                                const ServiceIdentity& service,
                                RedirectKind redirectKind = RedirectKind::Temporary);

// The answer to a visit of follow.code, whose link the store knows as target (nullopt: never
// stored); counts the visit when it redirects.
HttpAnswer FollowAnswer(const FollowLinkRequest& follow, const std::optional<LinkTarget>& target,
                        LinkStore& store, RedirectKind redirectKind);

// The answers to several visits at once, answers[i] to follows[i], as AnswerServiceRequest gives
// them: the links the store has to ask its database for are asked for together. A store failure
// is the answer to each of them.
std::vector<HttpAnswer> AnswerFollowRequests(std::span<const FollowLinkRequest* const> follows,
                                             LinkStore& store, RedirectKind redirectKind);

// Whether answer tells of a failed database rather than of the request.
bool IsDatabaseFailure(const HttpAnswer& answer);

// A refused create: text for the client, the landing page for its form.
HttpAnswer CreateRefusalAnswer(int status, const char* message, bool fromForm);

// The answers to several creates at once, answers[i] to creates[i], as AnswerServiceRequest gives
// them: their links are committed together, so that they cost one durable write. A store failure
// is the answer to each of them.
std::vector<HttpAnswer> AnswerCreateRequests(std::span<const CreateLinkRequest* const> creates,
                                             LinkStore& store, const ServiceIdentity& service);

// The short link of code under the service's public base URL, "https://<host>/<code>" when that
// is https: what the API and the pages show.
std::string ShortLink(const ServiceIdentity& service, std::string_view code);
// The short link as index.php answers it: "http://<host>/<code>" whatever the public base URL,
// as the desktop client takes only answers that begin with "http://" (a TLS proxy in front sends
// its visitors on to https).
std::string ClientShortLink(const ServiceIdentity& service, std::string_view code);

// What the client learns of the store failure being handled: 503 when the database cannot be
// reached or written now, 500 otherwise; the details go to the service's console. Call it in a
// catch block.
HttpAnswer StoreFailureAnswer();

}  // namespace vemo

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The database failed in a way another try will not mend (a full disk, a broken file, a schema
// this program does not know). Answered with 500.
class LinkStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database cannot be reached right now (server down, connection lost, file locked for too
// long); a later try may succeed. Answered with 503.
class LinkStoreUnavailable : public LinkStoreError {
public:
    using LinkStoreError::LinkStoreError;
};

// The database takes no writes for as long as the service runs (it could not be written at start,
// or its file was deleted or replaced); the console was told so once. Answered with 503.
class LinkStoreTakesNoWrites : public LinkStoreUnavailable {
public:
    using LinkStoreUnavailable::LinkStoreUnavailable;
};

// What an operator made of a link. A disabled link is kept but not followed; a deleted one is
// gone for visitors, yet its code stays taken, as someone may still hold the old short link.
enum class LinkState { Active, Disabled, Deleted };

// A stored link as a visitor meets it: where it leads and whether it may be followed.
struct LinkTarget {
    std::string longUrl;
    LinkState state = LinkState::Active;
    // The Location a redirect to it sends (LocationFor(longUrl)) where the store has it worked out
    // already, as it has for the links it keeps in memory; else the redirect works it out.
    std::optional<std::string> location = std::nullopt;

    // The same link in the same state; the location only follows from the URL.
    bool operator==(const LinkTarget& other) const {
        return longUrl == other.longUrl && state == other.state;
    }
};

// The API key that made a link, by the id the database gave the key; nullopt for the
// administrator, who makes links through index.php, the landing page's form and imports. A key
// sees and deletes through the API only the links it made, an admin key every link.
using LinkOwner = std::optional<std::int64_t>;

struct LinkStats {
    std::string longUrl;
    std::chrono::sys_seconds created;
    std::uint64_t clicks = 0;
    LinkState state = LinkState::Active;
    LinkOwner owner = std::nullopt;

    bool operator==(const LinkStats&) const = default;
};

// What a key may do: Create makes links and sees and deletes its own; Admin sees and deletes
// every link as well.
enum class ApiKeyRole { Create, Admin };

// A key programs use the API with, as the operator lists it; the key itself is never stored.
struct ApiKeyEntry {
    std::string name;
    std::chrono::sys_seconds created;
    ApiKeyRole role = ApiKeyRole::Create;
};

// A key as a request is checked against it: its id (what its links name as their owner), the
// SHA-256 of the key, and its role.
struct ApiKeyGrant {
    std::int64_t id = 0;
    std::string hash;
    ApiKeyRole role = ApiKeyRole::Create;

    bool operator==(const ApiKeyGrant&) const = default;
};

// The links role of the store: where links are made, followed and counted. The router and the
// HTTP layer's visits and creates see only this; OpenLinkStore picks the database behind it.
// Every method may be called from many threads at once and throws LinkStoreError or
// LinkStoreUnavailable.
class LinkStore {
public:
    using CodeGenerator = std::function<std::string()>;

    virtual ~LinkStore() = default;

    // The code stored for each long URL (raw bytes), or a new one, committed before this returns;
    // codes[i] is for longUrls[i]. The new ones are committed together where the database allows,
    // so that many creates cost one durable write. The same URL gets one code even when it comes
    // twice or when several threads, processes or machines ask at once. A URL whose link was
    // disabled gets an empty code: the operator took that target down, and a new code would let
    // it up again; one whose link was deleted gets a new code. Throws
    // LinkStoreUnavailable rather than give a code that a restart could miss (an SQLite file
    // opened only for reading, or deleted or replaced since it was opened).
    virtual std::vector<std::string> CodesFor(std::span<const std::string_view> longUrls) = 0;
    std::string CodeFor(std::string_view longUrl) { return CodesFor({&longUrl, 1}).front(); }
    // The long URL of the active link under code. Never waits for a write.
    virtual std::optional<std::string> LongUrlFor(std::string_view code) = 0;
    // The link under code whatever its state; nullopt for a code never stored. Never waits for
    // a write.
    virtual std::optional<LinkTarget> TargetFor(std::string_view code) = 0;
    // The link under code when the store knows it without asking its database (from memory), else
    // nullopt: then TargetsFor must ask. A default every store may keep: "not known" only sends
    // the caller to TargetsFor, which answers the same.
    virtual std::optional<LinkTarget> KnownTargetFor(std::string_view /*code*/) {
        return std::nullopt;
    }
    // TargetFor of each code, targets[i] for codes[i]; what the database is asked for is asked
    // at once. The default asks code by code: the same answers, only with more round trips.
    virtual std::vector<std::optional<LinkTarget>> TargetsFor(
        std::span<const std::string_view> codes) {
        std::vector<std::optional<LinkTarget>> targets;
        targets.reserve(codes.size());
        for (const std::string_view code : codes) targets.push_back(TargetFor(code));
        return targets;
    }
    // Notes one use of a stored code. Returns at once: clicks are counted in memory and written
    // in batches, so a redirect never waits for a write. Never throws.
    virtual void CountClick(std::string_view code) noexcept = 0;
    // The link stored under code with its clicks, those not yet written included.
    virtual std::optional<LinkStats> StatsFor(std::string_view code) = 0;
    // Why the database could be opened only for reading, or empty. Such a store answers links
    // and their figures but refuses creates with LinkStoreUnavailable and counts no clicks.
    virtual std::string ReadOnlyReason() const = 0;
    // Throws LinkStoreError unless the database answers a query now and takes writes.
    virtual void CheckHealth() = 0;
    // How many bytes the links take up in the database, or nullopt where that is unknown.
    virtual std::optional<std::uint64_t> StoredBytes() = 0;

protected:
    LinkStore() = default;
    LinkStore(const LinkStore&) = delete;
    LinkStore& operator=(const LinkStore&) = delete;
};

// The keys role of the store: the keys programs use the API with, by name, each kept as the
// SHA-256 of the key (api_key.h). Safe to call from many threads at once; throws as LinkStore
// does.
class ApiKeyStore {
public:
    virtual ~ApiKeyStore() = default;

    // False when the name is taken. Throws LinkStoreUnavailable where the key would not last.
    // Every key gets an id of its own, never given to another key later, even once it is revoked.
    virtual bool AddApiKey(std::string_view name, std::string_view keyHash, ApiKeyRole role) = 0;
    virtual std::vector<ApiKeyEntry> ApiKeys() = 0;
    // False when there is no such name.
    virtual bool RemoveApiKey(std::string_view name) = 0;
    // The keys in use, read from the database on every call (any node may add or revoke one).
    virtual std::vector<ApiKeyGrant> ApiKeyGrants() = 0;

protected:
    ApiKeyStore() = default;
    ApiKeyStore(const ApiKeyStore&) = delete;
    ApiKeyStore& operator=(const ApiKeyStore&) = delete;
};

// The administration role of the store: what an operator, or a program holding a key, does to
// single links beyond making and following them. Safe to call from many threads at once; throws
// as LinkStore does.
class LinkAdministration {
public:
    virtual ~LinkAdministration() = default;

    // Puts the link under code into state and returns whether the code is stored. Once this
    // returns, no node serving this database follows a link that is no longer active. A deleted
    // link stays deleted: asking for another state throws LinkStoreError.
    virtual bool SetLinkState(std::string_view code, LinkState state) = 0;
    // Deletes the link under code as SetLinkState(code, Deleted) does, but only while it is
    // active, in one step: a link the operator disabled stays as it is, as only the operator may
    // lift a takedown. The state the link had, nullopt for a code never stored.
    virtual std::optional<LinkState> DeleteActiveLink(std::string_view code) = 0;
    // The code stored for longUrl, if any, empty when its link was disabled (as CodesFor gives
    // it); creates nothing.
    virtual std::optional<std::string> StoredCodeFor(std::string_view longUrl) = 0;
    // LinkStore::CodeFor for a create that owner asks for: a new link remembers owner, a URL
    // stored before keeps its code and its owner.
    virtual std::string OwnedCodeFor(std::string_view longUrl, LinkOwner owner) = 0;
    // Stores longUrl under code for owner and commits it, unless the code or the URL is stored
    // already: whether it was stored. Throws as CodesFor does.
    virtual bool AddLinkWithCode(std::string_view code, std::string_view longUrl,
                                 LinkOwner owner) = 0;

protected:
    LinkAdministration() = default;
    LinkAdministration(const LinkAdministration&) = delete;
    LinkAdministration& operator=(const LinkAdministration&) = delete;
};

// The roles a part that uses several of them is handed, each by reference to its own interface.
struct LinkStoreRoles {
    LinkStore& links;
    ApiKeyStore& keys;
    LinkAdministration& administration;
};

// One store playing every role, as OpenLinkStore opens it for the service.
class ServiceLinkStore : public LinkStore, public ApiKeyStore, public LinkAdministration {
public:
    // Handed over as it is to a part that uses several roles: each of them is this store.
    operator LinkStoreRoles() { return {*this, *this, *this}; }  // NOLINT: implicit by design
};

}  // namespace vemo

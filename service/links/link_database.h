#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/links/link_store.h"

namespace vemo {

class LinkCache;

// One link with all that is stored of it, as it is exported and imported.
struct StoredLink {
    std::string code;
    std::string longUrl;
    std::chrono::sys_seconds created;
    std::uint64_t clicks = 0;
    LinkState state = LinkState::Active;

    bool operator==(const StoredLink&) const = default;
};

enum class ImportOutcome {
    Added,
    AlreadyStored,  // the same code with the same URL: an import done before
    CodeTaken,      // the code leads elsewhere; left as it is
    UrlTaken,       // the URL is a live link under another code; left as it is
};

// Clicks counted in memory and not yet written: code and how many.
using ClickCounts = std::vector<std::pair<std::string, std::uint64_t>>;

// One written batch of clicks in the click log, its bytes as EncodeClickBatch (click_log.h) packs
// them. Ids grow in the order the rows were committed.
struct ClickLogRow {
    std::int64_t id = 0;
    std::string batch;
};

// The click log as one read saw it: the rows after some id, and the last id whose clicks the links
// hold already (their rows are gone).
struct ClickLogTail {
    std::int64_t foldedThrough = 0;
    std::vector<ClickLogRow> rows;
};

// A host an operator took down with every link to it.
struct DisabledHost {
    std::string host;  // as TakedownHostName (target_key.h) writes it
    std::chrono::sys_seconds since;

    bool operator==(const DisabledHost&) const = default;
};

struct NewLink {
    std::string_view code;
    std::string_view longUrl;
    LinkOwner owner = std::nullopt;
};

// The links role of a database: plain reads and writes of links and their clicks, each safe to
// call from many threads at once. How codes are chosen and clicks batched is the store's
// business. Both databases keep a click log and report link changes to a cache, so those are part
// of the role; whether writes last is not (WriteDurability).
class LinkDatabase {
public:
    virtual ~LinkDatabase() = default;

    // The code stored for longUrl; empty when its target was taken down: its link, or a link of
    // any spelling of its target (TargetKeyOf), is disabled, or its host is. A create of it is
    // refused then, even where its own link is active.
    virtual std::optional<std::string> FindCode(std::string_view longUrl) = 0;
    // For each link, the code its URL has once this returns: the code stored before (empty for
    // a disabled link), else the link's own code if it was stored now, else nullopt, as its code
    // was taken. Stores and commits as InsertLinks; a database that can stores a batch of new
    // URLs in one round trip. The default, FindCode and then InsertLinks for the URLs not found,
    // gives the same answers to every database, only with more round trips.
    virtual std::vector<std::optional<std::string>> FindOrInsertLinks(
        std::span<const NewLink> links);
    // The long URL stored under code, in any state.
    virtual std::optional<std::string> FindLongUrl(std::string_view code) = 0;
    // The link under code with its state.
    virtual std::optional<LinkTarget> FindLink(std::string_view code) = 0;
    // A link to a disabled host is found disabled, here and in FindLinks and FindStats.
    // FindLink for each code, found[i] for codes[i]; a database across a network answers them
    // in one round trip. The default asks code by code: the same answers, with more round trips.
    virtual std::vector<std::optional<LinkTarget>> FindLinks(
        std::span<const std::string_view> codes);
    virtual std::optional<LinkStats> FindStats(std::string_view code) = 0;
    // Stores each link with its target key, unless its code or its URL is stored already (by
    // anyone, at any moment before, an earlier link of the same call included) or its target
    // was taken down (see FindCode), and commits them before it returns: whether each was
    // stored. A database that can commits them together, so that a batch costs
    // one durable write. When it throws, some of them may have been stored.
    virtual std::vector<bool> InsertLinks(std::span<const NewLink> links) = 0;
    // What the links take up: the file with its write-ahead log, or the table with its index;
    // nullopt when that cannot be found out.
    virtual std::optional<std::uint64_t> StoredBytes() = 0;

    // Writes the clicks in one transaction, as one row of the click log. Codes that are not
    // stored count for nothing.
    virtual void AddClicks(const ClickCounts& clicks) = 0;
    // The rows of the click log with an id above after, in order.
    virtual ClickLogTail ReadClickLog(std::int64_t after) = 0;
    // Adds every row of the click log to the links, in code order, and removes the rows, in one
    // transaction.
    virtual void FoldClickLog() = 0;

    // Starts keeping cache free of links whose state changes, on this node or any other; the
    // cache must outlive the database.
    virtual void WatchLinkChanges(LinkCache& cache) = 0;
    // Whether the cache may answer now: false while a change may not have reached it yet. Cheap
    // enough for every redirect.
    virtual bool CacheIsCurrent() noexcept = 0;

protected:
    LinkDatabase() = default;
    LinkDatabase(const LinkDatabase&) = delete;
    LinkDatabase& operator=(const LinkDatabase&) = delete;
};

// The keys role of a database: the API keys, as ApiKeyStore's methods of the same names describe
// them. Safe to call from many threads at once.
class ApiKeyDatabase {
public:
    virtual ~ApiKeyDatabase() = default;

    virtual bool AddApiKey(std::string_view name, std::string_view keyHash, ApiKeyRole role) = 0;
    virtual std::vector<ApiKeyEntry> ApiKeys() = 0;
    virtual bool RemoveApiKey(std::string_view name) = 0;
    virtual std::vector<ApiKeyGrant> ApiKeyGrants() = 0;

protected:
    ApiKeyDatabase() = default;
    ApiKeyDatabase(const ApiKeyDatabase&) = delete;
    ApiKeyDatabase& operator=(const ApiKeyDatabase&) = delete;
};

// The administration role of a database: link states, and every link at once for the operator's
// export and import. Safe to call from many threads at once.
class LinkAdministrationDatabase {
public:
    virtual ~LinkAdministrationDatabase() = default;

    // Sets the state of the link under code as LinkAdministration::SetLinkState says, and returns
    // once every node's cache has let go of the link (see LinkDatabase::WatchLinkChanges).
    virtual bool SetLinkState(std::string_view code, LinkState state) = 0;
    // Takes every link to host down (a visit answers as for a disabled link, a create of a URL to
    // it is refused), or brings them back as they were, and returns whether that changed
    // anything. Once a take-down returns, no node serving this database follows a link to the
    // host any more, as SetLinkState. host is as TakedownHostName (target_key.h) writes it.
    virtual bool SetHostDisabled(std::string_view host, bool disabled) = 0;
    // The hosts taken down, by name.
    virtual std::vector<DisabledHost> DisabledHosts() = 0;
    // LinkAdministration::DeleteActiveLink, waiting as SetLinkState does when it deletes.
    virtual std::optional<LinkState> DeleteActiveLink(std::string_view code) = 0;
    // Every link in the order they were made, handed to take a batch at a time.
    virtual void ForEachLink(const std::function<void(std::span<const StoredLink>)>& take) = 0;
    // Stores each link as it is, with its time, clicks and state (and its target key), and
    // commits them; what became of each. A link is never changed once stored. Owners are not
    // carried over, as key ids are of one database: imported links belong to the administrator.
    virtual std::vector<ImportOutcome> ImportLinks(std::span<const StoredLink> links) = 0;

protected:
    LinkAdministrationDatabase() = default;
    LinkAdministrationDatabase(const LinkAdministrationDatabase&) = delete;
    LinkAdministrationDatabase& operator=(const LinkAdministrationDatabase&) = delete;
};

// One database playing every role, as OpenLinkDatabase opens it.
class ServiceLinkDatabase : public LinkDatabase,
                            public ApiKeyDatabase,
                            public LinkAdministrationDatabase {};

// What only a database file has: its writes can stop lasting while the service runs, when it
// was opened only for reading or has been deleted or replaced since. A database server has no
// such state, as what it commits lasts; so this is a role of its own, which callers ask for
// (DurabilityOf) rather than one every database pretends to play.
class WriteDurability {
public:
    virtual ~WriteDurability() = default;

    // Throws LinkStoreTakesNoWrites when links found or committed now could be missing after a
    // restart: the database was opened only for reading, or its file is no longer the one a
    // restart opens. Cheap enough for every create.
    virtual void CheckWritesLast() = 0;
    // False once CheckWritesLast would throw. Cheap enough for every redirect.
    virtual bool TakesWrites() const noexcept = 0;
    // Why the database was opened only for reading, or empty.
    virtual std::string ReadOnlyReason() const = 0;

protected:
    WriteDurability() = default;
    WriteDurability(const WriteDurability&) = delete;
    WriteDurability& operator=(const WriteDurability&) = delete;
};

// The database's WriteDurability, or null when it has none, as its writes always last.
inline WriteDurability* DurabilityOf(LinkDatabase& database) {
    return dynamic_cast<WriteDurability*>(&database);
}

}  // namespace vemo

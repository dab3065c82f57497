#include "service/storage/database_link_store.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "service/links/click_log.h"
#include "service/links/link_cache.h"
#include "service/links/link_code.h"
#include "service/links/link_database.h"
#include "service/links/short_code.h"

namespace vemo {

namespace {

// A fresh code collides with a stored one only when far more links than 62^6 are made within one
// unit of its time prefix; this many misses in a row means something else is wrong.
constexpr int kMaxCodeAttempts = 32;
// How long counted clicks may wait in memory before they are written: a killed service loses
// at most the clicks of this long (more only while writes fail).
constexpr std::chrono::seconds kClickFlushInterval{1};
// Reads of the click log that may each find it folded anew before one gives up; a fold is rare.
constexpr int kClickLogReadAttempts = 8;

// The links role: picks codes, counts clicks in memory and writes them from a thread of its own;
// the database behind it only stores. Roles is the interface it implements: LinkStore alone over
// a LinkDatabase, or ServiceLinkStore, whose other roles DatabaseServiceStore adds.
template <class Roles, class Database>
class DatabaseLinkStore : public Roles {
public:
    DatabaseLinkStore(std::unique_ptr<Database> database, LinkStore::CodeGenerator generateCode)
        : m_database(std::move(database)),
          m_durability(DurabilityOf(*m_database)),
          m_generateCode(std::move(generateCode)),
          m_flusher([this] { FlushLoop(); }) {
        m_database->WatchLinkChanges(m_cache);
    }

    ~DatabaseLinkStore() override {
        {
            const std::lock_guard lock(m_clickMutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_flusher.join();
        if (!FlushClicks()) {
            std::uint64_t lost = 0;
            for (const auto& [code, count] : m_pending) lost += count;
            std::fprintf(stderr, "shortlink-service: %llu clicks could not be written\n",
                         static_cast<unsigned long long>(lost));
        }
    }

    std::vector<std::string> CodesFor(std::span<const std::string_view> longUrls) override {
        return OwnedCodesFor(longUrls, std::nullopt);
    }

    // CodesFor, with owner as the owner of each new link.
    std::vector<std::string> OwnedCodesFor(std::span<const std::string_view> longUrls,
                                           LinkOwner owner) {
        CheckWritesLast();
        std::vector<std::string> codes(longUrls.size());
        // A URL that comes again takes the code of its first place.
        std::unordered_map<std::string_view, std::size_t> firstPlace;
        std::vector<std::pair<std::size_t, std::size_t>> repeats;
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < longUrls.size(); ++i) {
            const auto [first, added] = firstPlace.try_emplace(longUrls[i], i);
            if (!added) {
                repeats.emplace_back(i, first->second);
            } else {
                missing.push_back(i);
            }
        }
        // Each attempt looks up and stores the whole batch at once: PostgreSQL stores new URLs in
        // one round trip. A code is drawn for every URL, as most are new; one of a stored URL is
        // simply not used.
        for (int attempt = 0; !missing.empty(); ++attempt) {
            if (attempt == kMaxCodeAttempts) throw LinkStoreError("no free short code found");
            std::vector<NewLink> links;
            links.reserve(missing.size());
            for (const std::size_t i : missing) {
                codes[i] = NextCode();
                links.push_back({codes[i], longUrls[i], owner});
            }
            std::vector<std::optional<std::string>> found = m_database->FindOrInsertLinks(links);
            std::vector<std::size_t> stillMissing;
            for (std::size_t k = 0; k < missing.size(); ++k) {
                // Neither stored nor found: the code is taken, or someone else has just stored
                // this URL, which the next attempt finds.
                if (found[k]) {
                    codes[missing[k]] = std::move(*found[k]);
                } else {
                    stillMissing.push_back(missing[k]);
                }
            }
            missing = std::move(stillMissing);
        }
        for (const auto& [i, first] : repeats) codes[i] = codes[first];
        // A code read rather than written must be in the file a restart opens too.
        CheckWritesLast();
        return codes;
    }

    std::optional<std::string> LongUrlFor(std::string_view code) override {
        auto target = TargetFor(code);
        if (!target || target->state != LinkState::Active) return std::nullopt;
        return std::move(target->longUrl);
    }

    std::optional<LinkTarget> TargetFor(std::string_view code) override {
        if (auto known = KnownTargetFor(code)) return known;
        const std::uint64_t generation = m_cache.Generation();
        auto found = m_database->FindLink(code);
        Remember(code, found, generation);
        return found;
    }

    std::optional<LinkTarget> KnownTargetFor(std::string_view code) override {
        if (!m_database->CacheIsCurrent()) return std::nullopt;
        return m_cache.Find(code);
    }

    std::vector<std::optional<LinkTarget>> TargetsFor(
        std::span<const std::string_view> codes) override {
        std::vector<std::optional<LinkTarget>> targets;
        targets.reserve(codes.size());
        std::vector<std::string_view> asked;
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            targets.push_back(KnownTargetFor(codes[i]));
            if (!targets.back()) {
                asked.push_back(codes[i]);
                places.push_back(i);
            }
        }
        if (asked.empty()) return targets;
        const std::uint64_t generation = m_cache.Generation();
        std::vector<std::optional<LinkTarget>> found = m_database->FindLinks(asked);
        for (std::size_t k = 0; k < asked.size(); ++k) {
            Remember(asked[k], found[k], generation);
            targets[places[k]] = std::move(found[k]);
        }
        return targets;
    }

    void CountClick(std::string_view code) noexcept override {
        // Only codes can be stored, and a batch must never hold something the database refuses;
        // a database that takes no writes would keep them in memory until the end.
        if (!IsLinkCode(code) || (m_durability != nullptr && !m_durability->TakesWrites())) return;
        try {
            const std::lock_guard lock(m_clickMutex);
            ++m_pending[std::string(code)];
        } catch (const std::bad_alloc&) {
            // Losing a click beats failing the redirect.
        }
    }

    std::optional<LinkStats> StatsFor(std::string_view code) override {
        // Not while a batch is on its way: it would be counted twice or not at all.
        const std::lock_guard flushing(m_flushMutex);
        std::optional<LinkStats> stats;
        // The link's own count holds the log up to the fold mark, the index the rest; both must
        // stand on the same mark, so a fold between the reads sends them round again.
        for (int attempt = 0;; ++attempt) {
            if (attempt == kClickLogReadAttempts) {
                throw LinkStoreUnavailable("the click log is folded faster than it can be read");
            }
            ReadClickLog();
            const std::int64_t folded = m_logged.FoldedThrough();
            stats = m_database->FindStats(code);
            if (!stats) return stats;
            ReadClickLog();
            if (m_logged.FoldedThrough() == folded) break;
        }
        stats->clicks += m_logged.ClicksOf(code);
        const std::lock_guard lock(m_clickMutex);
        if (const auto pending = m_pending.find(std::string(code)); pending != m_pending.end()) {
            stats->clicks += pending->second;
        }
        return stats;
    }

    std::string ReadOnlyReason() const override {
        return m_durability != nullptr ? m_durability->ReadOnlyReason() : std::string();
    }

    void CheckHealth() override {
        CheckWritesLast();
        // Past the cache: the database itself must answer.
        static_cast<void>(m_database->FindLongUrl("-"));
    }

    std::optional<std::uint64_t> StoredBytes() override { return m_database->StoredBytes(); }

protected:
    Database& TheDatabase() { return *m_database; }

    // Only a database file can stop taking writes under the service; what a server commits lasts,
    // so without the role there is nothing to check.
    void CheckWritesLast() {
        if (m_durability != nullptr) m_durability->CheckWritesLast();
    }

    // The link changed here: no visit may find it in the cache any more.
    void Forget(std::string_view code) { m_cache.Forget(code); }

private:
    // Only active links are kept: a taken-down one must be asked for on every visit.
    void Remember(std::string_view code, const std::optional<LinkTarget>& found,
                  std::uint64_t generation) {
        if (found && found->state == LinkState::Active) {
            m_cache.Remember(code, found->longUrl, generation);
        }
    }

    std::string NextCode() {
        const std::lock_guard lock(m_generatorMutex);
        return m_generateCode();
    }

    void FlushLoop() {
        std::unique_lock lock(m_clickMutex);
        while (!m_stopping) {
            m_wake.wait_for(lock, kClickFlushInterval);
            if (m_stopping) break;
            lock.unlock();
            if (FlushClicks()) FoldClickLogWhenItPays();
            lock.lock();
        }
    }

    // Writes the pending clicks; those that cannot be written stay pending for the next try.
    bool FlushClicks() {
        const std::lock_guard flushing(m_flushMutex);
        ClickCounts batch;
        {
            const std::lock_guard lock(m_clickMutex);
            if (m_pending.empty()) return true;
            batch.assign(m_pending.begin(), m_pending.end());
            m_pending.clear();
        }
        try {
            m_database->AddClicks(batch);
            if (m_flushFailing) std::fputs("shortlink-service: clicks written again\n", stderr);
            m_flushFailing = false;
            return true;
        } catch (const std::exception& error) {
            // Once per outage, not once a second.
            if (!m_flushFailing) {
                std::fprintf(stderr, "shortlink-service: clicks not written yet: %s\n",
                             error.what());
            }
            m_flushFailing = true;
            const std::lock_guard lock(m_clickMutex);
            for (const auto& [code, count] : batch) m_pending[code] += count;
            return false;
        }
    }

    // Brings m_logged up to the end of the click log, starting over when it has been folded since.
    // m_flushMutex is held.
    void ReadClickLog() {
        for (int attempt = 0; attempt < kClickLogReadAttempts; ++attempt) {
            const ClickLogTail tail = m_database->ReadClickLog(m_logged.Through());
            if (m_logged.Add(tail)) return;
            m_logged.Restart(tail.foldedThrough);
        }
        throw LinkStoreUnavailable("the click log is folded faster than it can be read");
    }

    // Folds the log into the links once that rewrites few bytes per click it takes in; until
    // then the log only grows at its end.
    void FoldClickLogWhenItPays() {
        const std::lock_guard flushing(m_flushMutex);
        try {
            ReadClickLog();
            m_foldFailing = false;
            if (m_logged.Clicks() == 0 || !m_logged.FoldPays(m_database->StoredBytes())) return;
            m_database->FoldClickLog();
            ReadClickLog();
        } catch (const std::exception& error) {
            // The log keeps every click, and the next flush tries again; said once per outage.
            if (!m_foldFailing) {
                std::fprintf(stderr, "shortlink-service: click log not read or folded: %s\n",
                             error.what());
            }
            m_foldFailing = true;
        }
    }

    // Before the database, whose watch of link changes uses it until the end.
    LinkCache m_cache;
    const std::unique_ptr<Database> m_database;
    WriteDurability* const m_durability;  // the database's, or null when its writes always last
    std::mutex m_generatorMutex;
    LinkStore::CodeGenerator m_generateCode;

    std::mutex m_flushMutex;      // taken before m_clickMutex where both are held
    bool m_flushFailing = false;  // under m_flushMutex
    ClickLogIndex m_logged;       // under m_flushMutex
    bool m_foldFailing = false;   // under m_flushMutex
    std::mutex m_clickMutex;
    std::unordered_map<std::string, std::uint64_t> m_pending;
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_flusher;  // last: starts once everything it uses exists
};

// Every role over a database that plays every role, sharing one cache: a link an operator or a
// program takes down is forgotten at once.
class DatabaseServiceStore final : public DatabaseLinkStore<ServiceLinkStore, ServiceLinkDatabase> {
public:
    using DatabaseLinkStore::DatabaseLinkStore;

    bool SetLinkState(std::string_view code, LinkState state) override {
        CheckWritesLast();
        const bool stored = TheDatabase().SetLinkState(code, state);
        Forget(code);
        return stored;
    }

    std::optional<LinkState> DeleteActiveLink(std::string_view code) override {
        CheckWritesLast();
        const std::optional<LinkState> had = TheDatabase().DeleteActiveLink(code);
        Forget(code);
        return had;
    }

    std::optional<std::string> StoredCodeFor(std::string_view longUrl) override {
        return TheDatabase().FindCode(longUrl);
    }

    std::string OwnedCodeFor(std::string_view longUrl, LinkOwner owner) override {
        return OwnedCodesFor({&longUrl, 1}, owner).front();
    }

    bool AddLinkWithCode(std::string_view code, std::string_view longUrl,
                         LinkOwner owner) override {
        CheckWritesLast();
        const NewLink link{code, longUrl, owner};
        const bool stored = TheDatabase().InsertLinks({&link, 1}).front();
        CheckWritesLast();
        return stored;
    }

    bool AddApiKey(std::string_view name, std::string_view keyHash, ApiKeyRole role) override {
        CheckWritesLast();
        return TheDatabase().AddApiKey(name, keyHash, role);
    }
    std::vector<ApiKeyEntry> ApiKeys() override { return TheDatabase().ApiKeys(); }
    bool RemoveApiKey(std::string_view name) override {
        CheckWritesLast();
        return TheDatabase().RemoveApiKey(name);
    }
    std::vector<ApiKeyGrant> ApiKeyGrants() override { return TheDatabase().ApiKeyGrants(); }
};

}  // namespace

std::unique_ptr<LinkStore> OpenLinkStoreOn(std::unique_ptr<LinkDatabase> database,
                                           LinkStore::CodeGenerator generateCode) {
    return std::make_unique<DatabaseLinkStore<LinkStore, LinkDatabase>>(std::move(database),
                                                                        std::move(generateCode));
}

std::unique_ptr<ServiceLinkStore> OpenLinkStoreOn(std::unique_ptr<ServiceLinkDatabase> database,
                                                  LinkStore::CodeGenerator generateCode) {
    return std::make_unique<DatabaseServiceStore>(std::move(database), std::move(generateCode));
}

}  // namespace vemo

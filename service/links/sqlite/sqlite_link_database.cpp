// The links in an SQLite file in WAL mode. Writes go through one connection, one at a time; reads
// take connections of their own, so a redirect never waits behind a create, not even while
// another process holds the write lock.
#include "service/links/sqlite/sqlite_link_database.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "service/links/click_log.h"
#include "service/links/link_cache.h"
#include "service/links/link_database.h"
#include "service/links/sqlite/sqlite_api_keys.h"
#include "service/links/sqlite/sqlite_click_log.h"
#include "service/links/sqlite/sqlite_file_guard.h"
#include "service/links/sqlite/sqlite_migrations.h"
#include "service/links/sqlite/sqlite_readers.h"
#include "service/links/sqlite/sqlite_session.h"
#include "service/links/sqlite/sqlite_target_keys.h"
#include "service/links/sqlite/sqlite_writer.h"
#include "service/links/target_key.h"

namespace vemo {

namespace {

// How old the last look at the logged changes of state may be when the cache answers a redirect.
// A change is waited out this long (and a little) before SetLinkState returns, so that every
// process's next look at its cache comes after the change: see CacheIsCurrent.
constexpr std::chrono::milliseconds kChangeCheckInterval{2};

LinkState StateFromColumn(const StatementUse& row, int column) {
    switch (row.ColumnInt64(column)) {
        case 0:
            return LinkState::Active;
        case 1:
            return LinkState::Disabled;
        default:
            return LinkState::Deleted;
    }
}

int StateColumnValue(LinkState state) {
    switch (state) {
        case LinkState::Active:
            return 0;
        case LinkState::Disabled:
            return 1;
        case LinkState::Deleted:
            break;
    }
    return 2;
}

std::chrono::sys_seconds SecondsFromColumn(const StatementUse& row, int column) {
    return std::chrono::sys_seconds(std::chrono::seconds(row.ColumnInt64(column)));
}

StoredLink StoredLinkFromRow(const StatementUse& row) {
    return StoredLink{
        row.ColumnBytes(0),        row.ColumnBytes(1),
        SecondsFromColumn(row, 2), static_cast<std::uint64_t>(row.ColumnInt64(3)),
        StateFromColumn(row, 4),
    };
}

class SqliteLinkDatabase final : public ServiceLinkDatabase, public WriteDurability {
public:
    explicit SqliteLinkDatabase(const std::string& path) : m_path(path), m_readers(path) {
        try {
            m_writer = std::make_unique<SqliteWriter>(path);
        } catch (const SqliteError& error) {
            if (!error.IsWriteFailure()) throw;
            OpenForReadingOnly(error);
            return;
        }
        m_file = SqliteFileGuard(path);
        // One reader now, so that a file that cannot be read fails at start.
        m_readers.Open(SqliteAccess::Write);
    }

    std::optional<std::string> FindCode(std::string_view longUrl) override {
        return m_readers.Read([&](SqliteReader& reader) -> std::optional<std::string> {
            const TargetKey key = TargetKeyOf(longUrl);
            StatementUse use(reader.session, reader.selectCode);
            use.BindBytes(1, longUrl).BindBytes(2, key.hash).BindText(3, key.host);
            if (!use.Step("cannot look up long URL")) return std::nullopt;
            return use.ColumnBytes(0);
        });
    }

    std::optional<std::string> FindLongUrl(std::string_view code) override {
        return m_readers.Read([&](SqliteReader& reader) -> std::optional<std::string> {
            StatementUse use(reader.session, reader.selectLongUrl);
            use.BindText(1, code);
            if (!use.Step("cannot look up short code")) return std::nullopt;
            return use.ColumnBytes(0);
        });
    }

    std::optional<LinkStats> FindStats(std::string_view code) override {
        return m_readers.Read([&](SqliteReader& reader) -> std::optional<LinkStats> {
            StatementUse use(reader.session, reader.selectStats);
            use.BindText(1, code);
            if (!use.Step("cannot look up short code")) return std::nullopt;
            return LinkStats{
                use.ColumnBytes(0),
                SecondsFromColumn(use, 1),
                static_cast<std::uint64_t>(use.ColumnInt64(2)),
                StateFromColumn(use, 3),
                use.ColumnOptionalInt64(4),
            };
        });
    }

    std::optional<LinkTarget> FindLink(std::string_view code) override {
        return m_readers.Read([&](SqliteReader& reader) -> std::optional<LinkTarget> {
            StatementUse use(reader.session, reader.selectLink);
            use.BindText(1, code);
            if (!use.Step("cannot look up short code")) return std::nullopt;
            return LinkTarget{use.ColumnBytes(0), StateFromColumn(use, 1)};
        });
    }

    bool SetLinkState(std::string_view code, LinkState state) override {
        return ChangeState(code, state, std::nullopt).has_value();
    }

    std::optional<LinkState> DeleteActiveLink(std::string_view code) override {
        return ChangeState(code, LinkState::Deleted, LinkState::Active);
    }

    // Puts the link under code into state unless it is in that state already or, with onlyFrom,
    // in another state than that; the state it had, nullopt for a code never stored.
    std::optional<LinkState> ChangeState(std::string_view code, LinkState state,
                                         std::optional<LinkState> onlyFrom) {
        std::optional<LinkState> old;
        bool changed = false;
        InWriteTransaction("cannot change link", [&](SqliteSession& session) {
            // A link an older program stored has no key yet, and a disabled one must have it.
            if (state == LinkState::Disabled) FillSqliteTargetKeys(session);
            old.reset();
            {
                StatementUse use(session, m_writer->selectState);
                use.BindText(1, code);
                if (use.Step("cannot look up short code")) old = StateFromColumn(use, 0);
            }
            if (!old || *old == state || (onlyFrom && *old != *onlyFrom)) return;
            if (*old == LinkState::Deleted) {
                throw LinkStoreError("link " + std::string(code) +
                                     " was deleted, and deleted links stay deleted");
            }
            StatementUse use(session, m_writer->updateState);
            use.BindText(1, code).BindInt64(2, StateColumnValue(state));
            use.Step("cannot change link");
            changed = true;
        });
        // Every process looks at the logged changes before its cache answers once the last look
        // is this old, so none follows the link from its cache any more after this wait.
        if (changed && state != LinkState::Active) {
            std::this_thread::sleep_for(kChangeCheckInterval + std::chrono::milliseconds(1));
        }
        return old;
    }

    bool SetHostDisabled(std::string_view host, bool disabled) override {
        const bool changed =
            InWriteTransaction("cannot change disabled host", [&](SqliteSession& session) {
                if (disabled) FillSqliteTargetKeys(session);
                return SetSqliteHostDisabled(session, host, disabled);
            });
        // As for a link: once this returns, no process answers from a cache that held one.
        if (changed && disabled) {
            std::this_thread::sleep_for(kChangeCheckInterval + std::chrono::milliseconds(1));
        }
        return changed;
    }

    std::vector<DisabledHost> DisabledHosts() override {
        return m_readers.Read(
            [&](SqliteReader& reader) { return SelectSqliteDisabledHosts(reader.session); });
    }

    void ForEachLink(const std::function<void(std::span<const StoredLink>)>& take) override {
        constexpr std::size_t kBatch = 1000;
        // One reading transaction: the links as they stood at its start, however long it takes.
        m_readers.Read([&](SqliteReader& reader) {
            const SqliteStatement select = reader.session.Prepare(
                "SELECT code, long_url, created_at, clicks, state "
                "FROM links ORDER BY created_at, code");
            StatementUse use(reader.session, select);
            std::vector<StoredLink> batch;
            while (use.Step("cannot list links")) {
                batch.push_back(StoredLinkFromRow(use));
                if (batch.size() == kBatch) {
                    take(batch);
                    batch.clear();
                }
            }
            if (!batch.empty()) take(batch);
            return 0;
        });
    }

    std::vector<ImportOutcome> ImportLinks(std::span<const StoredLink> links) override {
        std::vector<ImportOutcome> outcomes;
        InWriteTransaction("cannot import links", [&](SqliteSession& session) {
            outcomes.clear();
            for (const StoredLink& link : links) outcomes.push_back(ImportOne(session, link));
        });
        return outcomes;
    }

    void WatchLinkChanges(LinkCache& cache) override {
        const std::lock_guard lock(m_changeMutex);
        m_cache = &cache;
        m_seenChange = m_readers.Read([&](SqliteReader& reader) {
            const SqliteStatement select =
                reader.session.Prepare("SELECT coalesce(max(seq), 0) FROM link_state_changes");
            StatementUse use(reader.session, select);
            use.Step("cannot read link changes");
            return use.ColumnInt64(0);
        });
        m_checkedAt = Now();
    }

    // Cheap while the last look at the logged changes is recent: a clock reading. After that one
    // thread looks again while the others go to the database, and the look counts from the time
    // it began, stored once its codes are forgotten. So a cache that answers has been brought up
    // to date by a look begun less than kChangeCheckInterval ago, and SetLinkState waits that
    // long after its commit.
    bool CacheIsCurrent() noexcept override {
        if (m_cache == nullptr) return true;
        if (Now() - m_checkedAt.load(std::memory_order_acquire) < kChangeCheckInterval.count()) {
            return true;
        }
        const std::unique_lock lock(m_changeMutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        const std::int64_t started = Now();
        if (started - m_checkedAt.load() < kChangeCheckInterval.count()) return true;
        try {
            m_readers.Read([&](SqliteReader& reader) {
                StatementUse use(reader.session, reader.selectChanges);
                use.BindInt64(1, m_seenChange);
                while (use.Step("cannot read link changes")) {
                    m_seenChange = use.ColumnInt64(0);
                    // A change without a code is a host taken down: any link may lead there.
                    const std::string code = use.ColumnBytes(1);
                    if (code.empty()) {
                        m_cache->Clear();
                    } else {
                        m_cache->Forget(code);
                    }
                }
                return 0;
            });
        } catch (const std::exception&) {
            return false;
        }
        m_checkedAt.store(started, std::memory_order_release);
        return true;
    }

    // One transaction and so one sync for the whole batch.
    std::vector<bool> InsertLinks(std::span<const NewLink> links) override {
        std::vector<bool> stored;
        stored.reserve(links.size());
        InWriteTransaction("cannot store link", [&](SqliteSession& session) {
            for (const auto& link : links) {
                const TargetKey key = TargetKeyOf(link.longUrl);
                StatementUse use(session, m_writer->insert);
                use.BindText(1, link.code)
                    .BindBytes(2, link.longUrl)
                    .BindBytes(3, key.hash)
                    .BindText(4, key.host);
                // Left unbound, the owner is NULL: the administrator's.
                if (link.owner) use.BindInt64(5, *link.owner);
                use.Step("cannot store link");
                stored.push_back(session.Changes() == 1);
            }
        });
        return stored;
    }

    void AddClicks(const ClickCounts& clicks) override {
        if (clicks.empty()) return;
        const std::string batch = EncodeClickBatch(clicks);
        InWriteTransaction("cannot write clicks",
                           [&](SqliteSession& session) { AppendSqliteClickBatch(session, batch); });
    }

    ClickLogTail ReadClickLog(std::int64_t after) override {
        return m_readers.Read(
            [&](SqliteReader& reader) { return ReadSqliteClickLog(reader.session, after); });
    }

    void FoldClickLog() override {
        InWriteTransaction("cannot fold the click log", FoldSqliteClickLog);
    }

    bool TakesWrites() const noexcept override { return m_writer && !m_gone; }

    void CheckWritesLast() override {
        if (!m_writer) {
            throw LinkStoreTakesNoWrites("database '" + m_path + "' cannot be written (" +
                                         m_readOnlyReason + ")");
        }
        if (m_gone || !m_file.StillInPlace()) {
            const std::lock_guard lock(m_writeMutex);
            GiveUpWrites();
        }
    }

    std::string ReadOnlyReason() const override { return m_readOnlyReason; }

    std::optional<std::uint64_t> StoredBytes() override {
        struct stat file {};
        if (stat(m_path.c_str(), &file) != 0) return std::nullopt;
        std::uint64_t bytes = static_cast<std::uint64_t>(file.st_size);
        // Links committed and not yet moved into the file wait in the log.
        if (stat((m_path + "-wal").c_str(), &file) == 0) {
            bytes += static_cast<std::uint64_t>(file.st_size);
        }
        return bytes;
    }

    bool AddApiKey(std::string_view name, std::string_view keyHash, ApiKeyRole role) override {
        return InWriteTransaction("cannot store API key", [&](SqliteSession& session) {
            return InsertSqliteApiKey(session, name, keyHash, role);
        });
    }

    std::vector<ApiKeyEntry> ApiKeys() override {
        return m_readers.Read(
            [&](SqliteReader& reader) { return SelectSqliteApiKeys(reader.session); });
    }

    bool RemoveApiKey(std::string_view name) override {
        return InWriteTransaction("cannot remove API key", [&](SqliteSession& session) {
            return DeleteSqliteApiKey(session, name);
        });
    }

    std::vector<ApiKeyGrant> ApiKeyGrants() override {
        return m_readers.Read(
            [&](SqliteReader& reader) { return SelectSqliteApiKeyGrants(reader.session); });
    }

private:
    // Milliseconds of the monotonic clock, which every process on the machine shares.
    static std::int64_t Now() noexcept {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    ImportOutcome ImportOne(SqliteSession& session, const StoredLink& link) {
        {
            const TargetKey key = TargetKeyOf(link.longUrl);
            StatementUse use(session, m_writer->importLink);
            use.BindText(1, link.code)
                .BindBytes(2, link.longUrl)
                .BindInt64(3, link.created.time_since_epoch().count())
                .BindInt64(4, static_cast<std::int64_t>(link.clicks))
                .BindInt64(5, StateColumnValue(link.state))
                .BindBytes(6, key.hash)
                .BindText(7, key.host);
            use.Step("cannot import link");
            if (session.Changes() == 1) return ImportOutcome::Added;
        }
        StatementUse use(session, m_writer->selectLongUrl);
        use.BindText(1, link.code);
        if (!use.Step("cannot look up short code")) return ImportOutcome::UrlTaken;
        return use.ColumnBytes(0) == link.longUrl ? ImportOutcome::AlreadyStored
                                                  : ImportOutcome::CodeTaken;
    }

    // Opens the first reader in the first way that reads the file without writing to it; throws
    // writeFailure when none does.
    void OpenForReadingOnly(const SqliteError& writeFailure) {
        std::string more;
        for (const SqliteAccess access : {SqliteAccess::ReadOnly, SqliteAccess::Immutable}) {
            if (access == SqliteAccess::Immutable && WriteAheadLogHoldsFrames(m_path)) {
                more = "; its write-ahead log holds links that cannot be read without writing";
                break;
            }
            try {
                SqliteSession probe(m_path, access);
                const std::string what = "cannot read database '" + m_path + "'";
                const std::int64_t version = probe.UserVersion(what);
                CheckSqliteSchemaVersion(version);
                if (version != NewestSqliteSchemaVersion()) {
                    throw LinkStoreError(what + " (" + writeFailure.Reason() +
                                         "), and its schema must be migrated by writing first");
                }
                m_readers.Open(access);
                m_readOnlyReason = WhyNotWritable(m_path, writeFailure.Reason());
                return;
            } catch (const SqliteError&) {
                // The next way, or the failure to write as the reason.
            }
        }
        throw LinkStoreError("cannot open database '" + m_path + "': " + writeFailure.Reason() +
                             more);
    }

    // Refuses every write from now on and says so once. m_writeMutex is held.
    [[noreturn]] void GiveUpWrites() {
        if (!m_gone.exchange(true)) {
            // Everything goes into the old file, so that the log by its name cannot be replayed
            // into a file that takes the name later.
            m_writer->session.TruncateWriteAheadLog();
            std::fprintf(stderr,
                         "shortlink-service: database '%s' was deleted or replaced while the "
                         "service ran: creates are answered with 503 from now on, as their links "
                         "would be missing after a restart; restart the service to use the file "
                         "now named so%s\n",
                         m_path.c_str(), m_file.WhereTheOldFileStays().c_str());
        }
        throw LinkStoreTakesNoWrites("database '" + m_path +
                                     "' was deleted or replaced while the service ran");
    }

    // Runs write on the writing connection inside one transaction and returns what it returns;
    // refuses it when the file is no longer the one that a restart would open.
    template <class Write>
    std::invoke_result_t<Write&, SqliteSession&> InWriteTransaction(const char* what,
                                                                    Write&& write) {
        const std::lock_guard lock(m_writeMutex);
        if (!m_writer) CheckWritesLast();
        if (m_gone) GiveUpWrites();
        SqliteSession& session = m_writer->session;
        if constexpr (std::is_void_v<std::invoke_result_t<Write&, SqliteSession&>>) {
            session.WriteTransaction(what, [&] { write(session); });
            if (!m_file.StillInPlace()) GiveUpWrites();
        } else {
            auto result = session.WriteTransaction(what, [&] { return write(session); });
            if (!m_file.StillInPlace()) GiveUpWrites();
            return result;
        }
    }

    const std::string m_path;
    std::string m_readOnlyReason;  // empty while the file is written

    std::mutex m_writeMutex;
    std::unique_ptr<SqliteWriter> m_writer;  // none when the file is only read
    // The file the writer opened, and whether its name has been found to name another.
    SqliteFileGuard m_file;
    std::atomic<bool> m_gone = false;

    SqliteReaderPool m_readers;

    // The cache kept free of changed links, and how far the log of changes has been read.
    std::mutex m_changeMutex;
    LinkCache* m_cache = nullptr;
    std::int64_t m_seenChange = 0;              // under m_changeMutex
    std::atomic<std::int64_t> m_checkedAt = 0;  // Now() when the last look began
};

}  // namespace

std::unique_ptr<ServiceLinkDatabase> OpenSqliteDatabase(const std::string& path) {
    // Each connection would get a database of its own, and every link would be gone at exit.
    if (path.empty() || path == ":memory:") {
        throw LinkStoreError("the links need a database file, not '" + path + "'");
    }
    return std::make_unique<SqliteLinkDatabase>(path);
}

}  // namespace vemo

// Clicks are counted in memory and written in batches by the store: none may be lost when a
// write fails, none counted twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "service/links/link_database.h"
#include "service/links/short_code.h"
#include "service/storage/database_link_store.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

// A database in memory whose click writes fail as often as it is told. It keeps no click log: a
// written batch is added to the links at once, so its log always reads empty and needs no fold.
// Its links never change state, so a cache over it needs no watch.
class ScriptedDatabase final : public LinkDatabase {
public:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::uint64_t> clicks = {{"AbCd12", 10}, {"XyZ789", 0}};
        int failuresLeft = 0;
        int writes = 0;  // tries of AddClicks, failed ones included
    };

    explicit ScriptedDatabase(State& state) : m_state(state) {}

    std::optional<std::string> FindCode(std::string_view) override { return std::nullopt; }
    std::optional<std::string> FindLongUrl(std::string_view) override { return std::nullopt; }
    std::optional<LinkTarget> FindLink(std::string_view) override { return std::nullopt; }
    std::optional<LinkStats> FindStats(std::string_view code) override {
        const std::lock_guard lock(m_state.mutex);
        const auto found = m_state.clicks.find(std::string(code));
        if (found == m_state.clicks.end()) return std::nullopt;
        return LinkStats{"http://a.de/", {}, found->second};
    }
    std::vector<bool> InsertLinks(std::span<const NewLink> links) override {
        return std::vector<bool>(links.size(), false);
    }
    std::optional<std::uint64_t> StoredBytes() override { return std::nullopt; }
    void AddClicks(const ClickCounts& clicks) override {
        const std::lock_guard lock(m_state.mutex);
        ++m_state.writes;
        if (m_state.failuresLeft > 0) {
            --m_state.failuresLeft;
            throw LinkStoreUnavailable("server gone");
        }
        for (const auto& [code, count] : clicks) {
            if (const auto found = m_state.clicks.find(code); found != m_state.clicks.end()) {
                found->second += count;
            }
        }
    }
    ClickLogTail ReadClickLog(std::int64_t) override { return {}; }
    void FoldClickLog() override {}
    void WatchLinkChanges(LinkCache&) override {}
    bool CacheIsCurrent() noexcept override { return true; }

private:
    State& m_state;
};

struct Case : NamedCase {
    int failures;                // click writes that fail before one succeeds
    bool waitForWrite;           // let the store's own thread try before it is closed
    std::uint64_t written;       // of AbCd12, which had 10 and got 5 more
    std::uint64_t writtenOther;  // of XyZ789, which had none and got 1
};

class ClickCountTest : public testing::TestWithParam<Case> {};

TEST_P(ClickCountTest, EveryClickIsWrittenOnceOrReportedLost) {
    const Case& c = GetParam();
    ScriptedDatabase::State state;
    state.failuresLeft = c.failures;
    {
        auto store = OpenLinkStoreOn(std::make_unique<ScriptedDatabase>(state), RandomShortCode);
        for (int i = 0; i < 5; ++i) store->CountClick("AbCd12");
        store->CountClick("XyZ789");
        // Written or not, the store's own figures hold every click.
        EXPECT_EQ(store->StatsFor("AbCd12")->clicks, 15u);
        EXPECT_EQ(store->StatsFor("XyZ789")->clicks, 1u);
        if (c.waitForWrite) {
            // Bounded: the store writes once a second.
            for (int i = 0; i < 100; ++i) {
                {
                    const std::lock_guard lock(state.mutex);
                    if (state.writes > c.failures) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_EQ(store->StatsFor("AbCd12")->clicks, 15u);
        }
    }
    EXPECT_EQ(state.clicks["AbCd12"], c.written);
    EXPECT_EQ(state.clicks["XyZ789"], c.writtenOther);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ClickCountTest,
    testing::Values(Case{{"WrittenAtClose"}, 0, false, 15, 1},
                    Case{{"WrittenByTheStoresThread"}, 0, true, 15, 1},
                    Case{{"KeptThroughAFailedWrite"}, 1, true, 15, 1},
                    Case{{"KeptThroughTwoFailedWrites"}, 2, true, 15, 1},
                    // Every write fails, the last at close too: the clicks are gone, and said so.
                    Case{{"LostWhenEveryWriteFails"}, 1000, false, 10, 0}),
    CaseName());

}  // namespace

}  // namespace vemo

#pragma once

// Clicks are appended to a log, one row per written batch, rather than added to each link's row:
// a batch then costs a few bytes per code at the end of one table instead of a rewritten page per
// clicked link. The log is folded into the links only when that rewrite is small beside the
// clicks it takes in, and until then the store keeps the log's sum per code in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/links/link_database.h"

namespace vemo {

// The batch as the bytes of one log row: each code's length, the code and its count, the numbers
// as LEB128 varints.
std::string EncodeClickBatch(const ClickCounts& clicks);
// The batch of a log row, or nullopt when the bytes are not one EncodeClickBatch wrote.
std::optional<ClickCounts> DecodeClickBatch(std::string_view bytes);
// The rows' clicks summed per code, in code order (the order a fold writes them in); throws
// LinkStoreError naming the first row that cannot be decoded.
ClickCounts SumClickLog(const std::vector<ClickLogRow>& rows);

// Every link as LinkAdministrationDatabase::ForEachLink hands it, its clicks with those of the
// click log of database (the same database's links role): the log is folded into the links first,
// or, where the database cannot be written (and so nobody folds it), added on the way. Throws
// LinkStoreUnavailable when the log was folded while its clicks were being added, as some links
// would then have been counted twice.
void ForEachLinkWithEveryClick(LinkDatabase& database, LinkAdministrationDatabase& administration,
                               const std::function<void(std::span<const StoredLink>)>& take);

// The link under code as LinkDatabase::FindStats finds it, its clicks with those of the click log.
// Reads the whole log: for the operator's commands, not for every request.
std::optional<LinkStats> StatsWithEveryClick(LinkDatabase& database, std::string_view code);

// The sum per code of the log rows not yet folded into the links, as far as they have been read.
class ClickLogIndex {
public:
    // Takes in a read of the log after Through(). False, taking in nothing, when the log was
    // folded since: the caller starts over with Restart(tail.foldedThrough).
    bool Add(const ClickLogTail& tail);
    // Forgets every row: the links now hold the log up to foldedThrough.
    void Restart(std::int64_t foldedThrough);

    std::int64_t Through() const { return m_through; }
    std::int64_t FoldedThrough() const { return m_foldedThrough; }
    std::uint64_t ClicksOf(std::string_view code) const;
    std::uint64_t Clicks() const { return m_clicks; }
    std::size_t Codes() const { return m_counts.size(); }

    // Whether folding now rewrites few enough bytes per click it takes in, when the links take up
    // storedBytes: at most one page per code, and never more pages than the links have.
    bool FoldPays(std::optional<std::uint64_t> storedBytes) const;

private:
    std::unordered_map<std::string, std::uint64_t> m_counts;
    std::uint64_t m_clicks = 0;
    std::int64_t m_foldedThrough = 0;
    std::int64_t m_through = 0;
};

}  // namespace vemo

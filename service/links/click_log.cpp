#include "service/links/click_log.h"

#include <algorithm>
#include <map>
#include <utility>

namespace vemo {

namespace {

// What a fold may cost per click it takes in, beside the log's own few bytes per click.
constexpr std::uint64_t kFoldBytesPerClick = 50;
// What rewriting one page of the links costs: a PostgreSQL page as its full image in the log and
// again in the table (SQLite's 4 KiB page goes to its log and then the file, which is less).
constexpr std::uint64_t kTouchedPageBytes = 16384;
// The smallest page either database uses, for the most pages the links can have.
constexpr std::uint64_t kSmallestPageBytes = 4096;
// Reads of the click log that may each find it folded anew before one gives up; a fold is rare.
constexpr int kFoldedReadAttempts = 8;
// Codes are short; anything longer is a damaged row.
constexpr std::uint64_t kMaxCodeBytes = 255;

void AppendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::optional<std::uint64_t> ReadVarint(std::string_view& bytes) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// The row's batch; throws LinkStoreError when it cannot be decoded.
ClickCounts DecodedRow(const ClickLogRow& row) {
    auto batch = DecodeClickBatch(row.batch);
    if (!batch) throw LinkStoreError("click log row " + std::to_string(row.id) + " is damaged");
    return std::move(*batch);
}

}  // namespace

std::string EncodeClickBatch(const ClickCounts& clicks) {
    std::string bytes;
    bytes.reserve(clicks.size() * 9);
    for (const auto& [code, count] : clicks) {
        AppendVarint(bytes, code.size());
        bytes += code;
        AppendVarint(bytes, count);
    }
    return bytes;
}

std::optional<ClickCounts> DecodeClickBatch(std::string_view bytes) {
    ClickCounts clicks;
    while (!bytes.empty()) {
        const auto length = ReadVarint(bytes);
        if (!length || *length == 0 || *length > kMaxCodeBytes || *length > bytes.size()) {
            return std::nullopt;
        }
        std::string code(bytes.substr(0, *length));
        bytes.remove_prefix(*length);
        const auto count = ReadVarint(bytes);
        if (!count) return std::nullopt;
        clicks.emplace_back(std::move(code), *count);
    }
    return clicks;
}

ClickCounts SumClickLog(const std::vector<ClickLogRow>& rows) {
    std::map<std::string, std::uint64_t, std::less<>> sums;
    for (const ClickLogRow& row : rows) {
        for (const auto& [code, count] : DecodedRow(row)) sums[code] += count;
    }
    return ClickCounts(sums.begin(), sums.end());
}

void ForEachLinkWithEveryClick(LinkDatabase& database, LinkAdministrationDatabase& administration,
                               const std::function<void(std::span<const StoredLink>)>& take) {
    try {
        database.FoldClickLog();
        administration.ForEachLink(take);
        return;
    } catch (const LinkStoreTakesNoWrites&) {
        // Read as it is, below.
    }
    const ClickLogTail before = database.ReadClickLog(0);
    const ClickCounts sums = SumClickLog(before.rows);
    const std::unordered_map<std::string, std::uint64_t> logged(sums.begin(), sums.end());
    std::vector<StoredLink> withClicks;
    administration.ForEachLink([&](std::span<const StoredLink> links) {
        withClicks.assign(links.begin(), links.end());
        for (StoredLink& link : withClicks) {
            if (const auto found = logged.find(link.code); found != logged.end()) {
                link.clicks += found->second;
            }
        }
        take(withClicks);
    });
    if (database.ReadClickLog(0).foldedThrough != before.foldedThrough) {
        throw LinkStoreUnavailable("the clicks were folded while they were listed; list again");
    }
}

std::optional<LinkStats> StatsWithEveryClick(LinkDatabase& database, std::string_view code) {
    for (int attempt = 0; attempt < kFoldedReadAttempts; ++attempt) {
        ClickLogIndex logged;
        logged.Restart(database.ReadClickLog(0).foldedThrough);
        auto stats = database.FindStats(code);
        // The rows the links do not hold yet, as long as no fold came in between.
        if (!logged.Add(database.ReadClickLog(logged.FoldedThrough()))) continue;
        if (stats) stats->clicks += logged.ClicksOf(code);
        return stats;
    }
    throw LinkStoreUnavailable("the click log is folded faster than it can be read");
}

bool ClickLogIndex::Add(const ClickLogTail& tail) {
    if (tail.foldedThrough != m_foldedThrough) return false;
    for (const ClickLogRow& row : tail.rows) {
        if (row.id <= m_through) continue;
        for (const auto& [code, count] : DecodedRow(row)) {
            m_counts[code] += count;
            m_clicks += count;
        }
        m_through = row.id;
    }
    return true;
}

void ClickLogIndex::Restart(std::int64_t foldedThrough) {
    m_counts.clear();
    m_clicks = 0;
    m_foldedThrough = foldedThrough;
    m_through = foldedThrough;
}

std::uint64_t ClickLogIndex::ClicksOf(std::string_view code) const {
    const auto found = m_counts.find(std::string(code));
    return found == m_counts.end() ? 0 : found->second;
}

bool ClickLogIndex::FoldPays(std::optional<std::uint64_t> storedBytes) const {
    if (m_clicks == 0) return false;
    std::uint64_t pages = m_counts.size();
    if (storedBytes) pages = std::min<std::uint64_t>(pages, *storedBytes / kSmallestPageBytes + 1);
    return m_clicks * kFoldBytesPerClick >= pages * kTouchedPageBytes;
}

}  // namespace vemo

/*
 * Keeps clicks in the SQLite file as a log of encoded batches with rising ids. A one-row
 * click_fold table holds the id through which the log was added into links.clicks. Appends and
 * folds run inside the caller's write transaction. A read takes the fold mark and the rows after a
 * given id in a read transaction of its own.
 */
#include "service/links/sqlite/sqlite_click_log.h"

#include <vector>

#include "service/links/click_log.h"

namespace vemo {

namespace {

std::int64_t ReadFoldMark(SqliteSession& session) {
    const SqliteStatement select = session.Prepare("SELECT through FROM click_fold");
    StatementUse use(session, select);
    // A click_fold table without its row is an error here, not a mark of zero.
    if (!use.Step("cannot read the click log")) {
        throw LinkStoreError("the click log has lost its fold mark");
    }
    return use.ColumnInt64(0);
}

std::vector<ClickLogRow> ReadRows(SqliteSession& session, std::int64_t after) {
    const SqliteStatement select =
        session.Prepare("SELECT id, batch FROM click_log WHERE id > ?1 ORDER BY id");
    StatementUse use(session, select);
    use.BindInt64(1, after);
    std::vector<ClickLogRow> rows;
    while (use.Step("cannot read the click log")) {
        rows.push_back({use.ColumnInt64(0), use.ColumnBytes(1)});
    }
    return rows;
}

}  // namespace

// The id follows the last row, or the fold mark when the log is empty, so that it never comes
// again after a fold; no AUTOINCREMENT, whose counter would cost a page per batch.
void AppendSqliteClickBatch(SqliteSession& session, std::string_view batch) {
    // With rows 5 to 7 logged, the new id is 8. After a fold through 7 empties the log, max(id) is
    // null and coalesce gives 0, but the mark 7 still makes the next id 8.
    const SqliteStatement append = session.Prepare(
        "INSERT INTO click_log (id, batch) VALUES (max(coalesce((SELECT max(id) FROM click_log), "
        "0), (SELECT through FROM click_fold)) + 1, ?1)");
    StatementUse use(session, append);
    use.BindBytes(1, batch);
    use.Step("cannot write clicks");
}

ClickLogTail ReadSqliteClickLog(SqliteSession& session, std::int64_t after) {
    return session.ReadTransaction("cannot read the click log", [&] {
        ClickLogTail tail;
        tail.foldedThrough = ReadFoldMark(session);
        tail.rows = ReadRows(session, after);
        return tail;
    });
}

void FoldSqliteClickLog(SqliteSession& session) {
    // Reads after id 0, which takes every row, since the first id is at least 1.
    const std::vector<ClickLogRow> rows = ReadRows(session, 0);
    if (rows.empty()) return;
    const SqliteStatement addClicks =
        session.Prepare("UPDATE links SET clicks = clicks + ?2 WHERE code = ?1");
    for (const auto& [code, count] : SumClickLog(rows)) {
        StatementUse use(session, addClicks);
        use.BindText(1, code).BindInt64(2, static_cast<std::int64_t>(count));
        use.Step("cannot fold the click log");
    }
    // Both statements use the last id read, which is the largest because ReadRows orders by id. A
    // row appended later in another transaction would not be lost.
    const SqliteStatement remove = session.Prepare("DELETE FROM click_log WHERE id <= ?1");
    const SqliteStatement mark = session.Prepare("UPDATE click_fold SET through = ?1");
    for (const SqliteStatement* statement : {&remove, &mark}) {
        StatementUse use(session, *statement);
        use.BindInt64(1, rows.back().id);
        use.Step("cannot fold the click log");
    }
}

}  // namespace vemo

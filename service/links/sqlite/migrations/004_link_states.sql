-- Link states (0 active, 1 disabled, 2 deleted). The table is made anew, as only a new table lets
-- a deleted link's URL be taken by a new link while its code stays taken: URLs are unique among
-- the links not deleted. Each change of state is logged for the other nodes' caches.
CREATE TABLE links_with_state (
  code TEXT NOT NULL UNIQUE,
  long_url BLOB NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
  clicks INTEGER NOT NULL DEFAULT 0,
  state INTEGER NOT NULL DEFAULT 0
);
INSERT INTO links_with_state (rowid, code, long_url, created_at, clicks)
  SELECT rowid, code, long_url, created_at, clicks FROM links ORDER BY rowid;
DROP TABLE links;
ALTER TABLE links_with_state RENAME TO links;
CREATE UNIQUE INDEX links_live_url ON links (long_url) WHERE state <> 2;

CREATE TABLE link_state_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL
);
CREATE TRIGGER link_state_logged AFTER UPDATE OF state ON links
WHEN OLD.state <> NEW.state BEGIN
  INSERT INTO link_state_changes (code) VALUES (NEW.code);
END;

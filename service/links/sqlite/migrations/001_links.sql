-- The links as the first versions kept them. Files from before the schema had a version already
-- hold this table, hence IF NOT EXISTS.
CREATE TABLE IF NOT EXISTS links (
  code TEXT NOT NULL UNIQUE,
  long_url BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

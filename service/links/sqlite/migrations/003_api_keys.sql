-- The keys programs use the API with, as the SHA-256 of each.
CREATE TABLE api_keys (
  name TEXT NOT NULL UNIQUE,
  key_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

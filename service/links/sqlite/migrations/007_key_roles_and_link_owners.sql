-- What each API key may do, and which key made each link. The keys' table is made anew for ids
-- that are never given out twice (AUTOINCREMENT): a link names its key by id, and a key made after
-- another was revoked must not come into that key's links. Keys made before get the create role,
-- the least one; links made before belong to the administrator (owner_key NULL), as nothing tells
-- which key made them.
CREATE TABLE api_keys_with_roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  key_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
  role TEXT NOT NULL DEFAULT 'create' CHECK (role IN ('create', 'admin'))
);
INSERT INTO api_keys_with_roles (name, key_hash, created_at)
  SELECT name, key_hash, created_at FROM api_keys ORDER BY rowid;
DROP TABLE api_keys;
ALTER TABLE api_keys_with_roles RENAME TO api_keys;
ALTER TABLE links ADD COLUMN owner_key INTEGER;

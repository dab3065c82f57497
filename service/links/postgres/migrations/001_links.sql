-- The links. Long URLs reach 8 KiB, above what a B-tree entry holds, so their uniqueness rests on
-- their SHA-256.
CREATE TABLE links (
  code text PRIMARY KEY,
  long_url bytea NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  clicks bigint NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url));

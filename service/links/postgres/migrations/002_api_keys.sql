-- The keys programs use the API with, as the SHA-256 of each.
CREATE TABLE api_keys (
  name text PRIMARY KEY,
  key_hash bytea NOT NULL UNIQUE,
  created_at timestamptz NOT NULL DEFAULT now()
);

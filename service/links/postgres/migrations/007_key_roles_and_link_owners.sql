-- What each API key may do, and which key made each link. A key's id comes from a sequence and is
-- never given out twice: a link names its key by id, and a key made after another was revoked
-- must not come into that key's links. Keys made before get the create role, the least one; links
-- made before belong to the administrator (owner_key NULL), as nothing tells which key made them.
-- Adding a column without a default leaves the links' rows as they are.
ALTER TABLE api_keys ADD COLUMN id bigint GENERATED ALWAYS AS IDENTITY UNIQUE;
ALTER TABLE api_keys ADD COLUMN role text NOT NULL DEFAULT 'create'
  CHECK (role IN ('create', 'admin'));
ALTER TABLE links ADD COLUMN owner_key bigint;

-- What takedowns compare links by (service/links/target_key.h): the hash of each link's URL as a
-- browser resolves it, and its host. Only the program reads URLs as browsers do, so it fills them
-- in for the links stored before, in the transaction that migrates the database; NULL marks a
-- link it has not reached.
ALTER TABLE links ADD COLUMN target_hash bytea, ADD COLUMN target_host text;
-- A create looks for a disabled link of its target: only those are indexed.
CREATE INDEX links_disabled_target ON links (target_hash) WHERE state = 1;
CREATE INDEX links_without_target ON links (code) WHERE target_hash IS NULL;
-- Hosts taken down with every link to them. Taking one down is announced like a change of a
-- link's state, without a code, and drops every node's whole cache (postgres_link_states.h).
CREATE TABLE disabled_hosts (
  host text PRIMARY KEY,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE FUNCTION shortlink_announce_host() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN
  PERFORM pg_notify('shortlink_link_state', txid_current()::text || ' ');
  RETURN NULL;
END $$;
CREATE TRIGGER disabled_host_announced AFTER INSERT ON disabled_hosts FOR EACH ROW
EXECUTE FUNCTION shortlink_announce_host();

-- Link states (0 active, 1 disabled, 2 deleted). A deleted link's URL may be taken by a new link
-- while its code stays taken, so URLs are unique among the links not deleted. A change of state is
-- announced to every node (postgres_link_states.h).
ALTER TABLE links ADD COLUMN state smallint NOT NULL DEFAULT 0;
DROP INDEX links_long_url_key;
CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url)) WHERE state <> 2;
CREATE FUNCTION shortlink_announce_state() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN
  PERFORM pg_notify('shortlink_link_state', txid_current()::text || ' ' || NEW.code);
  RETURN NULL;
END $$;
CREATE TRIGGER links_state_announced AFTER UPDATE OF state ON links FOR EACH ROW
WHEN (OLD.state <> NEW.state) EXECUTE FUNCTION shortlink_announce_state();

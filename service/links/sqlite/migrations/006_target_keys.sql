-- What takedowns compare links by (service/links/target_key.h): the hash of each link's URL as a
-- browser resolves it, and its host. Only the program reads URLs as browsers do, so it fills them
-- in for the links stored before, in the transaction that migrates the file; NULL marks a link it
-- has not reached.
ALTER TABLE links ADD COLUMN target_hash BLOB;
ALTER TABLE links ADD COLUMN target_host TEXT;
-- A create looks for a disabled link of its target: only those are indexed.
CREATE INDEX links_disabled_target ON links (target_hash) WHERE state = 1;
CREATE INDEX links_without_target ON links (code) WHERE target_hash IS NULL;
-- Hosts taken down with every link to them. Taking one down reaches every process's cache as a
-- logged change without a code, which drops the whole cache.
CREATE TABLE disabled_hosts (
  host TEXT NOT NULL PRIMARY KEY,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE TRIGGER disabled_host_logged AFTER INSERT ON disabled_hosts BEGIN
  INSERT INTO link_state_changes (code) VALUES ('');
END;

-- The URLs' index on the first 16 bytes of the SHA-256: 36 bytes an entry instead of 52, a third
-- of a link's size. 128 bits still make a chance collision unthinkable, and a contrived one only
-- keeps its own URL from getting a link, as every lookup compares the URL itself. Built before the
-- old one is dropped: the build lets other nodes read the links meanwhile, the drop does not, but
-- it takes no time.
CREATE UNIQUE INDEX links_url_hash_key ON links (substr(sha256(long_url), 1, 16))
WHERE state <> 2;
DROP INDEX links_long_url_key;
ALTER INDEX links_url_hash_key RENAME TO links_long_url_key;

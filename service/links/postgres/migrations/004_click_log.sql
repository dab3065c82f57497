-- Clicks appended to a log, one row per written batch, and the last row already added to the
-- links; a batch then costs bytes at the log's end, not a page per clicked link.
CREATE TABLE click_log (id bigserial PRIMARY KEY, batch bytea NOT NULL);
CREATE TABLE click_fold (through bigint NOT NULL);
INSERT INTO click_fold VALUES (0);

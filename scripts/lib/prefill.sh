# shellcheck shell=bash
# Fills a shortlink-service database with N links fast, for measurements at scale. Each link gets a
# six-character code of the first versions' form, drawn from its number by a bijection of the
# 62^6 codes (so they look random and never collide), and a URL of 62 bytes; all in one
# transaction. The schema is the service's own: the service is started on the database once to
# create it. Source this file, then:
#
#   prefill_sqlite SERVICE FILE N       # FILE must not exist yet
#   prefill_postgres SERVICE URI N      # an empty database
#   prefill_codes_sql                   # SQL for the code of link number i (a column i)

# The i-th code: i times a number prime to 62, modulo 62^6, written in base 62.
prefill_codes_sql() {
  local x="((i * 1597334677) % 56800235584)" digits="" _ power=1
  for _ in 1 2 3 4 5 6; do
    digits+="${digits:+ || }substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz', "
    digits+="CAST($x / $power % 62 AS integer) + 1, 1)"
    power=$((power * 62))
  done
  printf '%s' "$digits"
}

# prefill_schema SERVICE DATABASE: lets the service create the newest schema, then stops it.
prefill_schema() {
  local service=$1 database=$2 log pid _
  log=$(mktemp)
  "$service" --listen 127.0.0.1:0 --db "$database" 2>"$log" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if ! grep -q "listening on" "$log"; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The URL sorts with the link's number, so that the unique index on it fills its pages in order.
prefill_sqlite() {
  local service=$1 file=$2 links=$3
  prefill_schema "$service" "$file" || return 1
  sqlite3 "$file" >/dev/null <<SQL
PRAGMA journal_mode=DELETE;
PRAGMA synchronous=OFF;
PRAGMA cache_size=-1000000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $links)
INSERT INTO links (code, long_url)
  SELECT $(prefill_codes_sql),
         CAST('https://www.example.org/articles/' || printf('%010d', i) || '/' ||
              lower(hex(randomblob(9))) AS BLOB)
  FROM n;
COMMIT;
PRAGMA journal_mode=WAL;
SQL
  # On disk before anything is measured: the kernel would otherwise write the file back meanwhile.
  sync "$file"
}

# Rows go in code order, so that the primary key fills its pages in order; the index on the URLs'
# hashes, whose order is random whatever the rows', is built once they are all in.
prefill_postgres() {
  local service=$1 uri=$2 links=$3 index
  prefill_schema "$service" "$uri" || return 1
  index=$(psql -X -q -At "$uri" -c \
    "SELECT indexdef FROM pg_indexes WHERE tablename = 'links' AND indexdef LIKE '%sha256%'")
  [ -n "$index" ] || { echo "prefill: no index on the URLs' hashes" >&2; return 1; }
  psql -X -q -v ON_ERROR_STOP=1 "$uri" <<SQL || return 1
SET work_mem = '1GB';
SET maintenance_work_mem = '1GB';
BEGIN;
DROP INDEX $(printf '%s' "$index" | sed -E 's/.*INDEX ([^ ]+) ON.*/\1/');
INSERT INTO links (code, long_url)
  SELECT $(prefill_codes_sql),
         convert_to('https://www.example.org/articles/' || lpad(i::text, 10, '0') || '/' ||
                    substr(md5(random()::text), 1, 18), 'UTF8')
  FROM generate_series(0::bigint, $links - 1) AS i
  ORDER BY 1;
$index;
COMMIT;
VACUUM (FREEZE, ANALYZE) links;
-- Written out now, not by the checkpoints that the fill's log would set off while measuring.
CHECKPOINT;
SQL
}

#!/usr/bin/env bash
# The PostgreSQL backup docs/operations.md describes, on a server this test starts and removes:
# pg_dump of a service's database while the service runs, pg_restore into a new database, and a
# service started on that one: its links redirect, the disabled one answers 410, the clicks are
# there, and the API key made before the dump works.
#
#   postgres_backup_test.sh SERVICE
set -uo pipefail
service=$1
source "$(dirname "$0")/../support/postgres_cluster.sh"
pg_cluster_start

work=$(mktemp -d)
node_pids=()
finish() {
  local rc=$? pid
  for pid in "${node_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [ "$rc" -ne 0 ] && tail -n 20 "$work"/*.log 2>/dev/null
  rm -rf "$work"
  pg_cluster_remove
  exit "$rc"
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }

# wait_for SECONDS COMMAND...: until COMMAND succeeds, checked every 0.05 s; fails after SECONDS.
wait_for() {
  local tries=$(($1 * 20)) _
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# start_node URI NAME: a node on a loopback port the system picks; sets node_port.
node_port=
start_node() {
  local log="$work/$2.log"
  "$service" --listen 127.0.0.1:0 --host localhost --create-rate off --db "$1" >/dev/null 2>"$log" &
  node_pids+=($!)
  wait_for 20 grep -q 'listening on 127.0.0.1:' "$log" || fail "node $2 did not start"
  node_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$log" | head -n 1)
}
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
shows_clicks() { "$service" admin --db "$1" show "$2" | grep -qx "clicks: $3"; }

restored_uri="postgresql://vemo@127.0.0.1:$pg_port/links_restored"

key=$("$service" admin --db "$PG_URI" key add build-server --role admin 2>/dev/null) || fail "no key made"
start_node "$PG_URI" original
codes=()
for n in 0 1 2; do
  link=$(curl -fsS "http://127.0.0.1:$node_port/index.php?longurl=http://a.de/$n") || fail "create $n"
  codes+=("${link#http://localhost/}")
done
for _ in 1 2 3 4; do
  [ "$(status "http://127.0.0.1:$node_port/${codes[0]}")" = 302 ] || fail "no redirect before the dump"
done
"$service" admin --db "$PG_URI" disable "${codes[1]}" >/dev/null || fail "disable"
wait_for 10 shows_clicks "$PG_URI" "${codes[0]}" 4 || fail "the clicks were not written"

echo "--- pg_dump while the service runs, pg_restore into a new database"
"$pg_bin/pg_dump" --format=custom --file="$work/links.dump" "$PG_URI" || fail "pg_dump"
pg_as_owner "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U vemo --owner vemo links_restored ||
  fail "createdb"
"$pg_bin/pg_restore" --no-owner --exit-on-error --single-transaction --dbname="$restored_uri" \
  "$work/links.dump" || fail "pg_restore"

echo "--- a service on the restored database"
start_node "$restored_uri" restored
port=$node_port
looked=$(curl -fsS -H "Authorization: Bearer $key" "http://127.0.0.1:$port/api/links/${codes[0]}") ||
  fail "the key made before the dump is refused"
grep -q '"clicks":4,' <<<"$looked" || fail "the clicks are not restored: $looked"
[ "$(status -H 'Authorization: Bearer slk_unknown' "http://127.0.0.1:$port/api/links/${codes[0]}")" = 401 ] ||
  fail "an unknown key is taken"
location=$(curl -s -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$port/${codes[0]}")
[ "$location" = http://a.de/0 ] || fail "${codes[0]} leads to '$location'"
[ "$(status "http://127.0.0.1:$port/${codes[1]}")" = 410 ] || fail "the disabled link is not disabled"
[ "$(status "http://127.0.0.1:$port/${codes[2]}")" = 302 ] || fail "${codes[2]} does not redirect"
again=$(curl -fsS "http://127.0.0.1:$port/index.php?longurl=http://a.de/2") || fail "create again"
[ "$again" = "http://localhost/${codes[2]}" ] || fail "a stored URL got another code: $again"
new=$(curl -fsS "http://127.0.0.1:$port/index.php?longurl=http://b.de/") || fail "a new create"
[ "$(status "http://127.0.0.1:$port/${new#http://localhost/}")" = 302 ] || fail "a new link does not redirect"
echo "postgres backup test passed"

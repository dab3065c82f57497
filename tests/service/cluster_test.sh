#!/usr/bin/env bash
# Two service nodes on one PostgreSQL server that this test starts and removes:
#   - a node refuses to start, with a message and exit status 1, when the server is unreachable;
#   - 16 clients create the same 1000 URLs at once through both nodes: one code per URL, and every
#     code redirects to its URL from either node;
#   - the server is stopped and started again under load: the nodes answer 503 meanwhile (no hang,
#     no other failure), work again afterwards, and every link they acknowledged redirects.
#
#   cluster_test.sh SERVICE LOAD
set -uo pipefail
service=$1
load=$2
source "$(dirname "$0")/../support/postgres_cluster.sh"
pg_cluster_start

work=$(mktemp -d)
node_pids=()
finish() {
  local rc=$? pid
  for pid in "${node_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [ "$rc" -ne 0 ] && tail -n 20 "$work"/node*.log 2>/dev/null
  rm -rf "$work"
  pg_cluster_remove
  exit "$rc"
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }

# field NAME LINE: the number after NAME in a line of shortlink-load create or follow.
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }' <<<"$2"; }

echo "--- unreachable database at start"
timeout 30 "$service" --listen 127.0.0.1:0 --db "postgresql://vemo:geheim@127.0.0.1:1/links" \
  2>"$work/refused.log"
rc=$?
[ "$rc" -eq 1 ] || fail "exit status $rc, not 1"
grep -q 'cannot connect to PostgreSQL at postgresql://vemo@127.0.0.1:1/links' "$work/refused.log" ||
  fail "no clear message: $(cat "$work/refused.log")"
! grep -q geheim "$work/refused.log" || fail "the password was shown"

# wait_for SECONDS COMMAND...: until COMMAND succeeds, checked every 0.1 s; fails after SECONDS.
wait_for() {
  local tries=$(($1 * 10)) _
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# start_node N: a node on a loopback port the system picks; sets node_port[N] from the line the
# node writes once it listens. The first node takes the database from the environment, the second
# from --db.
declare -a node_port
start_node() {
  local n=$1 log="$work/node$1.log"
  if [ "$n" -eq 1 ]; then
    SHORTLINK_DB=$PG_URI "$service" --listen 127.0.0.1:0 --create-rate off >/dev/null 2>"$log" &
  else
    "$service" --listen 127.0.0.1:0 --create-rate off --db "$PG_URI" >/dev/null 2>"$log" &
  fi
  node_pids+=($!)
  wait_for 10 grep -q 'listening on 127.0.0.1:' "$log" || fail "node $n does not listen"
  node_port[n]=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$log" | head -n 1)
}
start_node 1
start_node 2
nodes="${node_port[1]},${node_port[2]}"

echo "--- 16 clients, 1000 overlapping URLs, two nodes"
line=$("$load" create "$nodes" 16 1000 1000 overlap 240 "$work/overlap") || fail "$line"
echo "$line"
[ "$(field ok "$line")" -eq 16000 ] || fail "not every create succeeded"
sort -u "$work/overlap" >"$work/overlap.links"
[ "$(cut -d' ' -f1 "$work/overlap.links" | sort -u | wc -l)" -eq 1000 ] || fail "URLs missing"
[ "$(wc -l <"$work/overlap.links")" -eq 1000 ] || fail "some URL got more than one code"
[ "$(cut -d' ' -f2 "$work/overlap.links" | sort -u | wc -l)" -eq 1000 ] || fail "a code serves two URLs"
for port in "${node_port[1]}" "${node_port[2]}"; do
  line=$("$load" follow "$port" 4 250 "$work/overlap.links" 120) || fail "node $port: $line"
  [ "$(field ok "$line")" -eq 1000 ] || fail "node $port: $line"
done

echo "--- the database stops and starts again under load"
"$load" create "$nodes" 8 100000 10000000 outage 9 "$work/outage" >"$work/outage.result" &
load_pid=$!
# answered COUNT STATUS: at least COUNT outage creates were answered with STATUS, by the nodes' logs.
answered() { [ "$(cat "$work"/node*.log | grep -c "outage/[0-9]* HTTP/1.0\" $2 ")" -ge "$1" ]; }
wait_for 5 answered 100 200 || fail "no creates under way before the outage"
pg_cluster_stop || fail "cannot stop PostgreSQL"
wait_for 5 answered 1 503 || fail "no 503 while the database was down"
pg_cluster_resume || fail "cannot start PostgreSQL again"
wait "$load_pid"
line=$(cat "$work/outage.result")
echo "$line"
[ "$(field no_answer "$line")" -eq 0 ] || fail "requests went unanswered"
[ "$(field other "$line")" -eq 0 ] || fail "answers other than 200 and 503"
[ "$(field unavailable "$line")" -gt 0 ] || fail "no 503 while the database was down"
line=$("$load" create "$nodes" 4 50 200 after 60 "$work/after") || fail "$line"
[ "$(field ok "$line")" -eq 200 ] || fail "no recovery: $line"
acknowledged=$(wc -l <"$work/outage")
clients=$(( acknowledged < 8 ? 1 : 8 ))
for port in "${node_port[1]}" "${node_port[2]}"; do
  line=$("$load" follow "$port" "$clients" $(( (acknowledged + clients - 1) / clients )) "$work/outage" 120) ||
    fail "node $port: an acknowledged link is lost: $line"
  [ "$(field ok "$line")" -ge "$acknowledged" ] || fail "node $port: $line"
done
echo "$acknowledged acknowledged links all redirect from both nodes"
echo "1 passed, 0 failed"

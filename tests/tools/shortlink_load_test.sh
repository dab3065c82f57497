#!/usr/bin/env bash
# shortlink-load against one service on SQLite on loopback, each mode as its users run it: create
# and follow as the cluster test and scripts/bench-nodes do, mix as scripts/bench-service scale
# does; a follow that finds a wrong redirect fails; command lines it cannot use are refused.
#
#   shortlink_load_test.sh SERVICE LOAD
set -uo pipefail
service=$1
load=$2
work=$(mktemp -d)
service_pid=
finish() {
  local rc=$?
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  [ "$rc" -ne 0 ] && tail -n 20 "$work/service.log" 2>/dev/null
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }

# field NAME LINE: the number after NAME in a line of create or follow.
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }' <<<"$2"; }
# pair KEY LINE: the value of KEY=value in a line of mix.
pair() { tr ' ' '\n' <<<"$2" | awk -F= -v k="$1" '$1 == k { print $2 }'; }

echo "--- command lines it cannot use: the usage and status 2, before any request"
while read -r name args; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  "$load" $args >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "$name: exit status $rc, not 2"
  grep -q '^usage: shortlink-load create' "$work/err" || fail "$name: no usage: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$name: wrote $(cat "$work/out")"
done <<'CASES'
NoArguments
UnknownMode shake 8080 1 1
CreateWithoutRecord create 8080 1 1 1 p 1
CreateNoClients create 8080 0 1 1 p 1 record
CreateNoUrls create 8080 1 1 0 p 1 record
CreateNegativeRequests create 8080 1 -1 1 p 1 record
FollowPortZero follow 0 1 1 record 1
FollowPortTooHigh follow 65536 1 1 record 1
FollowTrailingComma follow 8080, 1 1 record 1
FollowNoSeconds follow 8080 1 1 record 0
MixSecondsWithUnit mix 8080 1 1s 50 codes run
MixPercentAbove100 mix 8080 1 1 101 codes run
MixTooManyConnections mix 8080 4097 1 50 codes run
CASES
"$load" --help | grep -q '^usage: shortlink-load create' || fail "--help shows no usage"

"$service" --listen 127.0.0.1:0 --create-rate off --db "$work/links.db" >/dev/null 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on 127.0.0.1:' "$work/service.log" && break
  sleep 0.1
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/service.log" | head -n 1)
[ -n "$port" ] || fail "the service does not listen"

echo "--- create: 4 clients, 25 creates each of 60 overlapping URLs"
line=$("$load" create "$port" 4 25 60 overlap 60 "$work/record") || fail "exit status $?: $line"
echo "$line"
[ "$(field requests "$line")" -eq 100 ] || fail "not 100 requests"
[ "$(field ok "$line")" -eq 100 ] || fail "not every create succeeded"
[ "$(wc -l <"$work/record")" -eq 100 ] || fail "not every create recorded"
sort -u "$work/record" >"$work/links"
[ "$(wc -l <"$work/links")" -eq 60 ] || fail "not 60 URLs with one code each"
[ "$(cut -d' ' -f2 "$work/links" | sort -u | wc -l)" -eq 60 ] || fail "a code serves two URLs"

echo "--- follow: every link, on one node given twice"
line=$("$load" follow "$port,$port" 4 30 "$work/links" 60) || fail "exit status $?: $line"
echo "$line"
[ "$(field ok "$line")" -eq 120 ] || fail "not every redirect led to its URL"

echo "--- follow: a link recorded with another URL"
awk 'NR == 1 { $1 = "http://example.org/elsewhere" } { print }' "$work/links" >"$work/wrong"
line=$("$load" follow "$port" 1 60 "$work/wrong" 60 2>"$work/err")
rc=$?
echo "$line"
[ "$rc" -eq 1 ] || fail "exit status $rc, not 1"
[ "$(field other "$line")" -eq 1 ] || fail "the wrong redirect is not counted"
[ "$(field ok "$line")" -eq 59 ] || fail "not every other redirect led to its URL"
grep -q " 302 http://example.org/overlap/" "$work/err" || fail "the wrong redirect is not named: $(cat "$work/err")"

echo "--- mix: half redirects of those codes, half creates, for a second"
cut -d' ' -f2 "$work/links" >"$work/codes"
line=$("$load" mix "$port" 4 1 50 "$work/codes" run) || fail "exit status $?: $line"
echo "$line"
for key in redirect create; do
  [ "$(pair "$key" "$line")" -gt 0 ] || fail "no $key answered"
  [ "$(pair "${key}_failures" "$line")" -eq 0 ] || fail "${key}s failed"
  [ -n "$(pair "${key}_p99_ms" "$line")" ] || fail "no ${key}_p99_ms"
done
[ "$(pair seconds "$line")" = 1.0 ] || fail "not a run of 1 s"
echo "1 passed, 0 failed"

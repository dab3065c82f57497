#!/usr/bin/env bash
# The service started by socket activation as the package's socket unit starts it: the addresses of
# dist/shortlink-service.socket's ListenStream= lines (port 80 moved to a free port), passed by
# systemd-socket-activate (Debian's systemd) as descriptors 3, 4, ...: the service answers on every
# one of them, refuses links to any of them, and a stop ends it with status 0.
#
#   socket_activation_test.sh SOURCE_DIR SERVICE
set -uo pipefail
source_dir=$1
service=$2

missing=()
for tool in systemd-socket-activate curl; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ] || ! ip -6 addr show dev lo 2>/dev/null | grep -q 'inet6 ::1/128'; then
  echo "missing: ${missing[*]:-} ${missing[*]:+and }perhaps ::1 on lo (systemd-socket-activate is in Debian's systemd)"
  if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
  exit 77
fi

work=$(mktemp -d)
pid=
finish() {
  local rc=$?
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  [ "$rc" -ne 0 ] && cat "$work/service.log" 2>/dev/null
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The unit's addresses, each ListenStream= line's value.
mapfile -t listens < <(sed -n 's/^ListenStream=\(.\+\)$/\1/p' "$source_dir/dist/shortlink-service.socket")
[ "${listens[*]}" = "127.0.0.1:80 [::1]:80" ] ||
  fail "the socket unit listens on '${listens[*]}', not on loopback's two addresses alone"

# start PORT ADDRESS...: the service behind systemd-socket-activate on the addresses with port 80
# replaced by PORT; waits until it took the first connection and says where it listens.
start() {
  local port=$1 arguments=() address _
  shift
  for address in "$@"; do arguments+=(-l "${address%:80}:$port"); done
  systemd-socket-activate "${arguments[@]}" -- "$service" --host localhost \
    --db "$work/links.db" >/dev/null 2>"$work/service.log" &
  pid=$!
  for _ in $(seq 100); do
    grep -qF "Listening on ${arguments[-1]} as" "$work/service.log" && break
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  # systemd-socket-activate starts the service on the first connection.
  curl -s -o /dev/null -m 5 "http://127.0.0.1:$port/healthz"
  for _ in $(seq 100); do
    grep -q '^shortlink-service: listening on' "$work/service.log" && return 0
    sleep 0.05
  done
  return 1
}

# run_on PORT ADDRESS...: starts on a free port, trying a few.
run_on() {
  local _
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    start "$port" "$@" && return 0
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  done
  fail "the service did not start on $*"
}

stop() {
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "a stop ends the service with status $rc"
  grep -q '^shortlink-service: stopped$' "$work/service.log" || fail "the service does not say it stopped"
}

status() { curl -s -o /dev/null -m 5 -w '%{http_code}' "$1"; }

echo "--- the socket unit's two addresses"
run_on "${listens[@]}"
grep -q "^shortlink-service: listening on 127.0.0.1:$port and \[::1\]:$port, links http://localhost/CODE" \
  "$work/service.log" || fail "the start line does not name both addresses"
link=$(curl -fsS -m 5 "http://[::1]:$port/index.php?longurl=http://a.de/") || fail "no create over ::1"
[ "$(status "http://127.0.0.1:$port/${link#http://localhost/}")" = 302 ] ||
  fail "the link made over ::1 does not redirect over 127.0.0.1"
[ "$(status "http://[::1]:$port/healthz")" = 200 ] || fail "::1 is not healthy"
for own in "http://127.0.0.1:$port/x" "http://%5B::1%5D:$port/x"; do
  [ "$(status "http://127.0.0.1:$port/index.php?longurl=$own")" = 400 ] || fail "a link to $own is made"
done
stop

echo "--- one address, as a drop-in that names one leaves it"
run_on "127.0.0.1:80"
grep -q "^shortlink-service: listening on 127.0.0.1:$port, links" "$work/service.log" ||
  fail "the start line for one socket changed"
[ "$(status "http://127.0.0.1:$port/healthz")" = 200 ] || fail "one socket is not served"
stop
echo "socket activation test passed"

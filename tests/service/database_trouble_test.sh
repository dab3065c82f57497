#!/usr/bin/env bash
# The real service on an SQLite file that cannot be written or that goes away, inside private
# mount and network namespaces:
#   - a read-only mount and a full disk (a small tmpfs filled up), each also after a kill that
#     left a link only in the write-ahead log: the start says so in one line, every link
#     redirects, creates get 503 "Datenbank nicht bereit", no click is counted and redirects add
#     no line but their access lines;
#   - a file that cannot be read either ends the start with one line and status 1;
#   - the file deleted while the service runs: creates get 503, one line says so once, known
#     links still redirect, and the old file copied from where that line says keeps its links.
#
#   database_trouble_test.sh SERVICE
set -uo pipefail
service=$(realpath "$1")

if [ -z "${VEMO_DATABASE_NAMESPACES:-}" ]; then
  if ! unshare -rmn true 2>/dev/null; then
    echo "cannot create private mount and network namespaces ('unshare -rmn' failed)"
    if [ "${CI:-}" = true ]; then echo "FAIL: on CI this test must run"; exit 1; fi
    exit 77
  fi
  VEMO_DATABASE_NAMESPACES=1 exec unshare -rmn "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
service_pid=
finish() {
  local rc=$?
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ "$rc" -ne 0 ] && [ -f "$work/service.log" ] && sed 's/^/  service: /' "$work/service.log"
  umount "$work/disk" 2>/dev/null
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
fail() { echo "FAIL ($case_name): $*"; exit 1; }

address=127.0.0.1:8080
# start DATABASE: the service in the background, once it listens; returns 1 if it ended instead.
start() {
  "$service" --listen "$address" --host localhost --db "$1" 2>"$work/service.log" &
  service_pid=$!
  local _
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://$address/" && return 0
    kill -0 "$service_pid" 2>/dev/null || { wait "$service_pid"; service_pid=; return 1; }
    sleep 0.1
  done
  fail "the service neither listens nor ends"
}
stop() {
  kill "$service_pid" && wait "$service_pid"
  service_pid=
}
# get PATH: the status code; the body goes to $work/body.
get() { curl -s -o "$work/body" -w '%{http_code}' "http://$address$1"; }
create() { get "/index.php?longurl=$1"; }
redirects() { case $(get "/$1") in 301 | 302) return 0 ;; *) return 1 ;; esac; }
# The lines of the log that are not access lines.
other_lines() { grep -Ev '^127\.0\.0\.1 - - \[' "$work/service.log"; }

# new_disk: an empty tmpfs of 1 MiB at $work/disk.
new_disk() {
  mkdir -p "$work/disk"
  umount "$work/disk" 2>/dev/null
  mount -t tmpfs -o size=1m tmpfs "$work/disk" || fail "cannot mount a tmpfs"
}
# links_on_disk KILLED: a database on the disk with one link made and the service stopped, and
# with KILLED=yes another one made right before a kill; sets codes and urls.
links_on_disk() {
  local db=$work/disk/links.db
  start "$db" || fail "does not start on an empty disk"
  [ "$(create http://a.de/)" = 200 ] || fail "no first link"
  codes=("$(sed 's|.*/||' "$work/body")") urls=(http://a.de/)
  if [ "$1" = yes ]; then
    [ "$(create http://killed.de/)" = 200 ] || fail "no second link"
    codes+=("$(sed 's|.*/||' "$work/body")") urls+=(http://killed.de/)
    kill -KILL "$service_pid"; wait "$service_pid" 2>/dev/null; service_pid=
    [ -s "$db-wal" ] || fail "the kill left no write-ahead log"
  else
    stop
  fi
}

for case_name in "read-only mount" "read-only mount after kill" "full disk" "full disk after kill"; do
  new_disk
  killed=no
  [[ "$case_name" == *kill ]] && killed=yes
  links_on_disk "$killed"
  if [[ "$case_name" == read-only* ]]; then
    mount -o remount,ro "$work/disk" || fail "cannot make the disk read-only"
  else
    # Bounded by the size of the disk.
    dd if=/dev/zero of="$work/disk/filler" bs=4k 2>/dev/null
    [ "$(df --output=avail "$work/disk" | tail -n 1 | tr -d ' ')" = 0 ] || fail "the disk is not full"
  fi
  start "$work/disk/links.db" || fail "ended at start: $(cat "$work/service.log")"
  [ "$(grep -c 'cannot be written .*: serving redirects only; creates are answered with 503' \
    "$work/service.log")" = 1 ] || fail "no single start line saying so"
  for i in "${!codes[@]}"; do
    for _ in 1 2 3; do
      redirects "${codes[i]}" || fail "${codes[i]} does not redirect"
    done
  done
  [ "$(other_lines | wc -l)" = 2 ] || fail "redirects wrote lines: $(other_lines)"
  for url in http://new.de/ http://a.de/; do
    [ "$(create "$url")" = 503 ] || fail "create of $url answered $(cat "$work/body")"
    iconv -f windows-1252 -t utf-8 "$work/body" | grep -qx 'Datenbank nicht bereit' ||
      fail "503 body: $(cat "$work/body")"
  done
  for code in "${codes[@]}"; do
    [ "$(get "/$code+")" = 200 ] || fail "no figures for $code"
    grep -q '<th>Aufrufe</th><td>0<' "$work/body" || fail "$code counted clicks"
  done
  stop
  echo "ok ($case_name): redirects served, creates refused, $(grep -m 1 -o 'cannot be written ([^)]*)' "$work/service.log")"
done

case_name="cannot be read either"
new_disk
mount -o remount,ro "$work/disk"
if start "$work/disk/links.db"; then fail "started on a missing file on a read-only disk"; fi
if [ "$(wc -l <"$work/service.log")" != 1 ] || ! grep -q "links.db" "$work/service.log"; then
  fail "not one line naming the file: $(cat "$work/service.log")"
fi
echo "ok ($case_name): $(cat "$work/service.log")"

case_name="file deleted while running"
new_disk
links_on_disk no
db=$work/disk/links.db
start "$db" || fail "does not start"
redirects "${codes[0]}" || fail "no redirect before"
rm "$db"
for url in http://b.de/ http://c.de/ http://a.de/; do
  [ "$(create "$url")" = 503 ] || fail "create of $url after the delete answered $(cat "$work/body")"
done
redirects "${codes[0]}" || fail "a known link stopped redirecting"
[ "$(grep -c 'was deleted or replaced while the service ran: creates are answered with 503' \
  "$work/service.log")" = 1 ] || fail "not one line saying so: $(other_lines)"
old=$(grep -o '/proc/[0-9]*/fd/[0-9]*' "$work/service.log" | head -n 1)
[ -n "$old" ] || fail "no line names where the old file is"
cp "$old" "$db" || fail "cannot copy $old"
stop
start "$db" || fail "does not start on the file copied back"
redirects "${codes[0]}" || fail "the copy lost ${codes[0]}"
stop
echo "ok ($case_name): creates refused, the link kept in the copy from $old"
echo "database trouble test passed"

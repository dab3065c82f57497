# shellcheck shell=bash
# scripts/bench-service scale: the service on databases of 10k, 1M and 10M links, SQLite and
# PostgreSQL. Each database is filled in one go (scripts/lib/prefill.sh), the service started on
# it, then loaded from one thread by shortlink-load mix with 64 keep-alive connections: redirects
# of codes drawn from the stored ones, creates of new URLs, and a mix of 90 % redirects and 10 %
# creates. Per row: requests per second, 99th percentiles, the bytes written to storage per
# request (SQLite: by the service; PostgreSQL: its write-ahead log) and the room each link takes.
# Then creates and the mix's redirect p99 on the largest database against the smallest, a service
# on each, in turn for twice --rounds rounds, as single runs minutes apart differ by a fifth. On
# PostgreSQL, creates at 8 and 64 connections are compared with pgbench inserting single rows
# into a table of the same schema, interleaved. Every run is bounded in time, all traffic stays on
# loopback, and each database is removed once measured. What bounds the tails on the machine (its
# syncs, and whether it pages out cold memory) is printed at the start and at the end. Source this
# file, then:
#
#   bench_scale_main [--links 10k,1M,10M] [--db sqlite|postgres|both] [--seconds N] [--rounds N]

source scripts/lib/prefill.sh

readonly scale_connections=64
# Codes redirected, drawn from the stored ones: eight times what the service's link cache holds
# at these URLs' length (32 MB, about 250,000 links), so that on the large databases most
# redirects read their link from the database as first visits do, in every round alike.
readonly scale_sample=2000000

# scale_count 10k|1M|10M|N: the number.
scale_count() {
  case $1 in
    *k) echo $((${1%k} * 1000)) ;;
    *M) echo $((${1%M} * 1000000)) ;;
    *) echo "$1" ;;
  esac
}

scale_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# scale_wait_for_port PORT: until the loopback port accepts a connection, 10 s at most.
scale_wait_for_port() {
  local _
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "error: nothing listens on 127.0.0.1 port $1" >&2
  exit 1
}

# scale_written PID: bytes the process has had written to storage so far.
scale_written() {
  awk '/^write_bytes:/ { print $2 }' "/proc/$1/io"
}

# scale_wal_bytes URI: the position in PostgreSQL's write-ahead log, in bytes.
scale_wal_bytes() {
  psql -X -At "$1" -c "SELECT pg_current_wal_lsn() - '0/0'::pg_lsn"
}

# scale_field LINE KEY: the value of KEY=value in a line of shortlink-load mix.
scale_field() {
  printf '%s\n' "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1 == k { print $2 }'
}

# scale_start_service DB: starts the service on DB; sets scale_pid and scale_port.
scale_start_service() {
  scale_port=$(scale_free_port)
  # The access log goes to a pipe, so that its lines are no storage writes of the service.
  "$service" --listen "127.0.0.1:$scale_port" --host localhost --create-rate off --db "$1" \
    2> >(tail -n 20 >"$work/scale-service.log") &
  scale_pid=$!
  scale_wait_for_port "$scale_port"
}

scale_stop_service() {
  [ -n "$scale_pid" ] || return 0
  kill "$scale_pid" 2>/dev/null || true
  wait "$scale_pid" 2>/dev/null || true
  scale_pid=
}

scale_cleanup() {
  scale_stop_service
  if [ -n "${pg_dir:-}" ]; then pg_cluster_remove; fi
  rm -rf "$work"
}

# scale_conditions DIR: what bounds the tails on this machine, for the reader of the figures: how
# long a 4 KiB append with its sync takes in DIR (each commit waits for one), and whether the
# kernel pages out memory it finds cold (a DAMON pageout scheme), which sends a large database's
# rarely read pages back to the disk even with memory free.
scale_conditions() {
  python3 - "$1" <<'PY'
import os, sys, time
path = os.path.join(sys.argv[1], "sync-test")
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
times = []
try:
    for _ in range(500):
        start = time.perf_counter()
        os.write(fd, b"x" * 4096)
        os.fdatasync(fd)
        times.append((time.perf_counter() - start) * 1000)
finally:
    os.close(fd)
    os.unlink(path)
times.sort()
print(f"4 KiB append + sync: p50 {times[250]:.2f} ms, p99 {times[494]:.2f} ms, max {times[-1]:.2f} ms")
PY
  local scheme pageout=no
  for scheme in /sys/kernel/mm/damon/admin/kdamonds/*/contexts/*/schemes/*/action; do
    [ -r "$scheme" ] || continue
    if [ "$(cat "${scheme%/contexts/*}/state")" = on ] && [ "$(cat "$scheme")" = pageout ]; then pageout=yes; fi
  done
  echo "cold pages paged out by the kernel (DAMON pageout): $pageout"
}

# scale_load CONNECTIONS REDIRECT_PERCENT RUN: one bounded load; prints its line.
scale_load() {
  "$load" mix "$scale_port" "$1" "$seconds" "$2" "$scale_codes" "$3"
}

# scale_written_by KIND DB: what storage has taken so far for the service's requests.
scale_written_by() {
  if [ "$1" = sqlite ]; then scale_written "$scale_pid"; else scale_wal_bytes "$2"; fi
}

# scale_measure KIND SIZE DB: the row of one database size; appends it to scale_rows.
scale_measure() {
  local kind=$1 size=$2 db=$3 links before line redirect create mix per_link stored
  links=$(scale_count "$size")
  scale_start_service "$db"
  # Creates first: the clicks of a redirect run are written in the second after it, which would
  # count against the creates.
  before=$(scale_written_by "$kind" "$db")
  create=$(scale_load "$scale_connections" 0 "c$size$kind")
  local create_written=$(($(scale_written_by "$kind" "$db") - before))
  before=$(scale_written_by "$kind" "$db")
  redirect=$(scale_load "$scale_connections" 100 "r$size")
  local redirect_written=$(($(scale_written_by "$kind" "$db") - before))
  mix=$(scale_load "$scale_connections" 90 "m$size$kind")
  if [ "$kind" = postgres ]; then
    stored=$(psql -X -At "$db" -c "SELECT pg_total_relation_size('links')")
  fi
  scale_stop_service
  # Once stopped, the write-ahead log is in the file: what stays is what the links take.
  if [ "$kind" = sqlite ]; then
    stored=$(($(stat -c %s "$db") + $(stat -c %s "$db-wal" 2>/dev/null || echo 0)))
  fi
  per_link=$(awk -v s="$stored" -v n="$links" -v c="$(scale_field "$create" create)" \
    -v m="$(scale_field "$mix" create)" 'BEGIN { printf "%.0f", s / (n + c + m) }')
  for line in "$redirect" "$create" "$mix"; do
    if [ "$(scale_field "$line" redirect_failures)" != 0 ] || [ "$(scale_field "$line" create_failures)" != 0 ]; then
      echo "warning ($kind $size): failed requests: $line" >&2
    fi
  done
  scale_rows+=("$kind $size $(scale_field "$create" create_rps) $(scale_field "$create" create_p99_ms) \
$(scale_field "$redirect" redirect_rps) $(scale_field "$redirect" redirect_p99_ms) \
$(awk -v w="$redirect_written" -v n="$(scale_field "$redirect" redirect)" 'BEGIN { printf "%.0f", w / n }') \
$(awk -v w="$create_written" -v n="$(scale_field "$create" create)" 'BEGIN { printf "%.0f", w / n }') \
$(scale_field "$mix" redirect_p99_ms) $(scale_field "$mix" create_p99_ms) $per_link")
  echo "measured $kind $size: create $(scale_field "$create" create_rps)/s, redirect $(scale_field "$redirect" redirect_rps)/s" >&2
}

# scale_pgbench URI CONNECTIONS: single-row durable inserts per second of pgbench into a table of
# the links' schema, each a new URL.
scale_pgbench() {
  local uri=$1 connections=$2
  "$pg_bin/pgbench" -n -f "$work/pgbench.sql" -c "$connections" -j 2 -T "$seconds" "$uri" 2>/dev/null |
    awk '/^tps = / { printf "%.0f", $3 }'
}

# scale_compare_pgbench URI: the service's creates against pgbench's inserts, in turn, per round.
scale_compare_pgbench() {
  local uri=$1 round connections s p
  psql -X -q -v ON_ERROR_STOP=1 "$uri" <<'SQL'
CREATE TABLE pgbench_links (
  code text PRIMARY KEY,
  long_url bytea NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  clicks bigint NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX pgbench_links_long_url_key ON pgbench_links (substr(sha256(long_url), 1, 16));
SQL
  cat >"$work/pgbench.sql" <<'SQL'
INSERT INTO pgbench_links (code, long_url) VALUES (substr(md5(random()::text), 1, 13), convert_to('http://pgbench.example/' || :client_id || '/' || md5(random()::text), 'UTF8'));
SQL
  scale_start_service "$uri"
  for round in $(seq "$rounds"); do
    for connections in 8 64; do
      if ((round % 2)); then
        s=$(scale_field "$(scale_load "$connections" 0 "p$round-$connections")" create_rps)
        p=$(scale_pgbench "$uri" "$connections")
      else
        p=$(scale_pgbench "$uri" "$connections")
        s=$(scale_field "$(scale_load "$connections" 0 "p$round-$connections")" create_rps)
      fi
      scale_pgbench_rows+=("$connections $s $p")
    done
  done
  scale_stop_service
}

# scale_compare_sizes KIND SMALL_DB LARGE_DB: a service on the smallest and one on the largest
# database, loaded in turn (which goes first alternates) per round: creates, then the 90/10 mix;
# appends the minimum, median and each round of the large one's creates/s and of its mix's
# redirect p99 against the small one's to scale_size_rows and scale_mix_rows.
scale_compare_sizes() {
  local kind=$1 small_pid small_port large_pid large_port round ratios=() mix_ratios=()
  scale_start_service "$2"
  small_pid=$scale_pid small_port=$scale_port
  scale_start_service "$3"
  large_pid=$scale_pid large_port=$scale_port
  for round in $(seq "$((rounds * 2))"); do
    ratios+=("$(scale_in_turn "$round" 0 create_rps "$small_port" "$large_port" "$kind")")
    mix_ratios+=("$(scale_in_turn "$round" 90 redirect_p99_ms "$small_port" "$large_port" "$kind")")
  done
  kill "$small_pid" "$large_pid" 2>/dev/null || true
  wait "$small_pid" "$large_pid" 2>/dev/null || true
  scale_pid=
  scale_size_rows+=("$kind $(scale_min_median "${ratios[@]}") ${ratios[*]}")
  scale_mix_rows+=("$kind $(scale_min_median "${mix_ratios[@]}") ${mix_ratios[*]}")
}

# scale_in_turn ROUND PERCENT FIELD SMALL_PORT LARGE_PORT KIND: the load (PERCENT redirects, at
# 64 connections, each service redirecting codes of its own database) on both services, the
# small one first in odd rounds; FIELD of the large one over FIELD of the small one.
scale_in_turn() {
  local a b
  if (($1 % 2)); then
    a=$(scale_field "$("$load" mix "$4" "$scale_connections" "$seconds" "$2" "$work/codes-${scale_sizes[0]}.txt" "s$1$6$2")" "$3")
    b=$(scale_field "$("$load" mix "$5" "$scale_connections" "$seconds" "$2" "$work/codes-${scale_sizes[-1]}.txt" "l$1$6$2")" "$3")
  else
    b=$(scale_field "$("$load" mix "$5" "$scale_connections" "$seconds" "$2" "$work/codes-${scale_sizes[-1]}.txt" "l$1$6$2")" "$3")
    a=$(scale_field "$("$load" mix "$4" "$scale_connections" "$seconds" "$2" "$work/codes-${scale_sizes[0]}.txt" "s$1$6$2")" "$3")
  fi
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b / a }'
}

# scale_min_median RATIO...: the minimum and the median (the lower middle of an even count).
scale_min_median() {
  printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END { printf "%s %s", r[1], r[int((NR + 1) / 2)] }'
}

scale_print() {
  local base_create base_redirect_p99 kind size c cp r rp wr wc mr mc bl
  echo
  echo "| Database | Links | Creates/s | Create p99 | Redirects/s | Redirect p99 | Bytes written per redirect | per create | Mix: redirect p99 | Mix: create p99 | Bytes per link | Creates/s vs 10k | Redirect p99 vs 10k |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  local row
  for row in "${scale_rows[@]}"; do
    read -r kind size c cp r rp wr wc mr mc bl <<<"$row"
    if [ "$size" = "${scale_sizes[0]}" ]; then base_create=$c base_redirect_p99=$rp; fi
    printf '| %s | %s | %s | %s ms | %s | %s ms | %s B | %s B | %s ms | %s ms | %s B | %s | %s |\n' \
      "$kind" "$size" "$c" "$cp" "$r" "$rp" "$wr" "$wc" "$mr" "$mc" "$bl" \
      "$(awk -v a="$c" -v b="$base_create" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$rp" -v b="$base_redirect_p99" 'BEGIN { printf "%.2f", a / b }')"
  done
  if [ ${#scale_size_rows[@]} -gt 0 ]; then
    echo
    echo "| Database | Creates/s at ${scale_sizes[-1]} / at ${scale_sizes[0]}, in turn: minimum | median | each round |"
    echo "|---|---|---|---|"
    for row in "${scale_size_rows[@]}"; do
      read -r kind c cp r <<<"$row"
      printf '| %s | %s | %s | %s |\n' "$kind" "$c" "$cp" "$r"
    done
    echo
    echo "| Database | Mix: redirect p99 at ${scale_sizes[-1]} / at ${scale_sizes[0]}, in turn: minimum | median | each round |"
    echo "|---|---|---|---|"
    for row in "${scale_mix_rows[@]}"; do
      read -r kind c cp r <<<"$row"
      printf '| %s | %s | %s | %s |\n' "$kind" "$c" "$cp" "$r"
    done
  fi
  [ ${#scale_pgbench_rows[@]} -gt 0 ] || return 0
  echo
  echo "| Connections | Service creates/s | pgbench inserts/s | Service / pgbench |"
  echo "|---|---|---|---|"
  for row in "${scale_pgbench_rows[@]}"; do
    read -r c s p <<<"$row"
    printf '| %s | %s | %s | %s |\n' "$c" "$s" "$p" "$(awk -v s="$s" -v p="$p" 'BEGIN { printf "%.2f", s / p }')"
  done
}

bench_scale_main() {
  local sizes=10k,1M,10M dbs=both
  scale_pid=
  seconds=5
  rounds=2
  while [ $# -gt 0 ]; do
    case $1 in
      --links) sizes=$2; shift 2 ;;
      --db) dbs=$2; shift 2 ;;
      --seconds) seconds=$2; shift 2 ;;
      --rounds) rounds=$2; shift 2 ;;
      *) echo "usage: scripts/bench-service scale [--links 10k,1M,10M] [--db sqlite|postgres|both] [--seconds N] [--rounds N]" >&2; exit 2 ;;
    esac
  done
  case $dbs in sqlite | postgres | both) ;; *) echo "--db wants sqlite, postgres or both" >&2; exit 2 ;; esac
  if ! [[ $seconds =~ ^[1-9][0-9]?$ ]] || ((seconds > 60)); then
    echo "--seconds wants 1..60" >&2
    exit 2
  fi
  if ! [[ $rounds =~ ^([1-9]|10)$ ]]; then
    echo "--rounds wants 1..10" >&2
    exit 2
  fi
  IFS=, read -r -a scale_sizes <<<"$sizes"
  local size
  for size in "${scale_sizes[@]}"; do
    [[ $size =~ ^[1-9][0-9]*[kM]?$ ]] || { echo "--links wants sizes such as 10k,1M,10M, not '$size'" >&2; exit 2; }
  done
  scale_rows=()
  scale_size_rows=()
  scale_mix_rows=()
  scale_pgbench_rows=()
  vemo_install_packages python3 sqlite3
  vemo_build release --target shortlink-service shortlink-load
  service=$PWD/build-release/shortlink-service
  load=$PWD/build-release/tools/shortlink-load
  work=$(mktemp -d "${TMPDIR:-/tmp}/vemo-bench-scale.XXXXXX")
  trap scale_cleanup EXIT
  echo "scale: ${scale_sizes[*]} links, $dbs; ${seconds} s per load, $scale_connections connections; $(nproc) cores, shared; disk free: $(df -h --output=avail "$work" | tail -1)"
  scale_conditions "$work"
  local db
  if [ "$dbs" != postgres ]; then
    for size in "${scale_sizes[@]}"; do
      db=$work/scale-$size.db
      prefill_sqlite "$service" "$db" "$(scale_count "$size")" >/dev/null
      scale_codes=$work/codes-$size.txt
      sqlite3 "$db" "SELECT code FROM links WHERE rowid % max(1, (SELECT count(*) FROM links) / $scale_sample) = 0" >"$scale_codes"
      scale_measure sqlite "$size" "$db"
      # The smallest and the largest stay for the comparison in turn.
      if [ "$size" != "${scale_sizes[0]}" ] && [ "$size" != "${scale_sizes[-1]}" ]; then
        rm -f "$db" "$db-wal" "$db-shm"
      fi
    done
    if [ ${#scale_sizes[@]} -gt 1 ]; then
      scale_compare_sizes sqlite "$work/scale-${scale_sizes[0]}.db" "$work/scale-${scale_sizes[-1]}.db"
    fi
    rm -f "$work"/scale-*.db*
  fi
  if [ "$dbs" != sqlite ]; then
    source tests/support/postgres_cluster.sh
    pg_cluster_start
    # pg_cluster_start hands the exit trap to its own clean-up, which scale_cleanup includes.
    trap scale_cleanup EXIT
    local name percent
    for size in "${scale_sizes[@]}"; do
      name=scale_${size,,}
      psql -X -q "$PG_URI" -c "CREATE DATABASE $name"
      db=${PG_URI%/*}/$name
      prefill_postgres "$service" "$db" "$(scale_count "$size")" >/dev/null
      percent=$(awk -v s="$scale_sample" -v n="$(scale_count "$size")" 'BEGIN { p = 100 * s / n; printf "%.6f", (p > 100 ? 100 : p) }')
      scale_codes=$work/codes-$size.txt
      psql -X -At "$db" -c "SELECT code FROM links TABLESAMPLE BERNOULLI ($percent)" >"$scale_codes"
      scale_measure postgres "$size" "$db"
      if [ "$size" = "${scale_sizes[0]}" ]; then scale_compare_pgbench "$db"; fi
      if [ "$size" != "${scale_sizes[0]}" ] && [ "$size" != "${scale_sizes[-1]}" ]; then
        psql -X -q "$PG_URI" -c "DROP DATABASE $name"
      fi
    done
    if [ ${#scale_sizes[@]} -gt 1 ]; then
      scale_compare_sizes postgres "${PG_URI%/*}/scale_${scale_sizes[0],,}" "${PG_URI%/*}/scale_${scale_sizes[-1],,}"
    fi
  fi
  # Again, as the machine may have changed over the minutes the run took.
  echo "at the end:"
  scale_conditions "$work"
  scale_print
}

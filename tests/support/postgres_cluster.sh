# shellcheck shell=bash
# A throw-away PostgreSQL server for tests and benchmarks: initdb into a temporary directory, run
# as an unprivileged user (nobody when started as root), listening on a loopback port only, and
# removed with its directory afterwards. Source this file, then:
#
#   pg_cluster_start        # sets PG_URI (postgresql://vemo@127.0.0.1:PORT/links); exit 77 if the
#                           # server binaries are missing (an error on CI)
#   pg_cluster_stop         # fast shutdown; pg_cluster_resume starts it again on the same port
#   pg_cluster_remove       # stops it and removes its directory (also on exit, by trap)

pg_bin=
pg_dir=
pg_port=
PG_URI=

# pg_as_owner CMD...: runs CMD as the cluster's owner.
pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

pg_cluster_start() {
  pg_bin=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -1)
  if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
    echo "PostgreSQL's server binaries are missing (Debian package postgresql; scripts/test installs it)"
    if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
    exit 77
  fi
  pg_dir=$(mktemp -d /tmp/vemo-pg.XXXXXX)
  chmod 755 "$pg_dir"
  mkdir "$pg_dir/data" "$pg_dir/socket" "$pg_dir/log"
  [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$pg_dir/data" "$pg_dir/socket" "$pg_dir/log"
  trap pg_cluster_remove EXIT
  # Trust on loopback only: the server listens nowhere else and lives for one test run.
  pg_as_owner "$pg_bin/initdb" -D "$pg_dir/data" -U vemo -A trust --no-sync -E UTF8 \
    --locale=C >"$pg_dir/initdb.log" 2>&1 || { cat "$pg_dir/initdb.log"; exit 1; }
  local _
  for _ in 1 2 3 4 5; do
    pg_port=$((20000 + RANDOM % 30000))
    pg_cluster_resume && break
    pg_port=
  done
  [ -n "$pg_port" ] || { echo "FAIL: PostgreSQL did not start"; cat "$pg_dir/log/server.log"; exit 1; }
  pg_as_owner "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U vemo links
  PG_URI="postgresql://vemo@127.0.0.1:$pg_port/links"
  export PG_URI
}

pg_cluster_resume() {
  pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/log/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories=$pg_dir/socket -c max_connections=200" \
    start >/dev/null
}

pg_cluster_stop() {
  pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w -t 60 stop >/dev/null
}

pg_cluster_remove() {
  if [ -n "$pg_dir" ] && [ -d "$pg_dir" ]; then
    pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1
    rm -rf "$pg_dir"
  fi
  pg_dir=
}

#!/usr/bin/env bash
# with_postgres.sh CMD...: runs CMD with SHORTLINK_TEST_POSTGRES naming an empty database on a
# PostgreSQL server started for it alone, removed afterwards. Fails when CMD ran no test or
# skipped one (a GoogleTest program).
set -uo pipefail
source "$(dirname "$0")/../support/postgres_cluster.sh"
pg_cluster_start
out=$(SHORTLINK_TEST_POSTGRES=$PG_URI "$@" 2>&1)
rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || exit "$rc"
printf '%s\n' "$out" | grep -Eq '^\[  PASSED  \] [1-9]' || { echo "FAIL: no test ran"; exit 1; }
if printf '%s\n' "$out" | grep -Eq '^\[  SKIPPED \] [1-9]'; then
  echo "FAIL: tests were skipped although PostgreSQL runs"
  exit 1
fi

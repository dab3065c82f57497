#!/usr/bin/env bash
# scripts/run around its window, in a private network namespace where it starts the real stand-in
# service on port 80. A copy of the script runs in a scratch tree whose install and build steps do
# nothing and whose "vemo-creator" is a stand-in that ends as each case says.
set -euo pipefail
run_script=$(realpath "$1")
service=$(realpath "$2")

source "$(dirname "$0")/../support/x11_session.sh"
netns_enter "$0" "$@"

work=$(mktemp -d)
trap 'kill "$(cat "$work/service.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

root=$work/root
mkdir -p "$root/scripts/lib" "$root/build" "$work/home"
cp "$run_script" "$root/scripts/run"
printf '%s\n' 'vemo_install_packages() { :; }' 'vemo_build() { :; }' >"$root/scripts/lib/common.sh"
# The service records its pid, so the stand-in window can end it and the test can check it.
cat >"$root/build/shortlink-service" <<EOF
#!/usr/bin/env bash
echo \$\$ >"$work/service.pid"
[ "\$VEMO_CASE" = "service cannot listen" ] && exit 1
exec "$service" "\$@"
EOF
cat >"$root/build/vemo-creator" <<EOF
#!/usr/bin/env bash
case "\$VEMO_CASE" in
  "service ends early")
    pid=\$(cat "$work/service.pid")
    kill "\$pid"
    while kill -0 "\$pid" 2>/dev/null; do sleep 0.05; done
    ;;
  "window fails") exit 3 ;;
esac
exit 0
EOF
chmod +x "$root/scripts/run" "$root/build/shortlink-service" "$root/build/vemo-creator"

failures=0
# case | exit code | what stderr holds: nothing, or one line matching this pattern
while IFS='|' read -r name want_rc want_err; do
  rm -f "$work/service.pid"
  rc=0
  (cd "$work/home" && VEMO_CASE=$name HOME=$work/home XDG_DATA_HOME=$work/data \
    timeout 60 "$root/scripts/run") >"$work/out" 2>"$work/err" || rc=$?
  problem=
  [ "$rc" -eq "$want_rc" ] || problem="exit code $rc, wanted $want_rc"
  if [ -z "$want_err" ]; then
    [ ! -s "$work/err" ] || problem="$problem; stderr not empty"
  elif [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -Eq "$want_err" "$work/err"; then
    problem="$problem; stderr is not one line matching /$want_err/"
  fi
  pid=$(cat "$work/service.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then problem="$problem; the service still runs"; fi
  if [ -n "$problem" ]; then
    echo "FAIL ($name): $problem"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok ($name): exit code $rc${want_err:+, $(cat "$work/err")}"
  fi
done <<'EOF'
window closed normally|0|
service ends early|0|^note: shortlink-service ended while the window was open
window fails|3|
service cannot listen|0|^note: shortlink-service cannot listen on 127\.0\.0\.1:80
EOF
[ "$failures" -eq 0 ] || exit 1
echo "run script test passed"

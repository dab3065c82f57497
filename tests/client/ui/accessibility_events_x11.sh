#!/usr/bin/env bash
# Runs accessibility_test's announcement tests where Qt hands its events on to a screen reader:
# the X11 platform on a virtual display, in a D-Bus session of its own with the accessibility
# bus, the bridge switched on as when a screen reader runs.
# Usage: accessibility_events_x11.sh ACCESSIBILITY_TEST
set -euo pipefail
test_exe=$1

for tool in xvfb-run dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/test installs xvfb, dbus-daemon, dbus-bin, at-spi2-core)"
    if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
    exit 77
  fi
done

# Qt's bridge looks for the accessibility bus only once it runs: asking it for its address starts
# it. The session ends, the bus with it, when the test has.
rc=0
# shellcheck disable=SC2016 # $0 is the inner shell's own argument
out=$(dbus-run-session -- sh -c '
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null || exit 1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VEMO_REQUIRE_ACCESSIBILITY_EVENTS=1 \
    "$0" --gtest_filter="AnnouncementTest.*"' "$test_exe" 2>&1) || rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || exit "$rc"
grep -Eq '^\[  PASSED  \] [1-9]' <<<"$out" || { echo "FAIL: no announcement test ran"; exit 1; }

#!/usr/bin/env bash
# What a real screen reader says after "Erstellen": Orca with its debug log as the record of its
# speech, the program on a virtual X display in a D-Bus session of its own with the accessibility
# bus, the stand-in service in a private network namespace. "Erstellen" is pressed by keyboard
# for no URL, a URL the service refuses and a new one twice; each outcome's text must be among
# what Orca said, the success twice.
# Usage: screen_reader_outcomes_test.sh VEMO_CREATOR SHORTLINK_SERVICE
set -euo pipefail
exe=$1
service=$2

skip() {
  echo "SKIP: $1"
  if [ "${CI:-}" = true ]; then echo "FAIL: on CI this test must run"; exit 1; fi
  exit 77
}

for tool in orca dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (scripts/test installs orca, dbus-daemon, dbus-bin, at-spi2-core)"
done

source "$(dirname "$0")/../support/x11_session.sh"
netns_enter "$0" "$@"
if [ -z "${VEMO_A11Y_SESSION:-}" ]; then
  export VEMO_A11Y_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
x11_enter_display "$0" "$@"
# Asking for its address starts the accessibility bus, which Orca and the program then share.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null || skip "the accessibility bus does not start"

work=$(mktemp -d)
service_pid=
orca_pid=
cleanup() {
  x11_cleanup
  # Orca first, then script(1), which does not end on a signal of its own while it waits.
  if [ -n "$orca_pid" ]; then
    pkill -P "$orca_pid" 2>/dev/null || true
    kill -KILL "$orca_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

service_start "$service" "$work"

# Orca's settings stay in the test's own folder. No speech server is started (SPEECHD_CMD fails
# at once), so nothing sounds and no daemon outlives the test; Orca logs each utterance all the
# same, as it would hand it on. It writes that log line by line only to a terminal, so the log
# goes to one that script(1) makes and copies into the file as it comes.
mkdir -p "$work/home" "$work/orca" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
log=$work/orca.log
LC_ALL=C.UTF-8 SPEECHD_CMD=/bin/false script -qfec \
  "orca --replace --user-prefs '$work/orca' --debug-file /dev/stdout" "$log" \
  </dev/null >"$work/orca.out" 2>&1 &
orca_pid=$!

# wait_for_log PATTERN SECONDS: true once a line of Orca's log matches the extended PATTERN.
wait_for_log() {
  local _
  for _ in $(seq $(($2 * 10))); do
    grep -aEq "$1" "$log" 2>/dev/null && return 0
    kill -0 "$orca_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

if ! wait_for_log '^[0-9:.]+ - ORCA: Starting registry' 30; then
  tail -n 20 "$work/orca.out" "$log" 2>/dev/null || true
  skip "orca does not start here"
fi

x11_start_app "$work/home" "$exe"
wait_for_log 'Changing locusOfFocus from .* to \[frame \| Vemo Creator\]' 30 ||
  { echo "FAIL: Orca never tracked the window"; exit 1; }

# spoken TEXT: how many times Orca has said something holding TEXT.
spoken() {
  grep -aF "SPEECH OUTPUT: '" "$log" | grep -acF "$1" || true
}

# typed_in_field LINE URL: true once Orca, past line LINE of its log, has followed UrlField's caret
# from after URL's first character to after its last. The caret's moves are what Orca keeps when
# more than 50 events queue up; the insertions it then drops unless the field already has its
# focus, which on a slow machine it may not have yet.
typed_in_field() {
  tail -n +"$(($1 + 1))" "$log" | grep -aF "Dequeued object:text-caret-moved [text | URL] (" |
    awk -v end="(${#2},0,0)" 'index($0, "(1,0,0)") { first = 1 } first && index($0, end) { found = 1 }
      END { exit !found }'
}

# create_by_keyboard URL TEXT: types URL into UrlField (none when empty), moves to "Erstellen"
# with Shift+Tab, presses it with Space and waits until Orca has said TEXT once more.
# "Erstellen" is pressed once Orca has taken in the typing, as a person hears it back: typed at
# xdotool's pace, each character's two events pile up past 50 in Orca's queue, and Orca 43 then
# drops pending events of objects other than the one it has focus on, the outcome's among them.
create_by_keyboard() {
  local before typed tick _
  before=$(spoken "$2")
  # From the start and from "Erstellen", Tab leads into UrlField.
  xdotool key --clearmodifiers Tab ctrl+a BackSpace
  if [ -n "$1" ]; then
    typed=$(grep -ac '' "$log" || true)
    xdotool type --delay 20 "$1"
    for tick in $(seq 301); do
      typed_in_field "$typed" "$1" && break
      [ "$tick" -le 300 ] || { echo "FAIL: Orca never took in '$1' typed into UrlField"; exit 1; }
      sleep 0.1
    done
  fi
  xdotool key --clearmodifiers shift+Tab space
  for _ in $(seq 300); do
    [ "$(spoken "$2")" -gt "$before" ] && return 0
    sleep 0.1
  done
  echo "FAIL: after \"Erstellen\" for '$1' Orca did not say \"$2\"; it said:"
  grep -aF "SPEECH OUTPUT: '" "$log" | tail -n 15
  exit 1
}

create_by_keyboard "" "Keine URL Eingegeben"
create_by_keyboard "ftp://example.org/datei" "Nur http/https erlaubt"
create_by_keyboard "http://example.org/vemo" "Erfolgreich eingetragen"
# The same outcome again is told again.
create_by_keyboard "http://example.org/vemo" "Erfolgreich eingetragen"

grep -q 'http://localhost/' "$work/home/url.vlst" || { echo "FAIL: no link was stored"; exit 1; }
x11_close_app
echo "PASS: Orca said each outcome"

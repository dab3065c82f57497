#!/usr/bin/env bash
# Input made while a create waits for a slow service runs in the order it was made, and nothing
# made after the close request acts: the real program on a virtual X display, driven with real X
# input that queues while the create blocks the program.
set -euo pipefail
exe=$1
here=$(dirname "$0")

source "$here/../support/x11_session.sh"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is not installed"; exit 77; }
netns_enter "$0" "$@"
x11_enter_display "$0" "$@"

work=$(mktemp -d)
service_pid=
trap 'x11_cleanup; rm -rf "$work"' EXIT

# Time enough for the input below, and short of the 5 s the program waits for an answer.
answer_delay=2.5
log=$work/service.log
touch "$log"
python3 "$here/../support/slow_service.py" 127.0.0.1 80 "$answer_delay" "$log" >"$work/service.err" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break
  sleep 0.1
done

# wait_for_lines PATTERN COUNT: until the service's log holds COUNT lines that match.
wait_for_lines() {
  local _
  for _ in $(seq 200); do
    [ "$(grep -c "$1" "$log")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "FAIL: the service's log does not reach $2 lines of \"$1\":"
  cat "$log" "$work/service.err"
  exit 1
}

# The input just made can only have queued behind create N while its answer is still held back.
expect_unanswered() {
  if grep -q "^answer $1\$" "$log"; then
    echo "FAIL: the input took longer than create $1 waited, so its order tells nothing"
    exit 1
  fi
}

# Returns once the window manager has handled the input sent so far, so that the close request it
# makes of Alt+F4 is on its way to the program before the next input: it handles its events in
# order, and a new number of desktops shows only once it has come to the request for it.
wait_for_window_manager() {
  local count _
  count=$(xdotool get_num_desktops) || { echo "FAIL: the window manager has gone"; exit 1; }
  xdotool set_num_desktops $((count + 1))
  for _ in $(seq 50); do
    [ "$(xdotool get_num_desktops)" -eq $((count + 1)) ] && return 0
    sleep 0.1
  done
  echo "FAIL: the window manager does not change the number of desktops"
  exit 1
}

url_field() { x11_click 200 40; }
paste_button() { x11_click 145 80; }
create_button() { x11_click 160 110; }

mkdir "$work/home"
x11_start_app "$work/home" "$exe"

# The clipboard's text is copied from UrlField itself.
url_field
xdotool type --delay 5 AUS-DER-ABLAGE
xdotool key --clearmodifiers ctrl+a ctrl+c ctrl+a
xdotool type --delay 5 http://example.org/eins
create_button
wait_for_lines '^request ' 1

# While the create waits: "Einfügen", into UrlField, End, "x", "Erstellen". The create's link
# fills UrlField first, the paste replaces it, and the "x" goes after the pasted text.
paste_button
url_field
xdotool key End
xdotool type x
create_button
expect_unanswered 1
wait_for_lines '^request ' 2
second=$(grep '^request ' "$log" | sed -n 2p)
if [[ $second != *"longurl=AUS-DER-ABLAGEx HTTP/1.0" ]]; then
  echo "FAIL: the second create sent: $second"
  cat "$log"
  exit 1
fi

# While a third create waits: Alt+F4, then "Erstellen". The program ends without a fourth.
wait_for_lines '^answer ' 2
create_button
wait_for_lines '^request ' 3
xdotool key --clearmodifiers alt+F4
wait_for_window_manager
create_button
expect_unanswered 3
x11_expect_app_ended
requests=$(grep -c '^request ' "$log")
if [ "$requests" -ne 3 ]; then
  echo "FAIL: a click after the close request ran a create:"
  cat "$log"
  exit 1
fi
echo "event order test passed"

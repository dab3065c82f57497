#!/usr/bin/env bash
# The program takes no arguments: started with Qt's own options, its window has the same title,
# place, size and look as without them.
set -euo pipefail
exe=$1
source "$(dirname "$0")/../support/x11_session.sh"
x11_enter_display "$0" "$@"

work=$(mktemp -d)
trap 'x11_cleanup; rm -rf "$work"' EXIT
printf 'QWidget { background: red; }\n' >"$work/red.qss"

# look NAME [ARGUMENT...]: starts the program with the arguments and keeps the frame's place and
# size and a dump of the window (its title, place and pixels) as NAME.geometry and NAME.xwd.
look() {
  local name=$1
  shift
  mkdir "$work/$name"
  x11_start_app "$work/$name" "$exe" "$@"
  xdotool getwindowgeometry --shell "$app_window" | grep -v '^WINDOW=' >"$work/$name.geometry"
  xwd -silent -id "$app_window" >"$work/$name.xwd"
  x11_close_app
}

look plain
failures=0
while read -r name arguments; do
  # shellcheck disable=SC2086 # the arguments are words on purpose
  look "$name" $arguments
  if ! cmp -s "$work/plain.geometry" "$work/$name.geometry"; then
    echo "FAIL ($name): the window moved or changed its size:"
    paste "$work/plain.geometry" "$work/$name.geometry"
    failures=$((failures + 1))
  elif ! cmp -s "$work/plain.xwd" "$work/$name.xwd"; then
    echo "FAIL ($name): the window looks different"
    failures=$((failures + 1))
  else
    echo "ok ($name): $arguments"
  fi
done <<EOF_CASES
x11_options -title Anders -geometry +10+10 -reverse
qt_options -qwindowtitle Anders -qwindowgeometry 300x200+20+20 -stylesheet $work/red.qss -style windows
other_words --help anything -- -reverse
EOF_CASES
[ "$failures" -eq 0 ] || exit 1
echo "arguments test passed"

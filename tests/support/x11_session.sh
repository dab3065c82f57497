# Sourced by the end-to-end scripts: the real program on a virtual X display with a window manager,
# in a private network namespace with the stand-in service.
# shellcheck shell=bash

# Re-runs the calling script inside xvfb-run unless it already runs there.
x11_enter_display() {
  local tool
  for tool in xvfb-run openbox xdotool xprop xwd; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/test installs it)"
      exit 77
    fi
  done
  if [ -z "${VEMO_INSIDE_XVFB:-}" ]; then
    export VEMO_INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  fi
  unset QT_QPA_PLATFORM
}

# x11_start_app DIR EXE [ARGUMENT...]: starts the window manager (once) and EXE with the arguments
# in DIR; sets app_pid and app_window, and fails unless the window is titled "Vemo Creator".
# VEMO_E2E_WRAPPER, when set, names a program that is started instead, with EXE as its argument
# (valgrind, say); VEMO_E2E_WAIT bounds in seconds the wait for the window and for the program's
# end after Alt+F4, which such a wrapper slows down (default 30 and 10).
x11_start_app() {
  x11_start_window_manager
  (cd "$1" && exec ${VEMO_E2E_WRAPPER:+"$VEMO_E2E_WRAPPER"} "${@:2}") &
  app_pid=$!
  app_window=
  for _ in $(seq $((${VEMO_E2E_WAIT:-30} * 10))); do
    app_window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n 1) || true
    [ -n "$app_window" ] && break
    sleep 0.1
  done
  [ -n "$app_window" ] || { echo "FAIL: the window did not appear"; exit 1; }
  local title
  title=$(xdotool getwindowname "$app_window")
  [ "$title" = "Vemo Creator" ] || { echo "FAIL: the window is titled \"$title\""; exit 1; }
  # Give the window manager time to frame and focus the window.
  sleep 1
  x11_activate
}

# Starts openbox, once, and waits until it has taken over the screen: a window mapped meanwhile can
# stay unmapped, and without it Alt+F4 closes nothing. On a busy machine that can take seconds;
# an openbox that ends without taking over is started again, twice at most, and then the test
# fails with what it said, so a missing window manager never passes for a hung program.
x11_start_window_manager() {
  local attempt _
  [ -z "${wm_pid:-}" ] || return 0
  x11_wm_log=$(mktemp)
  for attempt in 1 2 3; do
    openbox >"$x11_wm_log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xdotool get_num_desktops >/dev/null 2>&1; then
        return 0
      fi
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.1
    done
    echo "the window manager did not take over the screen (attempt $attempt):"
    cat "$x11_wm_log"
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  done
  wm_pid=
  echo "FAIL: no window manager"
  exit 1
}

# Asks the window manager to focus the window and waits for it, at most 5 s: "--sync" alone waits
# for ever when a busy window manager never gets to it.
x11_activate() {
  timeout 5 xdotool windowactivate --sync "$app_window" 2>/dev/null || true
}

# x11_click X Y: a left click at client-area coordinates of the window.
x11_click() {
  xdotool mousemove --window "$app_window" "$1" "$2" click 1
}

# Closes the window with Alt+F4 and checks that the program ends with exit code 0. F4 goes to
# the window manager, which drops it while the window is not yet focused, so it is sent again
# every 3 s while the program runs; once the window is gone it reaches nothing.
# Alt, though, reaches the program, and with a screen reader listening Qt keeps a copy of each key
# until the reader answers or Qt gives up on it (after 100 ms, later on a busy machine), and never
# frees a copy still waiting when the program ends. So Alt goes down half a second before F4 and
# comes up only once the program has ended.
x11_close_app() {
  local tick
  for tick in $(seq 0 $((${VEMO_E2E_WAIT:-10} * 10 - 1))); do
    if [ $((tick % 30)) -eq 0 ]; then
      xdotool keyup alt
      x11_activate
      xdotool keydown alt sleep 0.5 key F4
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  xdotool keyup alt
  x11_expect_app_ended
}

# Checks that the program has ended, or ends within 15 s, with exit code 0.
x11_expect_app_ended() {
  local _
  for _ in $(seq 150); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "FAIL: the program did not end after Alt+F4"
    exit 1
  fi
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || { echo "FAIL: exit code $rc"; exit 1; }
}

# Stops what x11_start_app and service_start started. It runs from EXIT traps, often after a
# failure, when some of these have ended already; that must not end the trap early, because a
# stand-in service left running keeps the test's output open and ctest waits on it until its
# time-out.
x11_cleanup() {
  local pid
  for pid in "${app_pid:-}" "${wm_pid:-}" "${service_pid:-}"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  if [ -n "${x11_wm_log:-}" ]; then rm -f "$x11_wm_log"; fi
  return 0
}

# Re-runs the calling script in a private network namespace, where port 80 may be bound, with its
# loopback link up. Skips where no namespace can be made, except on CI, where that is an error.
netns_enter() {
  if [ -z "${VEMO_E2E_NETNS:-}" ]; then
    if ! unshare -rn true 2>/dev/null; then
      echo "cannot create a private network namespace ('unshare -rn' failed)"
      if [ "${CI:-}" = true ]; then echo "FAIL: on CI this test must run"; exit 1; fi
      echo "SKIP"
      exit 77
    fi
    export VEMO_E2E_NETNS=1
    exec unshare -rn "$@"
  fi
  if [ -z "${VEMO_INSIDE_XVFB:-}" ]; then ip link set lo up; fi
}

# service_start SERVICE DIR: the stand-in service on 127.0.0.1:80 with its database in DIR; sets
# service_pid, which x11_cleanup stops, once it listens.
service_start() {
  "$1" --listen 127.0.0.1:80 --host localhost --db "$2/links.db" >"$2/service.log" 2>&1 &
  # shellcheck disable=SC2034 # read by the script that sources this file
  service_pid=$!
  local _
  for _ in $(seq 300); do
    (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: the service does not listen"
  cat "$2/service.log"
  exit 1
}

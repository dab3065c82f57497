#!/usr/bin/env bash
# Runs shortlink-service's maintainer scripts (dist/shortlink-service.{postinst,prerm,postrm}) as
# dpkg calls them, on install, upgrade, removal and purge, with and without a running systemd, and
# checks which units they enable, start, stop, mask and forget, that they succeed even when the
# helpers fail, and that only a purge deletes the state directory with the links and the settings
# file in /etc/shortlink-service (which may hold a password), and nothing else the admin put there.
# deb-systemd-helper, deb-systemd-invoke and systemctl are stand-ins that log their arguments; the
# scripts run in a private user and mount namespace (unshare -rm) with /run and /var/lib on tmpfs
# and /etc under an overlay, so nothing of the machine's own systemd, state or settings is touched.
# Usage: maintainer_scripts_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

if [ "${VEMO_MAINTAINER_NAMESPACE:-}" != 1 ]; then
  if ! unshare -rm true 2>/dev/null; then
    echo "unshare -rm is not allowed here: the maintainer scripts are not run"
    if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
    exit 77
  fi
  exec env VEMO_MAINTAINER_NAMESPACE=1 unshare -rm "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mount -t tmpfs none /run
mount -t tmpfs none /var/lib
mkdir "$work/etc-upper" "$work/etc-work"
if ! mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc; then
  echo "no overlay over /etc in the namespace: the maintainer scripts are not run"
  if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
  exit 77
fi

# Stand-ins: each logs "NAME ARGS" to the log; $work/mode says how they answer. "ok": everything
# succeeds and the unit counts as enabled before; "disabled": the admin disabled it; "failing":
# every call fails, as when systemd is broken.
mkdir "$work/bin"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  cat >"$work/bin/$tool" <<EOF
#!/bin/sh
echo "$tool \$*" >>"$work/log"
mode=\$(cat "$work/mode")
[ "\$mode" = failing ] && exit 1
if [ "\$1 \$2" = "--quiet was-enabled" ] && [ "\$mode" = disabled ]; then exit 1; fi
exit 0
EOF
  chmod +x "$work/bin/$tool"
done
# postrm looks for the helper by its full path before calling it.
mount --bind "$work/bin/deb-systemd-helper" /usr/bin/deb-systemd-helper

socket=shortlink-service.socket
service=shortlink-service.service
# One case a line: script | its arguments | systemd running (yes/no) | helpers (ok, disabled,
# failing) | the calls, in order, separated by ";" | the state directory afterwards (kept/gone) |
# /etc/shortlink-service afterwards: "both" (the settings and a file of the admin's own kept),
# "own" (only the admin's own file kept), "gone" (the settings alone there before, and the folder
# gone with them).
cases="\
postinst|configure|yes|ok|deb-systemd-helper unmask $socket;deb-systemd-helper --quiet was-enabled $socket;deb-systemd-helper enable $socket;systemctl --system daemon-reload;deb-systemd-invoke start $socket|kept|both
postinst|configure 1.0.0-1|yes|disabled|deb-systemd-helper unmask $socket;deb-systemd-helper --quiet was-enabled $socket;deb-systemd-helper update-state $socket;systemctl --system daemon-reload;deb-systemd-invoke restart $socket|kept|both
postinst|configure|no|ok|deb-systemd-helper unmask $socket;deb-systemd-helper --quiet was-enabled $socket;deb-systemd-helper enable $socket|kept|both
postinst|configure|yes|failing|deb-systemd-helper unmask $socket;deb-systemd-helper --quiet was-enabled $socket;deb-systemd-helper update-state $socket;systemctl --system daemon-reload;deb-systemd-invoke start $socket|kept|both
postinst|abort-upgrade 1.0.0-1|yes|ok|deb-systemd-helper unmask $socket;deb-systemd-helper --quiet was-enabled $socket;deb-systemd-helper enable $socket;systemctl --system daemon-reload;deb-systemd-invoke restart $socket|kept|both
prerm|remove|yes|ok|deb-systemd-invoke stop $socket $service|kept|both
prerm|remove|no|ok||kept|both
prerm|upgrade 1.0.0-2|yes|ok||kept|both
prerm|remove|yes|failing|deb-systemd-invoke stop $socket $service|kept|both
postrm|remove|yes|ok|systemctl --system daemon-reload;deb-systemd-helper mask $socket $service|kept|both
postrm|remove|no|ok|deb-systemd-helper mask $socket $service|kept|both
postrm|upgrade 1.0.0-2|yes|ok||kept|both
postrm|purge|no|ok|deb-systemd-helper purge $socket $service;deb-systemd-helper unmask $socket $service|gone|own
postrm|purge|yes|failing|deb-systemd-helper purge $socket $service;deb-systemd-helper unmask $socket $service|gone|own
postrm|purge|yes|ok|deb-systemd-helper purge $socket $service;deb-systemd-helper unmask $socket $service|gone|gone"

failures=0
count=0
while IFS='|' read -r script arguments systemd mode calls state settings; do
  count=$((count + 1))
  what="$script $arguments (systemd: $systemd, helpers: $mode)"
  rm -rf /run/systemd /var/lib/private /var/lib/shortlink-service
  [ "$systemd" = yes ] && mkdir -p /run/systemd/system
  # The state directory as systemd makes it for a dynamic user: private, with a link beside it.
  mkdir -p /var/lib/private/shortlink-service
  echo links >/var/lib/private/shortlink-service/shortlinks.db
  ln -s private/shortlink-service /var/lib/shortlink-service
  # The settings as service.md has the admin write them, with a file of the admin's own beside
  # them unless the case leaves it out.
  rm -rf /etc/shortlink-service
  mkdir -m 700 /etc/shortlink-service
  echo 'SHORTLINK_DB=postgresql://vemo:secret@db/links' >/etc/shortlink-service/environment
  [ "$settings" = gone ] || echo 'kept' >/etc/shortlink-service/notes
  echo "$mode" >"$work/mode"
  : >"$work/log"

  # shellcheck disable=SC2086 # the arguments are dpkg's words
  if ! out=$(PATH="$work/bin:$PATH" sh "$source_dir/dist/shortlink-service.$script" $arguments 2>&1); then
    echo "FAIL: $what exits with an error:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
    continue
  fi
  if ! diff=$(diff <(tr ';' '\n' <<<"$calls" | sed '/^$/d') "$work/log"); then
    echo "FAIL: $what makes other calls (< expected, > made):"
    printf '%s\n' "$diff"
    failures=$((failures + 1))
  fi
  if [ -e /var/lib/private/shortlink-service ] || [ -L /var/lib/shortlink-service ]; then
    actual=kept
    [ -f /var/lib/private/shortlink-service/shortlinks.db ] || actual=damaged
  else
    actual=gone
  fi
  if [ "$actual" != "$state" ]; then
    echo "FAIL: $what leaves the state directory $actual, not $state"
    failures=$((failures + 1))
  fi
  if [ -f /etc/shortlink-service/environment ] && [ -f /etc/shortlink-service/notes ]; then
    actual=both
  elif [ -f /etc/shortlink-service/notes ] && [ ! -e /etc/shortlink-service/environment ]; then
    actual=own
  elif [ ! -e /etc/shortlink-service ]; then
    actual=gone
  else
    actual="other ($(find /etc/shortlink-service -mindepth 1 -printf '%f '))"
  fi
  if [ "$actual" != "$settings" ]; then
    echo "FAIL: $what leaves /etc/shortlink-service $actual, not $settings"
    failures=$((failures + 1))
  fi
done <<<"$cases"

if [ "$failures" -gt 0 ]; then
  echo "$failures of $count cases failed"
  exit 1
fi
echo "maintainer scripts test passed: $count cases"

#!/usr/bin/env bash
# scripts/run around its window, in a private network namespace where it starts the real stand-in
# service on port 80. A copy of the script runs in a scratch tree with the real
# scripts/lib/common.sh; stand-ins for dpkg-query, apt-get and cmake on PATH record what it would
# install and build, and its "vemo-creator" is a stand-in that notes whether a service answers on
# port 80 and ends as each case says. The last cases run it without any capability, as a normal
# user does: first the service has none either, then it has the one the script names.
set -euo pipefail
run_script=$(realpath "$1")
service=$(realpath "$2")
common=$(dirname "$run_script")/lib/common.sh

source "$(dirname "$0")/../support/x11_session.sh"
netns_enter "$0" "$@"

work=$(mktemp -d)
trap 'kill "$(cat "$work/service.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

# The space is there on purpose: the command the script prints must quote the path.
root="$work/vemo creator"
bin=$work/bin
mkdir -p "$root/scripts/lib" "$root/build" "$work/home" "$bin"
cp "$run_script" "$root/scripts/run"
cp "$common" "$root/scripts/lib/common.sh"

# Nothing counts as installed, so every package asked for reaches apt-get, which only notes it.
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
cat >"$bin/apt-get" <<EOF
#!/usr/bin/env bash
[ "\$1" = install ] || exit 0
shift
for arg; do case \$arg in -*) ;; *) echo "\$arg" ;; esac; done >>"$work/apt-get.asked"
EOF
printf '#!/bin/sh\necho "$*" >>"%s/cmake.asked"\n' "$work" >"$bin/cmake"
# What the script's note names is run as it stands: here the test is root already.
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
# The service records its pid, so the stand-in window can end it and the test can check it.
cat >"$root/build/shortlink-service" <<EOF
#!/usr/bin/env bash
echo \$\$ >"$work/service.pid"
[ "\$VEMO_CASE" = "service cannot listen" ] && exit 1
exec "$service" "\$@"
EOF
cat >"$root/build/vemo-creator" <<EOF
#!/usr/bin/env bash
if (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; then echo yes; else echo no; fi >"$work/answered"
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
chmod +x "$bin"/* "$root/scripts/run" "$root/build/shortlink-service" "$root/build/vemo-creator"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Parts that cannot run here are skipped, except on CI, where they must run.
skip() {
  echo "SKIP: $*"
  if [ "${CI:-}" = true ]; then fail "CI=true: this must run"; fi
}

# check NAME WANT_RC WANT_ERR WANT_ANSWER [RUNNER...]: runs the script, through RUNNER when given,
# and compares its exit code, its stderr (empty, or one line matching WANT_ERR) and whether a
# service answered on port 80 while the window was open (yes or no). Afterwards nothing may listen
# there any more, and the service the script started must have ended.
check() {
  local name=$1 want_rc=$2 want_err=$3 want_answer=$4
  shift 4
  rm -f "$work/service.pid" "$work/answered"
  local rc=0
  (cd "$work/home" && VEMO_CASE=$name HOME=$work/home XDG_DATA_HOME=$work/data PATH=$bin:$PATH \
    timeout 60 "$@" "$root/scripts/run") >"$work/out" 2>"$work/err" || rc=$?
  local problem=
  [ "$rc" -eq "$want_rc" ] || problem="exit code $rc, wanted $want_rc"
  if [ -z "$want_err" ]; then
    [ ! -s "$work/err" ] || problem="$problem; stderr not empty"
  elif [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -Eq "$want_err" "$work/err"; then
    problem="$problem; stderr is not one line matching /$want_err/"
  fi
  local answered
  answered=$(cat "$work/answered" 2>/dev/null || echo "the window did not start")
  [ "$answered" = "$want_answer" ] || problem="$problem; a service answered while the window was open: $answered, wanted $want_answer"
  local pid
  pid=$(cat "$work/service.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then problem="$problem; the service still runs"; fi
  if (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; then problem="$problem; port 80 still answers"; fi
  if [ -n "$problem" ]; then
    fail "($name): $problem"
    sed 's/^/  stderr: /' "$work/err"
  else
    echo "ok ($name): exit code $rc${want_err:+, $(cat "$work/err")}"
  fi
}

check "window closed normally" 0 "" yes

# What that run asked to install: exactly the run list, so none of the tests' tools, and setcap,
# which its note names. scripts/test still gets the tools, through the function it calls.
mv "$work/apt-get.asked" "$work/run.asked" 2>/dev/null || fail "scripts/run asked apt-get for nothing"
(
  # shellcheck source=../../scripts/lib/common.sh
  source "$common"
  printf '%s\n' "${VEMO_RUN_PACKAGES[@]}" >"$work/run.list"
  PATH=$bin:$PATH vemo_install_packages >/dev/null
) || fail "installing the whole list through scripts/lib/common.sh failed"
mv "$work/apt-get.asked" "$work/all.asked" 2>/dev/null || fail "vemo_install_packages asked apt-get for nothing"
touch "$work/run.asked" "$work/all.asked"
if ! diff <(sort -u "$work/run.asked") <(sort -u "$work/run.list") >"$work/diff"; then
  fail "scripts/run asked for other packages than VEMO_RUN_PACKAGES:"
  sed 's/^/  /' "$work/diff"
fi
grep -qx libcap2-bin "$work/run.asked" || fail "scripts/run does not install setcap (libcap2-bin)"
for tool in chromium orca postgresql valgrind clang-14 nodejs xvfb shellcheck clang-format-14 \
    libbenchmark-dev; do
  if grep -qx -- "$tool" "$work/run.asked"; then fail "scripts/run installs $tool, which only the tests need"; fi
  grep -qx -- "$tool" "$work/all.asked" || fail "vemo_install_packages no longer installs $tool"
done
left_out=$(comm -23 <(sort -u "$work/run.asked") <(sort -u "$work/all.asked"))
[ -z "$left_out" ] || fail "vemo_install_packages leaves out what scripts/run installs: $left_out"
# It builds the two programs of the dev preset, into build/, and nothing else.
grep -qx -- "--preset dev" "$work/cmake.asked" || fail "scripts/run did not configure the dev preset"
grep -qx -- "--build --preset dev --target vemo-creator shortlink-service" "$work/cmake.asked" ||
  fail "scripts/run did not build just vemo-creator and shortlink-service of the dev preset"
[ "$failures" -ne 0 ] || echo "ok (install and build): $(wc -l <"$work/run.asked") packages, none of the tests' tools"

check "service ends early" 0 "^note: shortlink-service ended while the window was open" yes
check "window fails" 3 "" yes
check "service cannot listen" 0 "^note: shortlink-service cannot listen on 127\.0\.0\.1:80" no

# A normal user: no capability in the shell nor in what it starts (root's are not granted on exec
# with noroot), only what a file carries. The service is the real executable now, as setcap needs.
no_caps=(setpriv "--securebits=+noroot,+noroot_locked" --inh-caps=-all --ambient-caps=-all)
if ! "${no_caps[@]}" true 2>/dev/null; then
  skip "setpriv cannot drop the capabilities here"
else
  rm -f "$root/build/shortlink-service"
  cp "$service" "$root/build/shortlink-service"
  step_pattern="\`sudo setcap cap_net_bind_service=\\+ep [^\`]+\`"
  check "user without the capability" 0 "^note: shortlink-service may not listen on port 80 .*$step_pattern" no \
    "${no_caps[@]}"
  step=$(grep -Eo "$step_pattern" "$work/err" | tr -d '`' || true)
  # Whether file capabilities can be set here at all, on a file of the test's own.
  cp "$root/build/shortlink-service" "$work/probe"
  if ! setcap cap_net_bind_service=+ep "$work/probe" 2>"$work/setcap.err"; then
    skip "file capabilities cannot be set here: $(cat "$work/setcap.err")"
  elif [ -z "$step" ]; then
    fail "no privileged step to take"
  elif ! PATH=$bin:$PATH bash -c "$step" 2>"$work/setcap.err"; then
    fail "the step the note names, $step, failed: $(cat "$work/setcap.err")"
  else
    check "user with the capability" 0 "" yes "${no_caps[@]}"
    # With the capability, a service that fails for another reason is not told to get it again.
    rm -rf "$work/data/vemo-creator/shortlinks.db"*
    mkdir "$work/data/vemo-creator/shortlinks.db"
    check "user with the capability, database unusable" 0 \
      "^note: shortlink-service cannot listen on 127\.0\.0\.1:80 \(see " no "${no_caps[@]}"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "run script test passed"

# Shared by the scripts: installs the Debian packages they need and builds a preset.
# shellcheck shell=bash

# What building the window and the service and running them takes, and no more: scripts/run, the
# command a desktop user runs, installs only these.
VEMO_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libjpeg62-turbo-dev libsqlite3-dev libpq-dev nlohmann-json3-dev
  libmicrohttpd-dev libidn2-dev libssl-dev
  # The dev preset configures the tests along with the programs, and GoogleTest must be found for
  # that even when only the programs are built; build/ stays one configuration for both scripts.
  libgtest-dev
  # Loaded at run time, so nothing links them: the X11 platform plugin, Qt's German texts and the
  # window's serif font.
  qt6-qpa-plugins qt6-translations-l10n fonts-dejavu-core
  # getcap tells scripts/run whether the service may bind port 80; setcap grants it once.
  libcap2-bin
)

# What the tests, the checks, the benchmarks, the fuzzing and the packaging take besides.
VEMO_TEST_PACKAGES=(
  libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-apps openbox
  iproute2 util-linux
  clang-14 libclang-rt-14-dev valgrind
  desktop-file-utils appstream groff-base
  clang-format-14 shellcheck
  nodejs chromium python3 python3-prometheus-client
  postgresql
  # The proxy of docs/service.md, run by tests/service/nginx_proxy_test.sh.
  nginx-light
  dbus-daemon dbus-bin at-spi2-core orca
)

# vemo_install_packages [PACKAGE...]: everything the scripts take, and the packages named.
vemo_install_packages() {
  vemo_install "${VEMO_RUN_PACKAGES[@]}" "${VEMO_TEST_PACKAGES[@]}" "$@"
}

# vemo_install PACKAGE...: those of the packages that are missing, with apt-get.
vemo_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "error: these Debian packages are missing: ${missing[*]}" >&2
      echo "error: run this script as root, or install sudo, or install them by hand with apt-get." >&2
      exit 1
    fi
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

vemo_build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" "$@"
}

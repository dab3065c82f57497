#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a user get: exactly the
# expected files, a desktop entry and metainfo that the validators accept, icons of the sizes
# their folders claim, compressed man pages that render without warnings, the copyright and a
# changelog for each package that follow the metainfo's releases, hardened programs that start.
# When scripts/package has made the two Debian packages, checks each one's files, fields and
# dependencies (the service's without Qt), the service's maintainer scripts, that lintian finds
# nothing to warn about, and that the programs start from the two unpacked together as well.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR PROJECT_VERSION DEBIAN_VERSION PACKAGE_DIR [HARDENED]
set -euo pipefail
source_dir=$1
build_dir=$2
version=$3
debian_version=$4
package_dir=$5
build_hardened=${6:-ON}

app_id=de.talwick.VemoCreator
icon_sizes=(16 24 32 48 64 72 96 128)

missing=()
for tool in desktop-file-validate appstreamcli groff readelf cmake; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing tools: ${missing[*]} (scripts/test installs desktop-file-utils, appstream, groff-base)"
  if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

packages=(vemo-creator shortlink-service)

# expected_files [PACKAGE]: the files of the package, or with none of both, relative to the
# prefix; directories are not listed.
expected_files() {
  local size
  if [ "${1:-vemo-creator}" = vemo-creator ]; then
    echo bin/vemo-creator
    echo "share/applications/$app_id.desktop"
    for size in "${icon_sizes[@]}"; do echo "share/icons/hicolor/${size}x${size}/apps/$app_id.png"; done
    echo "share/icons/hicolor/scalable/apps/$app_id.svg"
    echo share/doc/vemo-creator/changelog.Debian.gz
    echo share/doc/vemo-creator/copyright
    echo share/lintian/overrides/vemo-creator
    echo share/man/man1/vemo-creator.1.gz
    echo "share/metainfo/$app_id.metainfo.xml"
  fi
  if [ "${1:-shortlink-service}" = shortlink-service ]; then
    echo bin/shortlink-service
    echo share/doc/shortlink-service/changelog.Debian.gz
    echo share/doc/shortlink-service/copyright
    echo share/lintian/overrides/shortlink-service
    echo share/man/man1/shortlink-service.1.gz
    echo lib/systemd/system/shortlink-service.service
    echo lib/systemd/system/shortlink-service.socket
  fi
}

# release_versions METAINFO: the versions of its <release> elements, in their order.
release_versions() {
  grep -o '<release version="[^"]*"' "$1" | cut -d'"' -f2
}

# desktop_key FILE KEY: the value of KEY in the [Desktop Entry] group.
desktop_key() {
  awk -v key="$2" '
    /^\[/ { in_entry = ($0 == "[Desktop Entry]") }
    in_entry && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# png_size FILE: "WIDTHxHEIGHT" from the PNG header.
png_size() {
  local bytes
  read -r -a bytes <<<"$(od -An -tu1 -j16 -N8 "$1")"
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

# check_gzip WHAT FILE: compressed at the best level without a name or time stamp, as Debian asks
# (gzip -9n): the header's flags and time stamp are zero and its extra flags say "best".
check_gzip() {
  local header
  header=$(od -An -tx1 -N10 "$2" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || { fail "$1: $(basename "$2") is not gzip"; return; }
  [ "${header:6:10}" = 0000000000 ] || fail "$1: $(basename "$2") keeps a name or time stamp (flags and time: ${header:6:10})"
  [ "${header:16:2}" = 02 ] || fail "$1: $(basename "$2") is not compressed at the best level"
}

# check_docs WHAT PACKAGE DOC_DIR METAINFO: the copyright in Debian's machine-readable format with
# the licence of LICENSE, and a changelog of PACKAGE with one entry for each release of the metainfo.
check_docs() {
  local what="$1 ($2)" package=$2 docs=$3 metainfo=$4
  local copyright=$docs/copyright
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$what: copyright is not in the machine-readable format"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" ||
    fail "$what: copyright does not name LICENSE's holder and years"
  # The licence paragraph's text, unindented, is LICENSE's text from "Permission" on.
  if ! out=$(diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE") \
    <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -n '/^ Permission/,$p' |
      sed 's/^ \.$//; s/^ //')); then
    fail "$what: copyright's licence text differs from LICENSE:"
    printf '%s\n' "$out"
  fi

  local changelog=$docs/changelog.Debian.gz
  check_gzip "$what" "$changelog"
  if ! out=$(diff <(release_versions "$metainfo" | sed "s/\$/-${debian_version#*-}/") \
    <(gzip -dc "$changelog" | sed -n "s/^$package (\([^)]*\)) .*/\1/p")); then
    fail "$what: the changelog's versions are not the metainfo's releases (< metainfo, > changelog):"
    printf '%s\n' "$out"
  fi
  [ "$(gzip -dc "$changelog" | head -n 1 | cut -d'(' -f2 | cut -d')' -f1)" = "$debian_version" ] ||
    fail "$what: the changelog's newest entry is not $debian_version"
}

# check_hardening WHAT PROGRAM: built with Debian's hardening flags: a position-independent
# executable with read-only relocations resolved at start, calling the fortified libc functions.
check_hardening() {
  local what=$1 program=$2 name header dynamic segments symbols
  name=$(basename "$program")
  # Read whole before searching: grep -q closing the pipe early would fail it under pipefail.
  header=$(readelf -h "$program")
  dynamic=$(readelf -d "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -Eq 'Type: +DYN' <<<"$header" || fail "$what: $name is not position-independent"
  grep -Eq '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail "$what: $name is not marked PIE"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$what: $name has no read-only relocations (relro)"
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" ||
    fail "$what: $name resolves its symbols lazily (no bindnow)"
  grep -q '__[a-z_]*_chk@' <<<"$symbols" ||
    fail "$what: $name calls no fortified function (_FORTIFY_SOURCE)"
}

# check_tree ROOT PREFIX_IN_ROOT WHAT: everything but the file list, for an installed tree.
check_tree() {
  local root=$1 prefix=$2 what=$3
  local data=$root$prefix/share
  local desktop=$data/applications/$app_id.desktop

  if ! out=$(desktop-file-validate "$desktop" 2>&1); then
    fail "$what: desktop-file-validate rejects the desktop entry:"
    printf '%s\n' "$out"
  fi
  local key
  for key in Name 'Name[de]' Comment 'Comment[de]'; do
    [ -n "$(desktop_key "$desktop" "$key")" ] || fail "$what: desktop entry has no $key"
  done
  [ "$(desktop_key "$desktop" Icon)" = "$app_id" ] || fail "$what: desktop entry's Icon is not $app_id"
  [[ ";$(desktop_key "$desktop" Categories)" == *";Network;"* ]] ||
    fail "$what: desktop entry is not in the category Network"
  local exec
  exec=$(desktop_key "$desktop" Exec)
  [ -x "$root$prefix/bin/${exec%% *}" ] || fail "$what: desktop entry's Exec '$exec' is not an installed program"

  # validate-tree validates the metainfo and that the desktop entry it launches is installed.
  if ! out=$(appstreamcli validate-tree --no-net "$root$prefix" 2>&1); then
    fail "$what: appstreamcli rejects the metainfo:"
    printf '%s\n' "$out"
  fi
  local metainfo=$data/metainfo/$app_id.metainfo.xml
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "$what: metainfo does not launch $app_id.desktop"
  local newest
  newest=$(release_versions "$metainfo" | head -n 1)
  [ "$newest" = "$version" ] || fail "$what: newest release in the metainfo is '$newest', the project is $version"
  grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "$what: metainfo's project licence is not MIT"
  # Only web addresses the build was told: none by default.
  if grep -Eq '<url |<screenshots>|@[A-Z_]+@' "$metainfo"; then
    fail "$what: metainfo names places the build was not told:"
    grep -E '<url |<image>|@[A-Z_]+@' "$metainfo"
  fi

  local size actual
  for size in "${icon_sizes[@]}"; do
    actual=$(png_size "$data/icons/hicolor/${size}x${size}/apps/$app_id.png")
    [ "$actual" = "${size}x${size}" ] || fail "$what: the ${size}x${size} icon is $actual"
  done
  grep -q '<svg' "$data/icons/hicolor/scalable/apps/$app_id.svg" || fail "$what: the scalable icon is no SVG"

  local page name
  for page in "$data"/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    check_gzip "$what" "$page"
    if ! out=$(gzip -dc "$page" | LC_ALL=C.UTF-8 groff -man -k -ww -z -Tutf8 2>&1) || [ -n "$out" ]; then
      fail "$what: man page $name does not render cleanly:"
      printf '%s\n' "$out"
    fi
    gzip -dc "$page" | grep -q "^\.TH ${name^^} 1 .*\"Vemo Creator $version\"" ||
      fail "$what: man page $name does not name itself and Vemo Creator $version in .TH"
  done

  local package
  for package in "${packages[@]}"; do
    check_docs "$what" "$package" "$data/doc/$package" "$metainfo"
  done

  local program
  for program in vemo-creator shortlink-service; do
    if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$(readelf -d "$root$prefix/bin/$program")"; then
      fail "$what: $program keeps a library search path from the build"
    fi
    # Sanitizer and Debug builds leave the hardening out on purpose; the package is always checked.
    if [ "$what" = package ] || [ "$build_hardened" = ON ]; then
      check_hardening "$what" "$root$prefix/bin/$program"
    fi
  done
  "$root$prefix/bin/shortlink-service" --help | grep -q '^Usage: shortlink-service' ||
    fail "$what: shortlink-service --help does not show its usage"

  # The program runs until it is closed: still running when the time-out ends it (124), with
  # its store file made in the working directory.
  local run=$work/run-$what rc=0
  mkdir -p "$run"
  (cd "$run" && QT_QPA_PLATFORM=offscreen timeout 3 "$root$prefix/bin/vemo-creator") \
    >"$work/run.log" 2>&1 || rc=$?
  if [ "$rc" -ne 124 ] || [ ! -f "$run/url.vlst" ]; then
    fail "$what: vemo-creator did not start and keep running (exit code $rc)"
    cat "$work/run.log"
  fi
}

prefix=$work/prefix
if ! cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
if ! out=$(diff <(expected_files | sort) <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)); then
  fail "cmake --install: the installed files differ from the expected ones (< missing, > extra):"
  printf '%s\n' "$out"
fi
check_tree "$prefix" "" "install"

# With every place given, the metainfo still validates, and its screenshots are the ones shipped
# in dist/screenshots/.
places=$work/places
mkdir -p "$places/share/metainfo"
if ! out=$(cmake -DIN="$source_dir/dist/$app_id.metainfo.xml.in" \
  -DOUT="$places/share/metainfo/$app_id.metainfo.xml" \
  -DVEMO_HOMEPAGE_URL=https://vemo.example.org/ -DVEMO_BUGTRACKER_URL=https://vemo.example.org/bugs \
  -DVEMO_SCREENSHOTS_URL=https://vemo.example.org/screenshots/ \
  -P "$source_dir/cmake/make_metainfo.cmake" 2>&1) ||
  ! out=$(appstreamcli validate --no-net "$places/share/metainfo/$app_id.metainfo.xml" 2>&1); then
  fail "metainfo with homepage, bug tracker and screenshots does not validate:"
  printf '%s\n' "$out"
fi
for key in homepage bugtracker; do
  grep -q "<url type=\"$key\">https://vemo.example.org/[^<]*</url>" "$places/share/metainfo/$app_id.metainfo.xml" ||
    fail "metainfo given a $key has no such <url>"
done
shots=$(sed -n 's|.*<image>https://vemo.example.org/screenshots/\([^<]*\)</image>.*|\1|p' \
  "$places/share/metainfo/$app_id.metainfo.xml")
[ -n "$shots" ] || fail "metainfo given a screenshot folder shows no screenshot"
for shot in $shots; do
  [ -f "$source_dir/dist/screenshots/$shot" ] || fail "screenshot $shot is not in dist/screenshots/"
done

# The units as systemd reads them, the program their ExecStart names and the man page they cite
# included.
if command -v systemd-analyze >/dev/null 2>&1; then
  units=$prefix/lib/systemd/system
  grep -qx "ExecStart=$prefix/bin/shortlink-service .*" "$units/shortlink-service.service" ||
    fail "install: the service's ExecStart does not name the installed program"
  if ! out=$(MANPATH=$prefix/share/man systemd-analyze verify \
    "$units/shortlink-service.socket" "$units/shortlink-service.service" 2>&1); then
    fail "install: systemd-analyze verify rejects the units:"
    printf '%s\n' "$out"
  fi
else
  echo "no systemd-analyze: the units are not verified"
fi

# has_dependency FIELD NAME: whether the comma-separated FIELD names the package NAME.
has_dependency() {
  [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]
}

# check_package PACKAGE DEB: the package's fields, files, lintian's verdict and, for the service,
# its maintainer scripts and its lack of Qt.
check_package() {
  local package=$1 deb=$2 what="package $1"
  echo "checking $deb"
  local field want
  for field in Package Version Architecture; do
    want=$(case $field in Package) echo "$package" ;; Version) echo "$debian_version" ;; *) echo "$arch" ;; esac)
    [ "$(dpkg-deb -f "$deb" "$field")" = "$want" ] || fail "$what: $field is not $want"
  done
  local maintainer
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer =~ ^[^\<\>@]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]] || fail "$what: Maintainer '$maintainer' is not 'Name <address>'"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/changelog.Debian.gz" | gzip -dc |
    grep -q "^ -- $maintainer  " || fail "$what: the changelog's entries are not signed by the Maintainer"
  if command -v lintian >/dev/null 2>&1; then
    # Errors and warnings fail, as does lintian failing to look at the package; informational
    # tags are shown.
    local rc=0 lintian_out
    lintian_out=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || rc=$?
    printf '%s\n' "$lintian_out"
    if [ "$rc" -ne 0 ] || grep -Eq '^[EW]: ' <<<"$lintian_out"; then
      fail "$what: lintian reports errors or warnings, or fails (exit code $rc)"
    fi
  else
    fail "$what: lintian is not installed (scripts/package installs it)"
  fi
  if ! out=$(diff <(expected_files "$package" | sed 's|^|usr/|' | sort) \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)); then
    fail "$what: its files differ from the expected ones (< missing, > extra); is it out of date? run scripts/package"
    printf '%s\n' "$out"
  fi

  local depends recommends suggests dependency wanted unwanted
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  suggests=$(dpkg-deb -f "$deb" Suggests)
  echo "$package Depends: $depends"
  if [ "$package" = vemo-creator ]; then
    wanted=(libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo qt6-qpa-plugins
      qt6-translations-l10n)
    unwanted=(libmicrohttpd12 libpq5 libidn2-0)
    # Suggested only: apt installs what a package recommends, and a desktop that takes the window
    # must not get a service started with it.
    has_dependency "$suggests" shortlink-service || fail "$what: Suggests '$suggests' lacks shortlink-service"
    if has_dependency "$recommends" shortlink-service || has_dependency "$depends" shortlink-service; then
      fail "$what: installing it installs shortlink-service (Depends '$depends', Recommends '$recommends')"
    fi
  else
    wanted=(libc6 libstdc++6 libsqlite3-0 libmicrohttpd12 libpq5 libidn2-0)
    unwanted=(libjpeg62-turbo)
    # A server takes the service without any of Qt: neither its libraries nor its other packages.
    if grep -Eq '(^|, )(libqt6|qt6-)' <<<"$depends"; then
      fail "$what: Depends names Qt: $depends"
    fi
  fi
  for dependency in "${wanted[@]}"; do
    has_dependency "$depends" "$dependency" || fail "$what: Depends lacks $dependency"
  done
  for dependency in "${unwanted[@]}"; do
    ! has_dependency "$depends" "$dependency" || fail "$what: Depends names $dependency, which the other package needs"
  done

  local control=$work/control-$package script
  dpkg-deb -e "$deb" "$control"
  for script in preinst postinst prerm postrm; do
    if [ "$package" = vemo-creator ] || [ "$script" = preinst ]; then
      [ ! -e "$control/$script" ] || fail "$what: has a $script, which it needs not"
      continue
    fi
    if ! cmp -s "$control/$script" "$source_dir/dist/shortlink-service.$script"; then
      fail "$what: its $script is not dist/shortlink-service.$script"
    fi
    [ -x "$control/$script" ] || fail "$what: its $script is not executable"
    if ! out=$(sh -n "$control/$script" 2>&1); then
      fail "$what: sh -n rejects its $script:"
      printf '%s\n' "$out"
    fi
    if command -v shellcheck >/dev/null 2>&1; then
      if ! out=$(shellcheck -s sh "$control/$script" 2>&1); then
        fail "$what: shellcheck finds fault with its $script:"
        printf '%s\n' "$out"
      fi
    else
      fail "$what: shellcheck is not installed (scripts/test installs it)"
    fi
  done
}

arch=$(dpkg --print-architecture 2>/dev/null || echo unknown)
debs=()
for package in "${packages[@]}"; do
  deb=$package_dir/${package}_${debian_version}_${arch}.deb
  [ -f "$deb" ] && debs+=("$deb")
done
if [ ${#debs[@]} -eq ${#packages[@]} ]; then
  for package in "${packages[@]}"; do
    check_package "$package" "$package_dir/${package}_${debian_version}_${arch}.deb"
  done
  # Both unpacked into one fresh root hold what `cmake --install` installs, and it works.
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done
  check_tree "$work/root" /usr "package"
elif [ ${#debs[@]} -gt 0 ]; then
  fail "package: only ${debs[*]} made; is one out of date? run scripts/package"
else
  echo "no packages ${packages[*]} in $package_dir: they are not checked (scripts/package makes them)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install test passed"

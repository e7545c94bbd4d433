#!/bin/sh
# Checks the installed and the packaged strpack as a user gets them.
#
#   install_test.sh install   cmake --install into a temporary prefix, and
#                             with DESTDIR; run the installed programs on the
#                             sample collection, render the installed manual
#                             pages, build examples/readstring.cc against the
#                             installed package and run it.
#   install_test.sh package   cpack -G DEB; check the package's fields and
#                             files; extract it and do the same checks on the
#                             extracted tree.
#
# Run by CTest, which sets SOURCE_DIR, BUILD_DIR, CMAKE, CPACK, CXX, SANITIZE,
# VERSION, MAINTAINER and SUMMARY. Exit status 77: a tool it needs is missing (skip).
set -eu

mode=${1:?usage: install_test.sh install|package}
: "${SOURCE_DIR:?}" "${BUILD_DIR:?}" "${VERSION:?}"
CMAKE=${CMAKE:-cmake}
CPACK=${CPACK:-cpack}

work=$(mktemp -d "${TMPDIR:-/tmp}/strpack-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# The strings of the sample collection, one file each (s0, s1, ...), split at
# its delimiter lines independently of the programs; and the index of each
# string that follows a section marker line, in `sections`.
split_sample() {
  mkdir -p "$work/expected"
  awk -v dir="$work/expected" '
    BEGIN { n = 0; printf "" > (dir "/s0"); sections = "" }
    /^%[%-]/ {
      n++; printf "" > (dir "/s" n)
      if (substr($0, 2, 1) == "-") sections = sections " " n
      next
    }
    { print > (dir "/s" n) }
    END { print n + 1 > (dir "/count"); print sections > (dir "/sections") }
  ' "$SOURCE_DIR/examples/quotes"
  # The sample ends with a newline, which awk gives back on every line.
  [ "$(tail -c 1 "$SOURCE_DIR/examples/quotes" | od -An -c | tr -d ' ')" = '\n' ] ||
    fail "examples/quotes does not end with a newline"
}

# $1: directory holding the installed strpack and strunpack.
check_programs() {
  bindir=$1
  run=$work/run.$$
  rm -rf "$run"
  mkdir "$run"
  cp "$SOURCE_DIR/examples/quotes" "$run/quotes"
  (cd "$run" && "$bindir/strpack" quotes >summary) ||
    fail "$bindir/strpack quotes failed"
  count=$(cat "$work/expected/count")
  grep -qx "There were $count strings" "$run/summary" ||
    fail "$bindir/strpack summary does not report $count strings:
$(cat "$run/summary")"
  mv "$run/quotes" "$run/original"
  (cd "$run" && "$bindir/strunpack" quotes) ||
    fail "$bindir/strunpack quotes failed"
  cmp "$run/original" "$run/quotes" ||
    fail "the unpacked sample differs from examples/quotes ($bindir)"
  datafile=$run/quotes.dat
}

# $1: a manual directory (share/man) holding the installed pages.
check_man_pages() {
  mandir=$1
  for page in man1/strpack.1 man1/strunpack.1 man5/strpack.5; do
    f=$mandir/$page.gz
    [ -f "$f" ] || f=$mandir/$page
    [ -f "$f" ] || fail "manual page $page is not installed in $mandir"
    if command -v groff >/dev/null 2>&1; then
      out=$(gzip -dcf "$f" | groff -man -ww -z 2>&1)
      [ -z "$out" ] || fail "$f: groff warnings:
$out"
    fi
  done
  if command -v man >/dev/null 2>&1; then
    # Found by name through the installed tree, as `man strpack` finds it.
    MANWIDTH=80 man -M "$mandir" 1 strpack 2>/dev/null | grep -q 'strpack - convert' ||
      fail "man -M $mandir 1 strpack does not show the page"
    MANWIDTH=80 man -M "$mandir" 5 strpack 2>/dev/null | grep -q 'indexed data file' ||
      fail "man -M $mandir 5 strpack does not show the page"
    MANWIDTH=80 man -l "$mandir/man1/strunpack.1.gz" 2>/dev/null | grep -q '^SYNOPSIS' ||
      fail "man -l strunpack.1.gz shows no SYNOPSIS"
  elif ! command -v groff >/dev/null 2>&1; then
    echo "note: neither man nor groff is installed; manual pages not rendered"
  fi
}

# $1: the installation prefix to find the package in. Builds the example
# reader with find_package(Strpack) and checks every string it reads back.
check_consumer() {
  consumer_prefix=$1
  build=$work/consumer.$$
  rm -rf "$build"
  # A library built with the sanitizers needs their run-time in the program.
  sanitize=
  case ${SANITIZE:-OFF} in
    ON | on | 1 | TRUE | true | YES | yes) sanitize=-fsanitize=address,undefined ;;
  esac
  "$CMAKE" -S "$SOURCE_DIR/examples" -B "$build" -DCMAKE_PREFIX_PATH="$consumer_prefix" \
    ${CXX:+-DCMAKE_CXX_COMPILER="$CXX"} ${sanitize:+-DCMAKE_CXX_FLAGS="$sanitize"} \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$build.log" 2>&1 ||
    fail "configuring the example against $consumer_prefix:
$(cat "$build.log")"
  found=$(sed -n 's/^Strpack_DIR:PATH=//p' "$build/CMakeCache.txt")
  case $found in
    "$consumer_prefix"/*) ;;
    *) fail "find_package(Strpack) found $found, not the copy in $consumer_prefix" ;;
  esac
  "$CMAKE" --build "$build" >>"$build.log" 2>&1 ||
    fail "building the example against $consumer_prefix:
$(cat "$build.log")"
  reader=$build/readstring

  count=$(cat "$work/expected/count")
  set -- $(cat "$work/expected/sections") 0 0 0
  "$reader" "$datafile" >"$build.header" || fail "readstring $datafile failed"
  grep -qx "count $count" "$build.header" &&
    grep -qx "sections $1 $2 $3" "$build.header" ||
    fail "readstring header differs from count $count, sections $1 $2 $3:
$(cat "$build.header")"
  i=0
  while [ "$i" -lt "$count" ]; do
    "$reader" "$datafile" "$i" >"$build.out" || fail "readstring $datafile $i failed"
    cmp -s "$build.out" "$work/expected/s$i" ||
      fail "readstring $datafile $i prints a string other than string $i of the sample"
    i=$((i + 1))
  done
  if "$reader" "$datafile" "$count" >"$build.out" 2>"$build.err"; then
    fail "readstring accepted index $count of $count strings"
  fi
  grep -q "no string $count" "$build.err" ||
    fail "readstring's message for a bad index: $(cat "$build.err")"
}

# $1: prefix as laid out on disk. Every file that the install should put there,
# and nothing else.
check_layout() {
  check_layout_in "$1" "$(installed_libdir)"
}

installed_libdir() {
  dir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
  echo "${dir:-lib}"
}

check_layout_in() {
  layout_root=$1
  layout_libdir=$2
  expected="bin/strpack
bin/strunpack
include/strpack/datafile.h
include/strpack/header.h
$layout_libdir/cmake/Strpack/StrpackConfig.cmake
$layout_libdir/cmake/Strpack/StrpackConfigVersion.cmake
$layout_libdir/cmake/Strpack/StrpackTargets-CONFIG.cmake
$layout_libdir/cmake/Strpack/StrpackTargets.cmake
$layout_libdir/libstrpack.a
share/doc/strpack/README.md
share/man/man1/strpack.1.gz
share/man/man1/strunpack.1.gz
share/man/man5/strpack.5.gz"
  echo "$expected" | LC_ALL=C sort >"$work/layout.expected"
  (cd "$layout_root" && find . -type f) | sed 's|^\./||' |
    sed 's|StrpackTargets-[a-z]*\.cmake$|StrpackTargets-CONFIG.cmake|' |
    LC_ALL=C sort >"$work/layout.got"
  diff "$work/layout.expected" "$work/layout.got" >"$work/layout.diff" ||
    fail "installed files in $layout_root differ from the expected list (< missing, > extra):
$(cat "$work/layout.diff")"
  for prog in bin/strpack bin/strunpack; do
    [ -x "$layout_root/$prog" ] || fail "$layout_root/$prog is not executable"
  done
}

split_sample

case $mode in
install)
  # 1. A plain prefix.
  prefix=$work/prefix
  "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install --prefix $prefix:
$(cat "$work/install.log")"
  check_layout "$prefix"
  check_programs "$prefix/bin"
  check_man_pages "$prefix/share/man"
  check_consumer "$prefix"
  echo "ok: cmake --install --prefix: programs, manual pages, library"

  # 2. DESTDIR: everything lands below it, at the prefix's place, and nothing
  # at the prefix itself.
  stage=$work/stage
  target=/opt/strpack-install-test-$$
  [ ! -e "$target" ] || skip "$target exists already"
  DESTDIR=$stage "$CMAKE" --install "$BUILD_DIR" --prefix "$target" \
    >"$work/install.log" 2>&1 ||
    fail "DESTDIR=$stage cmake --install --prefix $target:
$(cat "$work/install.log")"
  [ ! -e "$target" ] || fail "DESTDIR install wrote to $target itself"
  [ "$(ls "$stage")" = opt ] || fail "DESTDIR install made $(ls "$stage") in $stage"
  check_layout "$stage$target"
  check_programs "$stage$target/bin"
  check_man_pages "$stage$target/share/man"
  # The package configuration finds its files relative to itself, so the
  # staged copy works where it lies.
  check_consumer "$stage$target"
  echo "ok: DESTDIR install below $stage"
  ;;

package)
  for tool in dpkg-deb dpkg-shlibdeps file; do
    command -v $tool >/dev/null 2>&1 ||
      skip "$tool is not installed (Debian packages dpkg-dev and file)"
  done
  out=$work/pkg
  (cd "$BUILD_DIR" && "$CPACK" -G DEB -B "$out") >"$work/cpack.log" 2>&1 ||
    fail "cpack -G DEB:
$(cat "$work/cpack.log")"
  arch=$(dpkg --print-architecture)
  deb=$out/strpack_${VERSION}_$arch.deb
  [ -f "$deb" ] || fail "cpack made no $deb:
$(ls "$out")"

  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = strpack ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version), not $VERSION"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
  [ "$(field Maintainer)" = "${MAINTAINER:?}" ] ||
    fail "Maintainer: $(field Maintainer), not $MAINTAINER"
  [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
  [ "$(field Description | head -n 1)" = "${SUMMARY:?}" ] ||
    fail "Description does not begin with \"$SUMMARY\":
$(field Description)"
  [ "$(field Description | wc -l)" -gt 1 ] || fail "Description has no long text"
  # Computed by dpkg-shlibdeps from the programs: the C run-time (they carry
  # their own C++ run-time).
  depends=$(field Depends)
  for lib in libc6; do
    echo "$depends" | grep -q "\\b$lib (>= " ||
      fail "Depends lacks a versioned $lib: $depends"
  done
  [ "$(field Installed-Size)" -gt 0 ] || fail "no Installed-Size"

  # Files: every path below /usr, owned by root, programs executable.
  dpkg-deb --contents "$deb" >"$work/contents"
  awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" ||
    fail "files not owned by root in $deb"
  for prog in strpack strunpack; do
    grep -Eq '^-rwxr-xr-x .* \./usr/bin/'$prog'$' "$work/contents" ||
      fail "$deb has no executable /usr/bin/$prog:
$(cat "$work/contents")"
  done
  root=$work/root
  dpkg-deb -x "$deb" "$root"
  [ "$(ls "$root")" = usr ] || fail "$deb installs outside /usr: $(ls "$root")"
  # The package is built for /usr with the same relative layout.
  check_layout "$root/usr"
  file "$root/usr/bin/strpack" | grep -q 'stripped' &&
    ! file "$root/usr/bin/strpack" | grep -q 'not stripped' ||
    fail "the packaged programs are not stripped: $(file "$root/usr/bin/strpack")"
  check_programs "$root/usr/bin"
  check_man_pages "$root/usr/share/man"
  check_consumer "$root/usr"

  # Whether it could be installed here, without installing it.
  if [ "$(id -u)" -eq 0 ] && command -v dpkg >/dev/null 2>&1; then
    dpkg --dry-run -i "$deb" >"$work/dpkg.log" 2>&1 ||
      fail "dpkg --dry-run -i $deb:
$(cat "$work/dpkg.log")"
  fi
  echo "ok: $(basename "$deb"): fields, files, extracted programs, pages, library"

  # Only when asked (STRPACK_TEST_DPKG_INSTALL=1, as root, on a machine
  # without strpack installed): install it for real with dpkg -i, check it
  # where a user finds it, and remove it again with dpkg -r.
  if [ "${STRPACK_TEST_DPKG_INSTALL:-0}" = 1 ]; then
    [ "$(id -u)" -eq 0 ] || fail "STRPACK_TEST_DPKG_INSTALL=1 needs root"
    if dpkg-query -W -f='${Status}' strpack 2>/dev/null | grep -q 'ok installed'; then
      fail "strpack is installed on this machine already; not touching it"
    fi
    trap 'dpkg -r strpack >/dev/null 2>&1; rm -rf "$work"' EXIT
    dpkg -i "$deb" >"$work/dpkg.log" 2>&1 ||
      fail "dpkg -i $deb:
$(cat "$work/dpkg.log")"
    check_programs /usr/bin
    if command -v man >/dev/null 2>&1; then
      [ "$(man -w 1 strpack)" = /usr/share/man/man1/strpack.1.gz ] ||
        fail "man -w 1 strpack gives $(man -w 1 strpack)"
      [ "$(man -w 5 strpack)" = /usr/share/man/man5/strpack.5.gz ] ||
        fail "man -w 5 strpack gives $(man -w 5 strpack)"
    fi
    check_man_pages /usr/share/man
    check_consumer /usr
    dpkg -r strpack >"$work/dpkg.log" 2>&1 ||
      fail "dpkg -r strpack:
$(cat "$work/dpkg.log")"
    [ ! -e /usr/bin/strpack ] || fail "dpkg -r strpack left /usr/bin/strpack"
    trap 'rm -rf "$work"' EXIT
    echo "ok: dpkg -i, then the installed package in use, then dpkg -r"
  fi
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac

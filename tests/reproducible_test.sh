#!/bin/sh
# Builds the Debian packages twice, from this source tree and from a copy of
# it that differs as users' copies do (see the second build below), and
# checks that the .deb files are byte for byte the same; that their file
# times are SOURCE_DATE_EPOCH, which cpack takes from the last commit; and
# that no build path is left in them.
#
# Run by CTest, which sets SOURCE_DIR, CMAKE, CPACK, CXX and GENERATOR.
# Exit status 77: a tool it needs is missing (skip).
set -eu
# --help prints the comment above; an argument it does not take is refused.
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  "") ;;
  *) echo "reproducible_test.sh: takes no argument: $1" >&2; exit 2 ;;
esac
: "${SOURCE_DIR:?}"
CMAKE=${CMAKE:-cmake}
CPACK=${CPACK:-cpack}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v $tool >/dev/null 2>&1 ||
    skip "$tool is not installed (Debian packages dpkg-dev and file)"
done
# The last commit's time: in a release tarball from the file
# source-date-epoch that it carries, else from git.
epoch=$(cat "$SOURCE_DIR/source-date-epoch" 2>/dev/null) ||
  epoch=$(git -C "$SOURCE_DIR" log -1 --format=%ct 2>/dev/null) ||
  skip "$SOURCE_DIR is neither a git checkout nor a release tarball, so nothing dates the packages"

work=$(mktemp -d "${TMPDIR:-/tmp}/strpack-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# $1: source tree, $2: build directory, $3: umask; the caller's environment
# gives the time zone and the locale. Configures, builds and packages there;
# the packages land in $2/debs.
build_packages() {
  (
    unset SOURCE_DATE_EPOCH
    umask "$3"
    "$CMAKE" -S "$1" -B "$2" ${GENERATOR:+-G "$GENERATOR"} \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      ${CXX:+-DCMAKE_CXX_COMPILER="$CXX"} &&
      "$CMAKE" --build "$2" -j "$(nproc)" &&
      cd "$2" && "$CPACK" -G DEB -B "$2/debs"
  ) >"$2.log" 2>&1 || fail "building the packages in $2:
$(tail -n 40 "$2.log")"
}

# The second build varies what varies between users' machines: its source
# is a copy in another path whose files and folders are group-writable (as
# git archive makes them under umask 0002) and carry other times, dated by
# source-date-epoch as a release tarball is; it is built under umask 0002, in
# a time zone 14 hours east of UTC and in another locale, and later.
one=$work/one/build
two=$work/second/place/build-two
copy=$work/second/place/strpack-source
mkdir -p "$(dirname "$one")" "$copy"
(cd "$SOURCE_DIR" && tar --exclude=./.git --exclude='./build*' -cf - .) | (cd "$copy" && tar -xf -)
chmod -R g+w "$copy"
find "$copy" -exec touch -h -d '2001-02-03 04:05:06' {} +
echo "$epoch" >"$copy/source-date-epoch"
TZ=UTC LC_ALL=C build_packages "$SOURCE_DIR" "$one" 022
TZ=EAST-14 LC_ALL=C.UTF-8 LANG=C.UTF-8 build_packages "$copy" "$two" 002

(cd "$one/debs" && ls -- *.deb) >"$work/names.one"
(cd "$two/debs" && ls -- *.deb) >"$work/names.two"
cmp -s "$work/names.one" "$work/names.two" ||
  fail "the two builds made different packages: $(cat "$work/names.one") / $(cat "$work/names.two")"
[ -s "$work/names.one" ] || fail "cpack made no package"

differ=0
# shellcheck disable=SC2013 # package names, one word each
for deb in $(cat "$work/names.one"); do
  a=$(sha256sum <"$one/debs/$deb" | cut -d ' ' -f 1)
  b=$(sha256sum <"$two/debs/$deb" | cut -d ' ' -f 1)
  echo "$a $b $deb"
  if [ "$a" != "$b" ]; then
    differ=1
    # Which files differ, to show where the difference comes from.
    mkdir -p "$work/x1" "$work/x2"
    dpkg-deb -R "$one/debs/$deb" "$work/x1/$deb"
    dpkg-deb -R "$two/debs/$deb" "$work/x2/$deb"
    diff -r "$work/x1/$deb" "$work/x2/$deb" >&2 || true
    diff "$(dpkg-deb -c "$one/debs/$deb" >"$work/c1"; echo "$work/c1")" \
      "$(dpkg-deb -c "$two/debs/$deb" >"$work/c2"; echo "$work/c2")" >&2 || true
  fi
done
[ "$differ" = 0 ] || fail "the packages of the two builds differ"

# Every member's time is the last commit's, and no path of either build or of
# the source tree is in any file.
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
# shellcheck disable=SC2013 # package names, one word each
for deb in $(cat "$work/names.one"); do
  TZ=UTC dpkg-deb -c "$one/debs/$deb" | awk -v s="$stamp" '$4 " " $5 != s { print; bad = 1 }
    END { exit bad }' >"$work/times" ||
    fail "$deb holds files not dated $stamp (the last commit):
$(cat "$work/times")"
  dpkg-deb -x "$one/debs/$deb" "$work/tree"
done
for path in "$work" "$SOURCE_DIR"; do
  if grep -rlF "$path" "$work/tree" >"$work/paths"; then
    fail "build paths ($path) in the packaged files:
$(cat "$work/paths")"
  fi
done
echo "ok: two builds (other source modes and times, path, umask, time zone, locale), identical packages dated $stamp UTC, no build paths"

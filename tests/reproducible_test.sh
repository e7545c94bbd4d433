#!/bin/sh
# Builds the Debian packages twice from this source tree, in two build
# directories at different paths, and checks that the .deb files are byte for
# byte the same; that their file times are SOURCE_DATE_EPOCH, which cpack
# takes from the last commit; and that no build path is left in them.
#
# Run by CTest, which sets SOURCE_DIR, CMAKE, CPACK, CXX and GENERATOR.
# Exit status 77: a tool it needs is missing (skip).
set -eu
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

for tool in dpkg-deb dpkg-shlibdeps file git; do
  command -v $tool >/dev/null 2>&1 ||
    skip "$tool is not installed (Debian packages dpkg-dev, file and git)"
done
epoch=$(git -C "$SOURCE_DIR" log -1 --format=%ct 2>/dev/null) ||
  skip "$SOURCE_DIR is not a git checkout, so there is no last commit to date the packages"

work=$(mktemp -d "${TMPDIR:-/tmp}/strpack-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# $1: build directory. Configures, builds and packages there; the packages
# land in $1/debs.
build_packages() {
  (
    unset SOURCE_DATE_EPOCH
    "$CMAKE" -S "$SOURCE_DIR" -B "$1" ${GENERATOR:+-G "$GENERATOR"} \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      ${CXX:+-DCMAKE_CXX_COMPILER="$CXX"} &&
      "$CMAKE" --build "$1" -j "$(nproc)" &&
      cd "$1" && "$CPACK" -G DEB -B "$1/debs"
  ) >"$1.log" 2>&1 || fail "building the packages in $1:
$(tail -n 40 "$1.log")"
}

one=$work/one/build
two=$work/second/place/build-two
mkdir -p "$(dirname "$one")" "$(dirname "$two")"
build_packages "$one"
build_packages "$two"

(cd "$one/debs" && ls *.deb) >"$work/names.one"
(cd "$two/debs" && ls *.deb) >"$work/names.two"
cmp -s "$work/names.one" "$work/names.two" ||
  fail "the two builds made different packages: $(cat "$work/names.one") / $(cat "$work/names.two")"
[ -s "$work/names.one" ] || fail "cpack made no package"

differ=0
for deb in $(cat "$work/names.one"); do
  a=$(sha256sum <"$one/debs/$deb" | cut -d ' ' -f 1)
  b=$(sha256sum <"$two/debs/$deb" | cut -d ' ' -f 1)
  echo "$a $b $deb"
  if [ "$a" != "$b" ]; then
    differ=1
    # Which files differ, to show where the difference comes from.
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
echo "ok: two builds, identical packages dated $stamp UTC, no build paths"

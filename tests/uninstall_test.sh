#!/bin/sh
# Checks scripts/uninstall on a small installation of made-up files: what it
# removes, with a stage and without, and that no spelling of the root as the
# stage, nor a link in the stage to a folder outside it, removes a file
# outside the stage. The files "outside" are the test's own, in its
# temporary folder at their real paths: no real installed file is ever named.
#
# Run by CTest, which sets SOURCE_DIR.

# "A && B || fail ...": fail ends the test, whichever of the two failed.
# shellcheck disable=SC2015
set -eu
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  "") ;;
  *) echo "uninstall_test.sh: no arguments, not: $1" >&2; exit 2 ;;
esac
: "${SOURCE_DIR:?}"
uninstall=$SOURCE_DIR/scripts/uninstall
unset CDPATH
# Resolved, so that the paths the manifests name are the real ones.
work=$(cd -P "$(mktemp -d "${TMPDIR:-/tmp}/strpack-uninstall.XXXXXX")" && pwd -P)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What an installation at /usr wrote, as its manifest lists it.
installed="/usr/bin/strpack
/usr/lib/x86_64-linux-gnu/libstrpack.so.1
/usr/lib/x86_64-linux-gnu/libstrpack.so
/usr/lib/x86_64-linux-gnu/cmake/Strpack/StrpackConfig.cmake
/usr/share/doc/strpack/README.md
/usr/share/man/man1/strpack.1.gz"

# plant ROOT: those files below ROOT (the library's short name a link), and
# another program's file in the shared /usr/bin.
plant() {
  for path in $installed; do
    mkdir -p "$1${path%/*}"
    echo "$path" >"$1$path"
  done
  ln -sf libstrpack.so.1 "$1/usr/lib/x86_64-linux-gnu/libstrpack.so"
  echo other >"$1/usr/bin/other"
}

# manifest PREFIX FILE: the installation's list with each path below PREFIX
# ("" for the paths as they are).
manifest() {
  for path in $installed; do echo "$1$path"; done >"$2"
}

# Everything below a folder, one entry a line.
tree() {
  (cd "$1" && find . | LC_ALL=C sort)
}

# 1. What goes: the listed files; the folders that held them once empty,
# unless other software shares them; a listed folder is passed over, not a
# stop. With a stage (the manifest's paths below it), and without one (the
# paths themselves).
left=".
./usr
./usr/bin
./usr/bin/other
./usr/lib
./usr/lib/x86_64-linux-gnu
./usr/lib/x86_64-linux-gnu/cmake
./usr/share
./usr/share/doc
./usr/share/man
./usr/share/man/man1"
for mode in staged plain; do
  root=$work/$mode
  plant "$root"
  if [ $mode = staged ]; then
    prefix="" stage_args="--stage $root"
  else
    prefix=$root stage_args=""
  fi
  manifest "$prefix" "$work/list"
  # The folder line comes before the folder's file.
  { echo "$prefix/usr/share/doc/strpack" && cat "$work/list"; } >"$work/manifest"
  # shellcheck disable=SC2086 # no options without a stage
  "$uninstall" $stage_args "$work/manifest" >"$work/log" 2>&1 ||
    fail "$mode: scripts/uninstall failed: $(cat "$work/log")"
  [ "$(tree "$root")" = "$left" ] || fail "$mode: scripts/uninstall left:
$(tree "$root")
not:
$left"
  summary="uninstall: removed 6 files and 2 folders"
  [ $mode = plain ] || summary="$summary below $root"
  expected="uninstall: removed the folder $root/usr/lib/x86_64-linux-gnu/cmake/Strpack
uninstall: removed the folder $root/usr/share/doc/strpack
$summary"
  [ "$(cat "$work/log")" = "$expected" ] ||
    fail "$mode: scripts/uninstall said:
$(cat "$work/log")
not:
$expected"
done
# A link inside the stage leads to a folder below it, and is followed.
root=$work/inner
plant "$root"
mv "$root/usr/lib" "$root/usr/lib.d"
ln -s lib.d "$root/usr/lib"
manifest "" "$work/manifest"
"$uninstall" --stage "$root" "$work/manifest" >"$work/log" 2>&1 ||
  fail "a link inside the stage: scripts/uninstall failed: $(cat "$work/log")"
[ -z "$(find "$root/usr/lib.d" ! -type d)" ] ||
  fail "a link inside the stage: scripts/uninstall left $(find "$root/usr/lib.d" ! -type d)"
echo "ok: scripts/uninstall removes what was installed and the folders it emptied that it made"

# 2. The stages that are the root, by any spelling: refused with status 2,
# and the files that the manifest names at their real paths stay.
real=$work/real
plant "$real"
manifest "$real" "$work/manifest"
tree "$real" >"$work/before"
ln -s / "$work/rootlink"
for stage in "" / // /. /tmp/.. "$work/rootlink"; do
  if [ "$stage" = /tmp/.. ] && [ ! -d /tmp ]; then
    echo "not run: --stage /tmp/.. (there is no /tmp)"
    continue
  fi
  status=0
  "$uninstall" --stage "$stage" "$work/manifest" >"$work/log" 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "--stage '$stage' exited with $status, not 2: $(cat "$work/log")"
  tree "$real" | cmp -s "$work/before" - || fail "--stage '$stage' removed files outside the stage"
done
echo "ok: scripts/uninstall refuses each spelling of / as the stage"

# 3. A stage with a link to the real folders, at usr/lib or at usr: refused
# before anything is removed, inside the stage or outside it.
for link in usr/lib usr; do
  root=$work/linked
  rm -rf "$root"
  plant "$root"
  rm -rf "${root:?}/$link"
  ln -s "$real/$link" "$root/$link"
  tree "$root" >"$work/stage.before"
  manifest "" "$work/manifest"
  status=0
  "$uninstall" --stage "$root" "$work/manifest" >"$work/log" 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "a stage whose $link is a link out of it: exited with $status, not 2"
  tree "$real" | cmp -s "$work/before" - || fail "a stage whose $link is a link out of it: removed real files"
  tree "$root" | cmp -s "$work/stage.before" - ||
    fail "a stage whose $link is a link out of it: a refused run removed files in the stage"
done
echo "ok: scripts/uninstall refuses a file whose folder lies outside the stage"

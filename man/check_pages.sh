#!/bin/sh
# Checks that manual pages render without a single warning, with groff and,
# where it is installed, mandoc; that each names the project's version; and
# that they all carry the same date.
# Usage: check_pages.sh VERSION PAGE...   Exit status 77: no checker installed.
set -u
# --help prints the comment above; an argument it does not take is refused.
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  -*) echo "check_pages.sh: unknown option $1" >&2; exit 2 ;;
esac
[ $# -ge 1 ] || { echo "usage: check_pages.sh VERSION PAGE..." >&2; exit 2; }
version=$1
shift

have_groff=no have_mandoc=no
command -v groff >/dev/null 2>&1 && have_groff=yes
command -v mandoc >/dev/null 2>&1 && have_mandoc=yes
if [ $have_groff = no ] && [ $have_mandoc = no ]; then
  echo "SKIP: neither groff (Debian package groff-base) nor mandoc is installed"
  exit 77
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for page in "$@"; do
  [ -r "$page" ] || { fail "$page: cannot be read"; continue; }
  grep -q "^\.TH .*\"strpack $version\"" "$page" ||
    fail "$page: its .TH line does not name \"strpack $version\""
  if [ $have_groff = yes ]; then
    out=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$out" ] || fail "$page: groff -man -ww -z:
$out"
    # The page must also produce text: a NAME section at least.
    groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | grep -qx 'NAME' ||
      fail "$page: groff renders no NAME section"
  fi
  if [ $have_mandoc = yes ]; then
    out=$(mandoc -Tlint "$page" 2>&1)
    [ -z "$out" ] || fail "$page: mandoc -Tlint:
$out"
  fi
done

dates=$(for page in "$@"; do sed -n 's/^\.TH [^ ]* [^ ]* \([^ ]*\) .*/\1/p' "$page"; done |
  sort -u)
if [ "$(echo "$dates" | wc -l)" -ne 1 ] || [ -z "$dates" ]; then
  fail "the pages carry different dates (or none):
$dates"
fi

checkers=""
[ $have_groff = yes ] && checkers="groff"
[ $have_mandoc = yes ] && checkers="$checkers mandoc"
[ $have_mandoc = no ] && echo "note: mandoc is not installed; checked with groff only"
[ $failed -eq 0 ] && echo "$# pages render without warnings ($checkers)"
exit $failed

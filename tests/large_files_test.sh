#!/bin/sh
# The programs at the sizes where 32-bit numbers end: a text just over
# 2 GiB (a 1 GiB line among its strings; offsets past 2^31), a text just over
# 4 GiB (a string that starts beyond 2^32 in it), and a data file of exactly
# 2^32 bytes, which is made and read back, while one byte more is refused by
# both programs; and a pipe that never ends, refused once its copy passes
# 4 GiB. Files are real, not sparse: a text may hold no NUL.
#
#   tests/large_files_test.sh STRPACK STRUNPACK
#
# Works in $TMPDIR (or /tmp) and needs 9 GiB free there; exits with 77 when
# they are not.
set -u
# --help prints the comment above; an argument it does not take is refused.
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  -*) echo "large_files_test.sh: unknown option $1" >&2; exit 2 ;;
esac
[ $# -eq 2 ] || { echo "usage: large_files_test.sh STRPACK STRUNPACK" >&2; exit 2; }
strpack=$1
strunpack=$2
need_kib=$((9 * 1024 * 1024))
base=${TMPDIR:-/tmp}
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "large files: skipped, $((free_kib / 1024)) MiB free in $base, 9 GiB needed"
  exit 77
fi
work=$(mktemp -d "$base/strpack-large.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work" || exit 1

failures=0
fail() {
  echo "large files: FAIL: $*"
  failures=$((failures + 1))
}

# `bytes` bytes of 64-byte lines (63 x and a newline); a multiple of 64.
lines() {
  yes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx | head -c "$1"
}

# `bytes` bytes of one letter without a newline.
run_of() {
  head -c "$2" /dev/zero | tr '\0' "$1"
}

# The first `n` bytes of a file as hex pairs on one line.
head_hex() {
  od -An -tx1 -N"$2" "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

# Unpacks data file $1 to the standard output and compares it with text
# file $2; checks the exit status and standard error as expect_run does.
unpack_same() {
  { "$strunpack" "$1" /dev/stdout 2>err; echo $? > status; } | cmp -s - "$2" ||
    fail "$1: unpacked text differs from $2"
  expect_run "strunpack $1" 0 "" "$(cat status)"
}

# Checks a run's exit status and its standard error against what is expected.
expect_run() {
  what=$1 want_status=$2 want_err=$3 status=$4
  [ "$status" -eq "$want_status" ] || fail "$what: exit status $status, not $want_status"
  got_err=$(cat err)
  [ "$got_err" = "$want_err" ] || fail "$what: standard error '$got_err', not '$want_err'"
}

g1=1073741824  # 2^30
m1=1048576     # 2^20

# Just over 2 GiB: a string that is one line of 1 GiB, one of 1 GiB + 1 MiB
# in short lines, and a last one starting beyond 2^31 in the text and in the
# data file.
start=$(date +%s)
{
  run_of x "$g1"; printf '\n%%%%\n'
  lines $((g1 + m1)); printf '%%%%\n'
  printf 'end\n'
} > over2g
"$strpack" -s over2g over2g.dat 2>err
expect_run "strpack, 2 GiB text" 0 "" $?
# Offsets: 20 + 3 * 4 = 32, then 32 + 2^30 + 2, then that + 2^30 + 2^20 + 1.
o2=$((32 + g1 + 2))
o3=$((o2 + g1 + m1 + 1))
le32() {
  printf '%02x %02x %02x %02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) \
    $((($1 >> 24) & 255))
}
want="03 00 ff ff 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 00 00 00 $(le32 $o2) $(le32 $o3)"
got=$(head_hex over2g.dat 32)
[ "$got" = "$want" ] || fail "2 GiB text: header and table '$got', not '$want'"
size=$(stat -c %s over2g.dat 2>/dev/null || echo 0)
[ "$size" -eq $((o3 + 5)) ] || fail "2 GiB text: data file of $size bytes, not $((o3 + 5))"
unpack_same over2g.dat over2g
rm -f over2g over2g.dat
echo "large files: text just over 2 GiB: $(($(date +%s) - start)) s"

# Just over 4 GiB: the text between two strings is a delimiter line of more
# than 4 GiB (its text after %% is dropped), so the last string starts
# beyond 2^32 and the data file is 41 bytes.
start=$(date +%s)
{
  printf 'first\n%%%%'
  run_of y $((4 * g1 + m1))
  printf '\nlast\r\n'
} > over4g
"$strpack" -s over4g over4g.dat 2>err
expect_run "strpack, 4 GiB text" 0 "" $?
printf '\002\000\006\000\005\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' > want.dat
printf '\034\000\000\000\043\000\000\000first\n\000last\n\000' >> want.dat
cmp -s over4g.dat want.dat || fail "4 GiB text: data file differs: $(head_hex over4g.dat 64)"
"$strunpack" over4g.dat over4g.out 2>err
expect_run "strunpack, data file of the 4 GiB text" 0 "" $?
printf 'first\n%%%%\nlast\n' > want.txt
cmp -s over4g.out want.txt || fail "4 GiB text: unpacked text differs"
rm -f over4g over4g.dat over4g.out
echo "large files: text just over 4 GiB: $(($(date +%s) - start)) s"

# A data file of exactly 2^32 bytes: one string of 2^32 - 25 bytes after the
# 20-byte header and the 4-byte table, and its NUL.
start=$(date +%s)
length=$((4 * g1 - 25))
tail_line=$((length % 64))
{
  lines $((length - tail_line))
  run_of z $((tail_line - 1)); printf '\n'
} > exact
"$strpack" exact exact.dat > out 2>err
expect_run "strpack, data file of 2^32 bytes" 0 "" $?
grep -qx "Longest string: $length bytes" out || fail "2^32 data file: summary: $(cat out)"
size=$(stat -c %s exact.dat 2>/dev/null || echo 0)
[ "$size" -eq $((4 * g1)) ] || fail "2^32 data file: $size bytes, not $((4 * g1))"
want="01 00 ff ff ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18 00 00 00"
got=$(head_hex exact.dat 24)
[ "$got" = "$want" ] || fail "2^32 data file: header and table '$got', not '$want'"
unpack_same exact.dat exact

# One byte more in the text: the data file would take 2^32 + 1 bytes.
printf 'z' >> exact
"$strpack" -s exact over.dat > out 2>err
expect_run "strpack, data file of 2^32 + 1 bytes" 255 \
  "exact: the data file would take $((4 * g1 + 1)) bytes, more than the 4 GiB ($((4 * g1)) bytes) its offsets can address" $?
[ -e over.dat ] && fail "strpack left a data file of 2^32 + 1 bytes"
rm -f exact

# One byte more in the data file.
printf '\000' >> exact.dat
"$strunpack" exact.dat exact.out > out 2>err
expect_run "strunpack, data file of 2^32 + 1 bytes" 255 \
  "exact.dat: not a valid data file (longer than 4 GiB)" $?
[ -e exact.out ] && fail "strunpack wrote a text from a data file of 2^32 + 1 bytes"
echo "large files: data file of 2^32 bytes and one more: $(($(date +%s) - start)) s"
rm -f exact.dat exact.out

# A pipe that never ends: its copy stops once what arrived would make a data
# file past 4 GiB, with the message a regular file gets, and goes.
start=$(date +%s)
mkdir spool
yes | TMPDIR="$work/spool" "$strpack" -s /dev/stdin endless.dat > out 2>err
status=$?
[ "$status" -eq 255 ] || fail "strpack, endless pipe: exit status $status, not 255"
grep -Eqx '/dev/stdin: the data file would take [0-9]+ bytes, more than the 4 GiB \(4294967296 bytes\) its offsets can address' err ||
  fail "strpack, endless pipe: standard error '$(cat err)'"
[ -e endless.dat ] && fail "strpack left a data file of an endless pipe"
[ -z "$(ls -A spool)" ] || fail "strpack, endless pipe: the copy stayed"
rmdir spool
echo "large files: endless pipe: $(($(date +%s) - start)) s"

[ "$failures" -eq 0 ] || exit 1
echo "large files: pass"

#!/bin/sh
# A power cut while a program replaces a file. On a loop-mounted image of
# each file system below, a target written and synced before is replaced by
# a different file of about the same size, and the file system is shut down
# as a power cut leaves it (xfs_io's "shutdown -f": the journal reaches the
# disk, data not yet written back do not): right after the run, and at
# moments during it (eighths of the time a replacement took there).
# Mounted again, the target must be the old file or the new one, byte for
# byte, never anything else.
#
# Run by CTest, which sets STRPACK and STRUNPACK. Exit status 77: not root,
# no free loop device, or a tool or file system it needs is missing (skip).
set -eu
# --help prints the comment above; an argument it does not take is refused.
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  "") ;;
  *) echo "powercut_test.sh: takes no argument: $1" >&2; exit 2 ;;
esac
: "${STRPACK:?}" "${STRUNPACK:?}"

[ "$(id -u)" -eq 0 ] || { echo "SKIP: mounting file system images needs root"; exit 77; }
for tool in mkfs.xfs mkfs.ext4 xfs_io mount umount losetup truncate awk; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
losetup -f >/dev/null 2>&1 || { echo "SKIP: no free loop device"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/strpack-powercut.XXXXXX")
mnt=$work/mnt
img=$work/fs.img
pid=
# Run by the trap: a program still running, the mount, the loop device.
# shellcheck disable=SC2317
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # Nothing mounted, both fail; a busy mount is detached lazily.
  umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  # A loop device left on the image (a mount that failed half-way).
  losetup -j "$img" 2>/dev/null | sed 's/:.*//' | while read -r dev; do
    losetup -d "$dev" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
mkdir "$mnt"
cd "$work"

# Each file system: its type and the mount options beyond the loop.
filesystems='xfs -
ext4 -
ext4 noauto_da_alloc'

# Each case: the program that replaces the target, and when the file system
# is shut down: "after" the run has ended, or N eighths of the time a
# replacement took after the run began (starting the shutdown takes some of
# that time too).
cases='strpack after
strunpack after
strpack 0
strpack 1
strpack 2
strpack 3
strpack 4
strpack 5
strpack 6
strpack 7
strpack 8
strpack 9'

# Two different texts of about 3.8 MB: $1 seeds the random words.
make_text() {
  awk -v seed="$1" 'BEGIN {
    srand(seed)
    for (s = 0; s < 3340; s++) {
      if (s) print "%%"
      lines = 8 + int(rand() * 9)
      for (l = 0; l < lines; l++) {
        width = 60 + int(rand() * 60)
        line = ""
        while (length(line) < width) line = line sprintf("%x ", int(rand() * 4294967296))
        print line
      }
    }
  }'
}
make_text 1 >old.txt
make_text 2 >new.txt
"$STRPACK" -s old.txt old.dat
"$STRPACK" -s new.txt new.dat
# The files the targets must hold, checked: each data file gives its text
# back, and old and new differ.
for name in old new; do
  "$STRUNPACK" "$name.dat" "$name.back"
  cmp "$name.txt" "$name.back"
done
if cmp -s old.dat new.dat || cmp -s old.txt new.txt; then
  echo "FAIL: the old and the new files are the same"
  exit 1
fi

# $1: the program; $2: its input; $3: its output.
run_program() {
  case $1 in
    strpack) "$STRPACK" -s "$2" "$3" ;;
    strunpack) "$STRUNPACK" "$2" "$3" ;;
  esac
}

# $1: the program. Sets input_old, input_new, file_old, file_new and target.
choose_files() {
  case $1 in
    strpack) input_old=old.txt input_new=new.txt file_old=old.dat file_new=new.dat
             target=$mnt/target.dat ;;
    strunpack) input_old=old.dat input_new=new.dat file_old=old.txt file_new=new.txt
               target=$mnt/target.txt ;;
  esac
}

# $1: the type; $2: the options.
mount_fs() {
  if [ "$2" = - ]; then
    mount -t "$1" -o loop "$img" "$mnt"
  else
    mount -t "$1" -o "loop,$2" "$img" "$mnt"
  fi
}

# The power cut. A file made after it must fail, or the shutdown did not
# happen and the test would show nothing.
shut_down() {
  xfs_io -x -c "shutdown -f" "$mnt"
  if touch "$mnt/after-shutdown" 2>/dev/null; then
    echo "FAIL: $label: the file system is still writable after xfs_io's shutdown"
    exit 1
  fi
}

now_ns() { date +%s%N; }

failed=0
while read -r type options <&3; do
  rm -f "$img"
  truncate -s 300M "$img"
  case $type in
    xfs) mkfs.xfs -q "$img" ;;
    ext4) mkfs.ext4 -q -F "$img" ;;
  esac
  if ! mount_fs "$type" "$options" 2>"$work/mount.err"; then
    echo "SKIP: cannot mount a $type image on a loop device: $(head -n 1 "$work/mount.err")"
    exit 77
  fi
  fs=$type
  [ "$options" = - ] || fs="$type -o $options"

  # How long strpack takes to replace the target here, the shortest of a
  # few runs, for the moments during a run.
  run_program strpack old.txt "$mnt/target.dat"
  span=
  for input in new.txt old.txt new.txt; do
    start=$(now_ns)
    run_program strpack "$input" "$mnt/target.dat"
    took=$(($(now_ns) - start))
    [ -n "$span" ] && [ "$span" -le "$took" ] || span=$took
  done

  while read -r program moment <&4; do
    choose_files "$program"
    if [ "$moment" = after ]; then
      label="$fs: $program, shut down right after the run"
    else
      label="$fs: $program, shut down $moment/8 of a run's time into it"
    fi
    # The old file, there for good before the run.
    run_program "$program" "$input_old" "$target"
    sync -f "$mnt"
    if [ "$moment" = after ]; then
      if ! run_program "$program" "$input_new" "$target"; then
        echo "FAIL: $label: the run failed before the shutdown"
        exit 1
      fi
      shut_down
    else
      delay=$((span * moment / 8))
      run_program "$program" "$input_new" "$target" 2>/dev/null &
      pid=$!
      sleep "$((delay / 1000000000)).$(printf %09d $((delay % 1000000000)))"
      shut_down
      wait "$pid" || true  # cut off, it fails
      pid=
    fi
    umount "$mnt"
    mount_fs "$type" "$options"
    if cmp -s "$target" "$file_old"; then
      echo "ok: $label: the old file"
    elif cmp -s "$target" "$file_new"; then
      echo "ok: $label: the new file"
    elif [ -e "$target" ]; then
      echo "FAIL: $label: $(wc -c <"$target") bytes, neither the old file nor the new one"
      failed=1
    else
      echo "FAIL: $label: the target is gone"
      failed=1
    fi
    rm -f "$mnt/after-shutdown"
  done 4<<EOF
$cases
EOF
  umount "$mnt"
done 3<<EOF
$filesystems
EOF
exit $failed

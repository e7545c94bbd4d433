#!/bin/sh
# The reading library as a C program sees it, in the build folder: the shared
# library needs no C++ run-time and imports none of its symbols, exports the
# C interface's functions of release 1.0.0 (written out below, not read from
# a header) and the reading core's, nothing else, and the static library
# links into a C program with `cc prog.c libstrpack.a` and nothing more.
# CTest sets SOURCE_DIR, BUILD_DIR, CC and SANITIZE. Exit status 77: a tool
# it needs is missing (skip).

set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in readelf nm "${CC:-cc}"; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "skip: $tool is not installed"
    exit 77
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/library_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

library=$BUILD_DIR/libstrpack.so.2
[ -f "$library" ] || fail "no $library"
[ "$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libstrpack.so.2 ] ||
  fail "$library: SONAME: $(readelf -d "$library" | grep SONAME)"

# The C++ run-times and their unwinders, by the names of their libraries
# and of their symbols' versions and mangling.
cxx_libraries='lib(stdc\+\+|c\+\+|c\+\+abi|gcc_s|unwind)\.so'
cxx_symbols='^_Z|@GLIBCXX_|@CXXABI_|@GCC_|^_Unwind_|^__gxx_|^__cxa_(throw|rethrow|begin_catch|end_catch|allocate_exception|thread_atexit@|guard_)'

readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
if grep -Eq "$cxx_libraries" "$work/needed"; then
  fail "$library needs a C++ run-time: $(tr '\n' ' ' <"$work/needed")"
fi
nm -D --undefined-only "$library" | awk '{ print $NF }' >"$work/imports"
if grep -Eq "$cxx_symbols" "$work/imports"; then
  fail "$library imports C++ run-time symbols: $(grep -E "$cxx_symbols" "$work/imports" | tr '\n' ' ')"
fi

# What it exports, each under the version STRPACK_2: the C interface as
# 1.0.0 exported it, and beside it only the core's functions.
nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | LC_ALL=C sort >"$work/exports"
if grep -v '@@STRPACK_2$' "$work/exports" >"$work/unversioned"; then
  fail "$library exports symbols outside the version STRPACK_2: $(tr '\n' ' ' <"$work/unversioned")"
fi
sed 's/@@STRPACK_2$//' "$work/exports" | grep -v '^strpack_core_' >"$work/interface" || true
cat >"$work/interface.1.0.0" <<'EOF'
strpack_close
strpack_count
strpack_free
strpack_last_error
strpack_longest
strpack_open
strpack_read
strpack_read_alloc
strpack_section
strpack_shortest
EOF
diff "$work/interface.1.0.0" "$work/interface" >"$work/interface.diff" ||
  fail "$library exports other symbols than 1.0.0's C interface and the core's (< missing, > extra):
$(cat "$work/interface.diff")"

# A C program linked with the static library alone reads a data file.
printf 'alpha\n%%%%\n\n%%%%\ngamma and delta\n' >"$work/three.txt"
"$BUILD_DIR/strpack" -s "$work/three.txt" "$work/three.dat" || fail "strpack failed"
cat >"$work/prog.c" <<'EOF'
#include <stdio.h>
#include <string.h>

#include "lib/strpack.h"

int main(int argc, char** argv) {
  strpack_file* file = strpack_open(argv[1]);
  if (file == NULL || argc != 2) return 2;
  for (uint32_t i = 0; i <= strpack_count(file); i++) {
    char buf[64];
    const int64_t n = strpack_read(file, i, buf, sizeof buf);
    if (n < 0) printf("%s\n", strpack_last_error());
    else printf("%u %d [%s]\n", (unsigned)i, (int)n, buf);
  }
  strpack_close(file);
  return 0;
}
EOF
sanitize=
case ${SANITIZE:-OFF} in
  ON | on | 1 | TRUE | true | YES | yes) sanitize=-fsanitize=address,undefined ;;
esac
# shellcheck disable=SC2086 # no flags, or the one
"${CC:-cc}" $sanitize -I"$SOURCE_DIR" -I"$SOURCE_DIR/common" "$work/prog.c" \
  "$BUILD_DIR/libstrpack.a" -o "$work/prog" >"$work/cc.log" 2>&1 ||
  fail "cc prog.c libstrpack.a does not link:
$(cat "$work/cc.log")"
readelf -d "$work/prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/prog.needed"
if grep -Eq "$cxx_libraries" "$work/prog.needed"; then
  fail "the C program needs a C++ run-time: $(tr '\n' ' ' <"$work/prog.needed")"
fi
"$work/prog" "$work/three.dat" >"$work/prog.out" || fail "the C program failed"
cat >"$work/prog.want" <<EOF
0 6 [alpha
]
1 1 [
]
2 16 [gamma and delta
]
$work/three.dat: no string 3 (the file has 3)
EOF
diff "$work/prog.want" "$work/prog.out" >"$work/prog.diff" ||
  fail "the C program read (< expected, > read):
$(cat "$work/prog.diff")"
echo "ok: libstrpack.so.2 and libstrpack.a need no C++ run-time"

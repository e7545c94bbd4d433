#!/bin/sh
# Checks the installed and the packaged strpack as a user gets them.
#
#   install_test.sh install   cmake --install into a temporary prefix, and
#                             with DESTDIR; run the installed programs on the
#                             sample collection, render the installed manual
#                             pages, check what the shared library exports,
#                             and build and run the three example readers
#                             against the installed tree: C++ through
#                             find_package(Strpack), C through pkg-config,
#                             Python through ctypes.
#   install_test.sh package   cpack -G DEB; check the three packages' fields
#                             and files, run lintian on them (where it is
#                             installed; an error or a warning fails), extract
#                             them and do the same checks on the extracted tree.
#
# Run by CTest, which sets SOURCE_DIR, BUILD_DIR, CMAKE, CPACK, CXX, SANITIZE,
# VERSION, DEB_VERSION, MAINTAINER and SUMMARY. Exit status 77: a tool it
# needs is missing (skip).

# "A && B || fail ...": fail ends the test, whichever of the two failed.
# shellcheck disable=SC2015
set -eu
# --help prints the comment above; an argument it does not take is refused.
case ${1-} in
  --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  install | package) ;;
  *) echo "install_test.sh: install or package, not: ${1-}" >&2; exit 2 ;;
esac

mode=${1:?usage: install_test.sh install|package}
: "${SOURCE_DIR:?}" "${BUILD_DIR:?}" "${VERSION:?}"
CMAKE=${CMAKE:-cmake}
CPACK=${CPACK:-cpack}

work=$(mktemp -d "${TMPDIR:-/tmp}/strpack-install.XXXXXX")

# cmake --install writes what it installed to the build tree's
# install_manifest.txt, the list a user uninstalls with: the test's own
# installations must not take the place of the user's.
manifest=$BUILD_DIR/install_manifest.txt
[ ! -f "$manifest" ] || cp -p "$manifest" "$work/manifest.saved"
restore_manifest() {
  if [ -f "$work/manifest.saved" ]; then
    cp -p "$work/manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
}
trap 'restore_manifest; rm -rf "$work"' EXIT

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

# $1: directory holding the installed strpack, strunpack and strget.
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
  # strget prints each string as the sample holds it, and the count.
  i=0
  while [ "$i" -lt "$count" ]; do
    "$bindir/strget" "$datafile" "$i" >"$run/got" || fail "$bindir/strget $i failed"
    cmp -s "$run/got" "$work/expected/s$i" || fail "$bindir/strget $i differs from string $i"
    i=$((i + 1))
  done
  [ "$("$bindir/strget" -i "$datafile" | sed -n 's/^count: //p')" = "$count" ] ||
    fail "$bindir/strget -i does not report $count strings"
  for prog in strpack strunpack strget; do
    [ "$("$bindir/$prog" --version)" = "$prog $VERSION" ] ||
      fail "$bindir/$prog --version does not print \"$prog $VERSION\""
  done
}

# $1: a manual directory (share/man) holding the installed pages.
check_man_pages() {
  mandir=$1
  for page in man1/strpack.1 man1/strunpack.1 man1/strget.1 man3/strpack.3 man5/strpack.5; do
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
    MANWIDTH=80 man -M "$mandir" 3 strpack 2>/dev/null | grep -q 'read strpack data files from C' ||
      fail "man -M $mandir 3 strpack does not show the page"
    MANWIDTH=80 man -l "$mandir/man1/strunpack.1.gz" 2>/dev/null | grep -q '^SYNOPSIS' ||
      fail "man -l strunpack.1.gz shows no SYNOPSIS"
    MANWIDTH=80 man -M "$mandir" 1 strget 2>/dev/null | grep -q 'strget - print strings' ||
      fail "man -M $mandir 1 strget does not show the page"
  elif ! command -v groff >/dev/null 2>&1; then
    echo "note: neither man nor groff is installed; manual pages not rendered"
  fi
}

# What the sanitizers need in a program that links a library built with them.
sanitizer_flags() {
  case ${SANITIZE:-OFF} in
    ON | on | 1 | TRUE | true | YES | yes) echo -fsanitize=address,undefined ;;
  esac
}

# $@: a reader command (readstring and its C and Python twins). Checks the
# header it prints and every string it reads from $datafile against the
# sample, and its message for an index past the end.
check_reader() {
  out=$work/reader.$$
  count=$(cat "$work/expected/count")
  sections=$(cat "$work/expected/sections")
  "$@" "$datafile" >"$out.header" || fail "$* $datafile failed"
  # shellcheck disable=SC2086 # the numbers, one word each
  expected_sections=$(echo $sections 0 0 0 | cut -d ' ' -f 1-3)
  grep -qx "count $count" "$out.header" &&
    grep -qx "sections $expected_sections" "$out.header" ||
    fail "$*: header differs from count $count, sections $expected_sections:
$(cat "$out.header")"
  i=0
  while [ "$i" -lt "$count" ]; do
    "$@" "$datafile" "$i" >"$out.text" || fail "$* $datafile $i failed"
    cmp -s "$out.text" "$work/expected/s$i" ||
      fail "$* $datafile $i prints a string other than string $i of the sample"
    i=$((i + 1))
  done
  if "$@" "$datafile" "$count" >"$out.text" 2>"$out.err"; then
    fail "$* accepted index $count of $count strings"
  fi
  grep -q "no string $count" "$out.err" ||
    fail "$*: message for a bad index: $(cat "$out.err")"
}

# The Debian package of the C++ run-time that the build links (CTest sets
# CXX_RUNTIME to the library's name, stdc++ or c++), as an extended regular
# expression.
cxx_runtime_package() {
  case ${CXX_RUNTIME:-stdc++} in
    c++) printf '%s\n' '\blibc\+\+1(-[0-9]+)?' ;;
    *) printf '%s\n' '\blibstdc\+\+6' ;;
  esac
}

# $1: the installation prefix to find the package in. Builds the C++ reader
# with find_package(Strpack) and checks what it reads.
check_consumer() {
  consumer_prefix=$1
  build=$work/consumer.$$
  rm -rf "$build"
  sanitize=$(sanitizer_flags)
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
  check_reader "$build/readstring"
}

# $1: the installation prefix to find the package in. Builds the C reader in
# a CMake project that enables C alone, once with the static library and
# once with the shared one, and checks what each reads: neither needs more
# than the C library.
check_c_cmake_consumer() {
  consumer_prefix=$1
  project=$work/c-project.$$
  build=$project/build
  rm -rf "$project"
  mkdir -p "$project"
  cat >"$project/CMakeLists.txt" <<EOF_PROJECT
cmake_minimum_required(VERSION 3.16)
project(readstring_c LANGUAGES C)
find_package(Strpack 1.0 REQUIRED)
add_executable(readstring-static "$SOURCE_DIR/examples/readstring.c")
target_link_libraries(readstring-static PRIVATE Strpack::strpack)
add_executable(readstring-shared "$SOURCE_DIR/examples/readstring.c")
target_link_libraries(readstring-shared PRIVATE Strpack::shared)
EOF_PROJECT
  sanitize=$(sanitizer_flags)
  "$CMAKE" -S "$project" -B "$build" -DCMAKE_PREFIX_PATH="$consumer_prefix" \
    ${sanitize:+-DCMAKE_C_FLAGS="$sanitize"} \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$build.log" 2>&1 ||
    fail "configuring a C-only project against $consumer_prefix:
$(cat "$build.log")"
  "$CMAKE" --build "$build" >>"$build.log" 2>&1 ||
    fail "building a C-only project with Strpack::strpack and Strpack::shared against $consumer_prefix:
$(tail -n 30 "$build.log")"
  readelf -d "$build/readstring-static" | grep -q 'NEEDED.*\[libstrpack\.so' &&
    fail "readstring-static uses the shared library"
  check_reader "$build/readstring-static"
  (
    LD_LIBRARY_PATH=$consumer_prefix/$(installed_libdir)
    export LD_LIBRARY_PATH
    check_reader "$build/readstring-shared"
  )
}

# $1: the tree's prefix on disk, $2: the prefix that strpack.pc should name
# (the installation prefix, or /usr in a package). Builds the C reader as C99
# with the flags of `pkg-config --cflags --libs strpack`, checks that it uses
# the shared library, and checks what it reads.
check_c_consumer() {
  tree=$1
  pc_prefix=$2
  libdir=$tree/$(installed_libdir)
  if ! command -v pkg-config >/dev/null 2>&1; then
    echo "note: pkg-config is not installed (Debian: pkgconf); the C example was not built"
    return 0
  fi
  pc() { PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@" strpack; }
  [ "$(pc --modversion)" = "$VERSION" ] || fail "pkg-config --modversion strpack: $(pc --modversion)"
  [ "$(pc --variable=prefix)" = "$pc_prefix" ] ||
    fail "strpack.pc names the prefix $(pc --variable=prefix), not $pc_prefix"
  flags=$(pc --define-variable=prefix="$tree" --cflags --libs) ||
    fail "pkg-config --cflags --libs strpack failed"
  reader=$work/readstring-c.$$
  # shellcheck disable=SC2046,SC2086 # the flags, one word each
  ${CC:-cc} -std=c99 -Wall -Wextra -Wpedantic -Werror $(sanitizer_flags) \
    "$SOURCE_DIR/examples/readstring.c" -o "$reader" $flags >"$reader.log" 2>&1 ||
    fail "cc -std=c99 examples/readstring.c $flags:
$(cat "$reader.log")"
  readelf -d "$reader" | grep -q 'NEEDED.*\[libstrpack\.so\.2\]' ||
    fail "the C example does not use libstrpack.so.2:
$(readelf -d "$reader" | grep NEEDED)"
  (
    LD_LIBRARY_PATH=$libdir
    export LD_LIBRARY_PATH
    check_reader "$reader"
  )
  # Linked statically it needs the library alone, as pkg-config says.
  static_libs=$(pc --define-variable=prefix="$tree" --static --libs) ||
    fail "pkg-config --static --libs strpack failed"
  static_libs=$(echo "$static_libs" | sed 's/ *$//')
  # pkg-config leaves out the -L of a folder the linker searches anyway, as
  # for a package installed below /usr.
  [ "$static_libs" = "-L$libdir -lstrpack" ] || [ "$static_libs" = "-lstrpack" ] ||
    fail "pkg-config --static --libs strpack says more than the library: $static_libs"
  # shellcheck disable=SC2046 # the flags, one word each
  ${CC:-cc} -std=c99 $(sanitizer_flags) $(pc --define-variable=prefix="$tree" --cflags) \
    "$SOURCE_DIR/examples/readstring.c" "$libdir/libstrpack.a" -o "$reader.static" \
    >"$reader.log" 2>&1 ||
    fail "cc examples/readstring.c libstrpack.a:
$(cat "$reader.log")"
  check_reader "$reader.static"
}

# $1: the tree's prefix on disk. Runs the Python reader, which loads the
# shared library with ctypes, and checks what it reads.
check_python_consumer() {
  library=$1/$(installed_libdir)/libstrpack.so.2
  if ! command -v python3 >/dev/null 2>&1; then
    echo "skip: python3 is not installed; the Python example was not run"
    return 0
  fi
  if [ -n "$(sanitizer_flags)" ]; then
    echo "skip: a library built with the sanitizers cannot be loaded into python3"
    return 0
  fi
  (
    STRPACK_LIBRARY=$library
    export STRPACK_LIBRARY
    check_reader python3 "$SOURCE_DIR/examples/readstring.py"
  )
  # A library it cannot load: one line saying what to do, and status 1.
  missing=$(STRPACK_LIBRARY=$1/none/libstrpack.so.2 python3 "$SOURCE_DIR/examples/readstring.py" \
    quotes.dat 2>&1) && fail "readstring.py ran without its library"
  [ "$missing" = "readstring.py: cannot load $1/none/libstrpack.so.2: install libstrpack2, or set STRPACK_LIBRARY to the path of libstrpack.so.2" ] ||
    fail "readstring.py without its library said: $missing"
}

# $1: the installed headers' folder (include/strpack). Every function they
# declare, one a line: "inline NAME" for those defined in the header itself,
# "library NAME" for the others, which the library must export; NAME is
# qualified with its namespaces outside the C headers (those that hold
# extern "C"). Read from the headers themselves, so that a declaration added
# to one is checked without a word changed here.
declared_functions() {
  for header in "$1"/*.h; do
    awk -v c_header="$(grep -c 'extern "C"' "$header")" '
      /^namespace [A-Za-z_]+ \{/ { namespaces[++depth] = $2; next }
      /^\}  \/\/ namespace/ { depth--; next }
      /^(#|\/\/|\/\*| |typedef|struct|enum|namespace|extern|\}|constexpr|using|static_assert)/ { next }
      match($0, /[A-Za-z_][A-Za-z0-9_]*\(/) {
        name = substr($0, RSTART, RLENGTH - 1)
        if (c_header == 0) {
          for (i = depth; i >= 1; i--) name = namespaces[i] "::" name
        }
        print (($0 ~ /^inline /) ? "inline " : "library ") name
      }
    ' "$header"
  done | LC_ALL=C sort -u
}

# $1: the tree's prefix on disk. The functions its headers declare, in
# $work/declared.
read_declarations() {
  declared_functions "$1/include/strpack" >"$work/declared"
  grep -q '^library strpack_open$' "$work/declared" &&
    grep -q '^inline strpack::OpenDataFile$' "$work/declared" ||
    fail "no declarations read from $1/include/strpack:
$(cat "$work/declared")"
}

# $1: the tree's prefix on disk. The shared library exports every function
# that the installed headers declare and do not define ($work/declared), each under the
# version STRPACK_2, and nothing else.
check_exports() {
  library=$1/$(installed_libdir)/libstrpack.so.2
  [ "$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libstrpack.so.2 ] ||
    fail "$library: SONAME is not libstrpack.so.2: $(readelf -d "$library" | grep SONAME)"
  # Name@@version, the C++ ones demangled without their parameters.
  nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' |
    c++filt | sed 's/(.*@@/@@/' | LC_ALL=C sort >"$work/exports"
  sed -n 's/^library \(.*\)/\1@@STRPACK_2/p' "$work/declared" | LC_ALL=C sort \
    >"$work/exports.expected"
  diff "$work/exports.expected" "$work/exports" >"$work/exports.diff" ||
    fail "$library exports other symbols than its headers declare (< missing, > extra):
$(cat "$work/exports.diff")"
}

# $1: the tree's prefix on disk. A program that takes the address of every
# function the installed headers declare ($work/declared) links against the shared library
# and against the static one, and runs.
check_declarations_link() {
  tree=$1
  libdir=$tree/$(installed_libdir)
  program=$work/declared.$$
  {
    for header in "$tree"/include/strpack/*.h; do
      echo "#include <strpack/$(basename "$header")>"
    done
    echo '#include <cstdio>'
    echo 'using Function = void (*)();'
    echo 'const Function functions[] = {'
    awk '{ print "  reinterpret_cast<Function>(&" $2 ")," }' "$work/declared"
    echo '};'
    echo 'int main() {'
    echo '  int linked = 0;'
    echo '  for (Function f : functions) linked += f != nullptr;'
    printf '%s\n' '  std::printf("%d\n", linked);'
    echo '}'
  } >"$program.cc"
  count=$(wc -l <"$work/declared")
  sanitize=$(sanitizer_flags)
  for link in shared static; do
    if [ "$link" = shared ]; then
      libs="-L$libdir -lstrpack"
    else
      libs="$libdir/libstrpack.a"
    fi
    # shellcheck disable=SC2086
    ${CXX:-c++} -std=c++20 -O0 ${CXXFLAGS:-} $sanitize -I"$tree/include" "$program.cc" -o "$program.$link" \
      $libs >"$program.log" 2>&1 ||
      fail "a program taking the address of each declared function does not link with the $link library:
$(cat "$program.log")"
    got=$(LD_LIBRARY_PATH=$libdir "$program.$link") ||
      fail "the program linked with the $link library does not run"
    [ "$got" = "$count" ] || fail "$got of $count declared functions linked ($link)"
  done
}

installed_libdir() {
  dir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
  echo "${dir:-lib}"
}

# $1: prefix as laid out on disk; $2: files beyond those of an installation
# (a package's own), one a line. Every file and symbolic link that should be
# there, and nothing else.
check_layout() {
  layout_root=$1
  libdir=$(installed_libdir)
  expected="bin/strget
bin/strpack
bin/strunpack
include/strpack/datafile.h
include/strpack/export.h
include/strpack/header.h
include/strpack/reader.h
include/strpack/strpack.h
$libdir/cmake/Strpack/StrpackConfig.cmake
$libdir/cmake/Strpack/StrpackConfigVersion.cmake
$libdir/cmake/Strpack/StrpackTargets-CONFIG.cmake
$libdir/cmake/Strpack/StrpackTargets.cmake
$libdir/libstrpack.a
$libdir/libstrpack.so -> libstrpack.so.2
$libdir/libstrpack.so.2 -> libstrpack.so.2.0.0
$libdir/libstrpack.so.2.0.0
$libdir/pkgconfig/strpack.pc
share/bash-completion/completions/strget
share/bash-completion/completions/strpack
share/bash-completion/completions/strunpack
share/doc/strpack/LICENSE
share/doc/strpack/NEWS.md
share/doc/strpack/README.md
share/man/man1/strget.1.gz
share/man/man1/strpack.1.gz
share/man/man1/strunpack.1.gz
share/man/man3/strpack.3.gz
share/man/man5/strpack.5.gz${2:+
$2}"
  echo "$expected" | LC_ALL=C sort >"$work/layout.expected"
  (cd "$layout_root" && find . -type f && find . -type l -printf '%p -> %l\n') |
    sed 's|^\./||' |
    sed 's|StrpackTargets-[a-z]*\.cmake$|StrpackTargets-CONFIG.cmake|' |
    LC_ALL=C sort >"$work/layout.got"
  diff "$work/layout.expected" "$work/layout.got" >"$work/layout.diff" ||
    fail "installed files in $layout_root differ from the expected list (< missing, > extra):
$(cat "$work/layout.diff")"
  for prog in bin/strpack bin/strunpack bin/strget; do
    [ -x "$layout_root/$prog" ] || fail "$layout_root/$prog is not executable"
  done
}

# $1: prefix as laid out on disk; $2: the prefix strpack.pc names. Everything
# that reads data files through the installed library.
check_library() {
  read_declarations "$1"
  check_exports "$1"
  check_declarations_link "$1"
  check_consumer "$1"
  check_c_cmake_consumer "$1"
  check_c_consumer "$1" "$2"
  check_python_consumer "$1"
}

# $1: a package name. The paths (without ./) that only it may hold, as an
# extended regular expression.
package_paths() {
  case $1 in
    strpack) echo '^usr/(bin/|share/man/man[15]/|share/bash-completion/|share/doc/strpack/|share/lintian/overrides/strpack$)' ;;
    libstrpack2) echo '^usr/(lib/([^/]*/)?libstrpack\.so\.2(\..*)?$|share/doc/libstrpack2/|share/lintian/overrides/libstrpack2$)' ;;
    libstrpack-dev) echo '^usr/(include/strpack/|share/man/man3/|lib/([^/]*/)?(libstrpack\.a|libstrpack\.so|cmake/Strpack/.*|pkgconfig/strpack\.pc)$|share/doc/libstrpack-dev/|share/lintian/overrides/libstrpack-dev$)' ;;
  esac
}

# $1: a package name. Its Section and what its computed Depends must name.
package_section() {
  case $1 in
    strpack) echo utils ;;
    libstrpack2) echo libs ;;
    libstrpack-dev) echo libdevel ;;
  esac
}

# $1: .deb file, $2: package name. Its control fields.
check_package_fields() {
  deb=$1
  name=$2
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = "$name" ] || fail "$deb: Package: $(field Package)"
  [ "$(field Version)" = "$DEB_VERSION" ] || fail "$deb: Version: $(field Version), not $DEB_VERSION"
  [ "$(field Architecture)" = "$arch" ] || fail "$deb: Architecture: $(field Architecture)"
  [ "$(field Source)" = strpack ] || fail "$deb: Source: $(field Source)"
  [ "$(field Maintainer)" = "${MAINTAINER:?}" ] ||
    fail "$deb: Maintainer: $(field Maintainer), not $MAINTAINER"
  [ "$(field Section)" = "$(package_section "$name")" ] || fail "$deb: Section: $(field Section)"
  [ "$(field Description | wc -l)" -gt 1 ] || fail "$deb: Description has no long text"
  [ "$(field Installed-Size)" -gt 0 ] || fail "$deb: no Installed-Size"
  depends=$(field Depends)
  # Computed by dpkg-shlibdeps: the programs need the C run-time only (they
  # carry their own C++ run-time), and so does the shared library (in C).
  case $name in
    strpack)
      [ "$(field Description | head -n 1)" = "${SUMMARY:?}" ] ||
        fail "$deb: Description does not begin with \"$SUMMARY\":
$(field Description)"
      echo "$depends" | grep -q '\blibc6 (>= ' || fail "$deb: Depends lacks a versioned libc6: $depends"
      [ "$(field Recommends)" = bash-completion ] ||
        fail "$deb: Recommends: $(field Recommends), not bash-completion"
      # A sanitizer build links the C++ run-time as a shared library.
      [ -n "$(sanitizer_flags)" ] || ! echo "$depends" | grep -Eq "$(cxx_runtime_package)" ||
        fail "$deb: Depends names the C++ run-time: $depends"
      ;;
    libstrpack2)
      echo "$depends" | grep -q "\\blibc6 (>= " || fail "$deb: Depends lacks a versioned libc6: $depends"
      [ -n "$(sanitizer_flags)" ] || ! echo "$depends" | grep -Eq "$(cxx_runtime_package)" ||
        fail "$deb: Depends names the C++ run-time: $depends"
      ;;
    libstrpack-dev)
      [ "$depends" = "libstrpack2 (= $DEB_VERSION)" ] || fail "$deb: Depends: $depends"
      ;;
  esac
}

# $1: the libstrpack2 .deb. ldconfig runs from a trigger, and programs built
# against the library depend on this package through its shlibs file.
check_library_control() {
  control=$work/control.$$
  rm -rf "$control"
  dpkg-deb --control "$1" "$control"
  [ "$(cat "$control/shlibs")" = "libstrpack 2 libstrpack2 (>= $DEB_VERSION)" ] ||
    fail "$1: shlibs: $(cat "$control/shlibs" 2>&1)"
  [ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "$1: triggers: $(cat "$control/triggers" 2>&1)"
  for script in postinst postrm preinst prerm; do
    [ ! -e "$control/$script" ] || fail "$1 has a $script script:
$(cat "$control/$script")"
  done
}

# The files of every package: below /usr, owned by root, each in the package
# it belongs to.
check_package_files() {
  deb=$1
  name=$2
  dpkg-deb --contents "$deb" >"$work/contents"
  awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" ||
    fail "files not owned by root in $deb"
  awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sed 's|^\./||' |
    grep -Ev "$(package_paths "$name")" >"$work/misplaced" &&
    fail "$deb holds files of another package:
$(cat "$work/misplaced")"
  if [ "$name" = strpack ]; then
    for prog in strpack strunpack strget; do
      grep -Eq '^-rwxr-xr-x .* \./usr/bin/'$prog'$' "$work/contents" ||
        fail "$deb has no executable /usr/bin/$prog:
$(cat "$work/contents")"
    done
  fi
}

# lintian, where it is installed: nothing above "info" on any package.
check_lintian() {
  if ! command -v lintian >/dev/null 2>&1; then
    echo "note: lintian is not installed; the packages were not checked with it"
    return 0
  fi
  status=0
  lintian --fail-on error,warning --display-info --tag-display-limit 0 "$@" \
    >"$work/lintian.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -Eq '^[EW]: ' "$work/lintian.log"; then
    fail "lintian (exit status $status) reports errors or warnings, or failed:
$(cat "$work/lintian.log")"
  fi
  echo "ok: lintian: no error, no warning ($(grep -c '^I: ' "$work/lintian.log") info tags)"
}

split_sample

packages="strpack libstrpack2 libstrpack-dev"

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
  check_library "$prefix" "$prefix"
  echo "ok: cmake --install --prefix: programs, manual pages, library and its readers"

  # 2. DESTDIR: everything lands below it, at the prefix's place, and nothing
  # at the prefix itself.
  stage=$work/stage
  target=/opt/strpack-install-test-$$
  [ ! -e "$target" ] || skip "$target exists already"
  # Under umask 0002, as many users' sessions have it.
  (umask 0002 && DESTDIR=$stage "$CMAKE" --install "$BUILD_DIR" --prefix "$target") \
    >"$work/install.log" 2>&1 ||
    fail "DESTDIR=$stage cmake --install --prefix $target:
$(cat "$work/install.log")"
  [ ! -e "$target" ] || fail "DESTDIR install wrote to $target itself"
  # The manifest names each installed file and link once, at its final place
  # (without DESTDIR, as CMake writes it), so that it undoes an install.
  (cd "$stage" && find ".$target" ! -type d | sed 's|^\.||' | sort) >"$work/staged"
  tr ';' '\n' <"$manifest" | sed '/^$/d' | sort >"$work/listed"
  cmp -s "$work/staged" "$work/listed" ||
    fail "install_manifest.txt after a DESTDIR install is not the installed files at $target:
$(diff "$work/staged" "$work/listed")"
  # Fixed modes whatever the umask: folders and programs 0755, files 0644.
  find "$stage$target" ! -type l ! -perm 0755 ! -perm 0644 >"$work/modes"
  find "$stage$target" -type d ! -perm 0755 >>"$work/modes"
  [ ! -s "$work/modes" ] || fail "installed under umask 0002 with other modes than 0755 and 0644:
$(cat "$work/modes")"
  [ "$(ls "$stage")" = opt ] || fail "DESTDIR install made $(ls "$stage") in $stage"
  check_layout "$stage$target"
  check_programs "$stage$target/bin"
  check_man_pages "$stage$target/share/man"
  # The package configuration finds its files relative to itself, so the
  # staged copy works where it lies; strpack.pc names the final prefix.
  check_library "$stage$target" "$target"
  # scripts/uninstall undoes it below the stage alone, and refuses a stage
  # that is empty (DESTDIR unset in the shell) or the root. It is given the
  # manifest's list as it was read right after the install.
  cp "$work/listed" "$work/manifest.staged"
  for bad in "" /; do
    status=0
    "$SOURCE_DIR/scripts/uninstall" --stage "$bad" "$work/manifest.staged" 2>"$work/uninstall.log" ||
      status=$?
    [ "$status" -eq 2 ] || fail "scripts/uninstall --stage '$bad' exited with $status, not 2"
  done
  (cd "$stage" && find ".$target" ! -type d | sed 's|^\.||' | sort) >"$work/kept"
  cmp -s "$work/staged" "$work/kept" || fail "a refused scripts/uninstall removed files"
  "$SOURCE_DIR/scripts/uninstall" --stage "$stage" "$work/manifest.staged" >"$work/uninstall.log" ||
    fail "scripts/uninstall --stage $stage: $(cat "$work/uninstall.log")"
  [ -z "$(find "$stage" ! -type d)" ] || fail "scripts/uninstall left files below the stage:
$(find "$stage" ! -type d)"
  echo "ok: DESTDIR install below $stage, and scripts/uninstall of it"
  ;;

package)
  for tool in dpkg-deb dpkg-shlibdeps file readelf; do
    command -v $tool >/dev/null 2>&1 ||
      skip "$tool is not installed (Debian packages dpkg-dev, file and binutils)"
  done
  : "${DEB_VERSION:?}"
  out=$work/pkg
  (cd "$BUILD_DIR" && "$CPACK" -G DEB -B "$out") >"$work/cpack.log" 2>&1 ||
    fail "cpack -G DEB:
$(cat "$work/cpack.log")"
  arch=$(dpkg --print-architecture)
  debs=
  for name in $packages; do
    debs="$debs $out/${name}_${DEB_VERSION}_$arch.deb"
  done
  # shellcheck disable=SC2012,SC2086 # names of our own making, one word each
  [ "$(ls "$out"/*.deb | LC_ALL=C sort)" = "$(echo $debs | tr ' ' '\n' | LC_ALL=C sort)" ] ||
    fail "cpack made other packages than$debs:
$(ls "$out")"

  root=$work/root
  doc_files=
  for name in $packages; do
    deb=$out/${name}_${DEB_VERSION}_$arch.deb
    check_package_fields "$deb" "$name"
    check_package_files "$deb" "$name"
    dpkg-deb -x "$deb" "$root"
    for f in copyright changelog.gz changelog.Debian.gz; do
      doc_files="$doc_files
share/doc/$name/$f"
    done
    doc_files="$doc_files
share/lintian/overrides/$name"
  done
  check_library_control "$out/libstrpack2_${DEB_VERSION}_$arch.deb"
  # Every package carries the same copyright file, and the release's news.
  for name in $packages; do
    cmp -s "$root/usr/share/doc/$name/copyright" "$SOURCE_DIR/packaging/copyright" ||
      fail "$name: usr/share/doc/$name/copyright differs from packaging/copyright"
    gzip -dc "$root/usr/share/doc/$name/changelog.gz" | cmp -s - "$SOURCE_DIR/NEWS.md" ||
      fail "$name: changelog.gz is not NEWS.md"
  done
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/strpack/copyright" || fail "the copyright file is not machine-readable"
  # shellcheck disable=SC2086 # the packages, one word each
  check_lintian $debs

  [ "$(ls "$root")" = usr ] || fail "the packages install outside /usr: $(ls "$root")"
  # The packages are built for /usr with the same relative layout.
  check_layout "$root/usr" "${doc_files#?}"
  for binary in bin/strpack bin/strget "$(installed_libdir)/libstrpack.so.2.0.0"; do
    file -L "$root/usr/$binary" | grep -q 'stripped' &&
      ! file -L "$root/usr/$binary" | grep -q 'not stripped' ||
      fail "the packaged $binary is not stripped: $(file -L "$root/usr/$binary")"
  done
  check_programs "$root/usr/bin"
  check_man_pages "$root/usr/share/man"
  check_library "$root/usr" /usr

  # Whether they could be installed here, without installing them.
  if [ "$(id -u)" -eq 0 ] && command -v dpkg >/dev/null 2>&1; then
    # shellcheck disable=SC2086 # the packages, one word each
    dpkg --dry-run -i $debs >"$work/dpkg.log" 2>&1 ||
      fail "dpkg --dry-run -i$debs:
$(cat "$work/dpkg.log")"
  fi
  echo "ok:$(for d in $debs; do printf ' %s' "$(basename "$d")"; done): fields, files, lintian, extracted programs, pages, library"

  # Only when asked (STRPACK_TEST_DPKG_INSTALL=1, as root, on a machine
  # without strpack installed): install them for real with dpkg -i, check
  # them where a user finds them, and remove them again with dpkg -r.
  if [ "${STRPACK_TEST_DPKG_INSTALL:-0}" = 1 ]; then
    [ "$(id -u)" -eq 0 ] || fail "STRPACK_TEST_DPKG_INSTALL=1 needs root"
    for name in $packages; do
      if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed'; then
        fail "$name is installed on this machine already; not touching it"
      fi
    done
    trap 'dpkg -r libstrpack-dev libstrpack2 strpack >/dev/null 2>&1; restore_manifest; rm -rf "$work"' EXIT
    # shellcheck disable=SC2086 # the packages, one word each
    dpkg -i $debs >"$work/dpkg.log" 2>&1 ||
      fail "dpkg -i$debs:
$(cat "$work/dpkg.log")"
    check_programs /usr/bin
    if command -v man >/dev/null 2>&1; then
      [ "$(man -w 1 strpack)" = /usr/share/man/man1/strpack.1.gz ] ||
        fail "man -w 1 strpack gives $(man -w 1 strpack)"
      [ "$(man -w 5 strpack)" = /usr/share/man/man5/strpack.5.gz ] ||
        fail "man -w 5 strpack gives $(man -w 5 strpack)"
    fi
    check_man_pages /usr/share/man
    check_library /usr /usr
    dpkg -r libstrpack-dev libstrpack2 strpack >"$work/dpkg.log" 2>&1 ||
      fail "dpkg -r libstrpack-dev libstrpack2 strpack:
$(cat "$work/dpkg.log")"
    [ ! -e /usr/bin/strpack ] || fail "dpkg -r strpack left /usr/bin/strpack"
    [ ! -e "/usr/$(installed_libdir)/libstrpack.so.2" ] || fail "dpkg -r left libstrpack.so.2"
    trap 'restore_manifest; rm -rf "$work"' EXIT
    echo "ok: dpkg -i, then the installed packages in use, then dpkg -r"
  fi
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac

#!/bin/sh
# What strget imports: none of the C++ run-time's exception machinery, which
# it is built without (get/new_ops.cc; CMakeLists.txt). A part of it built
# with exceptions brings back that machinery's imports, a dozen more
# functions for the loader to bind at every start (run/raw_calls.h), with no
# other sign. CTest sets BUILD_DIR. Exit status 77: nm is missing (skip).

set -eu

command -v nm >/dev/null 2>&1 || {
  echo "skip: nm is not installed"
  exit 77
}
program=$BUILD_DIR/strget
[ -x "$program" ] || {
  echo "FAIL: no $program" >&2
  exit 1
}
# The unwinder's and the run-time's own imports, which nothing else of
# strget's calls: its lookup of frames, its once-only initialisation and
# thread keys, its abort.
found=$(nm -D --undefined-only "$program" | awk '{print $NF}' | sed 's/@.*//' |
  grep -E '^(_dl_find_object|pthread_once|__pthread_key_create|pthread_key_create|__tls_get_addr|abort|_Unwind_.*|__cxa_.*throw.*|dl_iterate_phdr)$' || true)
if [ -n "$found" ]; then
  echo "FAIL: $program imports the exception machinery's functions: $(echo "$found" | tr '\n' ' ')" >&2
  exit 1
fi
echo "ok: $program imports $(nm -D --undefined-only "$program" | wc -l) functions, none of the exception machinery"

#!/usr/bin/env python3
"""readstring (Python): the same as readstring.cc, through ctypes and the
shared library libstrpack.so.2. Prints string INDEX (counting from 0) of a
data file made by strpack, exactly as stored; with no INDEX, prints what the
header says.

    python3 readstring.py quotes.dat 3

STRPACK_LIBRARY names the library file when it is not where the dynamic
loader looks (for example $HOME/.local/lib/x86_64-linux-gnu/libstrpack.so.2).
"""

import ctypes
import os
import re
import sys


def load_library():
    """The library, or None after a one-line message on what to do."""
    name = os.environ.get("STRPACK_LIBRARY", "libstrpack.so.2")
    try:
        lib = ctypes.CDLL(name)
    except OSError:
        sys.stderr.write("readstring.py: cannot load %s: install libstrpack2, or set "
                         "STRPACK_LIBRARY to the path of libstrpack.so.2\n" % name)
        return None
    lib.strpack_open.argtypes = [ctypes.c_char_p]
    lib.strpack_open.restype = ctypes.c_void_p
    lib.strpack_close.argtypes = [ctypes.c_void_p]
    lib.strpack_close.restype = None
    for name in ("strpack_count", "strpack_longest", "strpack_shortest"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
        getattr(lib, name).restype = ctypes.c_uint32
    lib.strpack_section.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.strpack_section.restype = ctypes.c_int32
    lib.strpack_read.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                                 ctypes.c_size_t]
    lib.strpack_read.restype = ctypes.c_int64
    lib.strpack_last_error.argtypes = []
    lib.strpack_last_error.restype = ctypes.c_char_p
    return lib


def read_string(lib, handle, index):
    """String `index` as bytes: asks for its length, then reads it."""
    length = lib.strpack_read(handle, index, None, 0)
    if length < 0:
        return None
    buf = ctypes.create_string_buffer(length + 1)
    if lib.strpack_read(handle, index, buf, len(buf)) != length:
        return None
    return buf.raw[:length]


def fail(lib):
    sys.stderr.write(os.fsdecode(lib.strpack_last_error()) + "\n")
    return 1


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("Usage: readstring.py datafile [ index ]\n")
        return 2
    if len(argv) == 3 and not (re.fullmatch("[0-9]+", argv[2]) and int(argv[2]) < 2**32):
        sys.stderr.write("readstring.py: not an index: %s\n" % argv[2])
        return 2
    lib = load_library()
    if lib is None:
        return 1
    handle = lib.strpack_open(os.fsencode(argv[1]))
    if not handle:
        return fail(lib)
    try:
        if len(argv) == 2:
            print("count %d\nlongest %d\nshortest %d\nsections %d %d %d" % (
                lib.strpack_count(handle), lib.strpack_longest(handle),
                lib.strpack_shortest(handle), lib.strpack_section(handle, 0),
                lib.strpack_section(handle, 1), lib.strpack_section(handle, 2)))
            return 0
        text = read_string(lib, handle, int(argv[2]))
        if text is None:
            return fail(lib)
        sys.stdout.buffer.write(text)
        return 0
    finally:
        lib.strpack_close(handle)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

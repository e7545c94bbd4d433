# 32-bit x86. An x86-64 kernel runs its programs itself; without the i386
# C library installed as a system package, they load the cross compiler's
# (its dynamic loader, and its libraries before any others).
set(STRPACK_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=/usr/${STRPACK_TRIPLET}/lib/ld-linux.so.2 -Wl,-rpath,/usr/${STRPACK_TRIPLET}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,/usr/${STRPACK_TRIPLET}/lib")

# IBM Z, 64-bit and big-endian; run under qemu-s390x.
set(STRPACK_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)

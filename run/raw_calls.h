// System calls that the programs make rarely or once a run, made through
// syscall(), which they import anyway.
//
// Why the programs import as few functions as they can: the loader binds
// each function a program imports at every start (-z now binds them all
// then), some 600 instructions each (six more imports of a small C program:
// 3,700 more instructions, counted by callgrind), more than a small run's
// own work spends on most of these calls. So a rare call goes through
// syscall() here, a call the program makes anyway stands in for one it
// would make once (openat for open, pread for read, sigaction for signal),
// and a few lines of our own for a C library function used once. The
// comments elsewhere say "one import fewer" and point here.
//
// Only calls whose arguments pass alike on
// every machine (descriptors, pointers, sizes, 32-bit user ids: no 64-bit
// offset split in two) are made this way, and none that the tests
// watch or steer through the C library (tests/call_shim.cc: fsync, linkat,
// renameat2). Each returns what the C library's function of the same name
// does, with errno set on failure.

#ifndef STRPACK_RUN_RAW_CALLS_H_
#define STRPACK_RUN_RAW_CALLS_H_

#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace strpack::raw {

// The timespec of these two calls is two longs, the C library's where time_t
// is a long. Where it is not (64-bit times on a 32-bit machine), or a
// machine has only the calls of 64-bit times, the C library's functions,
// which know which call to make.
#if defined(SYS_clock_gettime) && defined(SYS_nanosleep)
constexpr bool kTimespecOfLongs = sizeof(time_t) == sizeof(long);
#else
constexpr bool kTimespecOfLongs = false;
#endif

inline void ClockRealtime(struct timespec* t) {
#if defined(SYS_clock_gettime)
  if constexpr (kTimespecOfLongs) {
    syscall(SYS_clock_gettime, CLOCK_REALTIME, t);
    return;
  }
#endif
  clock_gettime(CLOCK_REALTIME, t);
}

inline void Nanosleep(const struct timespec* pause) {
#if defined(SYS_nanosleep)
  if constexpr (kTimespecOfLongs) {
    syscall(SYS_nanosleep, pause, nullptr);
    return;
  }
#endif
  nanosleep(pause, nullptr);
}

// With a command that takes no argument.
inline int Fcntl(int fd, int command) { return static_cast<int>(syscall(SYS_fcntl, fd, command)); }

// With a command that takes an int.
inline int Fcntl(int fd, int command, int arg) {
  return static_cast<int>(syscall(SYS_fcntl, fd, command, arg));
}

// To this process.
inline int Kill(int sig) { return static_cast<int>(syscall(SYS_kill, syscall(SYS_getpid), sig)); }

inline pid_t Getpid() { return static_cast<pid_t>(syscall(SYS_getpid)); }

// User ids of 32 bits: where a machine kept calls of 16-bit ids under the
// plain names, the calls of full ids have names of their own.
#if defined(SYS_geteuid32)
inline uid_t Geteuid() { return static_cast<uid_t>(syscall(SYS_geteuid32)); }
inline int Fchown(int fd, uid_t owner, gid_t group) {
  return static_cast<int>(syscall(SYS_fchown32, fd, owner, group));
}
#else
inline uid_t Geteuid() { return static_cast<uid_t>(syscall(SYS_geteuid)); }
inline int Fchown(int fd, uid_t owner, gid_t group) {
  return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}
#endif

inline mode_t Umask(mode_t mask) { return static_cast<mode_t>(syscall(SYS_umask, mask)); }

inline int Fchmod(int fd, mode_t mode) { return static_cast<int>(syscall(SYS_fchmod, fd, mode)); }

inline int Madvise(void* addr, size_t length, int advice) {
  return static_cast<int>(syscall(SYS_madvise, addr, length, advice));
}

inline int MemfdCreate(const char* name, unsigned flags) {
  return static_cast<int>(syscall(SYS_memfd_create, name, flags));
}

inline ssize_t Readlinkat(int dir_fd, const char* path, char* buf, size_t size) {
  return static_cast<ssize_t>(syscall(SYS_readlinkat, dir_fd, path, buf, size));
}

inline ssize_t Flistxattr(int fd, char* list, size_t size) {
  return static_cast<ssize_t>(syscall(SYS_flistxattr, fd, list, size));
}

inline ssize_t Fgetxattr(int fd, const char* name, void* value, size_t size) {
  return static_cast<ssize_t>(syscall(SYS_fgetxattr, fd, name, value, size));
}

inline int Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

}  // namespace strpack::raw

#endif  // STRPACK_RUN_RAW_CALLS_H_

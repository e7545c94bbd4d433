// Whether reserving a new file's space before writing it pays. Inline and
// alone, so that the benchmark's floor follows the same rule without linking
// anything of the programs.

#ifndef STRPACK_IO_PREALLOCATION_H_
#define STRPACK_IO_PREALLOCATION_H_

#include <linux/magic.h>
#include <sys/vfs.h>

namespace strpack {

// Whether reserving a new file's space before writing it makes the writes
// faster on the file system that `fd` is on. Measured: a gain on ext4, none on
// xfs and btrfs, a loss on tmpfs.
inline bool PreallocationPays(const struct statfs& fs) { return fs.f_type == EXT4_SUPER_MAGIC; }

inline bool PreallocationPays(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && PreallocationPays(fs);
}

}  // namespace strpack

#endif  // STRPACK_IO_PREALLOCATION_H_

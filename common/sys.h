// System calls as the library and the programs make them: error reports
// that name the file, and reads and writes that retry and go on to the end.

#ifndef STRPACK_COMMON_SYS_H_
#define STRPACK_COMMON_SYS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace strpack {

// "name: <system error text>" for `error`.
std::string ErrorMessage(const std::string& name, int error);

// The same for the current errno.
std::string ErrorReport(const std::string& name);

// Reads up to `size` bytes, retrying on EINTR. Returns the byte count, 0 at
// the end of the file, or -1 with errno set.
ssize_t ReadBlock(int fd, char* buf, size_t size);

// Writes all `size` bytes, retrying on EINTR and after short writes. False,
// errno set, when a write fails.
bool WriteAll(int fd, const char* data, size_t size);

// Reads exactly `size` bytes unless the file ends first. Returns the byte
// count, or -1 with errno set.
ssize_t ReadFull(int fd, char* buf, size_t size);

// Reads exactly `size` bytes from `offset` on, by offset (the file position
// stays), unless the file ends first. Returns the byte count, or -1 with
// errno set.
ssize_t PreadFull(int fd, char* buf, size_t size, uint64_t offset);

}  // namespace strpack

#endif  // STRPACK_COMMON_SYS_H_

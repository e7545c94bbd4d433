#include "pack/piped_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/sys.h"
#include "io/temporary.h"

namespace strpack::pack {

namespace {

// Bytes moved at a time from the pipe to the copy.
constexpr size_t kCopyBuffer = 64 * 1024;

// Where the copy goes once it outgrows memory, with its trailing slash.
std::string TempDirectory() {
  const char* const dir = getenv("TMPDIR");
  std::string path = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string NoRoomMessage(const std::string& dir, int error) {
  return "strpack: cannot keep the input from a pipe in " + dir + ": " + strerror(error);
}

// An unnamed file in `dir`, open for reading and writing; -1 with errno set.
// Where there is no O_TMPFILE, a named one removed at once.
int UnnamedFileIn(const std::string& dir) {
  bool named_instead = false;
  const int fd = OpenUnnamedFile(AT_FDCWD, dir.c_str(), O_RDWR, 0600, &named_instead);
  if (fd >= 0 || !named_instead) return fd;
  std::string name = dir + ".strpack-input.XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

// Moves the first `size` bytes of the memory copy to a file in the temporary
// directory, which becomes the copy.
bool MoveToDisk(int* copy, uint64_t size, const std::string& dir, std::string* err) {
  const int disk = UnnamedFileIn(dir);
  if (disk < 0) {
    *err = NoRoomMessage(dir, errno);
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  for (uint64_t at = 0; at < size;) {
    const ssize_t n = pread(*copy, buffer.get(), kCopyBuffer, static_cast<off_t>(at));
    if (n <= 0 || !WriteAll(disk, buffer.get(), static_cast<size_t>(n))) {
      *err = NoRoomMessage(dir, n == 0 ? EIO : errno);
      close(disk);
      return false;
    }
    at += static_cast<uint64_t>(n);
  }
  close(*copy);
  *copy = disk;
  return true;
}

// The copy to start with: memory, or the temporary directory where no memory
// file can be had.
int StartCopy(const std::string& dir, bool* in_memory) {
  const int mem = memfd_create("strpack-input", MFD_CLOEXEC);
  *in_memory = mem >= 0;
  return mem >= 0 ? mem : UnnamedFileIn(dir);
}

// Copies the whole input to *copy, moving it to disk when it outgrows memory.
bool CopyInput(const Input& input, int* copy, bool in_memory, const std::string& dir,
               std::string* err) {
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ReadBlock(input.fd, buffer.get(), kCopyBuffer);
    if (n < 0) {
      *err = ErrorReport(input.name);
      return false;
    }
    if (n == 0) return true;
    if (in_memory && total + static_cast<uint64_t>(n) > kPipedInMemory) {
      if (!MoveToDisk(copy, total, dir, err)) return false;
      in_memory = false;
    }
    if (!WriteAll(*copy, buffer.get(), static_cast<size_t>(n))) {
      *err = in_memory ? ErrorReport(input.name) : NoRoomMessage(dir, errno);
      return false;
    }
    total += static_cast<uint64_t>(n);
  }
}

}  // namespace

bool CanReadTwice(const Input& input) {
  return S_ISREG(input.stat.st_mode) || S_ISBLK(input.stat.st_mode);
}

bool KeepPipedInput(Input* input, std::string* err) {
  const std::string dir = TempDirectory();
  bool in_memory = false;
  int copy = StartCopy(dir, &in_memory);
  if (copy < 0) {
    *err = NoRoomMessage(dir, errno);
    return false;
  }
  if (!CopyInput(*input, &copy, in_memory, dir, err)) {
    close(copy);
    return false;
  }
  if (fstat(copy, &input->stat) != 0 || lseek(copy, 0, SEEK_SET) != 0) {
    *err = ErrorReport(input->name);
    close(copy);
    return false;
  }
  close(input->fd);
  input->fd = copy;
  return true;
}

}  // namespace strpack::pack

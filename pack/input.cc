#include "pack/input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/sys.h"
#include "run/raw_calls.h"

namespace strpack::pack {

namespace {

// The clock, the sleep and the lease are run/raw_calls.h's, and the
// comparison of a held read a kernel's loop, not memcmp: imports fewer.
void Now(struct timespec* t) { raw::ClockRealtime(t); }

}  // namespace

bool OpenInputFile(const std::string& name, char delimiter, size_t most, InputReading reading,
                   Input* input, std::string* err) {
  input->name = name;
  input->delimiter = delimiter;
  input->reading = reading;
  input->held = false;
  input->own_copy = false;
  input->fd = openat(AT_FDCWD, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (input->fd < 0 || fstat(input->fd, &input->stat) != 0) {
    *err = ErrorReport(name);
    return false;
  }
  MakeFittedBlock(input->stat, most, kCarry, &input->block);
  return true;
}

void CloseInputFile(Input* input) {
  if (input->fd >= 0) close(input->fd);
  input->fd = -1;
}

bool StartPass(Input* input, std::string* err) {
  if (lseek(input->fd, 0, SEEK_SET) != 0) {
    *err = ErrorReport(input->name);
    return false;
  }
  input->block.data[-1] = '\n';
  return true;
}

ssize_t ReadInputBlock(Input* input, std::string* err) {
  // Full blocks, so that both passes read the same ones.
  const ssize_t n = ReadFull(input->fd, input->block.data, input->block.size);
  if (n < 0) *err = ErrorReport(input->name);
  return n;
}

ssize_t ReadFirstBlock(Input* input, bool* at_end, std::string* err) {
  char* const data = input->block.data;
  const size_t size = input->block.size;
  Now(&input->read_start);
  const ssize_t n = ReadFull(input->fd, data, size);
  if (n < 0) {
    *err = ErrorReport(input->name);
    return -1;
  }
  const size_t got = static_cast<size_t>(n);
  *at_end = got < size;
  if (*at_end) return n;
  // A full block: whether a byte follows, without reading it, where the file
  // said it ends here. Elsewhere, or should the look fail, the next read
  // tells.
  char next;
  *at_end = S_ISREG(input->stat.st_mode) && static_cast<uint64_t>(input->stat.st_size) == got &&
            pread(input->fd, &next, 1, static_cast<off_t>(got)) == 0;
  return static_cast<ssize_t>(got);
}

namespace {

std::string NotWrittenMessage(const Input& input) {
  return input.name + ": changed while it was being read; data file not written";
}

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When the file's content or its inode last changed, the later of the two.
int64_t LastChange(const struct stat& st) {
  return std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
}

// How far back from the read's start a change may lie and still bear the
// times a change during the read would: 20 ms, two ticks of the coarsest
// clock (100 Hz) that the kernel takes file times from; two seconds where
// the times carry no fraction of a second, as on a file system that keeps
// whole ones. A constant, not the clock's resolution: one import fewer
// (run/raw_calls.h).
constexpr int64_t kTwoTicks = 20000000;

// The pause for a writer that has the file open, whatever its times say.
constexpr int64_t kWriterMargin = kTwoTicks;

int64_t TimeMargin(const struct stat& st) {
  if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) return 2000000000;
  return kTwoTicks;
}

// Whether the file was changed so shortly before `read_start` that a write
// still under way during the read could leave its times as they were.
bool ChangedRecently(const struct stat& st, const struct timespec& read_start) {
  return LastChange(st) > Nanoseconds(read_start) - TimeMargin(st);
}

// Whether another process has the file open for writing, as a read lease
// tells, which cannot be had while one does.
enum class Writers {
  kNone,
  kSome,     // the lease was refused for a writer (EAGAIN)
  kUnknown,  // no lease to be had at all: another user's file, a file system without them
};

Writers OpenForWriting(int fd) {
  // A lease broken while it is held sends its holder SIGIO, which would end
  // the run: SIGURG in its place, whose default is to do nothing.
  if (raw::Fcntl(fd, F_SETSIG, SIGURG) != 0) return Writers::kUnknown;
  if (raw::Fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
  }
  raw::Fcntl(fd, F_SETLEASE, F_UNLCK);
  return Writers::kNone;
}

// Pauses before the second read where a write may be under way: where
// another process has the file open for writing (a write through a mapping
// may leave the times as they were), for the margin; where that cannot be
// told and the file changed within the margin before the read, until the
// margin after that change has passed, so that a write under way during the
// read, which set the times before it, has had its time to end, and one
// after it shows in the times. A file that nobody has open for writing has
// no write under way, and the second read shows any change since the first.
void LetWritesEnd(const Input& input) {
  const struct stat& st = input.stat;
  const Writers writers = OpenForWriting(input.fd);
  if (writers == Writers::kNone) return;
  const bool recent = ChangedRecently(st, input.read_start);
  if (writers == Writers::kUnknown && !recent) return;
  int64_t wait = kWriterMargin;
  if (recent) {
    struct timespec now;
    Now(&now);
    wait = std::min(LastChange(st) + TimeMargin(st) - Nanoseconds(now), TimeMargin(st));
    if (writers == Writers::kSome) wait = std::max(wait, kWriterMargin);
  }
  if (wait <= 0) return;
  const struct timespec pause = {static_cast<time_t>(wait / 1000000000),
                                 static_cast<long>(wait % 1000000000)};
  raw::Nanosleep(&pause);
}

// Whether the input's bytes are `held`, `size` of them, read again from its
// start, and its size and times are still those of the open.
bool ReadsTheSame(const Input& input, const char* held, uint64_t size, SameBytesFunction same_bytes,
                  std::string* err) {
  const size_t want = static_cast<size_t>(size) + 1;  // one more: a file that grew
  std::unique_ptr<char[]> storage;
  char* const again = AlignedBlock(&storage, PagesFor(want));
  MapBlockAhead(again, PagesFor(want), want);
  const ssize_t n = PreadFull(input.fd, again, want, 0);
  if (n < 0) {
    *err = ErrorReport(input.name);
    return false;
  }
  if (static_cast<uint64_t>(n) != size || !same_bytes(again, held, size)) {
    *err = NotWrittenMessage(input);
    return false;
  }
  return CheckUnchanged(input, err);
}

}  // namespace

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool CheckUnchanged(const Input& input, std::string* err) {
  struct stat st;
  if (fstat(input.fd, &st) != 0) {
    *err = ErrorReport(input.name);
    return false;
  }
  if (!SameVersion(st, input.stat)) {
    *err = NotWrittenMessage(input);
    return false;
  }
  return true;
}

bool CheckHeldRead(const Input& input, uint64_t size, SameBytesFunction same_bytes,
                   std::string* err) {
  if (input.own_copy) return true;
  LetWritesEnd(input);
  return ReadsTheSame(input, input.block.data, size, same_bytes, err);
}

}  // namespace strpack::pack

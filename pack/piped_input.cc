#include "pack/piped_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/sys.h"
#include "io/raw_calls.h"
#include "io/signals.h"
#include "io/temporary.h"
#include "pack/kernels.h"
#include "pack/limits.h"
#include "pack/search.h"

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

// The input as messages about its copy name it: a pipe by what it is, any
// other input (a device, a terminal, a socket) by its name.
std::string CopiedInput(const Input& input) {
  return S_ISFIFO(input.stat.st_mode) ? "the input from a pipe" : input.name;
}

// The report of a copy, in memory or in the temporary directory `where`,
// that cannot take the input's bytes.
std::string NoRoomMessage(const Input& input, const std::string& where, int error) {
  return "strpack: cannot keep " + CopiedInput(input) + " in " + where + ": " + strerror(error);
}

// An unnamed file in `dir`, open for reading and writing; -1 with errno set.
// Where there is no unnamed file, a named one removed at once.
int UnnamedFileIn(const std::string& dir) {
  bool named_instead = false;
  const int fd = OpenUnnamedFile(AT_FDCWD, dir.c_str(), O_RDWR, 0600, &named_instead);
  if (fd >= 0 || !named_instead) return fd;
  std::string name = dir + ".strpack-input.XXXXXX";
  // The terminating signals wait until the name is gone again.
  sigset_t previous;
  BlockTerminatingSignals(&previous);
  const int named = mkostemp(name.data(), O_CLOEXEC);
  const int error = errno;
  if (named >= 0) unlinkat(AT_FDCWD, name.c_str(), 0);
  RestoreSignalMask(previous);
  errno = error;
  return named;
}

// The copy: memory, until it outgrows it, then a file in the temporary
// directory.
struct Copy {
  int fd = -1;
  bool in_memory = false;
  std::string dir;
  uint64_t size = 0;
};

// Where the copy is, for messages.
std::string CopyPlace(const Copy& copy) { return copy.in_memory ? "memory" : copy.dir; }

// Moves the memory copy to a file in the temporary directory.
bool MoveToDisk(const Input& input, Copy* copy, std::string* err) {
  const int disk = UnnamedFileIn(copy->dir);
  if (disk < 0) {
    *err = NoRoomMessage(input, copy->dir, errno);
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  for (uint64_t at = 0; at < copy->size;) {
    const ssize_t n = pread(copy->fd, buffer.get(), kCopyBuffer, static_cast<off_t>(at));
    if (n <= 0 || !WriteAll(disk, buffer.get(), static_cast<size_t>(n))) {
      *err = NoRoomMessage(input, copy->dir, n == 0 ? EIO : errno);
      close(disk);
      return false;
    }
    at += static_cast<uint64_t>(n);
  }
  close(copy->fd);
  copy->fd = disk;
  copy->in_memory = false;
  return true;
}

// Appends data[0, n) to the copy, moving it to disk when it outgrows memory.
bool AddToCopy(const Input& input, const char* data, size_t n, Copy* copy, std::string* err) {
  if (copy->in_memory && copy->size + n > kPipedInMemory && !MoveToDisk(input, copy, err)) {
    return false;
  }
  if (!WriteAll(copy->fd, data, n)) {
    *err = NoRoomMessage(input, CopyPlace(*copy), errno);
    return false;
  }
  copy->size += n;
  return true;
}

// What the copy finds of the text as it arrives, so that one that no data
// file can hold is refused then, not once it has filled the temporary
// directory: its strings and delimiter lines, found as the counting pass
// finds them, and the size of the data file of what has arrived, as if the
// text ended there. Both only grow as more arrives.
struct CopyLook {
  char delimiter;
  Targets targets;
  uint64_t strings_ended = 0;
  uint64_t bodies = 0;  // of the strings ended, with their NULs
  uint64_t text = 0;    // of the string being read, each CR LF pair once
  bool in_delimiter_line = false;
  size_t line_kept = 0;  // of the delimiter line being read, bytes kept
};

// Bytes of a delimiter line that the copy keeps: those that make it one
// (kLookahead after its first); the rest, up to its line end, is dropped as
// the passes drop it, so that a line without end takes no room.
constexpr size_t kDelimiterLineKept = kLookahead + 1;

// A stretch of a block that the copy leaves out: [from, to).
struct Dropped {
  size_t from, to;
};

// Notes that view bytes [from, end) belong to the delimiter line being read:
// what is past its first kDelimiterLineKept bytes is dropped.
void KeepDelimiterLineStart(CopyLook* look, size_t from, size_t end,
                            std::vector<Dropped>* dropped) {
  const size_t keep = std::min(end - from, kDelimiterLineKept - look->line_kept);
  look->line_kept += keep;
  if (from + keep < end) dropped->push_back({from + keep, end});
}

// Looks at view.data[0, limit), going on from the byte before it; bytes up
// to view.n are only looked at. Fills *dropped with the stretches of
// [0, limit) that the copy leaves out, in order.
void LookAt(CopyLook* look, const InputWindow& view, size_t limit, std::vector<Dropped>* dropped) {
  const char* const data = view.data;
  dropped->clear();
  size_t i = 0;  // bytes before this are counted
  if (look->in_delimiter_line) {
    const size_t nl = FindByte(data, 0, limit, '\n');
    KeepDelimiterLineStart(look, 0, nl, dropped);
    if (nl == limit) return;
    look->in_delimiter_line = false;
    i = nl + 1;
  }
  size_t text_from = i;
  const char* const end = data + limit;
  ChunkBits bits;
  for (const char* c = data + i; (c = Kernels().next_chunk(c, end, look->targets, &bits)) != end;) {
    const size_t chunk_at = static_cast<size_t>(c - data);
    for (uint64_t m = bits.delimiter | bits.cr; m != 0; m &= m - 1) {
      const size_t k = chunk_at + static_cast<size_t>(__builtin_ctzll(m));
      if (k < i) continue;
      const char* const p = data + k;
      if (*p == look->delimiter && p[-1] == '\n' &&
          IsDelimiterLine(p, view.n - k, look->delimiter)) {
        look->bodies += look->text + (k - text_from) + 1;
        look->strings_ended++;
        look->text = 0;
        const size_t nl = FindByte(data, std::min(k + 2, limit), limit, '\n');
        look->line_kept = 0;
        KeepDelimiterLineStart(look, k, nl, dropped);
        if (nl == limit) {
          look->in_delimiter_line = true;
          return;
        }
        i = text_from = nl + 1;
      } else if (*p == '\r' && k + 1 < view.n && p[1] == '\n') {
        look->text--;  // the pair is one byte of the body
      }
    }
    c = std::min(end, std::max(c + kChunkSize, data + i));
  }
  look->text += limit - text_from;
}

// Moves the bytes of data[0, limit) outside the `dropped` stretches to its
// start, and returns how many there are. data[limit - 1] stays as it was:
// no kept byte moves onto it.
size_t LeaveOut(char* data, size_t limit, const std::vector<Dropped>& dropped) {
  size_t kept = 0, from = 0;
  for (const Dropped& d : dropped) {
    memmove(data + kept, data + from, d.from - from);
    kept += d.from - from;
    from = d.to;
  }
  memmove(data + kept, data + from, limit - from);
  return kept + limit - from;
}

// Refuses what has arrived once its strings or its data file are past
// their limits.
bool LookWithinLimits(const Input& input, const CopyLook& look, std::string* err) {
  Tally tally;
  tally.strings = look.strings_ended + 1;
  tally.body_bytes = look.bodies + look.text + 1;
  return WithinLimits(input.name, tally, err);
}

// Refuses the text at its first NUL, if data[0, n) holds one, with the line
// it is on: the lines of the copy before data[0], and those of data.
bool NoNul(const Input& input, const Copy& copy, const char* data, size_t n, std::string* err) {
  const char* const nul = static_cast<const char*>(memchr(data, '\0', n));
  if (nul == nullptr) return true;
  const uint64_t line =
      LineOfOffset(copy.fd, copy.size) + static_cast<uint64_t>(std::count(data, nul, '\n'));
  *err = NulMessage(input.name, line);
  return false;
}

// Copies the whole input, looking at it as it comes: each block's bytes go
// to the copy once they are looked at, but for what a delimiter line holds
// past its start.
bool CopyInput(const Input& input, Copy* copy, std::string* err) {
  std::unique_ptr<char[]> buffer(new char[kCarry + kCopyBuffer]);
  char* const block = buffer.get() + kCarry;
  block[-1] = '\n';
  CopyLook look{input.delimiter, MakeTargets(input.delimiter)};
  std::vector<Dropped> dropped;
  size_t carry = 0;  // bytes before `block` not looked at yet, nor copied
  for (;;) {
    const ssize_t n = ReadBlock(input.fd, block, kCopyBuffer);
    if (n < 0) {
      *err = ErrorReport(input.name);
      return false;
    }
    const size_t got = static_cast<size_t>(n);
    const size_t have = carry + got;
    char* const data = block - carry;
    if (!NoNul(input, *copy, data, have, err)) return false;
    const size_t limit = got == 0 ? have : (have > kLookahead ? have - kLookahead : 0);
    const InputWindow view = {data, have, copy->size, kCopyBuffer + carry};
    LookAt(&look, view, limit, &dropped);
    const size_t kept = LeaveOut(data, limit, dropped);
    if (!AddToCopy(input, data, kept, copy, err) || !LookWithinLimits(input, look, err)) {
      return false;
    }
    if (got == 0) return true;
    carry = have - limit;
    memmove(block - carry - 1, data + limit - 1, carry + 1);
  }
}

// The copy to start with: memory, or the temporary directory where no memory
// file can be had.
bool StartCopy(const Input& input, Copy* copy, std::string* err) {
  copy->dir = TempDirectory();
  copy->fd = raw::MemfdCreate("strpack-input", MFD_CLOEXEC);
  copy->in_memory = copy->fd >= 0;
  if (!copy->in_memory) copy->fd = UnnamedFileIn(copy->dir);
  if (copy->fd >= 0) return true;
  *err = NoRoomMessage(input, copy->dir, errno);
  return false;
}

}  // namespace

bool CanReadTwice(const Input& input) {
  return S_ISREG(input.stat.st_mode) || S_ISBLK(input.stat.st_mode);
}

bool KeepPipedInput(Input* input, std::string* err) {
  Copy copy;
  if (!StartCopy(*input, &copy, err)) return false;
  if (!CopyInput(*input, &copy, err)) {
    close(copy.fd);
    return false;
  }
  if (fstat(copy.fd, &input->stat) != 0 || lseek(copy.fd, 0, SEEK_SET) != 0) {
    *err = ErrorReport(input->name);
    close(copy.fd);
    return false;
  }
  close(input->fd);
  input->fd = copy.fd;
  input->own_copy = true;
  return true;
}

}  // namespace strpack::pack

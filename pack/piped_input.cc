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
#include "io/signals.h"
#include "io/temporary.h"
#include "pack/kernels.h"
#include "pack/limits.h"
#include "pack/scanner.h"
#include "run/raw_calls.h"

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
  Scanner scan = {};                  // the counting pass's, counting only
  std::unique_ptr<LineSpan[]> spans;  // the delimiter lines of one window
  LineSpans lines;
  uint64_t looked = 0;  // input bytes looked at, the dropped ones too
};

// Bytes of a delimiter line that the copy keeps: those that make it one
// (kLookahead after its first); the rest, up to its line end, is dropped as
// the passes drop it, so that a line without end takes no room.
constexpr size_t kDelimiterLineKept = kLookahead + 1;

// A stretch of a block that the copy leaves out: [from, to).
struct Dropped {
  size_t from, to;
};

// The most delimiter lines one window holds: each takes two bytes at least.
constexpr size_t kMostSpans = (kCarry + kCopyBuffer) / 2 + 1;

// Makes *look ready for the first window. It points into itself: not moved.
void StartLook(char delimiter, CopyLook* look) {
  look->scan = Scanner{delimiter, nullptr, nullptr, Tally{}};
  look->spans.reset(new LineSpan[kMostSpans]);
  look->lines = {look->spans.get(), 0, 0};
  look->scan.lines = &look->lines;
}

// Notes that the delimiter line [start, end) of the input (`end` at its
// newline, or where the window ends) leaves out what lies past its first
// kDelimiterLineKept bytes, of the window's bytes from input offset `pos` on.
void DropLineRest(uint64_t start, uint64_t end, uint64_t pos, std::vector<Dropped>* dropped) {
  const uint64_t from = std::max(start + kDelimiterLineKept, pos);
  if (from >= end) return;
  dropped->push_back({static_cast<size_t>(from - pos), static_cast<size_t>(end - pos)});
}

// Looks at view.data[0, limit), going on from the byte before it, with the
// counting pass's scan; bytes up to view.n are only looked at. Fills
// *dropped with the stretches of [0, limit) that the copy leaves out, in
// order. REQUIRES: no NUL in view.data[0, view.n).
void LookAt(CopyLook* look, const InputWindow& view, size_t limit, std::vector<Dropped>* dropped) {
  dropped->clear();
  Scanner* const scan = &look->scan;
  look->lines.count = 0;
  // The scan's offsets are the input's: the copy leaves bytes out.
  const InputWindow input_view = {view.data, view.n, look->looked, view.capacity};
  Kernels().count_block(scan, input_view, limit);
  const uint64_t pos = look->looked;
  for (size_t i = 0; i < look->lines.count; i++) {
    DropLineRest(look->lines.spans[i].start, look->lines.spans[i].end - 1, pos, dropped);
  }
  if (scan->in_delimiter_line) DropLineRest(look->lines.line_start, pos + limit, pos, dropped);
  look->looked += limit;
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
  const Scanner& scan = look.scan;
  // The string being read, each CR LF pair one byte; none yet in a
  // delimiter line.
  const uint64_t text = scan.in_delimiter_line ? 0
                                               : look.looked - scan.text_begin -
                                                     (scan.counted.crlfs - scan.at_begin.crlfs);
  Tally tally;
  tally.strings = scan.tally.strings + 1;
  tally.body_bytes = scan.tally.body_bytes + text + 1;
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
  CopyLook look;
  StartLook(input.delimiter, &look);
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

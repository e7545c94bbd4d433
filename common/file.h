// File access shared by both programs: block reads, and an output file that
// replaces its target atomically.

#ifndef STRPACK_COMMON_FILE_H_
#define STRPACK_COMMON_FILE_H_

#include <linux/magic.h>
#include <sys/uio.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace strpack {

// The output's buffer holds this many bytes: large enough to cost few system
// calls, small enough to stay in the CPU cache beside an input block.
constexpr size_t kBlockSize = 128 * 1024;

// Inputs are read in blocks of this size. A system call costs as much as
// copying several KiB, so the blocks are as large as a core's cache allows:
// 512 KiB halved the time that strpack spends beyond the floor on a large
// file, 1 MiB lost it again.
constexpr size_t kReadSize = 512 * 1024;

// Files of at most this many bytes are read in blocks of kBlockSize: each
// page of a block is touched for the first time once a run, at about 2 us a
// page here, which on such a file costs more than the system calls that a
// larger block saves (strunpack on a 2.7 MiB file took 0.3 ms longer with
// 1 MiB blocks than with 128 KiB ones). Larger files, whose size makes the
// saving win, take the larger blocks; the memory a run holds grows with the
// input only up to them.
constexpr uint64_t kSmallFile = 16 << 20;

// The size of the blocks to read a file of `size` bytes in, at most `most`.
inline size_t ReadSizeFor(bool regular, uint64_t size, size_t most) {
  return regular && size <= kSmallFile && most > kBlockSize ? kBlockSize : most;
}

// Bytes written in place (WriteOutputInPlace) rather than copied into the
// output's buffer, from this length on: below it a copy costs less than the
// kernel's handling of one more piece.
constexpr size_t kInPlaceMin = 1024;

// The most pieces that one flush of an output writes.
constexpr int kMaxOutputPieces = 64;

// Blocks start at page boundaries: the kernel copies aligned blocks
// noticeably faster.
constexpr size_t kBlockAlign = 4096;

// Allocates *storage to hold a block of `size` bytes with `before` bytes of
// room ahead of it, and returns the block's page-aligned start. The bytes are
// left uninitialized, so pages that a small file never reaches cost nothing.
char* AlignedBlock(std::unique_ptr<char[]>* storage, size_t size, size_t before = 0);

// Maps the pages of a block from AlignedBlock that `bytes` bytes of it will
// use (all `size` at most) with one system call, where the system can: a
// small file's run otherwise takes a page fault for each of a hundred or so
// pages, which costs more.
void MapBlockAhead(char* block, size_t size, uint64_t bytes);

// "name: <system error text>" for the current errno.
std::string ErrorReport(const std::string& name);

// Reads up to `size` bytes, retrying on EINTR. Returns the byte count, 0 at
// the end of the file, or -1 with errno set.
ssize_t ReadBlock(int fd, char* buf, size_t size);

// Reads exactly `size` bytes unless the file ends first. Returns the byte
// count, or -1 with errno set.
ssize_t ReadFull(int fd, char* buf, size_t size);

// Whether `name` (symbolic links followed) is the very file open on `fd`.
bool IsSameFile(int fd, const std::string& name);

// Makes a write past the file size limit fail with EFBIG instead of killing
// the process, so that it is reported like any other failed write.
void IgnoreFileSizeSignal();

// What an output writes into.
enum class OutputKind {
  // One of the process's own descriptors, named through /proc (/dev/stdout,
  // /dev/fd/N, /proc/self/fd/N): written at its offset and with its flags,
  // and never closed here.
  kDescriptor,
  // A device, a FIFO, or a file behind another /proc link: opened and
  // written; a regular file is cut to the new length only at the commit.
  kDirectOpen,
  // A file with no name (O_TMPFILE) in the target's directory: named and
  // renamed over the target at the commit.
  kUnnamedTemp,
  // A hidden ".NAME.tmp..." file in the target's directory, where there is no
  // O_TMPFILE: renamed over the target at the commit, and removed on failure
  // and on the catchable terminating signals.
  kNamedTemp,
};

// An output file being written. A regular file, or a name that does not exist
// yet, is replaced: written to a temporary file in its directory that takes
// the old file's mode, owner, group, ACLs and extended attributes and is
// renamed over it by CommitOutput. Anything else is written directly.
struct Output {
  std::string name;  // as given, for messages
  OutputKind kind = OutputKind::kDirectOpen;
  int fd = -1;
  // Replacing kinds: the target's directory and the target's name in it.
  int dir_fd = -1;
  std::string base;
  int old_fd = -1;        // the file being replaced, for its metadata; -1 if new
  std::string temp_name;  // the temporary's name in dir_fd, once it has one
  // Bytes reserved by PreallocateOutput, which is then the file's size until
  // the commit cuts it to what was written.
  uint64_t reserved = 0;
  // What the next flush writes, in order: pieces of the buffer and of the
  // caller's memory (WriteOutputInPlace), then buffer[piece_end, buffered).
  std::unique_ptr<char[]> storage;
  char* buffer = nullptr;
  size_t buffered = 0;
  size_t piece_end = 0;  // of the buffer's bytes already among the pieces
  int piece_count = 0;
  iovec pieces[kMaxOutputPieces];
  uint64_t written = 0;  // bytes written to fd so far
};

// Prepares `out` for writing `name`. Fails, creating nothing, when the target
// could not have been opened for writing or cannot be replaced where it is.
// At most one output of kind kNamedTemp is open at a time: its signal
// handlers know one name.
bool OpenOutput(const std::string& name, Output* out, std::string* err);

// Whether reserving a new file's space before writing it makes the writes
// faster on the file system that `fd` is on. Measured: a gain on ext4, none on
// xfs and btrfs, a loss on tmpfs. Inline, so that the benchmark's floor
// follows the same rule without linking anything of the programs.
inline bool PreallocationPays(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

// Reserves `size` bytes for a temporary output about to be written, before
// its first byte, where PreallocationPays. Direct outputs are left alone.
// Fails, with the report, when the file system has no room for them (the
// writes would fail the same way); a file system that cannot reserve space is
// skipped silently. A size that proves too high costs nothing: the commit
// cuts the file to what was written. The output's buffer is mapped ahead
// (MapBlockAhead) for `size` bytes, whatever the output.
bool PreallocateOutput(Output* out, uint64_t size, std::string* err);

bool WriteOutputSlow(Output* out, const char* data, size_t size, std::string* err);

// Adds bytes to the output. Small pieces that fit the buffer take the path
// inlined here; many strings are a few bytes long.
inline bool WriteOutput(Output* out, const char* data, size_t size, std::string* err) {
  if (size < kBlockSize - out->buffered) {
    memcpy(out->buffer + out->buffered, data, size);
    out->buffered += size;
    return true;
  }
  return WriteOutputSlow(out, data, size, err);
}

// Adds `size` bytes to the output without copying them: they are written
// from `data` by the next flush, and must stay as they are until then (see
// FlushOutput). For large pieces of an input block.
bool WriteOutputInPlace(Output* out, const char* data, size_t size, std::string* err);

// Writes what the output holds up to a page boundary of the file and copies
// the rest into its buffer, so that memory given to WriteOutputInPlace may
// change again.
bool FlushOutput(Output* out, std::string* err);

// FlushOutput where the output holds pieces written in place, else nothing:
// what a caller does before it changes memory it gave, without writing
// more often than the buffer fills when it gave none.
inline bool FlushPieces(Output* out, std::string* err) {
  return out->piece_count == 0 || FlushOutput(out, err);
}

// The free part of the output's buffer, for a caller that copies many small
// pieces into it itself: OutputRoom bytes from OutputSpace on, taken with
// AdvanceOutput. A full buffer goes out with the next WriteOutput.
inline char* OutputSpace(Output* out) { return out->buffer + out->buffered; }
inline size_t OutputRoom(const Output& out) { return kBlockSize - out.buffered; }
// REQUIRES: size <= OutputRoom(*out), the bytes written at OutputSpace(out).
inline void AdvanceOutput(Output* out, size_t size) { out->buffered += size; }

// Flushes and closes the output and puts it in place of the target.
// On failure the target is left as it was and nothing else remains; a
// replaced target is as it was, a directly written regular file is not cut.
bool CommitOutput(Output* out, std::string* err);

// Drops an output that will not be committed: the temporary file goes away.
// Does nothing for an output already committed or dropped.
void AbortOutput(Output* out);

}  // namespace strpack

#endif  // STRPACK_COMMON_FILE_H_

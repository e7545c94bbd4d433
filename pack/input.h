// strpack's text file as both passes read it: opened once, read from its
// start by each pass in blocks with room before them, and its delimiter
// lines told apart from other lines.

#ifndef STRPACK_PACK_INPUT_H_
#define STRPACK_PACK_INPUT_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "run/blocks.h"

namespace strpack::pack {

// Whether a line start begins a delimiter line is decided from it and at
// most this many bytes after it (the second character, and with CR as the
// delimiting character the LF after that), so that many stay unscanned at
// the end of a block until the next block is read.
constexpr size_t kLookahead = 2;

// Room before an input block: the counting pass carries its unscanned bytes
// there with the byte before them, since a decision looks kLookahead bytes
// ahead and one byte back.
constexpr size_t kCarry = kLookahead + 1;

// How the writing pass gets the input's bytes.
enum class InputReading {
  // Read again from the start, each block checked against the counting
  // pass's hash of it.
  kTwoPasses,
  // Taken from the counting pass's block where that held the whole input,
  // which then is read once; read again and checked otherwise.
  kOnceWhenHeld,
};

// Whether `size` bytes at a and b are the same.
using SameBytesFunction = bool (*)(const char* a, const char* b, uint64_t size);

// The text file, open for both passes.
struct Input {
  std::string name;      // for messages
  char delimiter = '%';  // that its delimiter lines begin with
  int fd = -1;
  struct stat stat = {};  // as the counting pass began
  // Both passes read blocks of block.size bytes into block.data, which has
  // kCarry bytes of room before it.
  InputBlock block;
  InputReading reading = InputReading::kTwoPasses;
  // Set by the counting pass when block.data[0, its size) is the whole
  // input, read once, the reading allows the writing pass to take it from
  // there, and the file's size is what it said (then CheckHeldRead).
  bool held = false;
  struct timespec read_start = {};  // when the first block's read began
  // The input is a copy of strpack's own (KeepPipedInput), which no other
  // process writes: a held read of it needs no check.
  bool own_copy = false;
};

// Bytes of the input at hand: data[0, n) at input offset `pos`, in a buffer
// that holds `capacity` bytes from `data` on, with at least the byte before
// data[0] readable (the input's, or a newline before its first byte).
struct InputWindow {
  const char* data;
  size_t n;
  uint64_t pos;
  size_t capacity;
};

// Opens `name` for both passes, read in blocks of at most `most` bytes
// (FittedReadSize), as `reading` says.
bool OpenInputFile(const std::string& name, char delimiter, size_t most, InputReading reading,
                   Input* input, std::string* err);

// Closes the input, if open.
void CloseInputFile(Input* input);

// Goes back to the input's start for a pass, whose first byte then starts a
// line as the search sees it: the byte before the block reads as a newline.
bool StartPass(Input* input, std::string* err);

// Reads the next block of the input into input->block. Returns the byte
// count, 0 at the end, or -1 with the error report in *err.
ssize_t ReadInputBlock(Input* input, std::string* err);

// Reads the first block of a pass, filling input->block unless the input
// ends first. Returns the byte count, or -1 with the error report in *err;
// *at_end tells whether the input ended there: before the block filled, or
// right after it.
ssize_t ReadFirstBlock(Input* input, bool* at_end, std::string* err);

// Whether two looks at a file saw it unchanged: its size and its times.
bool SameVersion(const struct stat& a, const struct stat& b);

// Fails with the report of an input that changed ("NAME: changed while it was
// being read; data file not written") where its size or times are no longer
// those of the open, or with the report of the look.
bool CheckUnchanged(const Input& input, std::string* err);

// Checks that the held input, whose `size` bytes the first block holds, did
// not change while they were read (a copy of strpack's own is not checked):
// read again from its start, after a pause where a write may have been under
// way during the first read, it must read the same, and its size and times
// must still be those of the open. The two reads are compared by
// `same_bytes` (the kernels' own). Fails as CheckUnchanged does, or with the
// report of the read.
bool CheckHeldRead(const Input& input, uint64_t size, SameBytesFunction same_bytes,
                   std::string* err);

// Whether the line starting at `line`, of which `avail` bytes are at hand
// (the whole rest of the input, or at least 3 bytes), is a delimiter line.
// Inline: both passes ask it at every line start of the delimiting character.
inline bool IsDelimiterLine(const char* line, size_t avail, char delimiter) {
  if (avail < 2 || line[0] != delimiter || delimiter == '\n') return false;
  if (line[1] != delimiter && line[1] != '-') return false;
  // With CR as the delimiting character, a CR before LF is the line end.
  return !(line[1] == '\r' && avail > 2 && line[2] == '\n');
}

// The position of the first `c` in buf[begin, end), or `end`.
inline size_t FindByte(const char* buf, size_t begin, size_t end, char c) {
  const void* hit = memchr(buf + begin, c, end - begin);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - buf) : end;
}

}  // namespace strpack::pack

#endif  // STRPACK_PACK_INPUT_H_

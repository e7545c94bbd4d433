// The buffered writer that both programs write their output through: one
// descriptor, a buffer, and pieces of the caller's memory written in place.
// Which file the descriptor is, and how it replaces its target, is
// io/replace.h's.

#ifndef STRPACK_IO_OUTPUT_H_
#define STRPACK_IO_OUTPUT_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "io/output_target.h"

namespace strpack {

// The output's buffer holds this many bytes: large enough to cost few system
// calls, small enough to stay in the CPU cache beside an input block.
constexpr size_t kOutputBufferSize = 128 * 1024;

// Bytes written in place (WriteOutputInPlace) rather than copied into the
// output's buffer, from this length on: below it a copy costs less than the
// kernel's handling of one more piece.
constexpr size_t kInPlaceMin = 1024;

// Texts of at most this many bytes go as one fixed-size move (MoveText),
// cheaper than a call that copies just their length. Below kInPlaceMin, so
// that a text the move takes is one the output's buffer takes too.
constexpr size_t kShortMove = 16;
static_assert(kShortMove < kInPlaceMin);

// Copies the `size` bytes at `src` to `dst`: where the text is at most
// kShortMove bytes and `src` is at most `short_src_last`, the last address
// from which kShortMove bytes are readable (as a number, so that it may lie
// below the buffer), as kShortMove bytes at once. REQUIRES then kShortMove
// bytes of room at `dst`; the caller overwrites what follows the text, or
// never writes it.
[[gnu::always_inline]] inline void MoveText(char* dst, const char* src, size_t size,
                                            uintptr_t short_src_last) {
  if (size <= kShortMove && reinterpret_cast<uintptr_t>(src) <= short_src_last) {
    memcpy(dst, src, kShortMove);
  } else {
    memcpy(dst, src, size);
  }
}

// The most pieces that one flush of an output writes.
constexpr int kMaxOutputPieces = 64;

// An output file being written, owned by the program's run, which drops it
// with AbortOutput when the run cannot go on. Not copied: it owns its
// descriptors and its buffer.
struct Output {
  std::string name;  // as given, for messages
  int fd = -1;       // what the writes go to; -1 until opened, and once done
  OutputTarget target;
  // What the next flush writes, in order: pieces of the buffer and of the
  // caller's memory (WriteOutputInPlace), then buffer[piece_end, buffered).
  std::unique_ptr<char[]> storage;
  char* buffer = nullptr;  // kOutputBufferSize bytes, page-aligned
  size_t buffered = 0;
  size_t piece_end = 0;  // of the buffer's bytes already among the pieces
  int piece_count = 0;
  iovec pieces[kMaxOutputPieces];
  uint64_t written = 0;  // bytes written to fd so far
};

// Gives `out` its empty buffer, for the descriptor that out->fd is to be.
void StartOutputBuffer(Output* out);

// Maps the pages of the buffer that `bytes` bytes to come will fill, with one
// system call (MapBlockAhead).
void MapOutputAhead(Output* out, uint64_t bytes);

// WriteOutput's path for what does not fit the buffer at once; callers use
// WriteOutput.
bool WriteOutputSlow(Output* out, const char* data, size_t size, std::string* err);

// Adds bytes to the output. Small pieces that fit the buffer take the path
// inlined here; many strings are a few bytes long.
inline bool WriteOutput(Output* out, const char* data, size_t size, std::string* err) {
  if (size < kOutputBufferSize - out->buffered) {
    memcpy(out->buffer + out->buffered, data, size);
    out->buffered += size;
    return true;
  }
  return WriteOutputSlow(out, data, size, err);
}

// Adds `size` bytes to the output without copying them: they are written
// from `data` by the next flush, and `data` must stay live and unchanged
// until then (see FlushOutput). For large pieces of an input block.
bool WriteOutputInPlace(Output* out, const char* data, size_t size, std::string* err);

// Adds a piece of an input block: written in place from kInPlaceMin bytes
// on, copied below, so the same rule as WriteOutputInPlace holds for `data`.
inline bool WriteBlockPiece(Output* out, const char* data, size_t size, std::string* err) {
  return size >= kInPlaceMin ? WriteOutputInPlace(out, data, size, err)
                             : WriteOutput(out, data, size, err);
}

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

// Writes everything the output holds, up to its last byte.
bool DrainOutput(Output* out, std::string* err);

// The free part of the output's buffer, for a caller that copies many small
// pieces into it itself: OutputRoom bytes from OutputSpace on, taken with
// AdvanceOutput. A full buffer goes out with the next WriteOutput.
inline char* OutputSpace(Output* out) { return out->buffer + out->buffered; }
inline size_t OutputRoom(const Output& out) { return kOutputBufferSize - out.buffered; }
// REQUIRES: size <= OutputRoom(*out), the bytes written at OutputSpace(out).
inline void AdvanceOutput(Output* out, size_t size) { out->buffered += size; }

}  // namespace strpack

#endif  // STRPACK_IO_OUTPUT_H_

// Page-aligned blocks for the programs' input and output buffers, their
// pages mapped ahead, and the sizes inputs are read in by file size.

#ifndef STRPACK_RUN_BLOCKS_H_
#define STRPACK_RUN_BLOCKS_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace strpack {

// Blocks start at page boundaries, and mapping ahead goes by pages: the
// kernel copies aligned blocks noticeably faster.
constexpr size_t kPageSize = 4096;

// Large inputs are read in blocks of this size: a system call costs as much
// as copying several KiB, and past this size the gain stops while the memory
// held grows (the figures: bench/README.md).
constexpr size_t kReadSize = 512 * 1024;

// Files of at most kSmallFile bytes are read in blocks of kSmallReadSize:
// each page of a block is touched for the first time once a run, which on
// such a file costs more than the system calls that a larger block saves.
// Larger files, whose size makes the saving win, take the larger blocks; the
// memory a run holds grows with the input only up to them.
constexpr uint64_t kSmallFile = 16 << 20;
constexpr size_t kSmallReadSize = 128 * 1024;

// The size of the blocks to read a file of `size` bytes in, at most `most`.
inline size_t ReadSizeFor(bool regular, uint64_t size, size_t most) {
  return regular && size <= kSmallFile && most > kSmallReadSize ? kSmallReadSize : most;
}

// A regular file of at most kHeldFile bytes is read into one block of just
// its pages, which then holds it whole: strpack reads such a file once, and
// a small run touches pages in proportion to its input. Larger files are not
// held, since fresh pages for all of it cost more than a second read through
// a block whose pages are already mapped (the figures: bench/README.md).
constexpr uint64_t kHeldFile = 256 * 1024;

// The whole pages that hold `size` bytes, and at least one.
inline size_t PagesFor(uint64_t size) {
  if (size == 0) return kPageSize;
  return static_cast<size_t>((size + kPageSize - 1) & ~uint64_t{kPageSize - 1});
}

// ReadSizeFor, but a block of just the file's pages, at most `most`, for a
// regular file of at most kHeldFile bytes.
inline size_t FittedReadSize(bool regular, uint64_t size, size_t most) {
  if (regular && size <= kHeldFile) return PagesFor(size) < most ? PagesFor(size) : most;
  return ReadSizeFor(regular, size, most);
}

// Allocates *storage to hold a block of `size` bytes with `before` bytes of
// room ahead of it, and returns the block's page-aligned start. The bytes are
// left uninitialized, so pages that a small file never reaches cost nothing.
char* AlignedBlock(std::unique_ptr<char[]>* storage, size_t size, size_t before = 0);

// Maps the pages of a block from AlignedBlock that `bytes` bytes of it will
// use (all `size` at most) with one system call, where the system can: a
// small file's run otherwise takes a page fault for each of a hundred or so
// pages, which costs more.
void MapBlockAhead(char* block, size_t size, uint64_t bytes);

// The block that one input is read in, owned by whoever reads it.
struct InputBlock {
  std::unique_ptr<char[]> storage;
  char* data = nullptr;  // page-aligned, with the room asked for before it
  size_t size = 0;
};

// Makes the block to read the file that `st` describes in: of ReadSizeFor
// bytes at most `most`, with `before` bytes of room ahead of it, and the
// pages that a regular file will fill mapped ahead.
void MakeInputBlock(const struct stat& st, size_t most, size_t before, InputBlock* block);

// The same with a block of FittedReadSize bytes.
void MakeFittedBlock(const struct stat& st, size_t most, size_t before, InputBlock* block);

}  // namespace strpack

#endif  // STRPACK_RUN_BLOCKS_H_

#include "run/blocks.h"

#include <sys/mman.h>

#include <algorithm>

#include "run/raw_calls.h"

namespace strpack {

char* AlignedBlock(std::unique_ptr<char[]>* storage, size_t size, size_t before) {
  // Default-initialized: the pages are not written here.
  storage->reset(new char[before + size + kPageSize]);
  char* const base = storage->get();
  const uintptr_t start = reinterpret_cast<uintptr_t>(base) + before;
  const uintptr_t aligned = (start + kPageSize - 1) & ~uintptr_t{kPageSize - 1};
  return base + (aligned - reinterpret_cast<uintptr_t>(base));
}

void MapBlockAhead(char* block, size_t size, uint64_t bytes) {
  // Whole pages from the block's start, none past its end.
  const uint64_t pages = std::min<uint64_t>(
      (std::min<uint64_t>(bytes, size) + kPageSize - 1) / kPageSize, size / kPageSize);
  // Where MADV_POPULATE_WRITE is not known the pages come one by one.
  if (pages > 0) raw::Madvise(block, pages * kPageSize, MADV_POPULATE_WRITE);
}

namespace {

void MakeBlock(const struct stat& st, size_t size, size_t before, InputBlock* block) {
  block->size = size;
  block->data = AlignedBlock(&block->storage, block->size, before);
  if (S_ISREG(st.st_mode)) {
    MapBlockAhead(block->data, block->size, static_cast<uint64_t>(st.st_size));
  }
}

}  // namespace

void MakeInputBlock(const struct stat& st, size_t most, size_t before, InputBlock* block) {
  MakeBlock(st, ReadSizeFor(S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size), most), before,
            block);
}

void MakeFittedBlock(const struct stat& st, size_t most, size_t before, InputBlock* block) {
  MakeBlock(st, FittedReadSize(S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size), most),
            before, block);
}

}  // namespace strpack

// strpack's kernels: the code that does most of its work, in one table of
// which the best the CPU runs is chosen once, from CpuFeatures (run/cpu.h).
// Tests and fuzzers choose the baseline too, which every machine runs.

#ifndef STRPACK_PACK_KERNELS_H_
#define STRPACK_PACK_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "pack/input.h"
#include "pack/search.h"

namespace strpack::pack {

struct Scanner;

struct PackKernels {
  const char* name;
  // The counting pass's scan of view.data[0, limit) (pack/scanner.h):
  // false at a NUL, whose offset is then in scan->nul_at.
  bool (*scan_block)(Scanner* scan, const InputWindow& view, size_t limit);
  // The same scan counting only the strings and their bodies' size, and
  // noting the delimiter lines in scan->lines: the look of a piped input's
  // copy.
  bool (*count_block)(Scanner* scan, const InputWindow& view, size_t limit);
  // The search the scans are built with, alone: for its tests.
  NextChunkFunction next_chunk;
  // The longest and the shortest of the bodies before the last
  // (pack/table_loops.h).
  void (*lengths_before_last)(const uint32_t* starts, size_t count, uint32_t* longest,
                              uint32_t* shortest);
  // n entries of the offset table, `bodies` plus each start.
  void (*encode_entries)(const uint32_t* starts, uint64_t n, uint32_t bodies, char* entries);
  // The block hash of `size` bytes, chained onto `seed` (0 for a group's
  // first block; pack/block_hash.h).
  uint64_t (*hash)(const char* data, size_t size, uint64_t seed);
  // Whether `size` bytes at a and b are the same: a held text and its
  // second read (pack/table_loops.h).
  SameBytesFunction same_bytes;
};

// The table for a CPU with `features`; the baseline for 0.
const PackKernels& PackKernelsFor(uint32_t features);

// The table in use: PackKernelsFor(CpuFeatures()) unless UseKernels said
// otherwise.
const PackKernels& Kernels();

// Makes `kernels` the table in use, which this CPU must run.
void UseKernels(const PackKernels& kernels);

// Makes the baseline the table in use (true), or the best (false).
void UseBaselineKernels(bool baseline);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_KERNELS_H_

// The proof that strpack's writing pass reads the bytes the counting pass
// counted: a 64-bit hash of each block the counting pass reads (the kernels'
// hash: CRC32C chains where the CPU has the instruction, else XXH3), kept,
// and the same hash of each block read again, compared before any byte of it
// is copied out. A block that differs ends the run as a changed input.

#ifndef STRPACK_PACK_BLOCK_HASH_H_
#define STRPACK_PACK_BLOCK_HASH_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace strpack::pack {

// The most hashes kept: 64 KiB, one for each block of an input of up to
// 4 GiB in blocks of 512 KiB. A larger input has one hash for each group of
// blocks, which is then compared when the group's last block has been read
// (still before the data file takes its name).
constexpr size_t kMaxBlockHashes = 8192;

// The hashes of one input's blocks, in the order they were read, made by
// the counting pass for the writing pass.
struct BlockHashes {
  std::unique_ptr<uint64_t[]> values;  // made at the first block recorded
  size_t capacity = 0;                 // of `values`
  size_t group = 1;                    // blocks a hash covers; the last one takes any left over
  size_t count = 0;                    // hashes finished
};

// Where a pass stands in the blocks: the hashes finished, and the group
// being read.
struct BlockHashRun {
  size_t finished = 0;
  uint64_t running = 0;  // the group's hash so far
  size_t blocks = 0;     // the group's blocks so far
};

// Makes room for the hashes of an input of `size` bytes read in blocks of
// `block_size` bytes; `known` false where the size is not known.
void StartBlockHashes(bool known, uint64_t size, size_t block_size, BlockHashes* hashes);

// Adds a block the counting pass read.
void RecordBlock(const char* data, size_t size, BlockHashRun* run, BlockHashes* hashes);

// Ends the counting pass's hashes.
void FinishRecording(const BlockHashRun& run, BlockHashes* hashes);

// Whether a block the writing pass read again matches, as far as a finished
// group tells, what the counting pass read.
bool CheckBlock(const BlockHashes& hashes, const char* data, size_t size, BlockHashRun* run);

// Whether the writing pass, at the end of the input, has read what the
// counting pass read, to the last block.
bool FinishChecking(const BlockHashes& hashes, const BlockHashRun& run);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_BLOCK_HASH_H_

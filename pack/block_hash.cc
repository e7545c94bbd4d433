#include "pack/block_hash.h"

#include "pack/kernels.h"

namespace strpack::pack {

namespace {

// Adds a block to the group being read; true when that finishes the group,
// whose hash is then *hash. The last hash takes every block left.
bool AddBlock(const BlockHashes& hashes, const char* data, size_t size, BlockHashRun* run,
              uint64_t* hash) {
  run->running = Kernels().hash(data, size, run->running);
  run->blocks++;
  if (run->blocks < hashes.group || run->finished + 1 >= hashes.capacity) return false;
  *hash = run->running;
  run->running = 0;
  run->blocks = 0;
  return true;
}

}  // namespace

void StartBlockHashes(bool known, uint64_t size, size_t block_size, BlockHashes* hashes) {
  // One more for a file that grew: it is refused at the end as changed.
  const uint64_t blocks = known ? size / block_size + 2 : kMaxBlockHashes;
  hashes->group = static_cast<size_t>((blocks + kMaxBlockHashes - 1) / kMaxBlockHashes);
  hashes->capacity = static_cast<size_t>(blocks < kMaxBlockHashes ? blocks : kMaxBlockHashes);
  hashes->values.reset();
  hashes->count = 0;
}

void RecordBlock(const char* data, size_t size, BlockHashRun* run, BlockHashes* hashes) {
  // Made at the first block, since an input read once needs none.
  if (hashes->values == nullptr) hashes->values.reset(new uint64_t[hashes->capacity]);
  uint64_t hash;
  if (AddBlock(*hashes, data, size, run, &hash)) hashes->values[run->finished++] = hash;
}

void FinishRecording(const BlockHashRun& run, BlockHashes* hashes) {
  hashes->count = run.finished;
  if (run.blocks > 0) hashes->values[hashes->count++] = run.running;
}

bool CheckBlock(const BlockHashes& hashes, const char* data, size_t size, BlockHashRun* run) {
  uint64_t hash;
  if (!AddBlock(hashes, data, size, run, &hash)) return run->finished < hashes.count;
  return run->finished < hashes.count && hashes.values[run->finished++] == hash;
}

bool FinishChecking(const BlockHashes& hashes, const BlockHashRun& run) {
  if (run.blocks == 0) return run.finished == hashes.count;
  return run.finished + 1 == hashes.count && hashes.values[run.finished] == run.running;
}

}  // namespace strpack::pack

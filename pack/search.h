// Finding the bytes that matter in a block of text. Both passes of strpack
// look for the delimiting character where it starts a line, and for NUL, and
// the counting pass for CR as well. Each 64 bytes are compared once, with all
// of them and with the bytes one before, into a mask of bits, and the
// positions are then taken from the mask one by one: many short strings cost
// a few instructions each, not a search each, and a delimiting character
// within a line costs nothing.

#ifndef STRPACK_PACK_SEARCH_H_
#define STRPACK_PACK_SEARCH_H_

#include <cstddef>
#include <cstdint>

namespace strpack::pack {

// The byte values searched for, made by MakeNeedles: `line_start` only
// where the byte before it is a newline, `a` and `b` anywhere. Two or three
// of them may be the same.
struct Needles {
  char line_start;
  char a, b;
  // Where no two of them share their low four bits and none is above 0x7F,
  // `table` holds, at each low four bits, the needle that has them, or 0x80:
  // a byte is one of the three exactly when it equals the entry of its low
  // four bits, which takes one table lookup and one comparison for 32 bytes.
  // Stretches without any of them are passed over that way.
  bool by_table;
  alignas(16) uint8_t table[16];
};

Needles MakeNeedles(char line_start, char a, char b);

// The bytes searched at once.
constexpr size_t kChunkSize = 64;

// Finds the first chunk of kChunkSize bytes, from p on in steps of
// kChunkSize, that holds a needle (the last one may be shorter, ending at
// `end`). Returns its start and puts the needles' positions in it, as bits
// (bit i for chunk[i]), in *hits; returns `end` with *hits 0 when there is
// none. REQUIRES: p[-1] can be read; it decides whether p starts a line.
using ChunkFunction = const char* (*)(const char* p, const char* end, const Needles& needles,
                                      uint64_t* hits);

// Works on every CPU: SSE2 on x86-64, byte by byte elsewhere.
const char* NextChunkBaseline(const char* p, const char* end, const Needles& needles,
                              uint64_t* hits);

// REQUIRES: the CPU has AVX2 (CpuHasAvx2()).
const char* NextChunkAvx2(const char* p, const char* end, const Needles& needles,
                          uint64_t* hits);

bool CpuHasAvx2();

// The search in use: AVX2 where the CPU has it, chosen on the first call.
extern ChunkFunction g_next_chunk;

// Makes the searches use the baseline (true) or the best one (false): for
// tests, which check both on every machine.
void UseBaselineSearch(bool baseline);

// Walks the positions of the needles in [begin, end), in order.
// REQUIRES: begin[-1] can be read; it decides whether begin starts a line.
struct NeedleScan {
  const char* chunk;  // the bytes whose positions not yet taken are in `hits`
  const char* end;
  uint64_t hits;
  Needles needles;
};

inline NeedleScan StartNeedleScan(const char* begin, const char* end, const Needles& needles) {
  NeedleScan scan{begin, end, 0, needles};
  scan.chunk = g_next_chunk(begin, end, needles, &scan.hits);
  return scan;
}

// The next position of a needle, or scan->end when there is none.
inline const char* NextNeedle(NeedleScan* scan) {
  if (scan->hits == 0) {
    if (scan->end - scan->chunk <= static_cast<ptrdiff_t>(kChunkSize)) {
      scan->chunk = scan->end;
      return scan->end;
    }
    scan->chunk = g_next_chunk(scan->chunk + kChunkSize, scan->end, scan->needles, &scan->hits);
    if (scan->hits == 0) return scan->end;
  }
  const char* const p = scan->chunk + __builtin_ctzll(scan->hits);
  scan->hits &= scan->hits - 1;
  return p;
}

}  // namespace strpack::pack

#endif  // STRPACK_PACK_SEARCH_H_

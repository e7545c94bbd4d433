// Finding the bytes that matter in a block of text. Both passes of strpack
// look for the delimiting character and NUL, and the counting pass for CR as
// well: one search for all of them reads each block once, not once per byte
// value.

#ifndef STRPACK_PACK_SEARCH_H_
#define STRPACK_PACK_SEARCH_H_

namespace strpack::pack {

// The byte values searched for; two or three of them may be the same.
struct Needles {
  char a, b, c;
};

// Returns the first byte of [p, end) equal to one of the needles, or end.
using FindFunction = const char* (*)(const char* p, const char* end, Needles needles);

// Works on every CPU: SSE2 on x86-64, byte by byte elsewhere.
const char* FindAnyBaseline(const char* p, const char* end, Needles needles);

// 32 bytes at a time. REQUIRES: the CPU has AVX2 (CpuHasAvx2()).
const char* FindAnyAvx2(const char* p, const char* end, Needles needles);

bool CpuHasAvx2();

// The search in use: AVX2 where the CPU has it, chosen on the first call.
extern FindFunction g_find_any;

inline const char* FindAny(const char* p, const char* end, Needles needles) {
  return g_find_any(p, end, needles);
}

// Makes FindAny use the baseline search (true) or the best one (false): for
// tests, which check both on every machine.
void UseBaselineSearch(bool baseline);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_SEARCH_H_

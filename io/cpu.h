// Which code a search of the two programs runs: the AVX2 one where the CPU
// has AVX2, else the baseline that every machine runs. Tests ask for the
// baseline, to check both paths on every machine.

#ifndef STRPACK_IO_CPU_H_
#define STRPACK_IO_CPU_H_

namespace strpack {

// Whether this CPU runs AVX2 code; false off x86-64.
bool CpuHasAvx2();

// One search's choice, made at its first use: 1 AVX2, 0 the baseline, -1 not
// chosen yet.
struct Avx2Choice {
  int chosen = -1;
};

// Whether the search runs its AVX2 code: where the CPU has it, unless
// ChooseBaseline said otherwise.
bool UsesAvx2(Avx2Choice* choice);

// Makes the search run the baseline (true) or the best code the CPU runs
// (false).
void ChooseBaseline(Avx2Choice* choice, bool baseline);

}  // namespace strpack

#endif  // STRPACK_IO_CPU_H_

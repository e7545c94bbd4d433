// Runs a suite on each table of strpack's kernels that this CPU runs: the
// baseline that every CPU has, and the better ones where this one has them.

#ifndef STRPACK_TESTS_SEARCH_PATHS_H_
#define STRPACK_TESTS_SEARCH_PATHS_H_

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/cpu.h"
#include "pack/kernels.h"

namespace strpack {

struct SearchPath {
  const pack::PackKernels* kernels;
};

inline void PrintTo(const SearchPath& path, std::ostream* os) { *os << path.kernels->name; }

// The tables for this CPU's features and for each one of them alone, and
// the baseline, each once.
inline std::vector<SearchPath> SearchPaths() {
  const uint32_t features = CpuFeatures();
  std::vector<SearchPath> paths;
  for (const uint32_t some : {0u, features & kCpuCrc32c, features & kCpuAvx2, features}) {
    const pack::PackKernels* const kernels = &pack::PackKernelsFor(some);
    bool known = false;
    for (const SearchPath& path : paths) known = known || path.kernels == kernels;
    if (!known) paths.push_back({kernels});
  }
  return paths;
}

inline std::string SearchPathName(const testing::TestParamInfo<SearchPath>& info) {
  return info.param.kernels->name;
}

// A suite whose tests run once per table.
class OnEachSearchPath : public testing::TestWithParam<SearchPath> {
 protected:
  void SetUp() override { pack::UseKernels(*GetParam().kernels); }
  void TearDown() override { pack::UseBaselineKernels(false); }
};

}  // namespace strpack

#endif  // STRPACK_TESTS_SEARCH_PATHS_H_

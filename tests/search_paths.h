// Runs a suite on each table of strpack's kernels that this CPU runs: the
// baseline that every CPU has, and the better ones where this one has them.

#ifndef STRPACK_TESTS_SEARCH_PATHS_H_
#define STRPACK_TESTS_SEARCH_PATHS_H_

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/kernels.h"
#include "run/cpu.h"

namespace strpack {

struct SearchPath {
  const pack::PackKernels* kernels;
};

inline void PrintTo(const SearchPath& path, std::ostream* os) { *os << path.kernels->name; }

// The tables for this CPU's features, for each one of them alone, and the
// baseline, each once.
inline std::vector<SearchPath> SearchPaths() {
  const uint32_t features = CpuFeatures();
  std::vector<SearchPath> paths = {{&pack::PackKernelsFor(0)}};
  for (uint32_t bit = 1; bit != 0 && bit <= features; bit <<= 1) {
    if ((features & bit) != 0) paths.push_back({&pack::PackKernelsFor(bit)});
  }
  paths.push_back({&pack::PackKernelsFor(features)});
  std::vector<SearchPath> distinct;
  for (const SearchPath& path : paths) {
    bool known = false;
    for (const SearchPath& seen : distinct) known = known || seen.kernels == path.kernels;
    if (!known) distinct.push_back(path);
  }
  return distinct;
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

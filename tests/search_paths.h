// Runs a suite on each path of strpack's search and block hash: the baseline
// that every CPU has, and AVX2 where this one has it.

#ifndef STRPACK_TESTS_SEARCH_PATHS_H_
#define STRPACK_TESTS_SEARCH_PATHS_H_

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/cpu.h"
#include "pack/block_hash.h"
#include "pack/search.h"

namespace strpack {

struct SearchPath {
  const char* name;
  bool baseline;
};

inline void PrintTo(const SearchPath& path, std::ostream* os) { *os << path.name; }

inline std::vector<SearchPath> SearchPaths() {
  std::vector<SearchPath> paths = {{"Baseline", true}};
  if ((CpuFeatures() & kCpuAvx2) != 0) paths.push_back({"Avx2", false});
  return paths;
}

inline std::string SearchPathName(const testing::TestParamInfo<SearchPath>& info) {
  return info.param.name;
}

// A suite whose tests run once per search path.
class OnEachSearchPath : public testing::TestWithParam<SearchPath> {
 protected:
  void SetUp() override {
    pack::UseBaselineSearch(GetParam().baseline);
    pack::UseBaselineHash(GetParam().baseline);
  }
  void TearDown() override {
    pack::UseBaselineSearch(false);
    pack::UseBaselineHash(false);
  }
};

}  // namespace strpack

#endif  // STRPACK_TESTS_SEARCH_PATHS_H_

// Helpers for tests: self-cleaning temporary directories, whole-file reads
// and writes, and running the built programs.

#ifndef STRPACK_TESTS_TEST_UTIL_H_
#define STRPACK_TESTS_TEST_UTIL_H_

#include <string>
#include <vector>

namespace strpack {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // path + "/" + name
  std::string Path(const std::string& name) const;
  std::string path;
};

void WriteFile(const std::string& path, const std::string& contents);
// The whole file; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` in directory `cwd` (empty: the current one),
// with `input` on its standard input.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd = "", const std::string& input = "");

// The built programs.
extern const char* const kStrpack;
extern const char* const kStrunpack;

}  // namespace strpack

#endif  // STRPACK_TESTS_TEST_UTIL_H_

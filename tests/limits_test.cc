// Both built programs at the edges of what the process is given: closed
// standard descriptors, too little memory, a data file without end. Each run
// that fails ends with status 255 and one error report, and leaves the
// directory as it was.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace strpack {
namespace {

// The data file of "A\n%%\nBC\n", and that text.
const std::string kText = "A\n%%\nBC\n";
const std::string kData = Le16(2) + Le16(3) + Le16(2) + std::string(14, '\0') + Le32(28) +
                          Le32(31) + Bytes("A\n\0BC\n\0");

// One program with its input in the test directory as "in" and the
// arguments that turn it into `output`.
struct Program {
  const char* name;
  const char* bin;
  std::string input;
  std::vector<std::string> Args(const std::string& output) const {
    if (bin == kStrpack) return {"-s", "in", output};
    return {"in", output};
  }
};

const Program kPrograms[] = {{"strpack", kStrpack, kText}, {"strunpack", kStrunpack, kData}};

std::string ErrorText(const std::string& name, int error) {
  return name + ": " + strerror(error) + "\n";
}

// A standard stream that is closed when the program starts, named as the
// output: the input must not take its descriptor, and writing to it fails as
// writing to a closed descriptor does.
TEST(LimitsStandardDescriptors, ClosedOneNamedAsOutput) {
  struct Row {
    int fd;
    const char* output;
  };
  const Row rows[] = {
      {0, "/dev/stdin"}, {1, "/dev/stdout"}, {1, "/dev/fd/1"}, {1, "/proc/self/fd/1"}};
  for (const Program& program : kPrograms) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(program.name) + " fd " + std::to_string(row.fd) + " " +
                   row.output);
      TempDir dir;
      WriteFile(dir.Path("in"), program.input);
      const int fd = row.fd;
      const RunResult r = strpack::Run(program.bin, program.Args(row.output), dir.path, "",
                              [fd] { return close(fd) == 0; });
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, ErrorText(row.output, EBADF));
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"in"});
      EXPECT_EQ(ReadFile(dir.Path("in")), program.input);
    }
  }
}

// With all three closed, a run to a file still succeeds, and the summary
// that strpack prints on the closed standard output is reported.
TEST(LimitsStandardDescriptors, AllClosedRunStillWritesItsFile) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    TempDir dir;
    WriteFile(dir.Path("in"), program.input);
    const RunResult r = strpack::Run(program.bin, program.Args("out"), dir.path, "", [] {
      return close(0) == 0 && close(1) == 0 && close(2) == 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir.Path("out")), program.bin == kStrpack ? kData : kText);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
  }
}

}  // namespace
}  // namespace strpack

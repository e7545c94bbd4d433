// Both built programs at the edges of what the process is given: closed
// standard descriptors, too little memory, a data file without end. Each run
// that fails ends with status 255 and one error report, and leaves the
// directory as it was.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace strpack {
namespace {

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
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " fd " + std::to_string(row.fd) + " " + row.output);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      const int fd = row.fd;
      const RunResult r =
          RunTool(tool, "in", row.output, dir.path, [fd] { return close(fd) == 0; });
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, ErrorText(row.output, EBADF));
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"in"});
      EXPECT_EQ(ReadFile(dir.Path("in")), tool.input);
    }
  }
}

// A standard stream that is closed when the program starts, named as the
// input, is no input: not the empty text or data file of the /dev/null that
// holds its number.
TEST(LimitsStandardDescriptors, ClosedOneNamedAsInput) {
  const char* const emulator = getenv("STRPACK_TEST_EMULATOR");
  if (emulator != nullptr && *emulator != '\0') {
    GTEST_SKIP() << emulator << " opens files of its own on a descriptor closed at the start";
  }
  const char* const names[] = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
  for (const Tool& tool : Tools()) {
    for (const char* name : names) {
      SCOPED_TRACE(tool.name + " " + name);
      TempDir dir;
      const RunResult r = RunTool(tool, name, "out", dir.path, [] { return close(0) == 0; });
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, ErrorText(name, EBADF));
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{});
    }
  }
}

// With all three closed, a run to a file still succeeds, and the summary
// that strpack prints on the closed standard output is reported.
TEST(LimitsStandardDescriptors, AllClosedRunStillWritesItsFile) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    const RunResult r = RunTool(tool, "in", "out", dir.path,
                                [] { return close(0) == 0 && close(1) == 0 && close(2) == 0; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir.Path("out")), tool.output);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
  }
}

// Address space limits from just below what loading the program takes up to
// what the whole run needs, a page apart, so that each allocation of the run
// fails at some limit, the output's buffer among them. Each run either fails
// to start (127, before any of the program's code), or reports the failure
// for the input or the output and leaves the directory as it was, or
// succeeds. The output allocates its buffer before it creates a file, so
// most failures come before the output exists and name the input.
TEST(LimitsMemory, EveryFailedAllocationIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than any such limit";
#endif
  const std::string why = WhyNotOwnProcess("an address space limit");
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr rlim_t kPage = 4096;
  constexpr rlim_t kFrom = 2u << 20, kTo = 64u << 20;
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    WriteFile(dir.Path("out"), "previous\n");
    bool input_reported = false, succeeded = false;
    for (rlim_t limit = kFrom; limit < kTo && !succeeded; limit += kPage) {
      SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
      const RunResult r = RunTool(tool, "in", "out", dir.path, [limit] {
        const rlimit as = {limit, limit};
        return setrlimit(RLIMIT_AS, &as) == 0;
      });
      if (r.status == 127) continue;
      if (r.status == 0) {
        succeeded = true;
        EXPECT_EQ(ReadFile(dir.Path("out")), tool.output);
        break;
      }
      ASSERT_EQ(r.status, 255) << r.err;
      if (r.err == ErrorText("in", ENOMEM)) {
        input_reported = true;
      } else {
        ASSERT_EQ(r.err, ErrorText("out", ENOMEM));
      }
      ASSERT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
      ASSERT_EQ(ReadFile(dir.Path("out")), "previous\n");
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(input_reported);
  }
}

// Runs strunpack on a data file of `size` bytes that comes through a pipe
// as its standard input: a header of one string, then `x` bytes without end.
RunResult UnpackFromPipe(uint64_t size, const std::string& output) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return {};
  }
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  const pid_t writer = fork();
  if (writer == 0) {
    close(pipe_fds[0]);
    const std::string head = Le16(1) + std::string(18, '\0') + Le32(24);
    const std::string body(1 << 20, 'x');
    uint64_t left = size - head.size();
    bool ok = write(pipe_fds[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
    while (ok && left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, body.size()));
      // The same pages go into the pipe again and again, not copied.
      iovec piece = {const_cast<char*>(body.data()), n};
      const ssize_t done = vmsplice(pipe_fds[1], &piece, 1, 0);
      ok = done > 0;
      if (ok) left -= static_cast<uint64_t>(done);
    }
    _exit(0);
  }
  // Only the writer may hold the pipe's writing end, or it never ends.
  close(pipe_fds[1]);
  const int read_fd = pipe_fds[0];
  const RunResult r = strpack::Run(kStrunpack, {"/dev/stdin", output}, "", "", [read_fd] {
    return dup2(read_fd, 0) == 0 && close(read_fd) == 0;
  });
  close(read_fd);
  waitpid(writer, nullptr, 0);
  return r;
}

// A data file cannot be longer than 4 GiB: strunpack reads one from a pipe up
// to that length and stops after it rather than read on without end.
TEST(LimitsLength, DataFileEndsBy4GiB) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  const RunResult whole = UnpackFromPipe(k4GiB, "/dev/null");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  const RunResult longer = UnpackFromPipe(k4GiB + 1, "/dev/null");
  EXPECT_EQ(longer.status, 255);
  EXPECT_EQ(longer.err, "/dev/stdin: not a valid data file (longer than 4 GiB)\n");
}

// A regular data file whose size is known to be over 4 GiB is refused before
// a byte of it is read or an output exists. The file is sparse, all NULs past
// its table: read, it would make an endless run of empty strings, which the
// file size limit of the run (1 MiB) would cut off with another message.
TEST(LimitsLength, RegularFileOver4GiBRefusedAtTheStart) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  TempDir dir;
  const std::string dat = dir.Path("big.dat");
  WriteFile(dat, BuildDataFile({"a", "b"}));
  ASSERT_EQ(truncate(dat.c_str(), static_cast<off_t>(k4GiB + 1)), 0);
  const RunResult r = strpack::Run(kStrunpack, {dat, dir.Path("out")}, "", "", [] {
    const rlimit one_mib = {1 << 20, 1 << 20};
    return setrlimit(RLIMIT_FSIZE, &one_mib) == 0;
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, dat + ": not a valid data file (longer than 4 GiB)\n");
  EXPECT_EQ(access(dir.Path("out").c_str(), F_OK), -1) << "an output was made";
}

}  // namespace
}  // namespace strpack

// strpack on text that cannot be read twice: a pipe, as its standard input.
// It is read once into a copy (memory up to a bound, a temporary file
// beyond) and converted from there: the data file is byte for byte the one
// the same text gives from a regular file, and nothing of the copy remains.
// A text that cannot make a data file is refused as it arrives.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/header.h"
#include "pack/piped_input.h"
#include "tests/model.h"
#include "tests/search_paths.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

// A text of exactly `size` bytes: strings of lines between separator lines,
// a section marker now and then, a CR LF line among them; no more than
// about 8000 strings, however long.
std::string TextOfSize(size_t size) {
  const size_t string_size = std::max<size_t>(16, size / 8000);
  const std::string line = "a line of text, long enough to be one " + std::string(20, '-');
  std::string text;
  for (unsigned i = 0; text.size() < size; i++) {
    const size_t end = text.size() + string_size;
    text += "string " + std::to_string(i) + (i % 7 == 3 ? "\r\n" : "\n");
    while (text.size() < end) text += line + "\n";
    text += i % 97 == 50 ? "%-\n" : "%%\n";
  }
  text.resize(size);
  return text;
}

// The data file strpack makes of `text` from a regular file in `dir`.
std::string FromRegularFile(const TempDir& dir, const std::string& text) {
  WriteFile(dir.Path("regular"), text);
  const RunResult r = Run(kStrpack, {"-s", "regular", "regular.dat"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadFile(dir.Path("regular.dat"));
}

// strpack in `dir` with `text` on a pipe as its standard input, TMPDIR set
// to dir/tmp.
RunResult PackFromPipe(const TempDir& dir, const std::string& text,
                       const std::function<bool()>& setup = nullptr) {
  const std::string tmp = dir.Path("tmp");
  return Run(kStrpack, {"-s", "/dev/stdin", "piped.dat"}, dir.path, text, [tmp, setup] {
    return setenv("TMPDIR", tmp.c_str(), 1) == 0 && (setup == nullptr || setup());
  });
}

TEST(PackPipe, SameDataFileAsFromARegularFile) {
  const size_t bound = pack::kPipedInMemory;
  for (const size_t size : {size_t{0}, size_t{1}, bound - 1, bound, bound + 1, 3 * bound + 7}) {
    for (const bool named : TempKinds()) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + KindName(named));
      TempDir dir;
      ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
      const std::string text = size == 1 ? "x" : TextOfSize(size);
      const RunResult r = PackFromPipe(dir, text, named ? DenyTmpfile : nullptr);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string data = ReadFile(dir.Path("piped.dat"));
      EXPECT_EQ(data, FromRegularFile(dir, text));
      EXPECT_EQ(model::CheckDataFile(data, model::ModelText(text, '%')), "");
      EXPECT_EQ(ListDir(dir.Path("tmp")), std::vector<std::string>{}) << "the copy remained";
    }
  }
}

TEST(PackPipe, HundredMiB) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
  const std::string text = TextOfSize(100 << 20);
  const RunResult r = PackFromPipe(dir, text);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir.Path("piped.dat")) == FromRegularFile(dir, text));
  EXPECT_EQ(ListDir(dir.Path("tmp")), std::vector<std::string>{});
}

// A writer that dies half way: what arrived before the pipe ended is the
// input.
TEST(PackPipe, WriterThatDiesHalfWay) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
  const std::string text = TextOfSize(600 * 1024);
  const size_t half = text.size() / 2;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    for (size_t at = 0; at < half;) {
      const ssize_t n = write(fds[1], text.data() + at, half - at);
      if (n <= 0) _exit(1);
      at += static_cast<size_t>(n);
    }
    raise(SIGKILL);
  }
  close(fds[1]);
  const int read_end = fds[0];
  const RunResult r =
      PackFromPipe(dir, "", [read_end] { return dup2(read_end, 0) == 0 && close(read_end) == 0; });
  close(read_end);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.Path("piped.dat")), FromRegularFile(dir, text.substr(0, half)));
}

// No room for the copy: the report names the temporary directory, and the
// previous data file stays. A tmpfs of 64 KiB in a mount namespace of the
// run's own.
// Mounts a tmpfs of 64 KiB on `dir` in a mount namespace of the calling
// process's own.
bool MountSmallTmpfs(const std::string& dir) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
}

TEST(PackPipe, FullTemporaryFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
  const std::string tmp = dir.Path("tmp");
  // Where no mount namespace can be had (a chroot, a container), skip.
  const pid_t probe = fork();
  if (probe == 0) _exit(MountSmallTmpfs(tmp) ? 0 : 1);
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    GTEST_SKIP() << "no mount namespace with a tmpfs here";
  }
  WriteFile(dir.Path("piped.dat"), "previous\n");
  const RunResult r =
      PackFromPipe(dir, TextOfSize(2 << 20), [tmp] { return MountSmallTmpfs(tmp); });
  ExpectFailed(
      r, "strpack: cannot keep the input from a pipe in " + tmp + "/: " + strerror(ENOSPC) + "\n");
  EXPECT_EQ(ReadFile(dir.Path("piped.dat")), "previous\n");
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"piped.dat", "tmp"}));
}

// A writer that would send 64 MiB, a start and then one piece over and over,
// to a strpack that must stop reading as soon as the text cannot make a data
// file: at its first NUL, or once it holds more strings than the limit. The
// report is the one a file gets; the writer is cut off, and nothing of the
// copy remains.
TEST(PackPipe, RefusedAsItArrives) {
  const struct {
    const char* what;
    std::string start, piece;
    // clang-format off
  } cases[] = {
      {"a NUL on line 3", std::string("a\nb\n\0", 5), "x\n"},
      {"a NUL after the memory copy", TextOfSize(300 * 1024) + std::string(1, '\0'), "x\n"},
      {"too many strings", "", "%%\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t writer = fork();
    if (writer == 0) {
      // Exits 0 when cut off, 1 when it could send all.
      signal(SIGPIPE, SIG_IGN);
      close(fds[0]);
      std::string all = c.start;
      while (all.size() < (64u << 20)) all += c.piece;
      for (size_t at = 0; at < all.size();) {
        const ssize_t n = write(fds[1], all.data() + at, all.size() - at);
        if (n < 0) _exit(errno == EPIPE ? 0 : 2);
        at += static_cast<size_t>(n);
      }
      _exit(1);
    }
    close(fds[1]);
    const int read_end = fds[0];
    const RunResult r = PackFromPipe(
        dir, "", [read_end] { return dup2(read_end, 0) == 0 && close(read_end) == 0; });
    close(read_end);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was not cut off";
    EXPECT_EQ(r.status, 255);
    if (c.piece == "%%\n") {
      const std::string tail = " strings, more than the limit of 16383\n";
      ASSERT_EQ(r.err.rfind("/dev/stdin: ", 0), 0u) << r.err;
      ASSERT_GT(r.err.size(), tail.size());
      ASSERT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
      const uint64_t strings = std::stoull(r.err.substr(12));
      EXPECT_GT(strings, 16383u);
      EXPECT_LT(strings, 1u << 20) << "read far past the limit";
    } else {
      const auto line = 1 + std::count(c.start.begin(), c.start.end(), '\n');
      EXPECT_EQ(r.err, "/dev/stdin: line " + std::to_string(line) +
                           ": holds a NUL byte, which a data file cannot store\n");
    }
    EXPECT_FALSE(FileExists(dir.Path("piped.dat")));
    EXPECT_EQ(ListDir(dir.Path("tmp")), std::vector<std::string>{}) << "the copy remained";
  }
}

// At the string limit and one past it, a piped text fares as the same text
// in a regular file: made, or refused with the same message.
TEST(PackPipe, StringLimitAsForARegularFile) {
  for (const size_t separators : {size_t{16382}, size_t{16383}}) {
    SCOPED_TRACE(separators);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
    std::string text;
    for (size_t i = 0; i < separators; i++) text += "%%\n";
    WriteFile(dir.Path("regular"), text);
    const RunResult file = strpack::Run(kStrpack, {"-s", "regular", "regular.dat"}, dir.path);
    const RunResult piped = PackFromPipe(dir, text);
    EXPECT_EQ(piped.status, file.status);
    if (separators == 16382) {
      EXPECT_EQ(piped.status, 0) << piped.err;
      EXPECT_EQ(ReadFile(dir.Path("piped.dat")), ReadFile(dir.Path("regular.dat")));
    } else {
      EXPECT_EQ(file.err, "regular: 16384 strings, more than the limit of 16383\n");
      EXPECT_EQ(piped.err, "/dev/stdin: 16384 strings, more than the limit of 16383\n");
    }
  }
}

// Under a file size limit the report names the copy that reached it, in
// memory or in the temporary directory, not the input.
TEST(PackPipe, CopyAtTheFileSizeLimit) {
  const struct {
    rlim_t limit;
    const char* where;  // "" for the temporary directory
  } cases[] = {{100 << 10, "memory"}, {400 << 10, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
    const rlimit limit = {c.limit, c.limit};
    const RunResult r = PackFromPipe(dir, TextOfSize(1 << 20),
                                     [limit] { return setrlimit(RLIMIT_FSIZE, &limit) == 0; });
    const std::string where = c.where[0] != '\0' ? c.where : dir.Path("tmp") + "/";
    ExpectFailed(r, "strpack: cannot keep the input from a pipe in " + where + ": " +
                        strerror(EFBIG) + "\n");
    EXPECT_EQ(ListDir(dir.Path("tmp")), std::vector<std::string>{});
  }
}

// A delimiter line of megabytes, without end or with one, with each
// delimiting character a line can be told by (CR by its third byte: CR CR
// LF is no delimiter line): what such a line holds past its start is not
// kept, so the copy takes no room for it, and the data file is the one the
// same text gives from a regular file, under a file size limit of 64 KiB
// that holds the copy in memory and in the temporary directory alike (of
// 1 MiB for the short lines, whose copy is some 500 KiB).
TEST(PackPipe, LongDelimiterLinesTakeNoRoom) {
  const std::string run(4 << 20, 'x');
  // 15000 strings, each of a length of its own, after delimiter lines of 2
  // to 9 bytes with text after their start or none: the copy's block ends
  // fall at places of such lines.
  std::string lines;
  for (unsigned i = 0; i < 15000; i++) {
    lines += std::string(i % 61, 's') + "\n" + (i % 3 == 0 ? "%-" : "%%") +
             std::string(i % 8, i % 2 ? 't' : '%') + (i % 4 == 0 ? "\r\n" : "\n");
  }
  const struct {
    const char* what;
    char delimiter;
    std::string text;
    rlim_t limit;  // of a file's size
    // clang-format off
  } cases[] = {
      {"a separator line without end", '%', "a\n%%" + run, 64 << 10},
      {"a separator line then a section marker line", '%',
       "a\n%%" + run + "\nb\r\n%-" + run + "\r\nc\n", 64 << 10},
      {"CR: separator lines by their third byte, and CR CR LF as text", '\r',
       "a\n\r\r" + run + "\n\r\r\n\r-" + run + "\nb\n\r\rx\n\r\r", 64 << 10},
      {"short delimiter lines across the blocks", '%', lines, 1 << 20},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string tmp = dir.Path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string delimiter(1, c.delimiter);
    WriteFile(dir.Path("regular"), c.text);
    const RunResult file =
        strpack::Run(kStrpack, {"-s", "-c", delimiter, "regular", "regular.dat"}, dir.path);
    ASSERT_EQ(file.status, 0) << file.err;
    const RunResult r = strpack::Run(
        kStrpack, {"-s", "-c", delimiter, "/dev/stdin", "piped.dat"}, dir.path, c.text, [&] {
          const rlimit limit = {c.limit, c.limit};
          return setenv("TMPDIR", tmp.c_str(), 1) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0;
        });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("piped.dat")), ReadFile(dir.Path("regular.dat")));
    EXPECT_EQ(ListDir(tmp), std::vector<std::string>{}) << "the copy remained";
  }
}

// What the copy of `text` must hold, worked out line by line: each delimiter
// line (by the model's rule) cut to its first three bytes and its newline.
std::string ExpectedCopy(const std::string& text, char delimiter) {
  std::string copy;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    std::string content = text.substr(at, end - at);
    if (nl != std::string::npos && !content.empty() && content.back() == '\r') content.pop_back();
    const bool delimiter_line = content.size() >= 2 && content[0] == delimiter &&
                                (content[1] == delimiter || content[1] == '-');
    copy += text.substr(at, delimiter_line ? std::min<size_t>(3, end - at) : end - at);
    if (nl != std::string::npos) copy += '\n';
    at = end + 1;
  }
  return copy;
}

// KeepPipedInput in this process, with `text` written to a pipe by a child:
// whether it kept the input, and the copy's bytes or the message.
bool KeepFromPipe(const std::string& text, char delimiter, std::string* copy, std::string* err) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) _exit(0);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  pack::Input input;
  input.name = "in";
  input.fd = fds[0];
  input.delimiter = delimiter;
  input.stat.st_mode = S_IFIFO;
  const bool kept = pack::KeepPipedInput(&input, err);
  copy->clear();
  char buf[65536];
  for (ssize_t n;
       kept && (n = pread(input.fd, buf, sizeof buf, static_cast<off_t>(copy->size()))) > 0;) {
    copy->append(buf, static_cast<size_t>(n));
  }
  close(input.fd);
  waitpid(writer, nullptr, 0);
  return kept;
}

class PipeLook : public OnEachSearchPath {};

// The look of the copy is the counting pass's scan on each table of
// kernels: delimiter lines cut to their start wherever they fall against
// the copy's 64 KiB reads and the scan's chunks, CR LF and CR as the
// delimiting character, and too many strings refused as they arrive.
TEST_P(PipeLook, CopyKeepsEachDelimiterLinesStart) {
  std::string lines;
  for (unsigned i = 0; i < 9000; i++) {
    lines += std::string(i * 7 % 130, 's') + (i % 5 == 0 ? "\r\n" : "\n") +
             (i % 3 == 0 ? "%-" : "%%") + std::string(i * 13 % 90, i % 2 ? 't' : '%') +
             (i % 4 == 0 ? "\r\n" : "\n");
  }
  const struct {
    const char* what;
    char delimiter;
    std::string text;
    // clang-format off
  } cases[] = {
      {"delimiter lines of every length across the reads", '%', lines},
      {"a separator line without end", '%', "a\n%%" + std::string(200000, 'x')},
      {"CR: separator lines by their third byte, CR CR LF as text", '\r',
       "a\n\r\r" + std::string(70000, 'y') + "\n\r\r\n\r-z\nb\n\r\rx\n\r\r"},
      {"no delimiter line", '%', std::string(100000, 'q') + "\n%\n% %\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy, err;
    ASSERT_TRUE(KeepFromPipe(c.text, c.delimiter, &copy, &err)) << err;
    EXPECT_TRUE(copy == ExpectedCopy(c.text, c.delimiter));
  }
  std::string too_many;
  for (size_t i = 0; i < kMaxStrings; i++) too_many += "a\n%%\n";
  std::string copy, err;
  EXPECT_FALSE(KeepFromPipe(too_many, '%', &copy, &err));
  EXPECT_NE(err, "");
}

INSTANTIATE_TEST_SUITE_P(Kernels, PipeLook, testing::ValuesIn(SearchPaths()), SearchPathName);

// Without unnamed files the copy that outgrows memory goes to a named file
// in TMPDIR, removed at once: a terminating signal that arrives right after
// the file is made (the shim, tests/call_shim.cc, sends it) waits until the
// name is gone, and then ends the run, which leaves nothing in TMPDIR.
TEST(PackPipe, SignalAtTheNamedCopyLeavesNothing) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string text = TextOfSize(pack::kPipedInMemory + 4096);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 0700), 0);
    const RunResult r = PackFromPipe(dir, text, [sig] {
      // A sanitized program takes the shim ahead of its run-time.
      const char* const asan = getenv("ASAN_OPTIONS");
      const std::string asan_options =
          std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0";
      return setenv("LD_PRELOAD", CALL_SHIM, 1) == 0 &&
             setenv("ASAN_OPTIONS", asan_options.c_str(), 1) == 0 &&
             setenv("STRPACK_SHIM_SIGNAL_AFTER_MKOSTEMP", std::to_string(sig).c_str(), 1) == 0 &&
             DenyTmpfile();
    });
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(ListDir(dir.Path("tmp")), std::vector<std::string>{}) << "the named copy remained";
    EXPECT_FALSE(FileExists(dir.Path("piped.dat")));
  }
}

// The report of a copy that cannot be kept names the input as what it is:
// a pipe as one, any other input (a terminal, a device) by its name.
TEST(PackPipe, CopyReportNamesTheInput) {
  const char* const saved = getenv("TMPDIR");
  const std::string saved_value = saved == nullptr ? "" : saved;
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a pipe" : "a terminal");
    TempDir dir;
    ASSERT_EQ(setenv("TMPDIR", dir.Path("missing").c_str(), 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t writer = fork();
    if (writer == 0) {
      close(fds[0]);
      const std::string text = TextOfSize(1 << 20);
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
        if (n <= 0) _exit(0);
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    pack::Input input;
    input.name = "/dev/tty9";
    input.fd = fds[0];
    input.stat.st_mode = fifo ? S_IFIFO : S_IFCHR;
    std::string err;
    EXPECT_FALSE(pack::KeepPipedInput(&input, &err));
    // TempDir takes TMPDIR too.
    if (saved == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", saved_value.c_str(), 1);
    }
    EXPECT_EQ(err, "strpack: cannot keep " +
                       std::string(fifo ? "the input from a pipe" : "/dev/tty9") + " in " +
                       dir.Path("missing") + "/: " + strerror(ENOENT));
    close(input.fd);
    waitpid(writer, nullptr, 0);
  }
}

}  // namespace
}  // namespace strpack

// Fault tests of both built programs: every failed run ends with status 255
// and the error report, and leaves every file as it was; every run that is
// killed leaves the previous output and no new file. Each test runs both
// programs from one table.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace strpack {
namespace {

// The 35-byte data file of "A\n%%\nBC\n".
const std::string kABCText = "A\n%%\nBC\n";
const std::string kABCData(
    "\x02\x00" "\x03\x00" "\x02\x00"
    "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
    "\x1C\x00\x00\x00" "\x1F\x00\x00\x00"
    "A\n\0BC\n\0", 35);

// One program, as the tests run it: `bin flags... input output`.
struct Tool {
  std::string name;
  std::string bin;
  std::vector<std::string> flags;
  std::string input;   // a small valid input
  std::string output;  // what it makes of `input`
  // Writes a valid input of about `size` bytes to `path`.
  std::function<void(const std::string& path, size_t size)> write_big;
};

// Writes `size` bytes made of `piece` repeated, then `tail`.
void WriteRepeated(const std::string& path, const std::string& piece, size_t size,
                   const std::string& head, const std::string& tail) {
  std::string block;
  while (block.size() < (1u << 20)) block += piece;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << head;
  for (size_t done = 0; done < size; done += block.size()) f << block;
  f << tail;
  f.close();
  ASSERT_TRUE(f) << "cannot write " << path;
}

const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools = {
      // One string of `size` bytes, then an empty one.
      {"strpack", kStrpack, {"-s"}, kABCText, kABCData,
       [](const std::string& path, size_t size) {
         WriteRepeated(path, "a line of text in one long string\n", size, "", "%%\n");
       }},
      // One string of `size` bytes.
      {"strunpack", kStrunpack, {}, kABCData, kABCText,
       [](const std::string& path, size_t size) {
         const std::string head(
             "\x01\x00" "\x00\x00" "\x00\x00"
             "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
             "\x18\x00\x00\x00", 24);
         WriteRepeated(path, "a line of text in one long string\n", size, head,
                       std::string(1, '\0'));
       }},
  };
  return tools;
}

RunResult RunTool(const Tool& tool, const std::string& input, const std::string& output,
                  const std::string& cwd) {
  std::vector<std::string> args = tool.flags;
  args.push_back(input);
  args.push_back(output);
  return Run(tool.bin, args, cwd);
}

// Runs the tool through the shell with `redirect` applied to its standard
// output (as in "> out").
RunResult RunToolRedirected(const Tool& tool, const std::vector<std::string>& flags,
                            const std::string& input, const std::string& output,
                            const std::string& redirect, const std::string& cwd) {
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + redirect, tool.bin};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(input);
  args.push_back(output);
  return Run("/bin/sh", args, cwd);
}

std::string ErrorText(const std::string& name, int error) {
  return name + ": " + strerror(error) + "\n";
}

// Every entry of `dir` with its kind, size, time of last change and, for
// files of up to 1 MiB, its bytes: equal before and after a run that must
// change nothing there.
std::string DirState(const std::string& dir) {
  std::string state;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    state += name + " mode " + std::to_string(st.st_mode) + " size " +
             std::to_string(st.st_size) + " ino " + std::to_string(st.st_ino) +
             " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) {
      char link[4096];
      const ssize_t n = readlink(path.c_str(), link, sizeof link);
      if (n > 0) state += " -> " + std::string(link, static_cast<size_t>(n));
    } else if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
      state += " bytes " + ReadFile(path);
    }
    state += "\n";
  }
  return state;
}

// A tmpfs mounted for the life of the object, when the test may mount one.
class Tmpfs {
 public:
  // Mounts at `path` (a directory) with `options`, such as "size=256k".
  // Returns "" or why it could not.
  std::string Mount(const std::string& path, const std::string& options) {
    if (geteuid() != 0) return "mounting a tmpfs needs root";
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("mount -t tmpfs -o ") + options + ": " + strerror(errno);
    }
    path_ = path;
    return "";
  }
  // Makes the mount read-only. Returns "" or why it could not.
  std::string MakeReadOnly() {
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("remount read-only: ") + strerror(errno);
    }
    return "";
  }
  ~Tmpfs() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }

 private:
  std::string path_;
};

uint64_t FreeBlocks(const std::string& path) {
  struct statvfs vfs;
  return statvfs(path.c_str(), &vfs) == 0 ? vfs.f_bfree : 0;
}

// Output to /dev/full: the first write, or the flush at the end, fails.
TEST(FaultDevFull, WriteErrorIsReported) {
  for (const Tool& tool : Tools()) {
    for (const size_t size : {size_t{0}, size_t{1} << 20}) {
      SCOPED_TRACE(tool.name + " input of " + std::to_string(size) + " bytes");
      TempDir dir;
      if (size == 0) {
        WriteFile(dir.Path("in"), tool.input);
      } else {
        tool.write_big(dir.Path("in"), size);
      }
      const std::string before = DirState(dir.path);
      const RunResult r = RunTool(tool, "in", "/dev/full", dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, ErrorText("/dev/full", ENOSPC));
      EXPECT_EQ(DirState(dir.path), before);
      struct stat st;
      ASSERT_EQ(stat("/dev/full", &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
  }
}

// A file system that fills up part of the way: the previous output of the
// same name is byte-identical and no temporary file is left, not even as
// space still taken.
TEST(FaultFullDisk, PreviousOutputStays) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("full").c_str(), 0755), 0);
    Tmpfs fs;
    const std::string why = fs.Mount(dir.Path("full"), "size=256k");
    if (!why.empty()) GTEST_SKIP() << why;
    tool.write_big(dir.Path("in"), 1 << 20);
    std::string previous;
    for (int i = 0; i < 2000; i++) previous += "previous " + std::to_string(i) + "\n";
    WriteFile(dir.Path("full/out"), previous);
    const uint64_t free_before = FreeBlocks(dir.Path("full"));

    const RunResult r = RunTool(tool, "in", "full/out", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ErrorText("full/out", ENOSPC));
    EXPECT_EQ(ReadFile(dir.Path("full/out")), previous);
    EXPECT_EQ(ListDir(dir.Path("full")), std::vector<std::string>{"out"});
    EXPECT_EQ(FreeBlocks(dir.Path("full")), free_before);
  }
}

// No inode left for the temporary file: refused before anything is written.
TEST(FaultFullDisk, NoInodeLeft) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("full").c_str(), 0755), 0);
    Tmpfs fs;
    // The root directory and "out" take both inodes.
    const std::string why = fs.Mount(dir.Path("full"), "size=1m,nr_inodes=2");
    if (!why.empty()) GTEST_SKIP() << why;
    WriteFile(dir.Path("in"), tool.input);
    WriteFile(dir.Path("full/out"), "previous\n");

    const RunResult r = RunTool(tool, "in", "full/out", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, ErrorText("full/out", ENOSPC));
    EXPECT_EQ(ReadFile(dir.Path("full/out")), "previous\n");
    EXPECT_EQ(ListDir(dir.Path("full")), std::vector<std::string>{"out"});
  }
}

// Inputs that cannot be read: a directory, a name that does not exist.
TEST(FaultInput, ReadErrorsLeaveThePreviousOutput) {
  struct Row {
    const char* input;
    int error;
  };
  const Row rows[] = {{"subdir", EISDIR}, {"missing", ENOENT}};
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.input);
      TempDir dir;
      ASSERT_EQ(mkdir(dir.Path("subdir").c_str(), 0755), 0);
      WriteFile(dir.Path("out"), "previous\n");
      const std::string before = DirState(dir.path);
      const RunResult r = RunTool(tool, row.input, "out", dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, ErrorText(row.input, row.error));
      EXPECT_EQ(DirState(dir.path), before);
    }
  }
}

TEST(FaultOutputDirectory, Missing) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    const std::string before = DirState(dir.path);
    const RunResult r = RunTool(tool, "in", "nodir/out", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, ErrorText("nodir/out", ENOENT));
    EXPECT_EQ(DirState(dir.path), before);
  }
}

// A directory that takes no new file, holding a previous output: a read-only
// mount for root (whom permission bits do not stop), mode 0555 otherwise.
TEST(FaultOutputDirectory, NotWritable) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    ASSERT_EQ(mkdir(dir.Path("ro").c_str(), 0755), 0);
    Tmpfs fs;
    int error = EACCES;
    if (geteuid() == 0) {
      std::string why = fs.Mount(dir.Path("ro"), "size=64k");
      WriteFile(dir.Path("ro/out"), "previous\n");
      if (why.empty()) why = fs.MakeReadOnly();
      if (!why.empty()) GTEST_SKIP() << "no unwritable directory for root: " << why;
      error = EROFS;
    } else {
      WriteFile(dir.Path("ro/out"), "previous\n");
      ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0555), 0);
    }
    const std::string before = DirState(dir.Path("ro"));
    const RunResult r = RunTool(tool, "in", "ro/out", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ErrorText("ro/out", error));
    EXPECT_EQ(DirState(dir.Path("ro")), before);
  }
}

// The output name leads to the input file itself.
TEST(FaultSameFile, OutputNamingTheInputIsRefused) {
  const char* const outputs[] = {"in", "./in", "sub/../in", "hard", "soft", "chain"};
  for (const Tool& tool : Tools()) {
    for (const char* output : outputs) {
      SCOPED_TRACE(tool.name + " " + output);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
      ASSERT_EQ(link(dir.Path("in").c_str(), dir.Path("hard").c_str()), 0);
      ASSERT_EQ(symlink("in", dir.Path("soft").c_str()), 0);
      ASSERT_EQ(symlink("soft", dir.Path("chain").c_str()), 0);
      const std::string before = DirState(dir.path);
      const RunResult r = RunTool(tool, "in", output, dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("in"), std::string::npos) << r.err;
      EXPECT_EQ(DirState(dir.path), before);
    }
  }
}

// The largest regular file open for writing in process `pid` on device
// `dev`: the temporary output, named or not.
off_t TemporaryOutputSize(pid_t pid, dev_t dev) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  off_t largest = -1;
  for (const std::string& fd : ListDir(fds)) {
    struct stat st;
    if (stat((fds + "/" + fd).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != dev) {
      continue;
    }
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    std::string key;
    int flags = 0;
    while (info >> key) {
      if (key == "flags:") {
        info >> std::oct >> flags;
        break;
      }
    }
    if ((flags & O_ACCMODE) != O_RDONLY) largest = std::max(largest, st.st_size);
  }
  return largest;
}

// Starts `tool` with `args` in `cwd`, with its standard output and error
// going to `out` and `err` (files outside cwd) and `setup` run in the child
// just before the program starts.
pid_t Spawn(const Tool& tool, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& out, const std::string& err,
            const std::function<bool()>& setup) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in_fd = open("/dev/null", O_RDONLY);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(125);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  if (!setup()) _exit(124);
  std::vector<char*> argv = {const_cast<char*>(tool.bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(tool.bin.c_str(), argv.data());
  _exit(127);
}

// Runs `tool flags... input output` in `cwd` with `setup`, as Run does.
RunResult RunWithSetup(const Tool& tool, const std::string& input, const std::string& output,
                       const std::string& cwd, const std::function<bool()>& setup) {
  TempDir logs;
  std::vector<std::string> args = tool.flags;
  args.push_back(input);
  args.push_back(output);
  RunResult result;
  const pid_t pid = Spawn(tool, args, cwd, logs.Path("out"), logs.Path("err"), setup);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << tool.bin;
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(logs.Path("out"));
  result.err = ReadFile(logs.Path("err"));
  return result;
}

bool NoSetup() { return true; }

// Starts `tool` on a 256 MiB input in a fresh directory holding a previous
// "out", kills it with SIGKILL once its temporary output has passed 1 MiB,
// and checks that "out" is byte-identical. Returns the names the directory
// holds afterwards that it did not hold before.
std::vector<std::string> KillMidRun(const Tool& tool, const std::function<bool()>& setup) {
  TempDir dir, logs;
  tool.write_big(dir.Path("big"), 256u << 20);
  WriteFile(dir.Path("out"), "previous output\n");
  const std::string out_before = DirState(dir.path);
  const std::vector<std::string> names_before = ListDir(dir.path);
  struct stat dir_st;
  if (stat(dir.path.c_str(), &dir_st) != 0) {
    ADD_FAILURE() << "stat " << dir.path;
    return {};
  }
  std::vector<std::string> args = tool.flags;
  args.push_back("big");
  args.push_back("out");
  const pid_t pid = Spawn(tool, args, dir.path, logs.Path("out"), logs.Path("err"), setup);
  // Wait until a megabyte of the output is written, then kill.
  int status = 0;
  bool ended = false;
  off_t seen = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    seen = TemporaryOutputSize(pid, dir_st.st_dev);
    if (seen >= (1 << 20)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_GE(seen, 1 << 20) << "the run ended (status " << status
                           << ") before its temporary output grew";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(ReadFile(dir.Path("out")), "previous output\n");
  std::vector<std::string> added;
  for (const std::string& name : ListDir(dir.path)) {
    if (std::find(names_before.begin(), names_before.end(), name) == names_before.end()) {
      added.push_back(name);
    }
  }
  return added;
}

// SIGKILL while the output is being written: the previous output is
// byte-identical and the directory holds no new file.
TEST(FaultKill, MidRunLeavesThePreviousOutput) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    EXPECT_EQ(KillMidRun(tool, NoSetup), std::vector<std::string>{});
  }
}

// Where there is no O_TMPFILE the output goes to a named temporary file beside
// the target: renamed into place, removed on failure; only a killed run can
// leave it behind, as the hidden ".out.tmp..." file.
TEST(FaultNoTmpfile, NamedTemporaryReplacesTheTarget) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    WriteFile(dir.Path("out"), "previous\n");
    ASSERT_EQ(chmod(dir.Path("out").c_str(), 0640), 0);
    const RunResult r = RunWithSetup(tool, "in", "out", dir.path, DenyTmpfile);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("out")), tool.output);
    struct stat st;
    ASSERT_EQ(stat(dir.Path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
  }
}

TEST(FaultNoTmpfile, FailedWriteRemovesTheNamedTemporary) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    tool.write_big(dir.Path("in"), 1 << 20);
    WriteFile(dir.Path("out"), "previous\n");
    const std::string before = DirState(dir.path);
    // Writes past 64 KiB fail with EFBIG.
    const RunResult r = RunWithSetup(tool, "in", "out", dir.path, [] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {64 << 10, 64 << 10};
      return setrlimit(RLIMIT_FSIZE, &limit) == 0 && DenyTmpfile();
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, ErrorText("out", EFBIG));
    EXPECT_EQ(DirState(dir.path), before);
  }
}

TEST(FaultNoTmpfile, KilledRunLeavesOnlyTheHiddenTemporary) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    const std::vector<std::string> added = KillMidRun(tool, DenyTmpfile);
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
    EXPECT_EQ(added[0].rfind(".out.tmp", 0), 0u) << added[0];
  }
}

// Outputs that are not regular files are written, never replaced.
TEST(FaultSpecialOutput, DevNull) {
  struct stat null_before;
  ASSERT_EQ(stat("/dev/null", &null_before), 0);
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    const std::string before = DirState(dir.path);
    const RunResult r = RunTool(tool, "in", "/dev/null", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(DirState(dir.path), before);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, null_before.st_rdev);
  }
}

// The names of the standard output as an open descriptor.
const char* const kStdoutNames[] = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"};

TEST(FaultSpecialOutput, DevStdoutPipe) {
  for (const Tool& tool : Tools()) {
    for (const char* name : kStdoutNames) {
      SCOPED_TRACE(tool.name + " " + name);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      const std::string before = DirState(dir.path);
      const RunResult r = RunTool(tool, "in", name, dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, tool.output);
      EXPECT_EQ(DirState(dir.path), before);
    }
  }
  struct stat st;
  ASSERT_EQ(lstat("/dev/stdout", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The standard output redirected to a regular file gets the same bytes as a
// pipe would: the output written where the redirection put it, then the
// summary; a file opened for appending keeps what it held.
TEST(FaultSpecialOutput, DevStdoutRegularFile) {
  auto summary = [](const std::string& name) {
    return "\"in\" converted to \"" + name +
           "\"\nThere were 2 strings\nLongest string: 3 bytes\nShortest string: 2 bytes\n";
  };
  struct Row {
    const char* redirect;
    bool with_summary;  // strpack without -s
  };
  const Row rows[] = {{"> log", false}, {">> log", false}, {"> log", true}, {">> log", true}};
  for (const Tool& tool : Tools()) {
    for (const char* name : kStdoutNames) {
      for (const Row& row : rows) {
        if (row.with_summary && tool.bin != kStrpack) continue;
        SCOPED_TRACE(tool.name + " " + name + " " + row.redirect +
                     (row.with_summary ? " with summary" : ""));
        TempDir dir;
        WriteFile(dir.Path("in"), tool.input);
        WriteFile(dir.Path("log"), "previous log\n");
        struct stat log_before;
        ASSERT_EQ(stat(dir.Path("log").c_str(), &log_before), 0);
        const RunResult r = RunToolRedirected(
            tool, row.with_summary ? std::vector<std::string>{} : tool.flags, "in", name,
            row.redirect, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = std::string(row.redirect) == ">> log" ? "previous log\n" : "";
        expected += tool.output;
        if (row.with_summary) expected += summary(name);
        EXPECT_EQ(ReadFile(dir.Path("log")), expected);
        // Written in place, not replaced.
        struct stat log_after;
        ASSERT_EQ(stat(dir.Path("log").c_str(), &log_after), 0);
        EXPECT_EQ(log_after.st_ino, log_before.st_ino);
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "log"}));
      }
    }
  }
}

// A symbolic link as output keeps the link and replaces the file it leads
// to, or creates it there when it does not exist yet.
TEST(FaultSpecialOutput, SymbolicLinkKeepsTheLink) {
  struct Row {
    const char* link;     // the output name, a link in sub/
    const char* target;   // what it holds, relative to sub/
    const char* reached;  // the file replaced, relative to the test directory
    bool exists;
    std::vector<std::string> top_after, sub_after;  // what the directories hold
  };
  const Row rows[] = {
      {"sub/out", "real", "sub/real", true, {"in", "sub"}, {"out", "real"}},
      {"sub/out", "../top", "top", true, {"in", "sub", "top"}, {"out"}},
      {"sub/out", "new", "sub/new", false, {"in", "sub"}, {"new", "out"}},
  };
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.link + " -> " + row.target);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
      ASSERT_EQ(symlink(row.target, dir.Path(row.link).c_str()), 0);
      if (row.exists) {
        WriteFile(dir.Path(row.reached), "previous\n");
        ASSERT_EQ(chmod(dir.Path(row.reached).c_str(), 0640), 0);
      }
      const RunResult r = RunTool(tool, "in", row.link, dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat st;
      ASSERT_EQ(lstat(dir.Path(row.link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      char link[256];
      const ssize_t n = readlink(dir.Path(row.link).c_str(), link, sizeof link);
      EXPECT_EQ(std::string(link, n > 0 ? static_cast<size_t>(n) : 0), row.target);
      EXPECT_EQ(ReadFile(dir.Path(row.reached)), tool.output);
      ASSERT_EQ(stat(dir.Path(row.reached).c_str(), &st), 0);
      if (row.exists) {
        EXPECT_EQ(st.st_mode & 0777, 0640u);
      }
      EXPECT_EQ(ListDir(dir.path), row.top_after);
      EXPECT_EQ(ListDir(dir.Path("sub")), row.sub_after);
    }
  }
}

}  // namespace
}  // namespace strpack

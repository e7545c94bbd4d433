// The output behaviours of both built programs, which they share through
// io/: how an output is replaced (permission bits, owner, links),
// what becomes of devices, FIFOs and the standard output, and the faults:
// every failed run ends with status 255 and the error report, and leaves
// every file as it was; every run that is killed leaves the previous output
// and no new file. Each test runs both programs from the one table, Tools().

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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

// Every entry of `dir` with its kind, size, time of last change and, for
// files of up to 1 MiB, its bytes: equal before and after a run that must
// change nothing there.
std::string DirState(const std::string& dir) {
  std::string state;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    state += name + " mode " + std::to_string(st.st_mode) + " size " + std::to_string(st.st_size) +
             " ino " + std::to_string(st.st_ino) + " mtime " + std::to_string(st.st_mtim.tv_sec) +
             "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) {
      state += " -> " + LinkTarget(path);
    } else if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
      state += " bytes " + ReadFile(path);
    }
    state += "\n";
  }
  return state;
}

// The inputs the output tests feed each program: its small one, one string
// of 1 MiB, and 3000 short strings with sections; the big two pass through
// many output blocks.
enum class Input { kSmall, kBig, kMany };
constexpr Input kInputs[] = {Input::kSmall, Input::kBig, Input::kMany};

std::string InputName(Input input) {
  return input == Input::kSmall ? " small input"
         : input == Input::kBig ? " big input"
                                : " many strings";
}

// Writes `input` for `tool` as "in" in `dir`, and returns what the tool makes
// of it as a regular file.
std::string WriteInput(const Tool& tool, Input input, const TempDir& dir) {
  if (input == Input::kSmall) {
    WriteFile(dir.Path("in"), tool.input);
    return tool.output;
  }
  if (input == Input::kBig) {
    tool.write_big(dir.Path("in"), 1 << 20);
  } else {
    WriteFile(dir.Path("in"), tool.many);
  }
  const RunResult r = RunTool(tool, "in", "regular", dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string output = ReadFile(dir.Path("regular"));
  unlink(dir.Path("regular").c_str());
  return output;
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
    for (const Input input : kInputs) {
      SCOPED_TRACE(tool.name + InputName(input));
      TempDir dir;
      ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
      WriteInput(tool, input, dir);
      const std::string before = DirState(dir.path);
      // As the unprivileged user: a run that replaced the device would fail.
      const RunResult r = RunUnprivileged(tool.bin, tool.Args("in", "/dev/full"), dir.path);
      ExpectFailed(r, ErrorText("/dev/full", ENOSPC));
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
    ExpectFailed(r, ErrorText("full/out", ENOSPC));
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
      ExpectFailed(r, ErrorText(row.input, row.error));
      EXPECT_EQ(DirState(dir.path), before);
    }
  }
}

// Outputs that cannot be opened: a directory, a name in a directory that
// does not exist, a link that leads to itself.
TEST(FaultOutputDirectory, OutputCannotBeOpened) {
  struct Row {
    const char* output;
    int error;
  };
  const Row rows[] = {{"adir", EISDIR}, {"nodir/out", ENOENT}, {"loop", ELOOP}};
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.output);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      ASSERT_EQ(mkdir(dir.Path("adir").c_str(), 0755), 0);
      ASSERT_EQ(symlink("loop", dir.Path("loop").c_str()), 0);
      const std::string before = DirState(dir.path);
      const RunResult r = RunTool(tool, "in", row.output, dir.path);
      ExpectFailed(r, ErrorText(row.output, row.error));
      EXPECT_EQ(DirState(dir.path), before);
      EXPECT_EQ(ListDir(dir.Path("adir")), std::vector<std::string>{});
    }
  }
}

// A user who may not write the output is refused: a previous output that is
// read-only, or a new one in a directory that takes no new file. Run as the
// unprivileged user, whom permission bits stop.
TEST(FaultOutputDirectory, UserMayNotWrite) {
  for (const Tool& tool : Tools()) {
    for (const bool read_only_file : {true, false}) {
      SCOPED_TRACE(tool.name + (read_only_file ? " read-only output" : " read-only directory"));
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      if (read_only_file) {
        WriteFile(dir.Path("out"), "previous\n");
        ASSERT_EQ(chmod(dir.Path("out").c_str(), 0444), 0);
      }
      ASSERT_EQ(chmod(dir.path.c_str(), read_only_file ? 0777 : 0555), 0);
      const std::string before = DirState(dir.path);
      const RunResult r = RunUnprivileged(tool.bin, tool.Args("in", "out"), dir.path);
      ExpectFailed(r, ErrorText("out", EACCES));
      EXPECT_EQ(DirState(dir.path), before);
    }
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
    std::string error = ErrorText("ro/out", EACCES);
    if (geteuid() == 0) {
      std::string why = fs.Mount(dir.Path("ro"), "size=64k");
      WriteFile(dir.Path("ro/out"), "previous\n");
      if (why.empty()) why = fs.MakeReadOnly();
      if (!why.empty()) GTEST_SKIP() << "no unwritable directory for root: " << why;
      error = ErrorText("ro/out", EROFS);
    } else {
      // The file itself is writable; its directory takes no new file.
      WriteFile(dir.Path("ro/out"), "previous\n");
      ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0555), 0);
      error =
          "ro/out: cannot create a temporary file in ro/: " + std::string(strerror(EACCES)) + "\n";
    }
    const std::string before = DirState(dir.Path("ro"));
    const RunResult r = RunTool(tool, "in", "ro/out", dir.path);
    ExpectFailed(r, error);
    EXPECT_EQ(DirState(dir.Path("ro")), before);
  }
}

// The output name leads to the input file itself, by any name: the run is
// refused with a message that names the output and then the input, and the
// directory stays as it was.
TEST(FaultSameFile, OutputNamingTheInputIsRefused) {
  struct Row {
    const char* input;
    const char* output;  // "@" stands for the test directory
  };
  const Row rows[] = {{"in", "in"},   {"in", "./in"}, {"in", "sub/../in"}, {"in", "@/in"},
                      {"in", "hard"}, {"hard", "in"}, {"in", "soft"},      {"in", "chain"},
                      {"soft", "in"}, {"chain", "in"}};
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.input + " " + row.output);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
      ASSERT_EQ(link(dir.Path("in").c_str(), dir.Path("hard").c_str()), 0);
      ASSERT_EQ(symlink("in", dir.Path("soft").c_str()), 0);
      ASSERT_EQ(symlink("soft", dir.Path("chain").c_str()), 0);
      const std::string output =
          row.output[0] == '@' ? dir.path + (row.output + 1) : std::string(row.output);
      const std::string before = DirState(dir.path);
      const RunResult r = RunTool(tool, row.input, output, dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(output + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(row.input, output.size()), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(DirState(dir.path), before);
      EXPECT_EQ(ListDir(dir.Path("sub")), std::vector<std::string>{});
    }
  }
}

// /dev/stdout, with the standard output appended to the input, is one more
// name of the input.
TEST(FaultSameFile, StandardOutputOntoTheInputIsRefused) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    const RunResult r = RunToolRedirected(tool, tool.flags, "in", "/dev/stdout", ">>in", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("/dev/stdout: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("in", 13), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("in")), tool.input);
  }
}

// The largest regular file open for writing in process `pid` on device
// `dev`: the temporary output, named or not.
off_t TemporaryOutputSize(pid_t pid, dev_t dev) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  off_t largest = -1;
  for (const std::string& fd : ListDir(fds)) {
    struct stat st;
    if (stat((fds + "/" + fd).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev) {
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

// Starts `tool` on a 256 MiB input in a fresh directory holding a previous
// "out", sends it `sig` once its temporary output has passed 1 MiB,
// and checks that "out" is byte-identical. Returns the names the directory
// holds afterwards that it did not hold before.
std::vector<std::string> KillMidRun(const Tool& tool, const std::function<bool()>& setup,
                                    int sig = SIGKILL) {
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
  const std::vector<std::string> args = tool.Args("big", "out");
  const pid_t pid = Start(tool.bin, args, dir.path, logs.Path("out"), logs.Path("err"), setup);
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
    kill(pid, sig);
    waitpid(pid, &status, 0);
  }
  EXPECT_GE(seen, 1 << 20) << "the run ended (status " << status
                           << ") before its temporary output grew";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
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
    EXPECT_EQ(KillMidRun(tool, nullptr), std::vector<std::string>{});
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
    const RunResult r = RunTool(tool, "in", "out", dir.path, DenyTmpfile);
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
    const RunResult r = RunTool(tool, "in", "out", dir.path, [] {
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

// A previous output is replaced whole by a new file renamed into place: its
// permission bits stay, and another hard link to it keeps the old bytes. A
// file that could not be opened for writing is not replaced either.
TEST(OutputReplace, KeepsThePermissionBits) {
  const std::string previous(10000, 'o');
  for (const Tool& tool : Tools()) {
    for (const mode_t mode : {0600, 0604, 0640, 0644, 0664, 0755, 0444}) {
      for (const bool linked : {false, true}) {
        SCOPED_TRACE(tool.name + " mode " + std::to_string(mode) + (linked ? " linked" : ""));
        TempDir dir;
        WriteFile(dir.Path("in"), tool.input);
        WriteFile(dir.Path("out"), previous);
        ASSERT_EQ(chmod(dir.Path("out").c_str(), mode), 0);
        std::vector<std::string> names = {"in", "out"};
        if (linked) {
          ASSERT_EQ(link(dir.Path("out").c_str(), dir.Path("keep").c_str()), 0);
          names = {"in", "keep", "out"};
        }
        const RunResult r = RunTool(tool, "in", "out", dir.path);
        if (mode == 0444 && geteuid() != 0) {
          EXPECT_EQ(r.status, 255);
          EXPECT_EQ(ReadFile(dir.Path("out")), previous);
        } else {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(ReadFile(dir.Path("out")), tool.output);
        }
        EXPECT_EQ(PermissionsOf(dir.Path("out")), mode);
        if (linked) {
          EXPECT_EQ(ReadFile(dir.Path("keep")), previous);
        }
        EXPECT_EQ(ListDir(dir.path), names);
      }
    }
  }
}

// A new output takes the mode 0666 less the umask: the one the run is
// given, and the one it inherits from the tests.
TEST(OutputReplace, NewFileTakesTheUmask) {
  const mode_t inherited = umask(022);
  umask(inherited);
  for (const Tool& tool : Tools()) {
    for (const int mask : {027, 002, 0, -1}) {
      const mode_t used = mask < 0 ? inherited : static_cast<mode_t>(mask);
      SCOPED_TRACE(tool.name + " umask " + std::to_string(used) + (mask < 0 ? " inherited" : ""));
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      const RunResult r = RunTool(tool, "in", "new", dir.path, [mask] {
        if (mask >= 0) umask(static_cast<mode_t>(mask));
        return true;
      });
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.Path("new")), tool.output);
      EXPECT_EQ(PermissionsOf(dir.Path("new")), 0666 & ~used);
    }
  }
}

// /dev/null takes the output and stays the device. Run as the unprivileged
// user: a run that replaced it would fail instead of destroying it. strpack
// also without -s, printing its summary with the name.
TEST(FaultSpecialOutput, DevNull) {
  struct stat null_before;
  ASSERT_EQ(stat("/dev/null", &null_before), 0);
  for (const Tool& tool : Tools()) {
    for (const Input input : kInputs) {
      for (const bool with_summary : {false, true}) {
        if (with_summary && tool.bin != kStrpack) continue;
        SCOPED_TRACE(tool.name + InputName(input) + (with_summary ? " with summary" : ""));
        TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        WriteInput(tool, input, dir);
        const std::string before = DirState(dir.path);
        const RunResult r =
            RunUnprivileged(tool.bin,
                            with_summary ? std::vector<std::string>{"in", "/dev/null"}
                                         : tool.Args("in", "/dev/null"),
                            dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (with_summary) {
          EXPECT_EQ(r.out.rfind("\"in\" converted to \"/dev/null\"\n", 0), 0u) << r.out;
        } else {
          EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(DirState(dir.path), before);
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, null_before.st_rdev);
      }
    }
  }
}

// The names of the standard output as an open descriptor.
const char* const kStdoutNames[] = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                    "/proc/thread-self/fd/1"};

// Through a pipe, the output is what a regular file gets, byte for byte,
// also when it takes many output blocks.
TEST(FaultSpecialOutput, DevStdoutPipe) {
  for (const Tool& tool : Tools()) {
    for (const Input input : kInputs) {
      for (const char* name : kStdoutNames) {
        SCOPED_TRACE(tool.name + " " + name + InputName(input));
        TempDir dir;
        const std::string expected = WriteInput(tool, input, dir);
        const std::string before = DirState(dir.path);
        const RunResult r = RunTool(tool, "in", name, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);
        EXPECT_EQ(DirState(dir.path), before);
      }
    }
  }
  struct stat st;
  ASSERT_EQ(lstat("/dev/stdout", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The standard output redirected to a regular file gets the same bytes as a
// pipe would: the output written where the redirection put it, and nothing
// else (strpack's summary goes to the standard error); a file opened for
// appending keeps what it held.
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
        const RunResult r =
            RunToolRedirected(tool, row.with_summary ? std::vector<std::string>{} : tool.flags,
                              "in", name, row.redirect, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = std::string(row.redirect) == ">> log" ? "previous log\n" : "";
        expected += tool.output;
        EXPECT_EQ(ReadFile(dir.Path("log")), expected);
        EXPECT_EQ(r.err, row.with_summary ? summary(name) : "");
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
// to, or creates it there when it does not exist yet: links relative to
// their own directories, chains of links, links through other directories.
TEST(FaultSpecialOutput, SymbolicLinkKeepsTheLink) {
  struct Link {
    const char* name;    // relative to the test directory
    const char* target;  // what it holds, relative to its own directory
  };
  struct Row {
    const char* output;
    std::vector<Link> links;
    const char* reached;  // the file replaced, relative to the test directory
    bool exists;
    std::vector<std::string> top_after, sub_after;  // what the directories hold
  };
  // clang-format off
  const Row rows[] = {
      {"sub/out", {{"sub/out", "real"}}, "sub/real", true,
       {"in", "other", "sub"}, {"out", "real"}},
      {"sub/out", {{"sub/out", "../top"}}, "top", true,
       {"in", "other", "sub", "top"}, {"out"}},
      {"sub/out", {{"sub/out", "new"}}, "sub/new", false,
       {"in", "other", "sub"}, {"new", "out"}},
      {"sub/out", {{"sub/out", "../hop"}, {"hop", "real"}}, "real", true,
       {"hop", "in", "other", "real", "sub"}, {"out"}},
      {"out", {{"out", "sub/real"}}, "sub/real", true,
       {"in", "other", "out", "sub"}, {"real"}},
      {"chain", {{"chain", "out"}, {"out", "sub/real"}}, "sub/real", true,
       {"chain", "in", "other", "out", "sub"}, {"real"}},
      {"other/far", {{"other/far", "../sub/inner"}, {"sub/inner", "real"}}, "sub/real", true,
       {"in", "other", "sub"}, {"inner", "real"}},
      {"out", {{"out", "sub/new"}}, "sub/new", false,
       {"in", "other", "out", "sub"}, {"new"}},
      {"out", {{"out", "new"}}, "new", false,
       {"in", "new", "other", "out", "sub"}, {}},
  };
  // clang-format on
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.output + " -> " + row.links[0].target);
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.Path("other").c_str(), 0755), 0);
      for (const Link& l : row.links) {
        ASSERT_EQ(symlink(l.target, dir.Path(l.name).c_str()), 0);
      }
      if (row.exists) {
        WriteFile(dir.Path(row.reached), "previous\n");
        ASSERT_EQ(chmod(dir.Path(row.reached).c_str(), 0640), 0);
      }
      const RunResult r = RunTool(tool, "in", row.output, dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      for (const Link& l : row.links) {
        EXPECT_TRUE(IsSymlink(dir.Path(l.name))) << l.name;
        EXPECT_EQ(LinkTarget(dir.Path(l.name)), l.target);
      }
      EXPECT_EQ(ReadFile(dir.Path(row.reached)), tool.output);
      EXPECT_TRUE(S_ISREG(EntryMode(dir.Path(row.reached))));
      if (row.exists) {
        EXPECT_EQ(PermissionsOf(dir.Path(row.reached)), 0640u);
      }
      EXPECT_EQ(ListDir(dir.path), row.top_after);
      EXPECT_EQ(ListDir(dir.Path("sub")), row.sub_after);
      const bool far = std::string(row.output) == "other/far";
      EXPECT_EQ(ListDir(dir.Path("other")),
                far ? std::vector<std::string>{"far"} : std::vector<std::string>{});
    }
  }
}

// A FIFO as output is written, not replaced, with what a regular file gets,
// also when it takes many output blocks.
TEST(FaultSpecialOutput, FifoIsWrittenDirectly) {
  for (const Tool& tool : Tools()) {
    for (const Input input : kInputs) {
      SCOPED_TRACE(tool.name + InputName(input));
      TempDir dir;
      const std::string expected = WriteInput(tool, input, dir);
      ASSERT_EQ(mkfifo(dir.Path("out").c_str(), 0666), 0);
      // A reader, and a writer of our own so that the reader sees no end
      // before the program has opened and closed its end.
      const int rfd = open(dir.Path("out").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(rfd, 0);
      const int keep = open(dir.Path("out").c_str(), O_WRONLY);
      ASSERT_GE(keep, 0);
      fcntl(rfd, F_SETFL, 0);
      std::string got;
      std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(rfd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      });
      const RunResult r = RunTool(tool, "in", "out", dir.path);
      close(keep);
      reader.join();
      close(rfd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
      EXPECT_TRUE(S_ISFIFO(EntryMode(dir.Path("out"))));
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
    }
  }
}

// The standard output as a descriptor of this process through /proc/<pid>,
// in the programs' own PID namespace and, as root, from a new one whose
// /proc is not its own: a file opened for appending keeps what it held.
TEST(FaultSpecialOutput, DevStdoutInAnyPidNamespace) {
  struct Row {
    const char* what;
    const char* script;  // "$0" is the program, "$@" its flags and input
    bool needs_root;
  };
  // clang-format off
  const Row rows[] = {
      {"/proc/$$/fd/1", "exec \"$0\" \"$@\" /proc/$$/fd/1 >> log", false},
      {"/dev/stdout in a new PID namespace", "\"$0\" \"$@\" /dev/stdout >> log", true},
  };
  // clang-format on
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.what);
      if (row.needs_root && geteuid() != 0) continue;
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      WriteFile(dir.Path("log"), "previous log\n");
      std::vector<std::string> args = {"-c", row.script, tool.bin};
      args.insert(args.end(), tool.flags.begin(), tool.flags.end());
      args.push_back("in");
      const RunResult r = strpack::Run("/bin/sh", args, dir.path, "", [&] {
        return !row.needs_root || unshare(CLONE_NEWPID) == 0;
      });
      ASSERT_NE(r.status, 124) << "cannot make a PID namespace";
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.Path("log")), "previous log\n" + tool.output);
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "log"}));
    }
  }
}

// A plain path to a regular file is replaced, even when that file is also
// open as the standard output.
TEST(FaultSpecialOutput, PlainPathAlsoOpenAsStdoutIsReplaced) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    WriteFile(dir.Path("log"), "previous log\n");
    struct stat before, after;
    ASSERT_EQ(stat(dir.Path("log").c_str(), &before), 0);
    const RunResult r = RunToolRedirected(tool, tool.flags, "in", "log", ">> log", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("log")), tool.output);
    ASSERT_EQ(stat(dir.Path("log").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
  }
}

// The signals that end a process remove a named temporary (SIGKILL aside),
// and the run still dies of the signal.
TEST(FaultSignal, TerminatingSignalRemovesTheNamedTemporary) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGALRM}) {
      SCOPED_TRACE(tool.name + " " + strsignal(sig));
      const std::vector<std::string> added = KillMidRun(
          tool,
          [sig] {
            signal(sig, SIG_DFL);
            return DenyTmpfile();
          },
          sig);
      EXPECT_EQ(added, std::vector<std::string>{});
    }
  }
}

// A signal ignored when the run starts (SIGINT in a background job, SIGHUP
// under nohup) stays ignored while a named temporary exists: the run ends
// as usual.
TEST(FaultSignal, IgnoredSignalStaysIgnored) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    for (const int sig : {SIGINT, SIGHUP}) {
      SCOPED_TRACE(tool.name + " " + strsignal(sig));
      TempDir dir, logs;
      tool.write_big(dir.Path("big"), 64u << 20);
      WriteFile(dir.Path("out"), "previous output\n");
      struct stat st;
      ASSERT_EQ(stat(dir.path.c_str(), &st), 0);
      const std::vector<std::string> args = tool.Args("big", "out");
      const pid_t pid = Start(tool.bin, args, dir.path, logs.Path("out"), logs.Path("err"), [sig] {
        signal(sig, SIG_IGN);
        return DenyTmpfile();
      });
      ASSERT_GT(pid, 0);
      off_t seen = -1;
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (waitpid(pid, &status, WNOHANG) != pid) {
        if (seen < (1 << 20)) {
          seen = TemporaryOutputSize(pid, st.st_dev);
          if (seen >= (1 << 20)) kill(pid, sig);
        }
        if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_GE(seen, 1 << 20) << "the run ended before its output grew";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"big", "out"}));
      ASSERT_EQ(stat(dir.Path("out").c_str(), &st), 0);
      EXPECT_GE(st.st_size, (64 << 20) - 100);
    }
  }
}

// SIGTERM sent as soon as the finished output gets its temporary name, while
// the rename over the previous output waits for the data (as on ext4): the
// run ends with the output in place or not, and never leaves the name.
TEST(FaultSignal, TermDuringTheRenameLeavesNothing) {
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir, logs;
    tool.write_big(dir.Path("big"), 16u << 20);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_CREATE), 0);
    const std::vector<std::string> args = tool.Args("big", "out");
    int named = 0, tries = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (; tries < 300 && std::chrono::steady_clock::now() < deadline; tries++) {
      const pid_t pid = Start(tool.bin, args, dir.path, logs.Path("out"), logs.Path("err"), [] {
        signal(SIGTERM, SIG_DFL);
        return true;
      });
      ASSERT_GT(pid, 0);
      bool sent = false;
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) != pid) {
        pollfd p = {watch, POLLIN, 0};
        if (sent || poll(&p, 1, 1) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n && !sent;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->len > 0 && std::string(e->name).rfind(".out.tmp", 0) == 0) {
            kill(pid, SIGTERM);
            sent = true;
            named++;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      char drain[4096];
      while (read(watch, drain, sizeof drain) > 0) {
      }
      const std::vector<std::string> names = ListDir(dir.path);
      if (names != std::vector<std::string>{"big", "out"}) {
        ADD_FAILURE() << "try " << tries << ", status " << status << ": "
                      << testing::PrintToString(names);
        break;
      }
    }
    close(watch);
    EXPECT_GT(named, 0) << "the temporary never got a name in " << tries << " tries";
  }
}

// Where there is no O_TMPFILE, another user watching the directory never
// gets to open the named temporary of a file only its owner may read.
TEST(FaultNoTmpfile, OtherUserNeverOpensTheTemporary) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    WriteFile(dir.Path("in"), tool.input);
    WriteFile(dir.Path("out"), "secret\n");
    ASSERT_EQ(chmod(dir.Path("out").c_str(), 0600), 0);
    int report[2], started[2], stop[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const pid_t reader = fork();
    if (reader == 0) {
      // Opens every new name as soon as it appears; reports how many opened.
      // Stops when the stop pipe is closed, after the events queued by then
      // (a pipe, not a signal: a signal that came between two reads would
      // be lost).
      close(stop[1]);
      const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      if (!BecomeUser(65534, 65534, {}) || watch < 0 ||
          inotify_add_watch(watch, dir.path.c_str(), IN_CREATE) < 0) {
        _exit(2);
      }
      if (write(started[1], "s", 1) != 1) _exit(2);
      int opened = 0;
      alignas(inotify_event) char buf[4096];
      for (bool stopping = false;;) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {stop[0], POLLIN, 0}};
        if (!stopping && poll(fds, 2, -1) > 0 && fds[1].revents != 0) stopping = true;
        const ssize_t n = read(watch, buf, sizeof buf);
        if (n <= 0) {
          if (stopping) break;
          continue;
        }
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          const int fd = e->len > 0 ? open((dir.path + "/" + e->name).c_str(), O_RDONLY) : -1;
          if (fd >= 0) {
            opened++;
            close(fd);
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      _exit(write(report[1], &opened, sizeof opened) == sizeof opened ? 0 : 2);
    }
    close(report[1]);
    close(started[1]);
    close(stop[0]);
    char c;
    ASSERT_EQ(read(started[0], &c, 1), 1) << "the reader did not start";
    int runs = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (; runs < 300 && std::chrono::steady_clock::now() < deadline; runs++) {
      const RunResult r = RunTool(tool, "in", "out", dir.path, DenyTmpfile);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(chmod(dir.Path("out").c_str(), 0600), 0);
    }
    close(stop[1]);
    int opened = -1;
    EXPECT_EQ(read(report[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    waitpid(reader, nullptr, 0);
    close(report[0]);
    close(started[0]);
    EXPECT_EQ(opened, 0) << "in " << runs << " runs";
  }
}

// A write past the file size limit (none at all, a few bytes, part of the
// way) is reported, not killed by SIGXFSZ whether that is ignored or not, and
// leaves everything as it was.
TEST(FaultLimits, FileSizeLimitIsReported) {
  struct Row {
    rlim_t limit;
    bool ignored;  // SIGXFSZ
  };
  const Row rows[] = {{0, false}, {0, true},          {10, false},
                      {10, true}, {100 << 10, false}, {100 << 10, true}};
  std::vector<bool> kinds = {false};
  if (CheckDenyTmpfile().empty()) kinds.push_back(true);
  for (const Tool& tool : Tools()) {
    for (const bool named : kinds) {
      for (const Input input : {Input::kBig, Input::kMany}) {
        for (const Row& row : rows) {
          SCOPED_TRACE(tool.name + (named ? " without O_TMPFILE" : "") + InputName(input) +
                       " limit " + std::to_string(row.limit) +
                       (row.ignored ? " SIGXFSZ ignored" : ""));
          TempDir dir;
          WriteInput(tool, input, dir);
          WriteFile(dir.Path("out"), "previous\n");
          const std::string before = DirState(dir.path);
          const RunResult r = RunTool(tool, "in", "out", dir.path, [&] {
            signal(SIGXFSZ, row.ignored ? SIG_IGN : SIG_DFL);
            const rlimit limit = {row.limit, row.limit};
            return setrlimit(RLIMIT_FSIZE, &limit) == 0 && (!named || DenyTmpfile());
          });
          ExpectFailed(r, ErrorText("out", EFBIG));
          EXPECT_EQ(DirState(dir.path), before);
        }
      }
    }
  }
}

// With no descriptor to spare, /dev/stdout is still written: through
// descriptor 1 itself.
TEST(FaultLimits, DevStdoutWithNoSpareDescriptor) {
  const std::string why = WhyNotOwnProcess("a limit of four descriptors");
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Tool& tool : Tools()) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    WriteFile(dir.Path("in"), tool.input);
    const std::vector<std::string> args = tool.Args("in", "/dev/stdout");
    // Descriptors 0, 1, 2 and the input.
    const RunResult r = strpack::Run(tool.bin, args, dir.path, "", [] {
      const rlimit limit = {4, 4};
      return close_range(3, ~0u, 0) == 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tool.output);
  }
}

// A target that is writable where its directory does not let a replace
// happen: the message says why, and nothing is written.
TEST(FaultOutputDirectory, NoReplaceThoughTheTargetIsWritable) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  struct Row {
    const char* dir;
    mode_t dir_mode;
    const char* message;
  };
  // clang-format off
  const Row rows[] = {
      {"ro", 0555, "ro/out: cannot create a temporary file in ro/: Permission denied\n"},
      {"sticky", 01777,
       "sticky/out: cannot replace another user's file in the sticky directory sticky/: "
       "Operation not permitted\n"},
  };
  // clang-format on
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(tool.name + " " + row.dir);
      TempDir dir;
      ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
      tool.write_big(dir.Path("in"), 1 << 20);
      const std::string sub = dir.Path(row.dir);
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      WriteFile(sub + "/out", "previous\n");
      ASSERT_EQ(chown((sub + "/out").c_str(), 1000, 1000), 0);
      ASSERT_EQ(chmod((sub + "/out").c_str(), 0666), 0);
      ASSERT_EQ(chmod(sub.c_str(), row.dir_mode), 0);
      const std::string before = DirState(sub);
      Tool as_user = tool;
      as_user.bin = ProgramForEveryone(tool.bin);
      const RunResult r = RunTool(as_user, "in", std::string(row.dir) + "/out", dir.path,
                                  [] { return BecomeUser(1001, 1001, {}); });
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, row.message);
      EXPECT_EQ(DirState(sub), before);
    }
  }
}

// A replaced file keeps its owner and group where the process may set them
// (root: both; a member of the file's group: the group), and loses setuid and
// setgid where it cannot keep both.
TEST(FaultOwnership, ReplaceKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  struct Row {
    const char* what;
    bool as_root;  // else as user 1001, a member of group 1234
    mode_t mode;
    uid_t uid_after;
    mode_t mode_after;
  };
  // clang-format off
  const Row rows[] = {
      {"root, setuid file of user 1000", true, 04755, 1000, 04755},
      {"group member, 0660 file", false, 0660, 1001, 0660},
      {"group member, setuid and setgid file", false, 06775, 1001, 0775},
  };
  // clang-format on
  std::vector<bool> kinds = {false};
  if (CheckDenyTmpfile().empty()) kinds.push_back(true);
  for (const Tool& tool : Tools()) {
    for (const Row& row : rows) {
      for (const bool named : kinds) {
        SCOPED_TRACE(tool.name + ", " + row.what + (named ? ", without O_TMPFILE" : ""));
        TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        WriteFile(dir.Path("in"), tool.input);
        ASSERT_EQ(mkdir(dir.Path("d").c_str(), 0775), 0);
        ASSERT_EQ(chown(dir.Path("d").c_str(), 0, 1234), 0);
        ASSERT_EQ(chmod(dir.Path("d").c_str(), 0775), 0);
        const std::string out = dir.Path("d/out");
        WriteFile(out, "previous\n");
        ASSERT_EQ(chown(out.c_str(), 1000, 1234), 0);
        ASSERT_EQ(chmod(out.c_str(), row.mode), 0);
        Tool as_user = tool;
        as_user.bin = ProgramForEveryone(tool.bin);
        const RunResult r = RunTool(as_user, "in", "d/out", dir.path, [&] {
          return (row.as_root || BecomeUser(1001, 1001, {1234})) && (!named || DenyTmpfile());
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(out), tool.output);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.uid_after);
        EXPECT_EQ(st.st_gid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, row.mode_after);
        EXPECT_EQ(ListDir(dir.Path("d")), std::vector<std::string>{"out"});
      }
    }
  }
}

// The calls that commit an output, as the shim (tests/call_shim.cc) saw them
// in a run with `vars` set ("NAME=VALUE"), on top of `setup`.
struct ShimRun {
  RunResult result;
  std::vector<std::string> calls;
};

ShimRun RunWithShim(const Tool& tool, const TempDir& dir, const std::vector<std::string>& vars,
                    const std::function<bool()>& setup = nullptr) {
  const std::string log = dir.Path("../shim.log." + std::to_string(getpid()));
  unlink(log.c_str());
  const RunResult r = RunTool(tool, "in", "out", dir.path, [&] {
    // A sanitized program takes the shim ahead of its run-time.
    const char* const asan = getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0";
    if (setenv("LD_PRELOAD", CALL_SHIM, 1) != 0 ||
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1) != 0 ||
        setenv("STRPACK_SHIM_LOG", log.c_str(), 1) != 0) {
      return false;
    }
    for (const std::string& var : vars) {
      const size_t eq = var.find('=');
      if (setenv(var.substr(0, eq).c_str(), var.substr(eq + 1).c_str(), 1) != 0) return false;
    }
    return setup == nullptr || setup();
  });
  ShimRun run{r, {}};
  run.result.err = WithoutHostLoaderNote(run.result.err, CALL_SHIM);
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Temporary names differ from run to run.
    run.calls.push_back(line.rfind("link .out.tmp", 0) == 0 ? "link .out.tmp" : line);
  }
  unlink(log.c_str());
  return run;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "; ";
  return all;
}

// A file that replaces an existing one reaches the disk before the rename,
// so that a power cut leaves the old file or the new one; a new name puts
// nothing old at risk and costs no sync. For both kinds of temporary.
TEST(FaultCommit, SyncBeforeReplacingOnly) {
  for (const bool named : TempKinds()) {
    for (const Tool& tool : Tools()) {
      for (const bool existing : {true, false}) {
        SCOPED_TRACE(tool.name + ", " + KindName(named) + (existing ? ", existing" : ", new"));
        TempDir dir;
        WriteFile(dir.Path("in"), tool.input);
        if (existing) WriteFile(dir.Path("out"), "previous\n");
        const ShimRun run = RunWithShim(tool, dir, {}, named ? DenyTmpfile : nullptr);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(ReadFile(dir.Path("out")), tool.output);
        std::vector<std::string> expected;
        if (named) {
          expected = existing ? std::vector<std::string>{"fsync", "rename out"}
                              : std::vector<std::string>{"rename out"};
        } else {
          expected = existing ? std::vector<std::string>{"fsync", "link .out.tmp", "rename out"}
                              : std::vector<std::string>{"link out"};
        }
        EXPECT_EQ(Joined(run.calls), Joined(expected));
      }
    }
  }
}

// A sync that fails keeps the old file, with the error report.
TEST(FaultCommit, FailedSyncKeepsTheOldFile) {
  for (const bool named : TempKinds()) {
    for (const Tool& tool : Tools()) {
      SCOPED_TRACE(tool.name + ", " + KindName(named));
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      WriteFile(dir.Path("out"), "previous\n");
      const ShimRun run = RunWithShim(tool, dir, {"STRPACK_SHIM_FAIL_FSYNC=" + std::to_string(EIO)},
                                      named ? DenyTmpfile : nullptr);
      ExpectFailed(run.result, ErrorText("out", EIO));
      EXPECT_EQ(ReadFile(dir.Path("out")), "previous\n");
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
    }
  }
}

// A name that did not exist at the open and that another process makes
// before the commit, at the link of an unnamed temporary or at the very
// rename of a named one: a regular file becomes the target, replaced as an
// existing one is (its mode kept, synced first); a link is neither followed
// nor replaced, a FIFO not written.
TEST(FaultCommit, NameThatAppearedIsTakenAsTheTarget) {
  const std::string left = "out: appeared while the output was being written; left as it is\n";
  for (const bool named : TempKinds()) {
    for (const Tool& tool : Tools()) {
      for (const char* kind : {"file", "link", "fifo"}) {
        SCOPED_TRACE(tool.name + ", " + KindName(named) + ", " + kind);
        TempDir dir;
        WriteFile(dir.Path("in"), tool.input);
        const ShimRun run =
            RunWithShim(tool, dir, {std::string("STRPACK_SHIM_APPEAR=") + kind + ":out"},
                        named ? DenyTmpfile : nullptr);
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
        struct stat st;
        ASSERT_EQ(lstat(dir.Path("out").c_str(), &st), 0);
        if (std::string(kind) == "file") {
          EXPECT_EQ(run.result.status, 0) << run.result.err;
          EXPECT_EQ(ReadFile(dir.Path("out")), tool.output);
          EXPECT_EQ(st.st_mode & 07777, 0600u);
          EXPECT_EQ(Joined(run.calls), named ? "rename out; fsync; rename out; "
                                             : "link out; fsync; link .out.tmp; rename out; ");
          continue;
        }
        ExpectFailed(run.result, left);
        if (std::string(kind) == "link") {
          char target[64] = {};
          EXPECT_EQ(readlink(dir.Path("out").c_str(), target, sizeof target - 1), 9);
          EXPECT_STREQ(target, "elsewhere");
        } else {
          EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
      }
    }
  }
}

// A regular target that another process puts a symbolic link in place of
// just before the rename: the link is not replaced but put back, and the
// run fails having left the directory as the other process made it.
TEST(FaultCommit, TargetMadeALinkAtTheRenameStays) {
  for (const bool named : TempKinds()) {
    for (const Tool& tool : Tools()) {
      SCOPED_TRACE(tool.name + ", " + KindName(named));
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      WriteFile(dir.Path("out"), "previous\n");
      const ShimRun run =
          RunWithShim(tool, dir, {"STRPACK_SHIM_APPEAR=relink:out"}, named ? DenyTmpfile : nullptr);
      ExpectFailed(run.result, "out: changed while the output was being written; left as it is\n");
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "out"}));
      EXPECT_EQ(LinkTarget(dir.Path("out")), "elsewhere");
    }
  }
}

// Another process moves names twice at the rename: first `decoy` in place of
// the checked target, so that the finished file is exchanged back; then, in
// that window, something of its own. Whatever the temporary's name holds
// afterwards that is not the finished file is left, and the report says
// where: the old target, a file another program saved, another program's
// folder, and a name that became a folder between the look and the removal.
TEST(FaultCommit, SecondMoveAtTheExchangeRemovesNothingOfOthers) {
  struct Case {
    const char* what;
    const char* moves;  // STRPACK_SHIM_MOVES
    const char* left;   // the bytes of the file left under the temporary's name; null: the folder
  };
  const Case cases[] = {
      {"the old target moved back", "exchange:out>aside,decoy>out;exchanged:aside>out",
       "previous\n"},
      {"a file another program saved", "exchange:decoy>out;exchanged:saved>out", "saved\n"},
      {"another program's folder", "exchange:decoy>out;exchanged:out>ours,folder>out", nullptr},
      {"a folder at the removal", "exchange:decoy>out;unlink:@>ours,folder>@", nullptr},
  };
  const std::string report =
      "out: changed while the output was being written; left as it is; what another process "
      "moved in place of the output is left as ";
  for (const bool named : TempKinds()) {
    for (const Tool& tool : Tools()) {
      for (const Case& c : cases) {
        SCOPED_TRACE(tool.name + ", " + KindName(named) + ", " + c.what);
        TempDir dir;
        WriteFile(dir.Path("in"), tool.input);
        WriteFile(dir.Path("out"), "previous\n");
        WriteFile(dir.Path("decoy"), "decoy\n");
        WriteFile(dir.Path("saved"), "saved\n");
        ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
        WriteFile(dir.Path("folder/inside"), "inside\n");
        const ShimRun run = RunWithShim(tool, dir, {std::string("STRPACK_SHIM_MOVES=") + c.moves},
                                        named ? DenyTmpfile : nullptr);
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(ReadFile(dir.Path("out")), "decoy\n");
        std::vector<std::string> hidden;
        for (const std::string& name : ListDir(dir.path)) {
          if (name.rfind(".out.tmp", 0) == 0) hidden.push_back(name);
        }
        if (hidden.size() != 1) {
          ADD_FAILURE() << hidden.size() << " names left as the temporary's";
          continue;
        }
        EXPECT_EQ(run.result.err, report + "./" + hidden[0] + "\n");
        if (c.left != nullptr) {
          EXPECT_EQ(ReadFile(dir.Path(hidden[0])), c.left);
        } else {
          EXPECT_EQ(ReadFile(dir.Path(hidden[0] + "/inside")), "inside\n");
        }
      }
    }
  }
}

// A target that is one kind at each look and another at each open: a
// regular file that is a folder at the open is looked up again once, then
// left to whoever keeps changing it; a folder that is a regular file at the
// open is not written into either. Neither the file nor the folder changes.
TEST(FaultCommit, TargetThatChangesKindAtEachOpenStays) {
  for (const Tool& tool : Tools()) {
    for (const bool file_at_the_look : {true, false}) {
      SCOPED_TRACE(tool.name +
                   (file_at_the_look ? ", a file at the look" : ", a folder at the look"));
      TempDir dir;
      WriteFile(dir.Path("in"), tool.input);
      const std::string file = file_at_the_look ? "out" : "other";
      const std::string folder = file_at_the_look ? "other" : "out";
      WriteFile(dir.Path(file), "previous\n");
      ASSERT_EQ(mkdir(dir.Path(folder).c_str(), 0755), 0);
      WriteFile(dir.Path(folder + "/inside"), "inside\n");
      const ShimRun run = RunWithShim(tool, dir, {"STRPACK_SHIM_SWAP_AT_OPEN=out:other"});
      ExpectFailed(run.result, "out: changed while the output was being written; left as it is\n");
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "other", "out"}));
      EXPECT_EQ(ReadFile(dir.Path(file)), "previous\n");
      EXPECT_EQ(ReadFile(dir.Path(folder + "/inside")), "inside\n");
    }
  }
}

}  // namespace
}  // namespace strpack

// Tests of the output's preallocation: PreallocateOutput called directly, and
// both programs on a file system that preallocates, where it has no room and
// where it cannot reserve space at all. They need ext4: the test directory
// when it is on one, else (for root) a small image mounted through a loop
// device.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/commit.h"
#include "io/preallocation.h"
#include "io/replace.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

bool Preallocates(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool pays = fd >= 0 && PreallocationPays(fd);
  if (fd >= 0) close(fd);
  return pays;
}

// A directory on a file system that preallocates: dir itself, or an image of
// `mib` MiB mounted below it. "" or why there is none.
std::string PreallocatingDir(const TempDir& dir, MountedFileSystem* image, int mib,
                             std::string* path) {
  if (Preallocates(dir.path)) {
    *path = dir.path;
    return "";
  }
  *path = dir.Path("ext4");
  if (mkdir(path->c_str(), 0755) != 0) return "mkdir " + *path + ": " + strerror(errno);
  const std::string why = image->Mount(dir.Path("ext4.img"), *path, mib);
  if (why.empty() && !Preallocates(*path)) return "the mounted image does not preallocate";
  return why;
}

// In a child about to run a program: the system calls `numbers` fail with
// `error` from now on when their first argument is at least `min_fd` (0: all).
bool FailSyscalls(const std::vector<int>& numbers, uint32_t min_fd, int error) {
  constexpr uint32_t kFdOffset =
      offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const int nr : numbers) {
    // On a match, on to the argument check after the list.
    const auto to_check = static_cast<unsigned char>(numbers.size() - filter.size() + 1);
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), to_check, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFdOffset));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, min_fd, 0, 1));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether FailSyscalls works here: "" or why not (qemu-user, for one, takes
// no seccomp filter).
std::string CheckFailSyscalls() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!FailSyscalls({__NR_fallocate}, 0, ENOSYS)) _exit(2);
    const int rc = fallocate(-1, 0, 0, 1);
    _exit(rc != 0 && errno == ENOSYS ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? ""
             : "a seccomp filter cannot make system calls fail here";
}

// Every write to a file other than the standard ones fails with EIO: a run
// that writes a byte of its output reports that.
bool FailOutputWrites() {
  return FailSyscalls({__NR_write, __NR_pwrite64, __NR_writev, __NR_pwritev}, 3, EIO);
}

// A text of `strings` strings of `length` bytes each.
void WriteText(const std::string& path, int strings, size_t length) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const std::string body(length - 1, 'q');
  for (int i = 0; i < strings; i++) f << (i ? "%%\n" : "") << body << "\n";
  f.close();
  ASSERT_TRUE(f) << "cannot write " << path;
}

// One program's run from an input outside the preallocating directory.
struct Case {
  const char* program;
  std::string input;
  std::string want;  // what it writes, when it succeeds
};

// strpack's and strunpack's runs on the text at dir/text (and its data file).
std::vector<Case> Cases(const TempDir& dir) {
  const std::string text = dir.Path("text"), data = dir.Path("text.dat");
  const RunResult made = Run(kStrpack, {"-s", text, data});
  EXPECT_EQ(made.status, 0) << made.err;
  return {{kStrpack, text, ReadFile(data)}, {kStrunpack, data, ReadFile(text)}};
}

std::vector<std::string> ProgramArgs(const Case& c, const std::string& out) {
  if (c.program == std::string(kStrpack)) return {"-s", c.input, out};
  return {c.input, out};
}

// The reservation is cut back to what was written, for both kinds of
// temporary; an output written through a descriptor is never reserved, as
// the commit does not cut it.
TEST(Preallocate, ReservationBeyondWhatIsWrittenIsCut) {
  TempDir dir;
  MountedFileSystem image;
  std::string where;
  const std::string why = PreallocatingDir(dir, &image, 16, &where);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string text(3000, 'x');
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    const pid_t pid = fork();
    if (pid == 0) {
      if (named && !DenyTmpfile()) _exit(2);
      Output out;
      std::string err;
      const std::string name = where + "/out";
      const bool ok = OpenOutput(name, &out, &err) && PreallocateOutput(&out, 1 << 20, &err) &&
                      out.target.reserved == uint64_t{1} << 20 &&
                      WriteOutput(&out, text.data(), text.size(), &err) && CommitOutput(&out, &err);
      _exit(ok ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2) continue;  // O_TMPFILE cannot be taken away here
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(where + "/out"), text);
    struct stat st;
    ASSERT_EQ(stat((where + "/out").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the reserved blocks stayed";
  }

  const std::string through = where + "/through";
  WriteFile(through, "");
  const int fd = open(through.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Output out;
  std::string err;
  ASSERT_TRUE(OpenOutput("/proc/self/fd/" + std::to_string(fd), &out, &err)) << err;
  ASSERT_EQ(out.target.kind, OutputKind::kDescriptor);
  EXPECT_TRUE(PreallocateOutput(&out, 1 << 20, &err)) << err;
  EXPECT_TRUE(WriteOutput(&out, text.data(), text.size(), &err) && CommitOutput(&out, &err)) << err;
  close(fd);
  EXPECT_EQ(ReadFile(through), text);
}

// A file system without room for the output: the reservation fails before a
// byte is written (any write would fail with EIO), with the report, and the
// previous file stays as the only one there.
TEST(Preallocate, NoRoomEndsTheRunBeforeAnyWrite) {
  const std::string no_filter = CheckFailSyscalls();
  if (!no_filter.empty()) GTEST_SKIP() << no_filter;
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("small").c_str(), 0755), 0);
  MountedFileSystem image;
  const std::string why = image.Mount(dir.Path("small.img"), dir.Path("small"), 8);
  if (!why.empty()) GTEST_SKIP() << why;
  WriteText(dir.Path("text"), 1000, 16 * 1024);  // 16 MiB, twice the file system
  const std::string out = dir.Path("small/out");
  WriteFile(out, "previous\n");
  const std::vector<std::string> before = ListDir(dir.Path("small"));

  Output output;
  std::string err;
  ASSERT_TRUE(OpenOutput(out, &output, &err)) << err;
  EXPECT_FALSE(PreallocateOutput(&output, 16 << 20, &err));
  EXPECT_EQ(err + "\n", ErrorText(out, ENOSPC));
  AbortOutput(&output);

  for (const Case& c : Cases(dir)) {
    SCOPED_TRACE(c.program);
    const RunResult r = strpack::Run(c.program, ProgramArgs(c, out), "", "", FailOutputWrites);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, ErrorText(out, ENOSPC));
  }
  EXPECT_EQ(ReadFile(out), "previous\n");
  EXPECT_EQ(ListDir(dir.Path("small")), before);
}

// How the programs take each failure of the reservation: a file system that
// cannot reserve space is written as usual; one without room or beyond a
// quota ends the run.
TEST(Preallocate, FailuresOfTheReservation) {
  const std::string no_filter = CheckFailSyscalls();
  if (!no_filter.empty()) GTEST_SKIP() << no_filter;
  TempDir dir;
  MountedFileSystem image;
  std::string where;
  const std::string why = PreallocatingDir(dir, &image, 16, &where);
  if (!why.empty()) GTEST_SKIP() << why;
  WriteText(dir.Path("text"), 300, 1000);
  const std::vector<Case> cases = Cases(dir);
  struct Row {
    int error;
    bool ends_run;
  };
  const Row rows[] = {{EOPNOTSUPP, false}, {ENOSYS, false}, {ENOSPC, true}, {EDQUOT, true}};
  for (const Row& row : rows) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.program) + ", fallocate fails with " + strerror(row.error));
      const std::string out = where + "/out";
      WriteFile(out, "previous\n");
      const RunResult r = strpack::Run(c.program, ProgramArgs(c, out), "", "", [&] {
        return FailSyscalls({__NR_fallocate}, 0, row.error);
      });
      if (row.ends_run) {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, ErrorText(out, row.error));
        EXPECT_EQ(ReadFile(out), "previous\n");
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(out), c.want);
      }
    }
  }
}

}  // namespace
}  // namespace strpack

// Helpers for tests: self-cleaning temporary directories, whole-file reads
// and writes, what a path is, data files built byte by byte, running the
// built programs, alone or both from one table, and running a test's body in
// a child process.

#ifndef STRPACK_TESTS_TEST_UTIL_H_
#define STRPACK_TESTS_TEST_UTIL_H_

#include <dirent.h>

#include <sys/types.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

// The strings of `out`, each ended by a NUL (strget -0); a test failure
// where the output does not end with one.
std::vector<std::string> SplitAtNuls(const std::string& out);

// `err` without the note of the host's loader under an emulator: starting
// the emulator itself, it says it cannot preload `shim`, built for the
// emulated machine, whose own loader then loads it.
std::string WithoutHostLoaderNote(std::string err, const std::string& shim);
// The names in `dir`, sorted, without "." and "..". Inline, so that the
// fuzzers can use it without the test harness.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}
// Makes `path` and every missing directory above it.
void MakeDirs(const std::string& path);

// The whole st_mode of `path` itself (lstat: a link is a link), or 0 when
// there is nothing of that name.
mode_t EntryMode(const std::string& path);
// The permission bits (07777) of the file `path` leads to (stat); fails the
// test when there is none.
mode_t PermissionsOf(const std::string& path);
bool IsSymlink(const std::string& path);
// What the symbolic link `path` holds, or "" when it is none.
std::string LinkTarget(const std::string& path);

// The line a program writes on its standard error for a failed call about
// `name`: "name: <strerror(error)>\n".
std::string ErrorText(const std::string& name, int error);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` in directory `cwd` (empty: the current one),
// with `input` on its standard input. `setup`, when given, runs in the child
// just before the program starts (to change limits, signals or the user). When
// the child cannot start the program it says why on its standard error and
// exits with 126 (cwd), 124 (setup) or 127 (exec).
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd = "", const std::string& input = "",
              const std::function<bool()>& setup = nullptr);

// Starts `program` as Run does, with /dev/null as its standard input and its
// standard output and error going to the files `out` and `err`, and returns
// at once: the child's pid, for the caller to signal and wait for, or -1.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& out, const std::string& err,
            const std::function<bool()>& setup = nullptr);

// Checks a run that failed as the programs fail: status 255, nothing on its
// standard output, and `err` as its report.
void ExpectFailed(const RunResult& r, const std::string& err);

// The user that runs the programs when a test must not run them as root.
constexpr unsigned kUnprivilegedUid = 65534;

// In a child about to run a program: drops root to the unprivileged user; does
// nothing for a user who is not root.
bool BecomeUnprivileged();

// `program`, or for root a copy of it that every user can run: the build
// tree may lie where others cannot enter (/root, a 0700 folder). For tests
// that run a program as another user. Fails the test, saying why, when the
// copy is out of their reach too.
std::string ProgramForEveryone(const std::string& program);

// Runs `program` in `cwd` as the unprivileged user when the tests run as root,
// for runs that name files of /dev: a fault that replaced the file instead of
// writing into it then fails instead of destroying the machine's device. The
// build tree may lie where that user cannot enter (/root, a 0700 folder), so
// root runs a copy of the program placed where it can. Fails the test, saying
// why, when the user cannot reach the copy or `cwd`.
RunResult RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd);

// The bytes of a string literal, embedded NULs included, without the
// literal's own terminator.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// A string of the given byte values.
std::string Bytes(std::initializer_list<int> values);

// Little-endian numbers, written here rather than with the code under test.
inline std::string Le16(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// A data file holding `strings` (header, offset table, bodies), written here
// byte by byte rather than by the code under test (inline, so that the
// fuzzers' model can use it without the test harness): the lengths capped at
// 65535, the given section slots, and `count` as given (-1: strings.size()).
inline std::string BuildDataFile(const std::vector<std::string>& strings,
                                 std::vector<int32_t> sections = {0, 0, 0}, int64_t count = -1) {
  if (count < 0) count = static_cast<int64_t>(strings.size());
  size_t longest = 0, shortest = strings.empty() ? 0 : SIZE_MAX;
  for (const std::string& s : strings) {
    longest = std::max(longest, s.size());
    shortest = std::min(shortest, s.size());
  }
  std::string file = Le16(static_cast<uint32_t>(count)) +
                     Le16(static_cast<uint32_t>(std::min<size_t>(longest, 65535))) +
                     Le16(static_cast<uint32_t>(std::min<size_t>(shortest, 65535)));
  sections.resize(3);
  for (int32_t s : sections) file += Le32(static_cast<uint32_t>(s));
  file += Le16(0);
  uint32_t offset = static_cast<uint32_t>(20 + 4 * strings.size());
  for (const std::string& s : strings) {
    file += Le32(offset);
    offset += static_cast<uint32_t>(s.size() + 1);
  }
  for (const std::string& s : strings) {
    file += s;
    file += '\0';
  }
  return file;
}

// A file system mounted at a folder for the life of the object, for root:
// an image file made by a mkfs command line and mounted through a loop
// device, or a tmpfs. Each Mount returns "" or why it could not.
class MountedFileSystem {
 public:
  MountedFileSystem() = default;
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;
  ~MountedFileSystem();
  // `mib` MiB in `image`, made by `mkfs` (its command line, the image
  // appended), mounted at the folder `path`.
  std::string Mount(const std::string& image, const std::string& path, int mib,
                    const std::string& mkfs = "mkfs.ext4 -q -F -m 0");
  // A tmpfs of `mib` MiB at the folder `path`.
  std::string MountTmpfs(const std::string& path, int mib);

 private:
  std::string path_;
};

// In a child: every open with O_TMPFILE fails with EOPNOTSUPP from now on, as
// on a file system without it.
bool DenyTmpfile();

// Whether DenyTmpfile works here; "" or why not.
std::string CheckDenyTmpfile();

// Runs `body` in a child process, without O_TMPFILE when `named` is set, and
// returns what it returns ("" when all held) or how the child ended.
std::string InChild(bool named, const std::function<std::string()>& body);

// The kinds of temporary file to run a case with: unnamed (false), and named
// (true) where O_TMPFILE can be taken away.
std::vector<bool> TempKinds();

const char* KindName(bool named);

// In a child run as root: becomes `uid` with group `gid` and the
// supplementary `groups`.
bool BecomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// "" where the programs run as processes of their own; else why a test that
// limits the running program's process (`what`: its address space, its
// descriptors) cannot run. Under a user-mode emulator (STRPACK_TEST_EMULATOR,
// which scripts/cross sets) the program shares its process with the
// emulator, which takes memory and descriptors of its own.
std::string WhyNotOwnProcess(const std::string& what);

// The built programs.
extern const char* const kStrpack;
extern const char* const kStrunpack;

// A text of 3000 strings of up to 210 bytes, each followed by a delimiter
// line: a section marker after strings 0, 500, 1000 ..., a separator after
// the others (so a last, empty string follows).
std::string ManyStringsText();

// One of the two programs, as the tests that run both from one table run it:
// `bin flags... input output`.
struct Tool {
  std::string name;
  std::string bin;
  std::vector<std::string> flags;  // strpack: -s, so that a run prints nothing
  std::string input;               // a small valid input
  std::string output;              // what it makes of `input`
  std::string many;                // an input of 3000 short strings, sections among them
  // Writes a valid input of about `size` bytes to `path`.
  std::function<void(const std::string& path, size_t size)> write_big;
  // flags, then `in` and `out`.
  std::vector<std::string> Args(const std::string& in, const std::string& out) const;
};

// strpack, turning "A\n%%\nBC\n" into its data file, and strunpack, turning
// that data file back.
const std::vector<Tool>& Tools();

// Runs `tool flags... input output` in `cwd`, with `setup` as in Run.
RunResult RunTool(const Tool& tool, const std::string& input, const std::string& output,
                  const std::string& cwd, const std::function<bool()>& setup = nullptr);

}  // namespace strpack

#endif  // STRPACK_TESTS_TEST_UTIL_H_

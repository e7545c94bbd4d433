/*
 * Runs strpack and strunpack as child processes for the tests and gives them the files, users,
 * file systems and system call limits that the tests need. Run forks, sends the child through
 * ExecInChild, and carries its input and both outputs over pipes; Start sends the outputs to files
 * instead and leaves the waiting to its caller. What cannot be undone in a process, such as giving
 * up root or DenyTmpfile's filter, belongs in a child: as the `setup` step before the program
 * starts, or inside InChild. Helpers that can fail for lack of rights return the reason as text,
 * with "" for success, while file helpers such as WriteFile and ReadFile record a test failure and
 * go on.
 */
#include "tests/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

namespace strpack {

const char* const kStrpack = STRPACK_BIN;
const char* const kStrunpack = STRUNPACK_BIN;

namespace {

// lstat does not follow links, so a symbolic link to a folder is itself unlinked and the folder it
// points at keeps its contents. Removal is best effort: a missing path or a failed step is passed
// over silently.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);  // tests may have made it unwritable
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// In a child that cannot start its program: says why on its standard error
// (the test shows it) and exits with `status`.
[[noreturn]] void ChildFails(int status, const std::string& what) {
  const std::string line = "test harness: " + what + ": " + strerror(errno) + "\n";
  (void)!write(2, line.data(), line.size());
  // _exit skips the static destructors and the stdio buffers copied from the parent. With exit,
  // the child would run the destructor of ProgramForEveryone's folder and delete copies that the
  // parent still uses.
  _exit(status);
}

// In a child whose standard streams are in place: enters `cwd` (empty: stays),
// runs `setup`, and becomes `program`; exits with 126, 124 or 127 when one of
// them fails.
[[noreturn]] void ExecInChild(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd, const std::function<bool()>& setup) {
  // The folder is entered before `setup` runs, so still with the parent's rights. RunUnprivileged
  // therefore has to check by itself that the other user could enter it.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) ChildFails(126, "cannot enter " + cwd);
  // RunUnprivileged looks for this 124 to tell a failed change of user from a failure of the
  // program.
  if (setup && !setup()) ChildFails(124, "setup before running " + program + " failed");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // execv does not search PATH, and a relative program path is taken from `cwd`, which is already
  // entered. It returns only on failure.
  execv(program.c_str(), argv.data());
  ChildFails(127, "cannot run " + program);
}

// Writes `size` bytes made of `piece` repeated, after `head` and before `tail`.
void WriteRepeated(const std::string& path, const std::string& piece, size_t size,
                   const std::string& head, const std::string& tail) {
  // The block is a whole number of pieces, at least 1 MiB, and the body is written in whole
  // blocks, so `size` is rounded up. With a piece of 34 bytes a block is 30,841 pieces or
  // 1,048,594 bytes, and a `size` of 2 MiB gives two blocks, 2,097,188 bytes. An empty piece would
  // loop forever.
  std::string block;
  while (block.size() < (1u << 20)) block += piece;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << head;
  for (size_t done = 0; done < size; done += block.size()) f << block;
  f << tail;
  // Closed before the check, because the last buffered bytes are written here and a full disk may
  // show only now.
  f.close();
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

// The strings of ManyStringsText, one by one.
std::vector<std::string> ManyStrings() {
  std::vector<std::string> strings;
  for (int i = 0; i < 3000; i++) {
    // The number makes each string distinct; the run of x grows from 0 to 199 and starts again at
    // i = 200, so lengths vary.
    strings.push_back("string " + std::to_string(i) + " " +
                      std::string(static_cast<size_t>(i % 200), 'x') + "\n");
  }
  return strings;
}

// The data file of ManyStringsText: its strings, the empty one after the
// last separator, and the first three sections.
std::string ManyStringsData() {
  std::vector<std::string> strings = ManyStrings();
  strings.push_back("");
  // The section numbers count the strings before each "%-" line and must agree with the step of
  // 500 in ManyStringsText.
  return BuildDataFile(strings, {1, 501, 1001});
}

// Why the unprivileged user cannot reach `path`, or "" when every folder on
// the way lets others enter it.
std::string WhyUnreachable(const std::string& path) {
  // Goes from the path up through its parents: "/a/b/f", "/a/b", "/a", then "" ends the walk, so
  // the root folder is not looked at. Only the execute bit for others counts, which fits a user
  // who is neither the owner nor in the group.
  std::string dir = path;
  while (!dir.empty()) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return dir + ": " + strerror(errno);
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0) {
      return dir + " does not let other users enter it";
    }
    const size_t slash = dir.find_last_of('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
  }
  return "";
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/strpack-test.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated buffer. The
  // folder it makes is open to its owner only.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
  }
  path = buf.data();
}

TempDir::~TempDir() { RemoveTree(path); }

std::string TempDir::Path(const std::string& name) const { return path + "/" + name; }

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  f.close();
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::ostringstream s;
  // For an empty file this sets the fail bit of `s`, but str() still gives the right answer, "".
  s << f.rdbuf();
  return s.str();
}

// Every string must end with a NUL: "a\0\0b\0" gives "a", "" and "b", and empty output gives no
// strings. An unterminated tail is a test failure and is left out.
std::vector<std::string> SplitAtNuls(const std::string& out) {
  std::vector<std::string> strings;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nul = out.find('\0', pos);
    if (nul == std::string::npos) {
      ADD_FAILURE() << "output does not end with a NUL";
      break;
    }
    strings.push_back(out.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return strings;
}

// Removes every copy of the note, but only with this exact wording and this shim; any other loader
// error stays for the test to see.
std::string WithoutHostLoaderNote(std::string err, const std::string& shim) {
  const std::string note =
      "ERROR: ld.so: object '" + shim +
      "' from LD_PRELOAD cannot be preloaded (cannot open shared object file): "
      "ignored.\n";
  for (size_t at; (at = err.find(note)) != std::string::npos;) err.erase(at, note.size());
  return err;
}

// A symbolic link counts even when its target is missing, as lstat looks at the link itself.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The search starts at index 1 to pass over a leading slash: "/a/b/c" makes "/a", "/a/b" and then
// "/a/b/c". Results are ignored, so folders that exist already do no harm.
void MakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

// The mode of the entry itself, links not followed. A missing entry gives 0, which no real entry
// has because its type bits are set.
mode_t EntryMode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Unlike EntryMode this follows links, and a missing file is a test failure. The mask keeps the
// set-user-ID, set-group-ID and sticky bits along with the nine permission bits.
mode_t PermissionsOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << path << ": " << strerror(errno);
    return 0;
  }
  return st.st_mode & 07777;
}

bool IsSymlink(const std::string& path) { return S_ISLNK(EntryMode(path)); }

std::string LinkTarget(const std::string& path) {
  char buf[4096];
  // readlink adds no NUL, so the length has to come from its result.
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string ErrorText(const std::string& name, int error) {
  return name + ": " + strerror(error) + "\n";
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Returns once both outputs reach their end and the program has exited. A process that the program
// leaves behind with an output open therefore holds up the return.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& input,
              const std::function<bool()>& setup) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must drop its copy of the input's write end too, or it would never see the end of
    // its own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    ExecInChild(program, args, cwd, setup);
  }
  // The parent gives up the child's ends; while it held a write end itself, the reads below would
  // never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A program that stops reading its input early ends the feeding with
  // EPIPE, not this process with SIGPIPE. Set after the fork: the program
  // starts with the signal as the tests had it.
  struct sigaction ignore = {}, previous_pipe = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous_pipe);
  // Feed the input and drain both outputs together so that no pipe fills up.
  size_t fed = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write of a large input would wait for the program to read it all, while the
    // program could be waiting for room in an output that nobody drains.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    // poll skips negative descriptors and reports no events for them, which also covers in_pipe[1]
    // once it is -1.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    for (int k = 0; k < 2; k++) {
      // A hang-up counts as an event too: reads still return what is left in the pipe, and then 0
      // marks the stream as ended.
      if (fds[k].revents == 0) continue;
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        (k == 0 ? out_open : err_open) = false;
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // May take only part: of 100,000 bytes, a pipe with room for 65,536 takes that many, and the
      // other 34,464 follow once the program has read some.
      const ssize_t n = write(in_pipe[1], input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  // Still open when the program closed both outputs before taking all its input. It must be closed
  // before waitpid, or a program that reads to the end of its input would never exit.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  sigaction(SIGPIPE, &previous_pipe, nullptr);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// Returns the child's process ID at once, or -1 when fork fails; the caller must wait for the
// child. `out` and `err` are opened before `cwd` is entered, so relative names start from the
// tests' own folder.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& out, const std::string& err,
            const std::function<bool()>& setup) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in_fd = open("/dev/null", O_RDONLY);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) ChildFails(125, "cannot open " + out + " or " + err);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  for (int fd : {in_fd, out_fd, err_fd}) {
    // Where a standard stream was closed, open may have returned 0, 1 or 2 itself; closing that
    // number would close the stream just set up.
    if (fd > 2) close(fd);
  }
  ExecInChild(program, args, cwd, setup);
}

std::vector<std::string> Tool::Args(const std::string& in, const std::string& out) const {
  std::vector<std::string> args = flags;
  args.push_back(in);
  args.push_back(out);
  return args;
}

std::string ManyStringsText() {
  std::string text;
  const std::vector<std::string> strings = ManyStrings();
  for (size_t k = 0; k < strings.size(); k++) {
    text += strings[k];
    // Section marks follow strings 0, 500, 1000 and so on, that is after 1, 501 and 1001 strings,
    // the first three of which ManyStringsData lists.
    text += k % 500 == 0 ? "%-\n" : "%%\n";
  }
  return text;
}

const std::vector<Tool>& Tools() {
  // clang-format off
  static const std::vector<Tool> tools = {
      // One string of `size` bytes, then an empty one.
      {"strpack", kStrpack, {"-s"}, "A\n%%\nBC\n", BuildDataFile({"A\n", "BC\n"}),
       ManyStringsText(),
       [](const std::string& path, size_t size) {
         WriteRepeated(path, "a line of text in one long string\n", size, "", "%%\n");
       }},
      // One string of `size` bytes.
      {"strunpack", kStrunpack, {}, BuildDataFile({"A\n", "BC\n"}), "A\n%%\nBC\n",
       ManyStringsData(),
       [](const std::string& path, size_t size) {
         // The header and table of one empty string, then a longer body.
         const std::string head = BuildDataFile({""}).substr(0, 24);
         WriteRepeated(path, "a line of text in one long string\n", size, head,
                       std::string(1, '\0'));
       }},
  };
  // clang-format on
  return tools;
}

RunResult RunTool(const Tool& tool, const std::string& input, const std::string& output,
                  const std::string& cwd, const std::function<bool()>& setup) {
  return Run(tool.bin, tool.Args(input, output), cwd, "", setup);
}

void ExpectFailed(const RunResult& r, const std::string& err) {
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

bool BecomeUnprivileged() {
  if (geteuid() != 0) return true;
  // The order matters: once the user ID is given up, the process may no longer change its groups.
  // Clearing the supplementary groups keeps root's from staying with the new user.
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUid) == 0 &&
         setuid(kUnprivilegedUid) == 0;
}

std::string ProgramForEveryone(const std::string& program) {
  if (geteuid() != 0) return program;
  // One folder of copies, made on first use and removed when the tests end.
  static TempDir folder;
  static std::map<std::string, std::string> copies;
  auto [it, added] = copies.try_emplace(program);
  if (added) {
    // TempDir's folder lets only its owner in, so it is opened for the other users here.
    chmod(folder.path.c_str(), 0755);
    // The count, which already includes this entry, keeps programs with the same file name apart:
    // the first copy is "1-strpack", for instance.
    it->second = folder.Path(std::to_string(copies.size()) + "-" +
                             program.substr(program.find_last_of('/') + 1));
    WriteFile(it->second, ReadFile(program));
    if (chmod(it->second.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << it->second;
  }
  // Checked on each call, not just the first, so every test that depends on an unreachable copy
  // reports it.
  const std::string why = WhyUnreachable(it->second);
  if (!why.empty()) {
    ADD_FAILURE() << "other users cannot reach " << it->second << ": " << why
                  << "; set TMPDIR to a folder that everyone can enter";
  }
  return it->second;
}

RunResult RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  if (geteuid() != 0) return Run(program, args, cwd);
  const std::string copy = ProgramForEveryone(program);
  // Checked here because ExecInChild enters the folder while still root, where closed permissions
  // would not stop it.
  const std::string why = WhyUnreachable(cwd);
  if (!why.empty()) {
    ADD_FAILURE() << "uid " << kUnprivilegedUid << " cannot enter " << cwd << ": " << why
                  << "; set TMPDIR to a folder that everyone can enter";
    return RunResult{};
  }
  const RunResult r = Run(copy, args, cwd, "", BecomeUnprivileged);
  EXPECT_NE(r.status, 124) << "cannot change to uid " << kUnprivilegedUid << ": " << r.err;
  return r;
}

std::string MountedFileSystem::Mount(const std::string& image, const std::string& path, int mib,
                                     const std::string& mkfs) {
  if (geteuid() != 0) return "mounting a file system image needs root";
  WriteFile(image, "");
  // Extends the empty file without writing data: 8 MiB becomes 8 << 20 = 8,388,608 bytes. Widening
  // to off_t first keeps the shift from overflowing int at 2048 MiB and above.
  if (truncate(image.c_str(), off_t{mib} << 20) != 0) return "cannot size " + image;
  const std::string make = mkfs + " " + image + " >/dev/null 2>&1";
  if (system(make.c_str()) != 0) return mkfs + " failed or is not installed";
  const std::string mount = "mount -o loop " + image + " " + path + " >/dev/null 2>&1";
  if (system(mount.c_str()) != 0) return "cannot mount an image through a loop device";
  // Set only after the mount succeeded, so the destructor unmounts nothing that this object did
  // not mount.
  path_ = path;
  return "";
}

std::string MountedFileSystem::MountTmpfs(const std::string& path, int mib) {
  if (geteuid() != 0) return "mounting a tmpfs needs root";
  const std::string size = "size=" + std::to_string(mib) + "m";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    return std::string("cannot mount a tmpfs: ") + strerror(errno);
  }
  path_ = path;
  return "";
}

// Declare the object after the TempDir that holds its mount point: it is then destroyed first, and
// the folder is removed with nothing mounted in it.
MountedFileSystem::~MountedFileSystem() {
  // The loop device goes with the mount: mount -o loop sets it to clear.
  if (!path_.empty()) umount2(path_.c_str(), 0);
}

// The filter loads the system call number and jumps to the final allow unless it is openat. For
// openat it loads the flags; with the bit set the call fails with EOPNOTSUPP, as on a file system
// without O_TMPFILE, and otherwise it is allowed. The filter cannot be removed and is kept across
// fork and execv, so call this only in a child.
bool DenyTmpfile() {
  // O_TMPFILE also contains O_DIRECTORY, and BPF_JSET matches when any bit is set, so testing the
  // whole constant would refuse ordinary opens of folders as well.
  constexpr uint32_t kTmpfileBit = 020000000;  // __O_TMPFILE, in O_TMPFILE
  // The low 32 bits of the flags argument of openat.
  constexpr uint32_t kFlagsOffset =
      offsetof(seccomp_data, args[2]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  // clang-format off
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOffset),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // clang-format on
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Must come first: without it, a process lacking CAP_SYS_ADMIN may not install a filter.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Tries the filter in a child, which exits with 2 when it cannot be installed and 3 when the open
// does not fail as expected.
std::string CheckDenyTmpfile() {
  TempDir dir;
  const pid_t pid = fork();
  if (pid == 0) {
    if (!DenyTmpfile()) _exit(2);
    const int fd = open(dir.path.c_str(), O_TMPFILE | O_WRONLY, 0600);
    _exit(fd < 0 && errno == EOPNOTSUPP ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? ""
             : "a seccomp filter cannot take O_TMPFILE away here";
}

std::string WhyNotOwnProcess(const std::string& what) {
  const char* emulator = getenv("STRPACK_TEST_EMULATOR");
  if (emulator == nullptr || *emulator == '\0') return "";
  return std::string(emulator) + " runs the program in its own process, so " + what +
         " would limit the emulator too";
}

// Runs `body` in a child and hands back its text through a pipe. A gtest failure recorded inside
// `body` stays in the child's memory, so `body` has to return what went wrong. The parent reads to
// the end before it waits, so a text larger than the pipe cannot block both.
std::string InChild(bool named, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::string("pipe: ") + strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string result = named && !DenyTmpfile() ? "cannot take O_TMPFILE away" : body();
    if (write(fds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    result.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: an exit with 2 shows as 512, a death by
    // signal 9 as 9 (137 with a core dump).
    result += " (the child ended with status " + std::to_string(status) + ")";
  }
  return result;
}

std::vector<bool> TempKinds() {
  // Where the filter does not work, tests that loop over the kinds still run with the unnamed one.
  if (CheckDenyTmpfile().empty()) return {false, true};
  return {false};
}

const char* KindName(bool named) { return named ? "named temporary" : "unnamed temporary"; }

// Same order as in BecomeUnprivileged, but without its way out for callers that are not root:
// lacking the right to set groups, this returns false.
bool BecomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return setgroups(groups.size(), groups.data()) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

}  // namespace strpack

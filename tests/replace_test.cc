// Tests of the output file on its own: OpenOutput, WriteOutput, CommitOutput
// and AbortOutput called directly. Cases that take O_TMPFILE away or change
// the working directory run in a child process.

#include "io/replace.h"
#include "io/commit.h"
#include "io/target.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace strpack {
namespace {

// Writes `text` to `name` through an output and commits it; "" or the error.
std::string WriteThrough(const std::string& name, const std::string& text) {
  Output out;
  std::string err;
  if (!OpenOutput(name, &out, &err)) return "open: " + err;
  if (!WriteOutput(&out, text.data(), text.size(), &err)) {
    AbortOutput(&out);
    return "write: " + err;
  }
  if (!CommitOutput(&out, &err)) return "commit: " + err;
  return "";
}

// The seconds of the clock that names a temporary. time() may read a
// coarser clock that lags it by up to a tick, so a window read with it can
// miss a name made just after a second begins.
time_t SecondsOfTheClock() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Whether `name` is what this process names a first temporary for "out":
// ".out.tmpPID.SECONDS.0", the seconds in lowercase hexadecimal and from
// `from` to `to`.
bool TempNameOf(const std::string& name, time_t from, time_t to) {
  const std::string start = ".out.tmp" + std::to_string(getpid()) + ".";
  const std::string end = ".0";
  if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0) {
    return false;
  }
  const std::string hex = name.substr(start.size(), name.size() - start.size() - end.size());
  if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  const auto seconds = static_cast<time_t>(std::stoull(hex, nullptr, 16));
  return seconds >= from && seconds <= to;
}

// More than one block, so that something is written before the commit.
std::string TextOverOneBlock() { return std::string(kOutputBufferSize + 1000, 'x'); }

// A POSIX access ACL in its extended attribute form: version 2, then
// {tag, permissions, id} entries in order of tag. user::rw- user:4242:r--
// group::r-- mask::r-- other::---, which matches mode 0640.
std::string AccessAcl() {
  const uint32_t kNoId = 0xFFFFFFFF;
  return Le32(2) + Le16(0x01) + Le16(6) + Le32(kNoId) + Le16(0x02) + Le16(4) + Le32(4242) +
         Le16(0x04) + Le16(4) + Le32(kNoId) + Le16(0x10) + Le16(4) + Le32(kNoId) + Le16(0x20) +
         Le16(0) + Le32(kNoId);
}

// The value of extended attribute `attr` of `path`, or "(none: reason)".
std::string Xattr(const std::string& path, const char* attr) {
  char value[1024];
  const ssize_t n = getxattr(path.c_str(), attr, value, sizeof value);
  if (n < 0) return std::string("(none: ") + strerror(errno) + ")";
  return std::string(value, static_cast<size_t>(n));
}

// A replaced file keeps its mode, owner and group (setuid included, when
// root may keep the owner), its ACL and its other extended attributes.
TEST(FileOutput, ReplaceKeepsModeOwnerGroupAclAndXattrs) {
  const bool root = geteuid() == 0;
  for (const bool named : TempKinds()) {
    SCOPED_TRACE(KindName(named));
    TempDir dir;
    const std::string out = dir.Path("out");
    WriteFile(out, "previous\n");
    if (root) {
      ASSERT_EQ(chown(out.c_str(), 1000, 1234), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), root ? 04640 : 0640), 0);
    const std::string acl = AccessAcl();
    if (setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        setxattr(out.c_str(), "user.note", "kept", 4, 0) != 0) {
      GTEST_SKIP() << "no ACLs or user attributes here: " << strerror(errno);
    }
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);

    EXPECT_EQ(InChild(named, [&] { return WriteThrough(out, "new\n"); }), "");
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(ReadFile(out), "new\n");
    EXPECT_EQ(after.st_mode & 07777, root ? 04640u : 0640u);
    EXPECT_EQ(after.st_uid, root ? 1000u : geteuid());
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Xattr(out, "system.posix_acl_access"), acl);
    EXPECT_EQ(Xattr(out, "user.note"), "kept");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out"});
  }
}

// File capabilities are kept where the process may set them (root), and
// dropped, like setuid, where it may not: the run still replaces the file.
TEST(FileOutput, FileCapabilitiesKeptByRootDroppedByOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
  // Revision 2: permitted CAP_NET_BIND_SERVICE (bit 10), nothing inheritable.
  const std::string caps = Le32(0x02000000) + Le32(1u << 10) + Le32(0) + Le32(0) + Le32(0);
  for (const bool as_root : {true, false}) {
    SCOPED_TRACE(as_root ? "root" : "the file's owner");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    const std::string out = dir.Path("out");
    WriteFile(out, "previous\n");
    ASSERT_EQ(chown(out.c_str(), 1001, 1001), 0);
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    if (setxattr(out.c_str(), "security.capability", caps.data(), caps.size(), 0) != 0) {
      GTEST_SKIP() << "no file capabilities here: " << strerror(errno);
    }
    EXPECT_EQ(InChild(false,
                      [&]() -> std::string {
                        if (!as_root && !BecomeUser(1001, 1001, {}))
                          return "cannot become user 1001";
                        return WriteThrough(out, "new\n");
                      }),
              "");
    EXPECT_EQ(ReadFile(out), "new\n");
    EXPECT_EQ(Xattr(out, "security.capability"),
              as_root ? caps : "(none: " + std::string(strerror(ENODATA)) + ")");
  }
}

// Other names of a replaced file keep the old data.
TEST(FileOutput, HardLinkKeepsTheOldData) {
  for (const bool named : TempKinds()) {
    SCOPED_TRACE(KindName(named));
    TempDir dir;
    WriteFile(dir.Path("out"), "previous\n");
    ASSERT_EQ(link(dir.Path("out").c_str(), dir.Path("other").c_str()), 0);
    EXPECT_EQ(InChild(named, [&] { return WriteThrough(dir.Path("out"), "new\n"); }), "");
    EXPECT_EQ(ReadFile(dir.Path("out")), "new\n");
    EXPECT_EQ(ReadFile(dir.Path("other")), "previous\n");
  }
}

// A named temporary can be opened by its owner alone until the commit gives
// it its final mode, whatever the umask and the target's mode; its name
// tells the process and the time that made it.
TEST(FileOutput, NamedTemporaryIsPrivateUntilCommitted) {
  const std::string why = CheckDenyTmpfile();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Row {
    bool exists;
    mode_t target_mode;  // when it exists
    mode_t mask;
    mode_t final_mode;
  };
  const Row rows[] = {
      {true, 0644, 0, 0644}, {true, 0600, 0, 0600}, {false, 0, 022, 0644}, {false, 0, 0, 0666}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.exists ? "existing" : "new") + " target, umask " +
                 std::to_string(row.mask));
    TempDir dir;
    const std::string out = dir.Path("out");
    if (row.exists) {
      WriteFile(out, "previous\n");
      ASSERT_EQ(chmod(out.c_str(), row.target_mode), 0);
    }
    const std::string result = InChild(true, [&]() -> std::string {
      umask(row.mask);
      Output output;
      std::string err;
      const std::string text = TextOverOneBlock();
      const time_t before = SecondsOfTheClock();
      if (!OpenOutput(out, &output, &err) ||
          !WriteOutput(&output, text.data(), text.size(), &err)) {
        return err;
      }
      const time_t after = SecondsOfTheClock();
      std::string seen;
      for (const std::string& name : ListDir(dir.path)) {
        struct stat st;
        if (name == "out" || stat(dir.Path(name).c_str(), &st) != 0) continue;
        seen += name.substr(0, 8) + " mode " + std::to_string(st.st_mode & 07777) + ";";
        if (!TempNameOf(name, before, after)) return "temporary's name: " + name;
      }
      if (!CommitOutput(&output, &err)) return err;
      return seen == ".out.tmp mode 384;" ? "" : "while written: " + seen;  // 0600
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(PermissionsOf(out), row.final_mode);
    EXPECT_EQ(ReadFile(out), TextOverOneBlock());
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out"});
  }
}

// An output dropped after a block was written leaves the directory as it
// was: the target unchanged, no temporary file.
TEST(FileOutput, AbortLeavesNothing) {
  for (const bool named : TempKinds()) {
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(std::string(KindName(named)) + (exists ? ", existing" : ", new"));
      TempDir dir;
      if (exists) WriteFile(dir.Path("out"), "previous\n");
      const std::vector<std::string> names = ListDir(dir.path);
      const std::string result = InChild(named, [&]() -> std::string {
        Output out;
        std::string err;
        const std::string text = TextOverOneBlock();
        if (!OpenOutput(dir.Path("out"), &out, &err) ||
            !WriteOutput(&out, text.data(), text.size(), &err)) {
          return err;
        }
        AbortOutput(&out);
        AbortOutput(&out);  // a second time does nothing
        return "";
      });
      EXPECT_EQ(result, "");
      EXPECT_EQ(ListDir(dir.path), names);
      if (exists) {
        EXPECT_EQ(ReadFile(dir.Path("out")), "previous\n");
      }
    }
  }
}

// A new target is given its name by the commit without any other name on
// the way; one that appeared meanwhile is replaced whole, as an existing
// target would be, and no temporary name is left either way.
TEST(FileOutput, TargetThatAppearedBeforeTheCommitIsReplaced) {
  for (const bool named : TempKinds()) {
    for (const bool appears : {false, true}) {
      SCOPED_TRACE(std::string(KindName(named)) + (appears ? ", target appears" : ", new"));
      TempDir dir;
      const std::string result = InChild(named, [&]() -> std::string {
        Output out;
        std::string err;
        const std::string text = TextOverOneBlock();
        if (!OpenOutput(dir.Path("out"), &out, &err)) return err;
        if (appears) WriteFile(dir.Path("out"), "someone else's\n");
        if (!WriteOutput(&out, text.data(), text.size(), &err) || !CommitOutput(&out, &err)) {
          return err;
        }
        return "";
      });
      EXPECT_EQ(result, "");
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out"});
      EXPECT_EQ(ReadFile(dir.Path("out")), TextOverOneBlock());
    }
  }
}

// A name resolved at a run's start and opened later: where the file found
// then has gone or become a symbolic link, the name is looked up again and
// the output goes where it leads now; a file that appeared is replaced.
TEST(FileOutput, TargetThatChangedAfterItWasResolved) {
  struct Row {
    const char* what;
    bool existed;
    std::function<void(const TempDir&)> change;
    std::vector<std::string> names;  // in the folder afterwards
    const char* written;             // the name that holds the text
  };
  const Row rows[] = {
      {"removed", true, [](const TempDir& d) { unlink(d.Path("out").c_str()); }, {"out"}, "out"},
      {"made a link",
       true,
       [](const TempDir& d) {
         unlink(d.Path("out").c_str());
         ASSERT_EQ(symlink("elsewhere", d.Path("out").c_str()), 0);
       },
       {"elsewhere", "out"},
       "elsewhere"},
      {"replaced by another file",
       true,
       [](const TempDir& d) {
         unlink(d.Path("out").c_str());
         WriteFile(d.Path("out"), "someone else's\n");
       },
       {"out"},
       "out"},
      {"appeared",
       false,
       [](const TempDir& d) { WriteFile(d.Path("out"), "someone else's\n"); },
       {"out"},
       "out"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    if (row.existed) WriteFile(dir.Path("out"), "previous\n");
    const std::string name = dir.Path("out");
    ResolvedName resolved;
    ResolveName(name, &resolved);
    ASSERT_TRUE(resolved.ok) << resolved.err;
    row.change(dir);
    Output out;
    std::string err;
    const std::string text = "new\n";
    const bool ok = OpenResolvedOutput(name, &resolved, &out, &err) &&
                    WriteOutput(&out, text.data(), text.size(), &err) && CommitOutput(&out, &err);
    EXPECT_TRUE(ok) << err;
    EXPECT_EQ(resolved.place.dir_fd, AT_FDCWD);
    EXPECT_EQ(ListDir(dir.path), row.names);
    EXPECT_EQ(ReadFile(dir.Path(row.written)), text);
  }
}

// The lowest descriptor number that is free.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

// Every spelling of one of the process's own descriptors writes through that
// descriptor itself: at its offset, with its O_APPEND, no copy of it made,
// and left open.
TEST(FileOutput, DescriptorLinksWriteThroughTheDescriptor) {
  const std::vector<std::string> spellings = {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/",
                                              "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    TempDir dir;
    WriteFile(dir.Path("log"), "PREV\n");
    const int fd = open(dir.Path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string name = spelling + std::to_string(fd);
    const int free_before = LowestFreeDescriptor();
    Output out;
    std::string err;
    ASSERT_TRUE(OpenOutput(name, &out, &err)) << err;
    EXPECT_EQ(LowestFreeDescriptor(), free_before) << "a descriptor was opened";
    EXPECT_EQ(ReadFile(dir.Path("log")), "PREV\n") << "cut at the open";
    ASSERT_TRUE(WriteOutput(&out, "data\n", 5, &err)) << err;
    ASSERT_TRUE(CommitOutput(&out, &err)) << err;
    EXPECT_EQ(ReadFile(dir.Path("log")), "PREV\ndata\n");
    EXPECT_EQ(write(fd, "more\n", 5), 5) << "the descriptor was closed";
    EXPECT_EQ(ReadFile(dir.Path("log")), "PREV\ndata\nmore\n");
    close(fd);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"log"});
  }
}

// A regular file reached through another process's descriptor link is
// written in place and cut to the new length only at the commit; a dropped
// run leaves it its length.
TEST(FileOutput, OtherProcessLinkIsCutOnlyAtCommit) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    TempDir dir;
    const std::string previous(3 * kOutputBufferSize, 'p');
    WriteFile(dir.Path("target"), previous);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      close(done[1]);
      const int fd = open(dir.Path("target").c_str(), O_RDONLY);
      if (write(ready[1], &fd, sizeof fd) < 0) _exit(2);
      char c;
      _exit(read(done[0], &c, 1) < 0 ? 2 : 0);  // holds it until told
    }
    int held = -1;
    ASSERT_EQ(read(ready[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    ASSERT_GE(held, 0);
    const std::string name = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(held);
    Output out;
    std::string err;
    ASSERT_TRUE(OpenOutput(name, &out, &err)) << err;
    EXPECT_EQ(ReadFile(dir.Path("target")).size(), previous.size()) << "cut at the open";
    const std::string text = TextOverOneBlock();
    ASSERT_TRUE(WriteOutput(&out, text.data(), text.size(), &err)) << err;
    if (commit) {
      ASSERT_TRUE(CommitOutput(&out, &err)) << err;
      EXPECT_EQ(ReadFile(dir.Path("target")), text);
    } else {
      AbortOutput(&out);
      const std::string now = ReadFile(dir.Path("target"));
      EXPECT_EQ(now.size(), previous.size());
      EXPECT_EQ(now.substr(text.size()), previous.substr(text.size()));
    }
    close(done[1]);
    waitpid(holder, nullptr, 0);
    for (const int fd : {ready[0], ready[1], done[0]}) close(fd);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"target"});
  }
}

// A file mounted over the target cannot be renamed over: refused at the
// open, before anything is written.
TEST(FileOutput, MountPointIsRefusedAtOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempDir dir;
  WriteFile(dir.Path("out"), "previous\n");
  WriteFile(dir.Path("src"), "mounted\n");
  if (mount(dir.Path("src").c_str(), dir.Path("out").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mount: " << strerror(errno);
  }
  Output out;
  std::string err;
  const bool opened = OpenOutput(dir.Path("out"), &out, &err);
  if (opened) AbortOutput(&out);
  EXPECT_FALSE(opened);
  EXPECT_EQ(err, dir.Path("out") + ": cannot replace a mount point: Device or resource busy");
  EXPECT_EQ(ReadFile(dir.Path("out")), "mounted\n");
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"out", "src"}));
  EXPECT_EQ(umount2(dir.Path("out").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(ReadFile(dir.Path("out")), "previous\n");
}

// Writes `text` to `name` through an output and commits it; "" or the error.
std::string ReplaceWith(const std::string& name, const std::string& text) {
  Output out;
  std::string err;
  if (!OpenOutput(name, &out, &err)) return err;
  if (!WriteOutput(&out, text.data(), text.size(), &err) || !CommitOutput(&out, &err)) {
    AbortOutput(&out);
    return err;
  }
  return "";
}

// In an overlay whose layers lie on other file systems (tmpfs, xino off),
// directories report the overlay's device and files their own layer's: the
// files are no mount points, and are replaced, whether they come from the
// lower layer or were made in the overlay. A file bind-mounted inside it is
// a mount point still, and refused. Run in a mount namespace of its own.
TEST(FileOutput, OverlayFilesAreReplacedMountPointsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const std::string result = InChild(false, [&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("skip: no mount namespace: ") + strerror(errno);
    }
    for (const char* sub : {"lo", "up", "m"}) mkdir(dir.Path(sub).c_str(), 0755);
    if (mount("none", dir.Path("lo").c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount("none", dir.Path("up").c_str(), "tmpfs", 0, nullptr) != 0) {
      return std::string("skip: tmpfs: ") + strerror(errno);
    }
    mkdir(dir.Path("up/u").c_str(), 0755);
    mkdir(dir.Path("up/w").c_str(), 0755);
    WriteFile(dir.Path("lo/lower"), "OLD\n");
    const std::string options = "lowerdir=" + dir.Path("lo") + ",upperdir=" + dir.Path("up/u") +
                                ",workdir=" + dir.Path("up/w") + ",xino=off";
    if (mount("overlay", dir.Path("m").c_str(), "overlay", 0, options.c_str()) != 0) {
      return std::string("skip: overlay: ") + strerror(errno);
    }
    WriteFile(dir.Path("m/made"), "made in the overlay\n");
    std::string failures;
    for (const char* name : {"m/lower", "m/made"}) {
      const std::string err = ReplaceWith(dir.Path(name), "new\n");
      if (!err.empty() || ReadFile(dir.Path(name)) != "new\n") {
        failures += std::string(name) + ": " + err + "; ";
      }
    }
    WriteFile(dir.Path("m/covered"), "covered\n");
    WriteFile(dir.Path("lo/source"), "mounted\n");
    if (mount(dir.Path("lo/source").c_str(), dir.Path("m/covered").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
      return std::string("bind mount: ") + strerror(errno);
    }
    const std::string refused = ReplaceWith(dir.Path("m/covered"), "new\n");
    if (refused != dir.Path("m/covered") + ": cannot replace a mount point: " + strerror(EBUSY)) {
      failures += "m/covered: " + refused + "; ";
    }
    return failures;
  });
  if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

// The kernel's rules for links and FIFOs in sticky directories, with its
// settings as parameters (the machine's own are never changed by a test).
TEST(FileTarget, StickyDirectoryRules) {
  constexpr uid_t kMe = 1001, kOther = 1000, kRoot = 0;
  const auto stat_of = [](uid_t uid, mode_t mode) {
    struct stat st = {};
    st.st_uid = uid;
    st.st_mode = mode;
    return st;
  };
  const struct {
    const char* what;
    uid_t owner;  // of the link or FIFO
    uid_t dir_owner;
    mode_t dir_mode;
    int level;
    bool follow;  // MayFollowLink
    bool write;   // MayWriteFifo
    // clang-format off
  } rows[] = {
      {"another user's, in /tmp", kOther, kRoot, S_IFDIR | 01777, 1, false, false},
      {"the same, the settings at 0", kOther, kRoot, S_IFDIR | 01777, 0, true, true},
      {"my own, in /tmp", kMe, kRoot, S_IFDIR | 01777, 1, true, true},
      {"the directory owner's", kOther, kOther, S_IFDIR | 01777, 1, true, true},
      {"not sticky", kOther, kRoot, S_IFDIR | 0777, 1, true, true},
      {"sticky, not writable by others", kOther, kRoot, S_IFDIR | 01755, 1, true, true},
      {"sticky, group-writable, level 1", kOther, kRoot, S_IFDIR | 01770, 1, true, true},
      {"sticky, group-writable, level 2", kOther, kRoot, S_IFDIR | 01770, 2, true, false},
      {"another user's, level 2", kOther, kRoot, S_IFDIR | 01777, 2, false, false},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const struct stat dir = stat_of(row.dir_owner, row.dir_mode);
    EXPECT_EQ(MayFollowLink(stat_of(row.owner, S_IFLNK | 0777), dir, kMe, row.level), row.follow);
    EXPECT_EQ(MayWriteFifo(stat_of(row.owner, S_IFIFO | 0666), dir, kMe, row.level), row.write);
  }
}

// Where the kernel protects links and FIFOs in sticky directories, so does
// the output: another user's link in a 1777 directory is not followed, and
// another user's FIFO there is not written, as a shell's redirection would
// refuse them too.
TEST(FileTarget, OtherUsersLinkAndFifoInStickyDirectoryRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  const std::string links = ReadFile("/proc/sys/fs/protected_symlinks");
  const std::string fifos = ReadFile("/proc/sys/fs/protected_fifos");
  if (links != "1\n" || fifos.empty() || fifos == "0\n") {
    GTEST_SKIP() << "fs.protected_symlinks and fs.protected_fifos are not set on this machine";
  }
  TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.Path("tmp").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.Path("tmp").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(dir.Path("home").c_str(), 0777), 0);
  WriteFile(dir.Path("home/notes"), "notes\n");
  ASSERT_EQ(chmod(dir.Path("home/notes").c_str(), 0666), 0);
  ASSERT_EQ(symlink("../home/notes", dir.Path("tmp/report.dat").c_str()), 0);
  ASSERT_EQ(lchown(dir.Path("tmp/report.dat").c_str(), 1000, 1000), 0);
  ASSERT_EQ(mkfifo(dir.Path("tmp/out.dat").c_str(), 0666), 0);
  ASSERT_EQ(chown(dir.Path("tmp/out.dat").c_str(), 1000, 1000), 0);
  WriteFile(dir.Path("in"), "a\n%%\nb\n");
  ASSERT_EQ(chmod(dir.Path("in").c_str(), 0644), 0);
  const struct {
    const char* target;
    std::string message;
    // clang-format off
  } rows[] = {
      {"tmp/report.dat", "tmp/report.dat: cannot follow another user's symbolic link in the "
                         "sticky directory tmp/: Permission denied\n"},
      {"tmp/out.dat", "tmp/out.dat: cannot write to another user's FIFO in the sticky "
                      "directory tmp/: Permission denied\n"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const RunResult r = RunUnprivileged(STRPACK_BIN, {"-s", "in", row.target}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(ReadFile(dir.Path("home/notes")), "notes\n");
  }
}

// Target names of up to the longest path the system takes: no longer path
// is formed for the temporary file.
TEST(FileOutput, LongestPathNames) {
  const std::string component(200, 'd');
  std::string deep;
  for (int i = 0; i < 20; i++) deep += component + "/";  // 4020 bytes
  for (const bool named : TempKinds()) {
    for (const size_t length : {size_t{4075}, size_t{4095}}) {
      for (const bool exists : {false, true}) {
        SCOPED_TRACE(std::string(KindName(named)) + ", " + std::to_string(length) + " bytes" +
                     (exists ? ", existing" : ", new"));
        TempDir dir;
        const std::string name = deep + std::string(length - deep.size(), 'f');
        const std::string result = InChild(named, [&]() -> std::string {
          if (chdir(dir.path.c_str()) != 0) return "chdir";
          for (size_t at = deep.find('/'); at != std::string::npos; at = deep.find('/', at + 1)) {
            if (mkdir(deep.substr(0, at).c_str(), 0755) != 0) return "mkdir";
          }
          if (exists && WriteThrough(name, "previous\n") != "") return "first write";
          std::string err = WriteThrough(name, "new\n");
          if (err.empty()) {
            char buf[16] = {};
            const int fd = open(name.c_str(), O_RDONLY);
            const ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
            if (fd >= 0) close(fd);
            if (n != 4 || std::string(buf) != "new\n") err = "not written";
          }
          if (err.empty() && ListDir(deep).size() != 1) err = "left more than the file";
          return err.substr(0, 200);
        });
        EXPECT_EQ(result, "");
        strpack::Run("/bin/rm", {"-rf", component}, dir.path);
      }
    }
  }
}

}  // namespace
}  // namespace strpack

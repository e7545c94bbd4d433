#include "tests/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  _exit(status);
}

// Why the unprivileged user cannot reach `path`, or "" when every folder on
// the way lets others enter it.
std::string WhyUnreachable(const std::string& path) {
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

// Copies of the programs that the unprivileged user can run, in one folder
// that everyone can enter, removed when the tests end.
const std::string& UnprivilegedCopy(const std::string& program) {
  static TempDir folder;
  static std::map<std::string, std::string> copies;
  auto [it, added] = copies.try_emplace(program);
  if (added) {
    chmod(folder.path.c_str(), 0755);
    it->second = folder.Path(std::to_string(copies.size()) + "-" +
                             program.substr(program.find_last_of('/') + 1));
    WriteFile(it->second, ReadFile(program));
    if (chmod(it->second.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << it->second;
  }
  return it->second;
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/strpack-test.XXXXXX";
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
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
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
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) ChildFails(126, "cannot enter " + cwd);
    if (setup && !setup()) ChildFails(124, "setup before running " + program + " failed");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    ChildFails(127, "cannot run " + program);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed the input and drain both outputs together so that no pipe fills up.
  size_t fed = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    for (int k = 0; k < 2; k++) {
      if (fds[k].revents == 0) continue;
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        (k == 0 ? out_open : err_open) = false;
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_pipe[1], input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

bool BecomeUnprivileged() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUid) == 0 &&
         setuid(kUnprivilegedUid) == 0;
}

RunResult RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  if (geteuid() != 0) return Run(program, args, cwd);
  const std::string& copy = UnprivilegedCopy(program);
  for (const std::string& path : {copy, cwd}) {
    const std::string why = WhyUnreachable(path);
    if (!why.empty()) {
      ADD_FAILURE() << "uid " << kUnprivilegedUid << " cannot reach " << path << ": " << why
                    << "; set TMPDIR to a folder that everyone can enter";
      return RunResult{};
    }
  }
  const RunResult r = Run(copy, args, cwd, "", BecomeUnprivileged);
  EXPECT_NE(r.status, 124) << "cannot change to uid " << kUnprivilegedUid << ": " << r.err;
  return r;
}

}  // namespace strpack

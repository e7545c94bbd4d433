/*
 * Runs a command as a child process and takes its wall time, peak memory and wait status;
 * comparing files and counting instructions are built on that same run. Between fork and exec the
 * child sets up its redirections and environment, while the parent blocks until the child ends. A
 * failed fork or wait ends the whole program, but a failing command shows only in the returned
 * status.
 */
#include "bench/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

// In the child: `fd` goes to the file `name`, made anew.
void Redirect(int fd, const char* name) {
  const int to = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // _exit skips the stdio flush, which would write out again whatever the parent had buffered at
  // the fork.
  if (to < 0 || dup2(to, fd) < 0) _exit(127);
  close(to);
}

}  // namespace

int Run(const std::vector<std::string>& args, double* seconds, long* rss_kib, const char* err_file,
        bool bare_environment, const char* out_file) {
  // The pointers borrow from `args`, and execvp needs the null at the end.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork, so the time includes starting the process.
  const double start = Now();
  // fork, not vfork or posix_spawn: a child sharing this process's memory
  // would report this process's peak as its own.
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid == 0) {
    if (err_file != nullptr) Redirect(2, err_file);
    if (out_file != nullptr) Redirect(1, out_file);
    if (bare_environment) {
      const char* const path = getenv("PATH");
      // putenv keeps this very string, so it must live until the exec; PATH is read before
      // clearenv drops it.
      const std::string only = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
      if (clearenv() != 0 || putenv(const_cast<char*>(only.c_str())) != 0) _exit(127);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    execvp(argv[0], argv.data());
    perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  // wait4 gives the usage of this child alone, where RUSAGE_CHILDREN would give the largest peak
  // of all children so far.
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    exit(1);
  }
  if (seconds != nullptr) *seconds = Now() - start;
  if (rss_kib != nullptr) *rss_kib = usage.ru_maxrss;
  return status;
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string Describe(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

unsigned long long FileSize(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

bool Identical(const std::string& got, const std::string& want) {
  // cmp exits with 1 on a difference and 2 on trouble, so a missing file also counts as not
  // identical.
  return Succeeded(Run({"cmp", got, want}, nullptr, nullptr));
}

unsigned long long CountInstructions(const std::vector<std::string>& command,
                                     const std::string& output, const std::string& expected,
                                     const std::string& scratch, std::string* failure,
                                     bool stdout_to_output) {
  std::vector<std::string> argv = {"valgrind", "--tool=callgrind",
                                   "--callgrind-out-file=/dev/null"};
  argv.insert(argv.end(), command.begin(), command.end());
  const std::string log = scratch + "/callgrind.log";
  const int status =
      Run(argv, nullptr, nullptr, log.c_str(), true, stdout_to_output ? output.c_str() : nullptr);
  unsigned long long count = 0;
  if (Succeeded(status)) {
    if (!expected.empty() && !Identical(output, expected)) {
      fprintf(stderr, "bench: wrong output under callgrind: %s\n", Describe(command).c_str());
      *failure = "WRONG output";
    }
    // The line "==PID== Collected : N".
    if (FILE* f = fopen(log.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, f) != nullptr) {
        const char* at = strstr(line, "Collected : ");
        // "==12== Collected : 164210" gives 164210; without such a line the count stays 0.
        if (at != nullptr) count = strtoull(at + strlen("Collected : "), nullptr, 10);
      }
      fclose(f);
    }
  } else {
    fprintf(stderr, "bench: callgrind failed (is valgrind installed?): %s\n",
            Describe(command).c_str());
  }
  unlink(log.c_str());
  unlink(output.c_str());
  return count;
}

}  // namespace bench

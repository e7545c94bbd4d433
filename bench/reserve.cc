// Times writing a new file with and without reserving its space first, to
// decide where the programs should reserve:
//
//   bench_reserve DIR BYTES ROUNDS
//
// writes BYTES bytes to a new file in DIR in 128 KiB writes, three ways:
// plain, after fallocate(0) of BYTES, and after fallocate(FALLOC_FL_KEEP_SIZE)
// of BYTES. Each round runs the three in a rotating order, each after a sync,
// timing open to close; the file is removed after each. Prints the median of
// ROUNDS rounds (after a warm-up) for each way, and the ratios to plain.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 128 * 1024;
alignas(4096) char buffer[kBufferSize];

enum Way { kPlain, kReserved, kReservedKeepSize, kWays };
const char* const kWayNames[kWays] = {"plain", "reserved", "keep-size"};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "bench_reserve: %s: %s\n", what.c_str(), strerror(errno));
  exit(1);
}

// Seconds to write `bytes` to a new file `path` the given way.
double TimeOne(const std::string& path, unsigned long long bytes, Way way) {
  sync();
  const double start = Now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path);
  const int mode = way == kReservedKeepSize ? FALLOC_FL_KEEP_SIZE : 0;
  if (way != kPlain && fallocate(fd, mode, 0, static_cast<off_t>(bytes)) != 0) {
    Fail("fallocate " + path);
  }
  for (unsigned long long left = bytes; left > 0;) {
    const size_t want = left < kBufferSize ? left : kBufferSize;
    const ssize_t n = write(fd, buffer, want);
    if (n < 0 && errno != EINTR) Fail(path);
    if (n > 0) left -= static_cast<unsigned long long>(n);
  }
  if (close(fd) != 0) Fail(path);
  const double seconds = Now() - start;
  unlink(path.c_str());
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_reserve DIR BYTES ROUNDS\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/bench_reserve.out";
  const unsigned long long bytes = strtoull(argv[2], nullptr, 10);
  const int rounds = std::max(1, atoi(argv[3]));
  std::vector<double> seconds[kWays];
  for (int r = -1; r < rounds; r++) {
    for (int i = 0; i < kWays; i++) {
      const Way way = static_cast<Way>((i + r + kWays) % kWays);
      const double s = TimeOne(path, bytes, way);
      if (r >= 0) seconds[way].push_back(s);
    }
  }
  printf("%s: %llu bytes, median of %d rounds:", argv[1], bytes, rounds);
  const double plain = Median(seconds[kPlain]);
  for (int way = 0; way < kWays; way++) {
    const double m = Median(seconds[way]);
    printf(" %s %.2f ms (%.3f)", kWayNames[way], m * 1e3, m / plain);
  }
  printf("\n");
  return 0;
}

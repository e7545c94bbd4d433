// Times strpack and strunpack against the floor of merely moving their bytes:
//
//   bench_runner --bin DIR --scratch DIR [--tiny] [--strict] [--runs N] [--small-runs N]
//                [--only INPUT]
//
// DIR holds strpack, strunpack, bench_gen and bench_floor. For each input in
// turn it generates the input and its expectations in the scratch directory,
// runs the six commands interleaved (each program, its floor, and its plain
// floor, which does not preallocate), each round in a shuffled order (a
// warm-up, then the timed rounds), checks both programs' outputs byte for
// byte, and removes the files again. It prints a table and one RESULT line.
// Exit status 1 when a program failed or wrote a wrong output; with --strict,
// 2 when a target was missed.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

struct Settings {
  std::string bin;
  std::string scratch;
  bool tiny = false;
  bool strict = false;
  int runs = 9;         // timed rounds for the large inputs
  int small_runs = 31;  // and for the small ones
  std::string only;     // one input alone, for a quick look; no RESULT verdict
};

struct Input {
  const char* name;  // as bench_gen knows it
  const char* key;   // in the RESULT line
  bool small;
  double pack_target, unpack_target;  // ratio to the floor
};

const Input kInputs[] = {
    {"realistic", "realistic", true, 1.5, 1.3},
    {"large", "large", false, 1.10, 1.05},
    {"long-lines", "long_lines", false, 1.10, 1.05},
    {"many-short", "many_short", true, 1.5, 1.3},
};

struct Command {
  std::vector<std::string> argv;
  std::string output;
  // A program's output must equal the file `expected`; a floor's must have
  // `expected_bytes` bytes.
  std::string expected = {};
  unsigned long long expected_bytes = 0;
  std::vector<double> seconds = {};
  long max_rss_kib = 0;
  std::string failure = {};  // the first thing that went wrong, if any
};

// The floor of a program that reads `input` `passes` times and writes
// `bytes` bytes to `output`, reserving them first with `preallocate`.
Command FloorCommand(const Settings& s, const std::string& input, const char* passes,
                     const std::string& output, unsigned long long bytes, bool preallocate) {
  Command c{.argv = {s.bin + "/bench_floor", input, passes, output, std::to_string(bytes)},
            .output = output,
            .expected_bytes = bytes};
  if (preallocate) c.argv.push_back("preallocate");
  return c;
}

// What one input measured for one program.
struct Row {
  const Input* input;
  const char* program;
  const char* key;  // in the RESULT line
  unsigned long long input_bytes;
  double median, floor_median, plain_floor_median, target;
  long rss_kib;
  bool ok;
  std::string note;
};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs argv to its end. Returns its wait status; fills the wall time and the
// child's peak resident set.
int Run(const std::vector<std::string>& args, double* seconds, long* rss_kib) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double start = Now();
  // fork, not vfork or posix_spawn: a child sharing this process's memory
  // would report this process's peak as its own.
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid == 0) {
    execvp(argv[0], argv.data());
    perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage;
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
  return Succeeded(Run({"cmp", got, want}, nullptr, nullptr));
}

// One untimed or timed run of `c`, with the file system synced first; then
// its output is checked and removed, so that no output of an earlier run is
// left to be written back during a later one. Sets c->failure when the
// command failed or its output was wrong.
void RunCommand(Command* c, bool timed) {
  sync();
  double seconds = 0;
  long rss = 0;
  const int status = Run(c->argv, &seconds, &rss);
  if (!Succeeded(status)) {
    fprintf(stderr, "bench: failed (%s %d): %s\n", WIFEXITED(status) ? "exit status" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
            Describe(c->argv).c_str());
    c->failure = "FAILED to run";
  } else if (!c->expected.empty() ? !Identical(c->output, c->expected)
                                  : FileSize(c->output) != c->expected_bytes) {
    fprintf(stderr, "bench: wrong output: %s\n", Describe(c->argv).c_str());
    c->failure = c->expected.empty() ? "floor wrote a wrong size" : "WRONG output";
  }
  unlink(c->output.c_str());
  if (!c->failure.empty()) return;
  c->max_rss_kib = std::max(c->max_rss_kib, rss);
  if (timed) c->seconds.push_back(seconds);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// What the table says of a program's outputs, every one of which was compared.
std::string Note(const Command& program, const Command& floor, const Command& plain_floor) {
  if (!program.failure.empty()) return program.failure;
  if (!floor.failure.empty()) return floor.failure;
  if (!plain_floor.failure.empty()) return plain_floor.failure;
  return "identical";
}

// Measures one input; appends its two rows. False when the input could not
// be generated.
bool MeasureInput(const Settings& s, const Input& in, std::vector<Row>* rows) {
  const std::string base = s.scratch + "/" + in.name;
  const std::string text = base + ".txt", want_data = base + ".expected.dat",
                    want_text = base + ".expected.txt", got_data = base + ".out.dat",
                    got_text = base + ".out.txt", floor_data = base + ".floor.dat",
                    floor_text = base + ".floor.txt", plain_data = base + ".plain.dat",
                    plain_text = base + ".plain.txt";
  fprintf(stderr, "bench: %s: generating\n", in.name);
  std::vector<std::string> gen = {s.bin + "/bench_gen", in.name, s.scratch};
  if (s.tiny) gen.push_back("--tiny");
  if (!Succeeded(Run(gen, nullptr, nullptr))) {
    fprintf(stderr, "bench: could not generate %s\n", in.name);
    return false;
  }
  const unsigned long long text_bytes = FileSize(text), data_bytes = FileSize(want_data),
                           unpacked_bytes = FileSize(want_text);
  Command pack{.argv = {s.bin + "/strpack", "-s", text, got_data},
               .output = got_data,
               .expected = want_data};
  Command pack_floor = FloorCommand(s, text, "2", floor_data, data_bytes, true);
  Command pack_plain_floor = FloorCommand(s, text, "2", plain_data, data_bytes, false);
  Command unpack{.argv = {s.bin + "/strunpack", want_data, got_text},
                 .output = got_text,
                 .expected = want_text};
  Command unpack_floor = FloorCommand(s, want_data, "1", floor_text, unpacked_bytes, true);
  Command unpack_plain_floor =
      FloorCommand(s, want_data, "1", plain_text, unpacked_bytes, false);
  Command* order[] = {&pack, &pack_floor, &pack_plain_floor,
                      &unpack, &unpack_floor, &unpack_plain_floor};
  // Each round runs the six commands in an order of its own: this machine
  // slows down now and then on a rhythm of a few seconds (freed memory is
  // handed back to the host, and taking it again costs), and in a fixed order
  // that rhythm can fall on the same command round after round.
  std::mt19937 shuffle(12345);

  const int rounds = s.tiny ? 3 : in.small ? s.small_runs : s.runs;
  fprintf(stderr, "bench: %s: %.1f MiB, warm-up and %d rounds\n", in.name,
          static_cast<double>(text_bytes) / (1 << 20), rounds);
  // A command that failed or wrote a wrong output is not run again.
  for (int r = -1; r < rounds; r++) {
    std::shuffle(std::begin(order), std::end(order), shuffle);
    for (Command* c : order) {
      if (c->failure.empty()) RunCommand(c, r >= 0);
    }
  }
  const std::string pack_note = Note(pack, pack_floor, pack_plain_floor);
  const std::string unpack_note = Note(unpack, unpack_floor, unpack_plain_floor);
  rows->push_back({&in, "strpack", "pack", text_bytes, Median(pack.seconds),
                   Median(pack_floor.seconds), Median(pack_plain_floor.seconds), in.pack_target,
                   pack.max_rss_kib, pack_note == "identical", pack_note});
  rows->push_back({&in, "strunpack", "unpack", data_bytes, Median(unpack.seconds),
                   Median(unpack_floor.seconds), Median(unpack_plain_floor.seconds),
                   in.unpack_target, unpack.max_rss_kib, unpack_note == "identical",
                   unpack_note});
  for (const std::string* f : {&text, &want_data, &want_text}) unlink(f->c_str());
  return true;
}

bool ParseArgs(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--tiny") {
      s->tiny = true;
    } else if (a == "--strict") {
      s->strict = true;
    } else if (a == "--bin" && has_value) {
      s->bin = argv[++i];
    } else if (a == "--scratch" && has_value) {
      s->scratch = argv[++i];
    } else if (a == "--runs" && has_value) {
      s->runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--small-runs" && has_value) {
      s->small_runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--only" && has_value) {
      s->only = argv[++i];
    } else {
      return false;
    }
  }
  return !s->bin.empty() && !s->scratch.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!ParseArgs(argc, argv, &s)) {
    fprintf(stderr,
            "usage: bench_runner --bin DIR --scratch DIR [--tiny] [--strict] "
            "[--runs N] [--small-runs N] [--only INPUT]\n");
    return 2;
  }
  std::vector<Row> rows;
  for (const Input& in : kInputs) {
    if (!s.only.empty() && s.only != in.name) continue;
    if (!MeasureInput(s, in, &rows)) return 1;
  }
  if (rows.empty()) {
    fprintf(stderr, "bench: no input named %s\n", s.only.c_str());
    return 2;
  }

  printf("%s inputs; median wall time of %s rounds (each in a shuffled order) after a warm-up, "
         "page cache warm; %ld cores\n",
         s.tiny ? "Tiny" : "Full",
         s.tiny ? "3"
                : (std::to_string(s.runs) + " (" + std::to_string(s.small_runs) +
                   " for realistic and many-short)").c_str(),
         sysconf(_SC_NPROCESSORS_ONLN));
  printf("floor: the least such a program can do, preallocating where the programs do; "
         "plain: the same without preallocating\n");
  printf("%-11s %-10s %10s %10s %10s %10s %6s %7s %10s  %s\n", "input", "program", "input MiB",
         "median ms", "floor ms", "plain ms", "ratio", "target", "peak KiB", "output");
  bool outputs_ok = true, targets_met = true;
  std::string result;
  for (const Row& r : rows) {
    const double ratio = r.floor_median > 0 ? r.median / r.floor_median : 0;
    outputs_ok = outputs_ok && r.ok;
    targets_met = targets_met && r.ok && ratio <= r.target;
    printf("%-11s %-10s %10.2f %10.2f %10.2f %10.2f %6.2f %4s%.2f %10ld  %s\n", r.input->name,
           r.program, static_cast<double>(r.input_bytes) / (1 << 20), r.median * 1e3,
           r.floor_median * 1e3, r.plain_floor_median * 1e3, ratio, "<= ", r.target, r.rss_kib,
           r.note.c_str());
    char item[96];
    snprintf(item, sizeof item, " %s_%s=%.2f", r.key, r.input->key, ratio);
    result += item;
  }
  if (!s.only.empty()) {
    // One input tells nothing of memory growth or of all the targets.
    printf("RESULT inputs=%s only=%s%s outputs_ok=%d\n", s.tiny ? "tiny" : "full", s.only.c_str(),
           result.c_str(), outputs_ok ? 1 : 0);
    return outputs_ok ? 0 : 1;
  }
  // rows: realistic pack, realistic unpack, large pack, large unpack, ...
  const long pack_growth = rows[2].rss_kib - rows[0].rss_kib;
  const long unpack_growth = rows[3].rss_kib - rows[1].rss_kib;
  const long growth = std::max(pack_growth, unpack_growth);
  targets_met = targets_met && growth < 1024;
  printf("peak RSS growth from realistic to large: strpack %+ld KiB, strunpack %+ld KiB "
         "(target < 1024 KiB)\n",
         pack_growth, unpack_growth);
  printf("RESULT inputs=%s%s mem_growth_kib=%ld outputs_ok=%d pass=%d\n",
         s.tiny ? "tiny" : "full", result.c_str(), growth, outputs_ok ? 1 : 0,
         targets_met ? 1 : 0);
  if (!outputs_ok) return 1;
  if (s.strict && !targets_met) return 2;
  return 0;
}

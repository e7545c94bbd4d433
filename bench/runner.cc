// Times strpack and strunpack against the floor of merely moving their bytes,
// then strget and the library against the floor of printing one string:
//
//   bench_runner --bin DIR --scratch DIR [--tiny] [--strict] [--runs N] [--small-runs N]
//                [--only INPUT] [--readers]
//
// DIR holds strpack, strunpack, bench_gen and bench_floor. For each input in
// turn it generates the input and its expectations in the scratch directory,
// runs the seven commands interleaved (each program, its floor, and its plain
// floor, which does not preallocate, and for strpack the floor that reads its
// input once), each round in a shuffled order (a warm-up, then the timed
// rounds), checks both programs' outputs byte for byte, counts the
// instructions of both programs on the small inputs with callgrind, and
// removes the files again. It prints a table and one RESULT line. The
// readers' rows (one-line, realistic and large; with --readers alone) come
// between them, in a table of their own and a READERS line, which --strict
// heeds only with --readers.
// Exit status 1 when a program failed or wrote a wrong output; with --strict,
// 2 when a target was missed.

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

#include "bench/process.h"

namespace {

using bench::Describe;
using bench::FileSize;
using bench::Identical;
using bench::Run;
using bench::Succeeded;

struct Settings {
  std::string bin;
  std::string scratch;
  bool tiny = false;
  bool strict = false;
  int runs = 9;               // timed rounds for the large inputs
  int small_runs = 31;        // and for the small ones
  std::string only;           // one input alone, for a quick look; no RESULT verdict
  bool readers_only = false;  // the readers' rows alone
};

struct Input {
  const char* name;  // as bench_gen knows it
  const char* key;   // in the RESULT line
  bool small;
  double pack_target, unpack_target;  // ratio to the floor
  // Whether strpack's ratio is to the floor that reads the input once (else
  // to the one that reads it twice); strunpack's floor reads it once.
  bool pack_once;
  // Instructions at most, counted by callgrind; 0 where none are counted.
  unsigned long long pack_instructions, unpack_instructions;
};

// clang-format off
const Input kInputs[] = {
    {"one-line", "one_line", true, 1.10, 1.10, true, 165000, 165000},
    {"realistic", "realistic", true, 1.35, 1.20, false, 5000000, 1300000},
    {"large", "large", false, 1.10, 1.05, false, 0, 0},
    {"long-lines", "long_lines", false, 1.10, 1.05, false, 0, 0},
    {"many-short", "many_short", true, 1.30, 1.20, true, 1100000, 750000},
    {"paragraphs", "paragraphs", true, 1.35, 1.20, false, 3300000, 1000000},
};
// clang-format on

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
  double median, floor_median, once_floor_median, plain_floor_median, target;
  bool once;                                            // the ratio is to the floor that reads once
  unsigned long long instructions, instruction_target;  // 0: not counted, none
  unsigned long long floor_instructions;                // of the floor that reads once
  long rss_kib;
  bool ok;
  std::string note;
};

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
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), Describe(c->argv).c_str());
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
std::string Note(const Command& program, const Command& floor, const Command& plain_floor,
                 const Command& once_floor) {
  if (!program.failure.empty()) return program.failure;
  if (!floor.failure.empty()) return floor.failure;
  if (!plain_floor.failure.empty()) return plain_floor.failure;
  if (!once_floor.failure.empty()) return once_floor.failure;
  return "identical";
}

// Generates input `name` and its expected outputs in the scratch folder.
bool Generate(const Settings& s, const char* name) {
  std::vector<std::string> gen = {s.bin + "/bench_gen", name, s.scratch};
  if (s.tiny) gen.push_back("--tiny");
  if (Succeeded(Run(gen, nullptr, nullptr))) return true;
  fprintf(stderr, "bench: could not generate %s\n", name);
  return false;
}

// Measures one input; appends its two rows. False when the input could not
// be generated.
bool MeasureInput(const Settings& s, const Input& in, std::vector<Row>* rows) {
  const std::string base = s.scratch + "/" + in.name;
  const std::string text = base + ".txt", want_data = base + ".expected.dat",
                    want_text = base + ".expected.txt", got_data = base + ".out.dat",
                    got_text = base + ".out.txt", floor_data = base + ".floor.dat",
                    floor_text = base + ".floor.txt", plain_data = base + ".plain.dat",
                    plain_text = base + ".plain.txt", once_data = base + ".once.dat";
  fprintf(stderr, "bench: %s: generating\n", in.name);
  if (!Generate(s, in.name)) return false;
  const unsigned long long text_bytes = FileSize(text), data_bytes = FileSize(want_data),
                           unpacked_bytes = FileSize(want_text);
  Command pack{.argv = {s.bin + "/strpack", "-s", text, got_data},
               .output = got_data,
               .expected = want_data};
  Command pack_floor = FloorCommand(s, text, "2", floor_data, data_bytes, true);
  Command pack_plain_floor = FloorCommand(s, text, "2", plain_data, data_bytes, false);
  Command pack_once_floor = FloorCommand(s, text, "1", once_data, data_bytes, true);
  Command unpack{.argv = {s.bin + "/strunpack", want_data, got_text},
                 .output = got_text,
                 .expected = want_text};
  Command unpack_floor = FloorCommand(s, want_data, "1", floor_text, unpacked_bytes, true);
  Command unpack_plain_floor = FloorCommand(s, want_data, "1", plain_text, unpacked_bytes, false);
  Command* order[] = {&pack,   &pack_floor,   &pack_plain_floor,  &pack_once_floor,
                      &unpack, &unpack_floor, &unpack_plain_floor};
  // Each round runs the seven commands in an order of its own: this machine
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
  unsigned long long pack_instructions = 0, unpack_instructions = 0, pack_floor_instructions = 0,
                     unpack_floor_instructions = 0;
  if (in.pack_instructions != 0) {
    fprintf(stderr, "bench: %s: counting instructions\n", in.name);
    if (pack.failure.empty()) {
      pack_instructions =
          bench::CountInstructions(pack.argv, pack.output, pack.expected, s.scratch, &pack.failure);
    }
    if (unpack.failure.empty()) {
      unpack_instructions = bench::CountInstructions(unpack.argv, unpack.output, unpack.expected,
                                                     s.scratch, &unpack.failure);
    }
    std::string ignored;  // the floors' outputs were checked in the rounds
    pack_floor_instructions = bench::CountInstructions(pack_once_floor.argv, pack_once_floor.output,
                                                       "", s.scratch, &ignored);
    unpack_floor_instructions =
        bench::CountInstructions(unpack_floor.argv, unpack_floor.output, "", s.scratch, &ignored);
  }
  const std::string pack_note = Note(pack, pack_floor, pack_plain_floor, pack_once_floor);
  const std::string unpack_note = Note(unpack, unpack_floor, unpack_plain_floor, unpack_floor);
  const double unpack_floor_median = Median(unpack_floor.seconds);
  rows->push_back({&in, "strpack", "pack", text_bytes, Median(pack.seconds),
                   Median(pack_floor.seconds), Median(pack_once_floor.seconds),
                   Median(pack_plain_floor.seconds), in.pack_target, in.pack_once,
                   pack_instructions, in.pack_instructions, pack_floor_instructions,
                   pack.max_rss_kib, pack_note == "identical", pack_note});
  rows->push_back({&in, "strunpack", "unpack", data_bytes, Median(unpack.seconds),
                   unpack_floor_median, unpack_floor_median, Median(unpack_plain_floor.seconds),
                   in.unpack_target, true, unpack_instructions, in.unpack_instructions,
                   unpack_floor_instructions, unpack.max_rss_kib, unpack_note == "identical",
                   unpack_note});
  for (const std::string* f : {&text, &want_data, &want_text}) unlink(f->c_str());
  return true;
}

// The readers' rows: strget and a C caller of the library's C interface
// (bench_lib_reader, with the static library; bench_lib_reader_shared, with
// the shared one) on one input, against the floor of printing one string
// (bench_get_floor: open, three preads, a write).
struct ReaderInput {
  const char* name;  // as bench_gen knows it
  bool count;        // instructions counted (every string too, where small)
  bool every_counted;
  // --match against grep -E -c on the text, and its peak memory.
  bool search;
  // A pick of a string of at most 80 bytes against an unbounded pick.
  bool short_pick;
};

// clang-format off
const ReaderInput kReaderInputs[] = {
    {"one-line", true, true, false, false},
    {"realistic", true, true, true, true},
    {"large", true, false, true, false},
};
// clang-format on

// What --match looks for: two words of the generated texts, a few percent
// of the strings.
const char kSearchPattern[] = "wisdom|raven";

// A command of the readers' rows and what it measured. Its output goes to
// /dev/null in the timed rounds, and to a file when its instructions are
// counted, which must equal the floor's where `checked`.
struct ReaderCommand {
  const char* what;
  std::vector<std::string> argv;
  bool checked;
  double time_target;         // ratio to the floor's time; 0: none
  double instruction_target;  // ratio to the floor's instructions; 0: none
  bool counted;
  std::vector<double> seconds = {};
  unsigned long long instructions = 0;
  std::string failure = {};
  // The command whose median and instructions the ratios are to; the floor
  // where none.
  const char* base = nullptr;
  long max_rss_kib = 0;
  // Where its standard output goes in the timed rounds: /dev/null where
  // empty. grep stops at its first match when it writes to /dev/null.
  std::string output = {};
};

struct ReaderRow {
  std::string input;
  ReaderCommand command;
  double floor_median;
  unsigned long long floor_instructions;
};

// Measures the readers on one input; appends a row for each command.
bool MeasureReaders(const Settings& s, const ReaderInput& in, std::vector<ReaderRow>* rows) {
  const std::string base = s.scratch + "/" + in.name;
  const std::string data = base + ".expected.dat", got = base + ".reader.out",
                    want = base + ".reader.want";
  fprintf(stderr, "bench: readers: %s: generating\n", in.name);
  if (!Generate(s, in.name)) return false;
  const std::string text = base + ".txt";
  if (!in.search) unlink(text.c_str());
  unlink((base + ".expected.txt").c_str());
  // The string in the middle of the file.
  unsigned char head[2] = {};
  if (FILE* f = fopen(data.c_str(), "rb")) {
    if (fread(head, 1, 2, f) != 2) head[0] = head[1] = 0;
    fclose(f);
  }
  const std::string middle = std::to_string((head[0] | head[1] << 8) / 2);
  const std::string get = s.bin + "/strget", lib = s.bin + "/bench_lib_reader",
                    lib_so = s.bin + "/bench_lib_reader_shared";
  // The shared library's caller is timed against a target on the small
  // inputs, where its loading is most of the run.
  const double shared_time_target = in.every_counted ? 1.15 : 0;
  // clang-format off
  std::vector<ReaderCommand> commands = {
      {"floor N", {s.bin + "/bench_get_floor", data, middle}, false, 0, 0, in.count},
      {"strget N", {get, data, middle}, true, 1.15, 1.20, in.count},
      {"strget -r", {get, "-r", data}, false, 0, 1.25, in.count},
      {"lib open", {lib, "open", data}, false, 0, 0, in.count},
      {"lib one", {lib, "one", data, middle}, true, 0, 1.15, in.count},
      {"lib every", {lib, "every", data}, false, 0, 0, in.every_counted},
      {"lib.so one", {lib_so, "one", data, middle}, true, shared_time_target, 1.35, in.count},
  };
  if (in.short_pick) {
    // A fifth of the realistic strings are at most 80 bytes long: a pick of
    // one of them costs what a pick does.
    commands.push_back({"strget -rB", {get, "-r", "--max-length", "80", data}, false, 0, 1.10,
                        in.count, {}, 0, {}, "strget -r"});
  }
  if (in.search) {
    // A search over the collection takes what grep takes over its text, or
    // twice that.
    commands.push_back({"grep -E -c", {"grep", "-E", "-c", kSearchPattern, text}, false, 0, 0,
                        false, {}, 0, {}, nullptr, 0, base + ".grep.out"});
    commands.push_back({"strget -m", {get, "-m", kSearchPattern, data}, false, 2.0, 0, false, {},
                        0, {}, "grep -E -c"});
  }
  // clang-format on
  std::vector<ReaderCommand*> order;
  for (ReaderCommand& c : commands) order.push_back(&c);
  std::mt19937 shuffle(54321);
  const int rounds = s.tiny ? 3 : in.count && in.every_counted ? s.small_runs : s.runs;
  fprintf(stderr, "bench: readers: %s: warm-up and %d rounds\n", in.name, rounds);
  for (int r = -1; r < rounds; r++) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (ReaderCommand* c : order) {
      if (!c->failure.empty()) continue;
      double seconds = 0;
      long rss = 0;
      const int status = Run(c->argv, &seconds, &rss, nullptr, false,
                             c->output.empty() ? "/dev/null" : c->output.c_str());
      if (!Succeeded(status)) {
        fprintf(stderr, "bench: failed: %s\n", Describe(c->argv).c_str());
        c->failure = "FAILED to run";
      } else if (r >= 0) {
        c->seconds.push_back(seconds);
        c->max_rss_kib = std::max(c->max_rss_kib, rss);
      }
    }
  }
  // The floor's string, which the checked commands must print.
  if (!Succeeded(Run(commands[0].argv, nullptr, nullptr, nullptr, false, want.c_str()))) {
    commands[0].failure = "FAILED to run";
  }
  for (ReaderCommand& c : commands) {
    if (!c.counted || !c.failure.empty()) continue;
    fprintf(stderr, "bench: readers: %s: counting %s\n", in.name, c.what);
    c.instructions =
        bench::CountInstructions(c.argv, got, c.checked ? want : "", s.scratch, &c.failure, true);
  }
  for (const ReaderCommand& c : commands) {
    const ReaderCommand* to = &commands[0];
    for (const ReaderCommand& b : commands) {
      if (c.base != nullptr && strcmp(b.what, c.base) == 0) to = &b;
    }
    rows->push_back({in.name, c, Median(to->seconds), to->instructions});
  }
  for (const std::string* f : {&data, &want, &text}) unlink(f->c_str());
  for (const ReaderCommand& c : commands) {
    if (!c.output.empty()) unlink(c.output.c_str());
  }
  return true;
}

// Prints the readers' table and their line of results; false when a target
// was missed or a command failed.
bool ReportReaders(const Settings& s, const std::vector<ReaderRow>& rows) {
  printf(
      "\nReaders: strget and a caller of the library's C interface against the floor of "
      "printing one string (open, three preads, a write); N is the middle string; "
      "instructions counted by callgrind, with no environment but PATH\n");
  printf("%-11s %-10s %9s %9s %6s %7s %11s %11s %6s %7s  %s\n", "input", "command", "median ms",
         "floor ms", "ratio", "target", "instr", "floor instr", "ratio", "target", "output");
  bool ok = true;
  std::string result;
  const auto instructions_of = [&rows](const char* input, const char* what) {
    for (const ReaderRow& r : rows) {
      if (r.input == input && strcmp(r.command.what, what) == 0) return r.command.instructions;
    }
    return 0ULL;
  };
  for (const ReaderRow& r : rows) {
    const ReaderCommand& c = r.command;
    const double median = Median(c.seconds);
    const double ratio = r.floor_median > 0 ? median / r.floor_median : 0;
    const double instr_ratio =
        r.floor_instructions > 0 ? static_cast<double>(c.instructions) / r.floor_instructions : 0;
    const bool counted = c.instructions != 0;
    // As for the programs: times are judged on any input, instruction
    // counts only on the full ones.
    ok = ok && c.failure.empty();
    if (c.time_target > 0) ok = ok && ratio <= c.time_target;
    if (!s.tiny && c.instruction_target > 0 && counted) {
      ok = ok && instr_ratio <= c.instruction_target;
    }
    char time_target[16] = "-", instr[24] = "-", floor_instr[24] = "-", iratio[16] = "-",
         instr_target[16] = "-";
    if (c.time_target > 0) snprintf(time_target, sizeof time_target, "<= %.2f", c.time_target);
    if (counted) {
      snprintf(instr, sizeof instr, "%llu", c.instructions);
      snprintf(floor_instr, sizeof floor_instr, "%llu", r.floor_instructions);
      snprintf(iratio, sizeof iratio, "%.2f", instr_ratio);
    }
    if (c.instruction_target > 0) {
      snprintf(instr_target, sizeof instr_target, "<= %.2f", c.instruction_target);
    }
    printf("%-11s %-10s %9.2f %9.2f %6.2f %7s %11s %11s %6s %7s  %s\n", r.input.c_str(), c.what,
           median * 1e3, r.floor_median * 1e3, ratio, time_target, instr, floor_instr, iratio,
           instr_target, c.failure.empty() ? "ok" : c.failure.c_str());
    std::string key = std::string(c.what);
    std::replace(key.begin(), key.end(), ' ', '_');
    std::replace(key.begin(), key.end(), '.', '_');
    key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
    std::string input = r.input;
    std::replace(input.begin(), input.end(), '-', '_');
    char item[160];
    snprintf(item, sizeof item, " %s_%s=%.2f", key.c_str(), input.c_str(), ratio);
    result += item;
    if (counted) {
      snprintf(item, sizeof item, " %s_%s_instr=%llu", key.c_str(), input.c_str(), c.instructions);
      result += item;
    }
  }
  // --match holds what it reads in blocks, whatever the collection's size.
  long search_rss[2] = {0, 0};
  for (const ReaderRow& r : rows) {
    if (strcmp(r.command.what, "strget -m") != 0) continue;
    if (r.input == "realistic") search_rss[0] = r.command.max_rss_kib;
    if (r.input == "large") search_rss[1] = r.command.max_rss_kib;
  }
  if (search_rss[0] > 0 && search_rss[1] > 0) {
    const long growth = search_rss[1] - search_rss[0];
    printf(
        "strget -m peak RSS: realistic %ld KiB, large %ld KiB, growth %+ld KiB (target < "
        "1024 KiB)\n",
        search_rss[0], search_rss[1], growth);
    ok = ok && growth < 1024;
    char item[80];
    snprintf(item, sizeof item, " strget_m_mem_growth_kib=%ld", growth);
    result += item;
  }
  printf(
      "strget -rB: strget -r --max-length 80, ratios to strget -r; strget -m: strget -m '%s', "
      "ratios to grep -E -c '%s' on the text file\n",
      kSearchPattern, kSearchPattern);
  // One string costs the same in a file of one string as in one of 16383.
  for (const char* what : {"strget N", "lib one", "lib.so one"}) {
    const unsigned long long one = instructions_of("one-line", what),
                             many = instructions_of("realistic", what);
    if (one == 0 || many == 0) continue;
    const double spread = static_cast<double>(many) / one;
    printf("%s: realistic / one-line instructions %.4f (target <= 1.03)\n", what, spread);
    if (!s.tiny) ok = ok && spread <= 1.03;
  }
  const char* const inputs = s.tiny ? "tiny" : "full";
  if (!s.only.empty()) {
    // One input, as the programs' RESULT line with --only: no verdict.
    printf("READERS inputs=%s only=%s%s\n", inputs, s.only.c_str(), result.c_str());
    return ok;
  }
  printf("READERS inputs=%s%s pass=%d\n", inputs, result.c_str(), ok ? 1 : 0);
  return ok;
}

// strpack on a text written just before it runs against the same text
// written long before: a script that writes a text and packs it at once
// must wait for nothing. The text is many-short, which strpack holds whole
// (read once, then checked). Each round, in a shuffled order, writes the
// fresh copy anew and packs it at once (the write untimed), and packs the
// old copy, written before the warm-up. Prints one FRESH line; false when a
// run failed or wrote a wrong data file.
bool MeasureFreshText(const Settings& s) {
  fprintf(stderr, "bench: fresh: generating\n");
  if (!Generate(s, "many-short")) return false;
  const std::string base = s.scratch + "/many-short";
  const std::string want = base + ".expected.dat", got = base + ".out.dat",
                    fresh = base + ".fresh.txt", old = base + ".txt";
  std::string text;
  if (FILE* f = fopen(old.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
  }
  const auto write_fresh = [&]() {
    FILE* const f = fopen(fresh.c_str(), "wb");
    const bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
    return f != nullptr && fclose(f) == 0 && ok;
  };
  const int rounds = s.tiny ? 3 : 40;
  std::vector<double> fresh_seconds, old_seconds;
  std::mt19937 shuffle(777);
  bool ok = !text.empty();
  for (int r = -1; ok && r < rounds; r++) {
    bool fresh_first = shuffle() % 2 == 0;
    for (int turn = 0; ok && turn < 2; turn++, fresh_first = !fresh_first) {
      if (fresh_first && !write_fresh()) ok = false;
      const std::vector<std::string> argv = {s.bin + "/strpack", "-s", fresh_first ? fresh : old,
                                             got};
      double seconds = 0;
      if (!ok || !Succeeded(Run(argv, &seconds, nullptr)) || !Identical(got, want)) {
        fprintf(stderr, "bench: fresh: failed or wrong output: %s\n", Describe(argv).c_str());
        ok = false;
      }
      unlink(got.c_str());
      if (r >= 0) (fresh_first ? fresh_seconds : old_seconds).push_back(seconds);
    }
  }
  const double fresh_median = Median(fresh_seconds), old_median = Median(old_seconds);
  const double ratio = old_median > 0 ? fresh_median / old_median : 0;
  printf(
      "\nstrpack on many-short written just before it runs against written long before, "
      "median wall time of %d rounds each: %.2f ms and %.2f ms, ratio %.2f (target <= 1.50)\n",
      rounds, fresh_median * 1e3, old_median * 1e3, ratio);
  printf("FRESH inputs=%s pack_fresh_many_short=%.2f outputs_ok=%d\n", s.tiny ? "tiny" : "full",
         ratio, ok ? 1 : 0);
  for (const std::string* f : {&fresh, &old, &want}) unlink(f->c_str());
  unlink((base + ".expected.txt").c_str());
  return ok;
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
    } else if (a == "--readers") {
      s->readers_only = true;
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
            "[--runs N] [--small-runs N] [--only INPUT] [--readers]\n");
    return 2;
  }
  // The readers' rows, after the programs' table.
  std::vector<ReaderRow> reader_rows;
  const auto measure_readers = [&]() {
    for (const ReaderInput& in : kReaderInputs) {
      if (!s.only.empty() && s.only != in.name) continue;
      if (!MeasureReaders(s, in, &reader_rows)) return false;
    }
    return true;
  };
  if (s.readers_only) {
    if (!measure_readers()) return 1;
    if (reader_rows.empty()) {
      fprintf(stderr, "bench: no reader input named %s\n", s.only.c_str());
      return 2;
    }
    const bool readers_ok = ReportReaders(s, reader_rows);
    return s.strict && !readers_ok ? 2 : 0;
  }
  // The fresh text's line alone, with --only fresh; else after the tables.
  if (s.only == "fresh") return MeasureFreshText(s) ? 0 : 1;
  std::vector<Row> rows;
  for (const Input& in : kInputs) {
    if (!s.only.empty() && s.only != in.name) continue;
    if (!MeasureInput(s, in, &rows)) return 1;
  }
  if (rows.empty()) {
    fprintf(stderr, "bench: no input named %s\n", s.only.c_str());
    return 2;
  }

  printf(
      "%s inputs; median wall time of %s rounds (each in a shuffled order) after a warm-up, "
      "page cache warm; %ld cores\n",
      s.tiny ? "Tiny" : "Full",
      s.tiny ? "3"
             : (std::to_string(s.runs) + " (" + std::to_string(s.small_runs) +
                " for one-line, realistic, many-short and paragraphs)")
                   .c_str(),
      sysconf(_SC_NPROCESSORS_ONLN));
  printf(
      "floor: the least such a program can do, reading its input as often as strpack does "
      "without holding it (twice) and preallocating where the programs do; once: the same "
      "reading its input once; plain: the floor without preallocating; the ratio is to the "
      "floor its column 'to' names; instructions counted by callgrind, with no environment "
      "but PATH; "
      "floor instr: those of the floor that reads once\n");
  printf("%-11s %-10s %9s %9s %9s %9s %9s %6s %-5s %7s %11s %11s %11s %9s  %s\n", "input",
         "program", "input MiB", "median ms", "floor ms", "once ms", "plain ms", "ratio", "to",
         "target", "instr", "instr max", "floor instr", "peak KiB", "output");
  bool outputs_ok = true, targets_met = true;
  std::string result;
  for (const Row& r : rows) {
    const double floor = r.once ? r.once_floor_median : r.floor_median;
    const double ratio = floor > 0 ? r.median / floor : 0;
    outputs_ok = outputs_ok && r.ok;
    targets_met = targets_met && r.ok && ratio <= r.target;
    // Counts on the tiny inputs say nothing of the targets, which are for
    // the full ones.
    const bool counted = r.instruction_target != 0;
    if (counted && !s.tiny) {
      targets_met = targets_met && r.instructions != 0 && r.instructions <= r.instruction_target;
    }
    char instructions[24] = "-", instruction_target[24] = "-", floor_instructions[24] = "-";
    if (counted) {
      snprintf(instructions, sizeof instructions, "%llu", r.instructions);
      snprintf(instruction_target, sizeof instruction_target, "%llu", r.instruction_target);
      snprintf(floor_instructions, sizeof floor_instructions, "%llu", r.floor_instructions);
    }
    printf("%-11s %-10s %9.2f %9.2f %9.2f %9.2f %9.2f %6.2f %-5s %4s%.2f %11s %11s %11s %9ld  %s\n",
           r.input->name, r.program, static_cast<double>(r.input_bytes) / (1 << 20), r.median * 1e3,
           r.floor_median * 1e3, r.once_floor_median * 1e3, r.plain_floor_median * 1e3, ratio,
           r.once ? "once" : "twice", "<= ", r.target, instructions, instruction_target,
           floor_instructions, r.rss_kib, r.note.c_str());
    char item[160];
    snprintf(item, sizeof item, " %s_%s=%.2f", r.key, r.input->key, ratio);
    result += item;
    if (counted) {
      snprintf(item, sizeof item, " %s_%s_instr=%llu %s_%s_floor_instr=%llu", r.key, r.input->key,
               r.instructions, r.key, r.input->key, r.floor_instructions);
      result += item;
    }
  }
  // The readers' verdict is their own line's; the programs' RESULT line and
  // exit status are as they were.
  if (measure_readers() && !reader_rows.empty()) ReportReaders(s, reader_rows);
  if (s.only.empty() && !MeasureFreshText(s)) outputs_ok = false;
  if (!s.only.empty()) {
    // One input tells nothing of memory growth or of all the targets.
    printf("RESULT inputs=%s only=%s%s outputs_ok=%d\n", s.tiny ? "tiny" : "full", s.only.c_str(),
           result.c_str(), outputs_ok ? 1 : 0);
    return outputs_ok ? 0 : 1;
  }
  const auto rss = [&rows](const char* input, const char* key) {
    for (const Row& r : rows) {
      if (strcmp(r.input->name, input) == 0 && strcmp(r.key, key) == 0) return r.rss_kib;
    }
    return 0L;
  };
  const long pack_growth = rss("large", "pack") - rss("realistic", "pack");
  const long unpack_growth = rss("large", "unpack") - rss("realistic", "unpack");
  const long growth = std::max(pack_growth, unpack_growth);
  targets_met = targets_met && growth < 1024;
  printf(
      "peak RSS growth from realistic to large: strpack %+ld KiB, strunpack %+ld KiB "
      "(target < 1024 KiB)\n",
      pack_growth, unpack_growth);
  printf("RESULT inputs=%s%s mem_growth_kib=%ld outputs_ok=%d pass=%d\n", s.tiny ? "tiny" : "full",
         result.c_str(), growth, outputs_ok ? 1 : 0, targets_met ? 1 : 0);
  if (!outputs_ok) return 1;
  if (s.strict && !targets_met) return 2;
  return 0;
}

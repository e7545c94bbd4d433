// Tests of the output's pieces: bytes copied into its buffer (WriteOutput)
// and bytes left in the caller's memory (WriteOutputInPlace), in any order,
// written up to a page boundary of the file by FlushOutput and whole by
// CommitOutput. Each case is a sequence of such steps on a real output; the
// bytes it hands in are known here, and the caller's memory is spoiled as
// soon as the caller may change it.

#include "io/commit.h"
#include "io/replace.h"
#include "run/blocks.h"
#include "run/program.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

// What the test binary's own write and writev (below) do with the one
// descriptor under watch; every other call goes to the kernel unchanged.
//
// The tests see each write call itself: a pipe read by the test would merge
// and split what arrives however its reader happens to be scheduled, and the
// file's size after each step misses the writes made inside one step (a copy
// of several buffers flushes several times).
struct WriteWatch {
  int fd = -1;  // -1: none
  // Write less than asked, as a pipe or a socket does when a signal comes.
  bool cut_short = false;
  unsigned calls = 0;
  unsigned cut_calls = 0;   // calls that wrote less than they were asked
  std::vector<off_t> ends;  // the file offset after each call that wrote
};

WriteWatch g_write_watch;

// How many of `total` bytes call number `call` writes when cut short, its
// first piece being `first` bytes: in turn half the first piece, the first
// piece exactly, and one byte past it, so that the resumed write starts
// inside a piece, at the start of one, and one byte into the next.
size_t ShortLength(unsigned call, size_t first, size_t total) {
  size_t n = first + 1;
  if (call % 3 == 0) n = first / 2;
  if (call % 3 == 1) n = first;
  return std::clamp<size_t>(n, 1, total);
}

void RecordWrite(int fd, ssize_t done, size_t asked) {
  g_write_watch.calls++;
  if (done < 0) return;
  if (static_cast<size_t>(done) < asked) g_write_watch.cut_calls++;
  g_write_watch.ends.push_back(lseek(fd, 0, SEEK_CUR));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd < 0 || fd != g_write_watch.fd || size == 0) return syscall(SYS_write, fd, data, size);
  const size_t now = g_write_watch.cut_short ? ShortLength(g_write_watch.calls, size, size) : size;
  const ssize_t done = syscall(SYS_write, fd, data, now);
  RecordWrite(fd, done, size);
  return done;
}

extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
  if (fd < 0 || fd != g_write_watch.fd || count <= 0 || count > strpack::kMaxOutputPieces) {
    return syscall(SYS_writev, fd, pieces, count);
  }
  size_t total = 0;
  for (int i = 0; i < count; i++) total += pieces[i].iov_len;
  size_t budget = total;
  if (g_write_watch.cut_short && total > 0) {
    budget = ShortLength(g_write_watch.calls, pieces[0].iov_len, total);
  }
  iovec now[strpack::kMaxOutputPieces];
  int now_count = 0;
  for (; now_count < count && budget > 0; now_count++) {
    now[now_count] = pieces[now_count];
    now[now_count].iov_len = std::min(budget, pieces[now_count].iov_len);
    budget -= now[now_count].iov_len;
  }
  const ssize_t done = syscall(SYS_writev, fd, now, now_count);
  RecordWrite(fd, done, total);
  return done;
}

namespace strpack {
namespace {

constexpr size_t kPage = kPageSize;
constexpr int kMaxPieces = kMaxOutputPieces;

enum class Step { kCopy, kInPlace, kFlush };

// `times` steps in a row, each of `size` bytes.
struct Op {
  Step step;
  size_t size;
  int times;
};

Op Copy(size_t size, int times = 1) { return {Step::kCopy, size, times}; }
Op InPlace(size_t size, int times = 1) { return {Step::kInPlace, size, times}; }
Op Flush() { return {Step::kFlush, 0, 1}; }

// `group` `times` over.
std::vector<Op> Repeat(const std::vector<Op>& group, int times) {
  std::vector<Op> ops;
  for (int i = 0; i < times; i++) ops.insert(ops.end(), group.begin(), group.end());
  return ops;
}

struct Case {
  std::string name;
  std::vector<Op> ops;
};

// Sizes at the edges the output cuts at: nothing, a byte, around a page,
// around its buffer, several buffers, and runs of pieces in place longer
// than one flush writes.
std::vector<Case> Cases() {
  const size_t B = kOutputBufferSize;
  const int M = kMaxPieces;
  return {
      {"nothing", {}},
      {"flushes with nothing held", {Flush(), Flush()}},
      {"empty steps", {Copy(0), InPlace(0), Flush(), InPlace(0), Copy(0)}},
      {"single bytes both ways", {InPlace(1), Flush(), Copy(1), InPlace(1), Flush(), InPlace(1)}},
      {"a page less one in place, then the byte that ends the page",
       {InPlace(kPage - 1), Flush(), InPlace(1), Flush(), InPlace(1)}},
      {"a page less one copied, then in place past the page",
       {Copy(kPage - 1), InPlace(2), Flush(), Copy(kPage - 1), Flush()}},
      {"whole pages in place",
       {InPlace(kPage), Flush(), InPlace(kPage), InPlace(2 * kPage), Flush()}},
      {"whole pages copied", {Copy(2 * kPage), Flush(), Copy(kPage), Flush(), Copy(1)}},
      {"a page and a byte at a time",
       {InPlace(kPage + 1), Flush(), InPlace(kPage + 1), Flush(), Copy(kPage - 2), Flush()}},
      {"copies up to a full buffer and past it", {Copy(B - 1), Copy(1), Copy(1), Flush()}},
      {"a whole buffer in one copy, then a buffer and a byte",
       {Copy(B), Flush(), Copy(B + 1), Flush()}},
      {"the buffer filled to the brim after a flush kept a tail",
       {InPlace(kPage + 1), Flush(), Copy(B - 1), Copy(B - 1), Flush()}},
      {"several buffers in one copy", {Copy(3 * B + 5), Flush(), Copy(2 * B)}},
      {"several buffers in one piece in place",
       {InPlace(3 * B + 5), Flush(), InPlace(2 * B), Copy(1)}},
      {"a copy that fills the buffer while pieces in place wait",
       {InPlace(5000), Copy(B), Flush(), InPlace(3), Copy(B - 3), Flush()}},
      {"more single bytes in place than one flush writes",
       {InPlace(1, 2 * M + 5), Flush(), InPlace(1, M + 1)}},
      {"more pieces in place than one flush writes, across pages",
       {InPlace(kPage - 1, M + 10), Flush(), InPlace(1000, M)}},
      {"copies between pieces in place, more than one flush writes",
       Repeat({Copy(1), InPlace(5000)}, M + 3)},
      // The buffer's bytes take a slot of the pieces too.
      {"all pieces but two in place, then a copy and one more in place",
       {InPlace(1, M - 2), Copy(1), InPlace(1), Flush()}},
      {"all pieces but two in place, then a full buffer", {InPlace(1, M - 2), Copy(B), Copy(1)}},
      {"all pieces but two in place, then a copy at the commit", {InPlace(2, M - 2), Copy(1)}},
      {"all pieces but one in place, then a copy and a flush",
       {InPlace(1, M - 1), Copy(1), Flush()}},
      {"all pieces but one in place, then a copy and one more in place",
       {InPlace(100, M - 1), Copy(1), InPlace(5000), Flush(), Copy(1)}},
      {"all pieces in place, then a copy at the commit", {InPlace(3, M), Copy(1)}},
      {"a mixture",
       {Copy(100), InPlace(3 * kPage), Copy(7), InPlace(B + 3), Flush(), InPlace(kPage - 1, 3),
        Copy(B - 1), InPlace(1), Flush(), Copy(5)}},
  };
}

// The byte at `position` of what a case writes: the values run differently
// on every page, so that bytes written twice, late or out of place show.
char ByteAt(uint64_t position) { return static_cast<char>((position * 0x9E3779B97F4A7C15u) >> 56); }

// Memory handed to the output, kept until the case ends so that a piece
// still held by reference reads whatever the caller left there.
struct Given {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// Changes every byte, as a caller reusing its memory would.
void Spoil(Given* given) {
  for (size_t i = 0; i < given->size; i++) given->bytes[i] = static_cast<char>(~given->bytes[i]);
}

// What a case did and saw.
struct CaseRun {
  std::string expected;  // every byte handed in, in order
  std::vector<Given> given;
  std::vector<size_t> in_place;  // of given: handed in place since the last flush
  // One line for each FlushOutput after which the file did not hold exactly
  // the whole pages of what had been handed in.
  std::string flush_faults;
  std::string file;          // the committed file
  std::vector<off_t> ends;   // where each write before the commit left the file
  size_t commit_writes = 0;  // writes made by the commit
  off_t last_end = 0;        // where the last write of all left the file
  unsigned cut_calls = 0;
};

// The next `size` bytes of the case, in memory of their own.
Given* Hand(CaseRun* run, size_t size) {
  Given given;
  given.bytes = std::make_unique<char[]>(size);
  given.size = size;
  for (size_t i = 0; i < size; i++) {
    given.bytes[i] = ByteAt(run->expected.size());
    run->expected += given.bytes[i];
  }
  run->given.push_back(std::move(given));
  return &run->given.back();
}

// After a flush the file holds the whole pages of what was handed in, and the
// rest waits in the output's buffer.
void CheckFlushed(const Output& out, size_t flush, CaseRun* run) {
  const uint64_t pages = run->expected.size() / kPage * kPage;
  struct stat st;
  if (fstat(out.fd, &st) != 0) {
    run->flush_faults += "flush " + std::to_string(flush) + ": cannot fstat\n";
  } else if (static_cast<uint64_t>(st.st_size) != pages || out.written != pages) {
    run->flush_faults += "flush " + std::to_string(flush) + " after " +
                         std::to_string(run->expected.size()) + " bytes: file size " +
                         std::to_string(st.st_size) + ", written " + std::to_string(out.written) +
                         ", want " + std::to_string(pages) + "\n";
  }
}

// One step; false with `err` when the output failed it.
bool DoStep(Step step, size_t size, Output* out, CaseRun* run, std::string* err) {
  switch (step) {
    case Step::kCopy: {
      Given* const given = Hand(run, size);
      const bool ok = WriteOutput(out, given->bytes.get(), size, err);
      Spoil(given);  // a copy may change at once
      return ok;
    }
    case Step::kInPlace: {
      Given* const given = Hand(run, size);
      run->in_place.push_back(run->given.size() - 1);
      return WriteOutputInPlace(out, given->bytes.get(), size, err);
    }
    case Step::kFlush: {
      if (!FlushOutput(out, err)) return false;
      // The memory handed in place is the caller's again.
      for (const size_t i : run->in_place) Spoil(&run->given[i]);
      run->in_place.clear();
      return true;
    }
  }
  return false;
}

// Runs `ops` on the open output `out`. Returns how many steps succeeded
// (every one, when all did); `err` says why the next one failed.
size_t DoSteps(const std::vector<Op>& ops, Output* out, CaseRun* run, std::string* err) {
  size_t done = 0, flushes = 0;
  for (const Op& op : ops) {
    for (int i = 0; i < op.times; i++) {
      if (!DoStep(op.step, op.size, out, run, err)) return done;
      done++;
      if (op.step == Step::kFlush) CheckFlushed(*out, flushes++, run);
    }
  }
  return done;
}

size_t StepCount(const std::vector<Op>& ops) {
  size_t count = 0;
  for (const Op& op : ops) count += static_cast<size_t>(op.times);
  return count;
}

void StopWatching() { g_write_watch = WriteWatch(); }

// Runs case `c` on a new output in a temporary directory and commits it,
// each write cut short when `cut_short` is set. Fails the test when a step
// or the commit fails.
CaseRun RunCase(const Case& c, bool cut_short) {
  CaseRun run;
  TempDir dir;
  const std::string name = dir.Path("out");
  Output out;
  std::string err;
  if (!OpenOutput(name, &out, &err)) {
    ADD_FAILURE() << "open: " << err;
    return run;
  }
  g_write_watch.fd = out.fd;
  g_write_watch.cut_short = cut_short;
  const size_t done = DoSteps(c.ops, &out, &run, &err);
  if (done != StepCount(c.ops)) {
    ADD_FAILURE() << "step " << done << ": " << err;
    AbortOutput(&out);
    StopWatching();
    return run;
  }
  const size_t before_commit = g_write_watch.ends.size();
  const bool committed = CommitOutput(&out, &err);
  run.ends.assign(g_write_watch.ends.begin(), g_write_watch.ends.begin() + before_commit);
  run.commit_writes = g_write_watch.ends.size() - before_commit;
  run.last_end = g_write_watch.ends.empty() ? 0 : g_write_watch.ends.back();
  run.cut_calls = g_write_watch.cut_calls;
  StopWatching();
  if (!committed) {
    ADD_FAILURE() << "commit: " << err;
    return run;
  }
  run.file = ReadFile(name);
  return run;
}

// "" when `got` is `want`, else where they part.
std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         "; first difference at byte " + std::to_string(at) + " (page " +
         std::to_string(at / kPage) + ", offset " + std::to_string(at % kPage) + ")";
}

// The file holds every byte handed in, in order, though the caller changed
// its memory as soon as it might; each flush leaves whole pages written.
TEST(OutputPieces, SequencesWriteTheirBytesInOrder) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const CaseRun run = RunCase(c, false);
    EXPECT_EQ(Difference(run.file, run.expected), "");
    EXPECT_EQ(run.flush_faults, "");
  }
}

// Every write before the commit ends at a page boundary of the file (a
// write ending inside a page makes the next one start there, which costs),
// and the commit writes the rest at once.
TEST(OutputPieces, WritesEndAtPageBoundariesUntilTheCommit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const CaseRun run = RunCase(c, false);
    for (size_t i = 0; i < run.ends.size(); i++) {
      EXPECT_EQ(run.ends[i] % static_cast<off_t>(kPage), 0)
          << "write " << i << " ends at " << run.ends[i];
    }
    EXPECT_LE(run.commit_writes, 1u);
    // The watch saw the writes: the last one ends at the end of the file.
    EXPECT_EQ(run.last_end, static_cast<off_t>(run.expected.size()));
  }
}

// Writes that take fewer bytes than asked, ending inside a piece, at a
// piece's end or just past it, are resumed where they stopped.
TEST(OutputPieces, ShortWritesAreResumed) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const CaseRun run = RunCase(c, true);
    EXPECT_EQ(Difference(run.file, run.expected), "");
    EXPECT_EQ(run.flush_faults, "");
    // The first write of two bytes or more is always cut.
    if (run.expected.size() >= 2) {
      EXPECT_GT(run.cut_calls, 0u);
    }
  }
}

// A write past the file size limit, at a step or at the commit, fails with
// the output's name and the system's reason, and leaves the target as it
// was: no new file, or the previous one.
TEST(OutputPieces, WriteErrorIsReportedAndLeavesNoFile) {
  const size_t B = kOutputBufferSize;
  const int M = kMaxPieces;
  struct Row {
    std::string name;
    rlim_t limit;
    std::vector<Op> ops;
    // The step that fails: the first and last that may; StepCount(ops) for
    // the commit.
    size_t fails_from, fails_to;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"a flush with a piece in place", 10000, {InPlace(20000), Flush()}, 1, 1},
      {"a flush of whole pages copied", 10000,
       {Copy(2 * kPage), Flush(), Copy(kPage), Flush()}, 3, 3},
      {"the buffer filled by a copy", 10000, {Copy(B)}, 0, 0},
      // It flushes by itself once its pieces are all taken, at the latest;
      // the 54th piece of 1000 bytes completes the first page past the limit.
      {"a flush by itself at the most pieces", 50000, {InPlace(1000, M + 7)}, 53,
       static_cast<size_t>(M - 1)},
      {"the commit", 10000, {InPlace(5000), Flush(), Copy(10000)}, 3, 3},
      // A flush that wrote past the page below the limit would fail.
      {"the commit after a flush up to the limit", 2 * kPage,
       {InPlace(2 * kPage + 1), Flush(), Copy(1)}, 3, 3},
      {"the commit, with no room at all", 0, {Copy(1), Flush(), InPlace(kPage - 2), Flush()}, 4, 4},
  };
  // clang-format on
  for (const Row& row : rows) {
    for (const bool named : TempKinds()) {
      for (const bool exists : {false, true}) {
        SCOPED_TRACE(row.name + ", " + KindName(named) + (exists ? ", existing" : ", new"));
        TempDir dir;
        const std::string name = dir.Path("out");
        if (exists) WriteFile(name, "previous\n");
        // The step that failed and the error, or what went wrong before.
        const std::string result = InChild(named, [&]() -> std::string {
          IgnoreFileSizeSignal();
          const rlimit limit = {row.limit, row.limit};
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "cannot set the file size limit";
          Output out;
          std::string err;
          if (!OpenOutput(name, &out, &err)) return "open: " + err;
          CaseRun run;
          const size_t done = DoSteps(row.ops, &out, &run, &err);
          if (done < StepCount(row.ops)) {
            AbortOutput(&out);
          } else if (CommitOutput(&out, &err)) {
            return "committed";
          }
          return std::to_string(done) + " " + err;
        });
        const size_t space = result.find(' ');
        const std::string step = result.substr(0, space);
        if (space == 0 || space == std::string::npos ||
            step.find_first_not_of("0123456789") != std::string::npos) {
          ADD_FAILURE() << "no step failed: " << result;
        } else {
          EXPECT_GE(std::stoul(step), row.fails_from) << result;
          EXPECT_LE(std::stoul(step), row.fails_to) << result;
          EXPECT_EQ(result.substr(space + 1), name + ": File too large");
        }
        EXPECT_EQ(ListDir(dir.path),
                  exists ? std::vector<std::string>{"out"} : std::vector<std::string>{});
        if (exists) {
          EXPECT_EQ(ReadFile(name), "previous\n");
        }
      }
    }
  }
}

}  // namespace
}  // namespace strpack

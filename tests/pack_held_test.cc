// strpack's reading of an input that one block holds: read once, the writing
// pass copying the bytes the counting pass read, at the edges of the block;
// a file whose size is not what it said while it is read, and one that has
// no size, read again and checked, or refused; one that changed during its
// read, refused.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "run/blocks.h"
#include "tests/model.h"
#include "tests/search_paths.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

using pack::InputReading;

// What a run made, and whether its input was held.
struct Packed {
  bool made = false;
  bool held = false;
  std::string data;  // the data file, "" when none was written
  std::string err;
};

// Packs `input` into dir/in.dat in blocks of at most `block_size` bytes,
// calling `after_open` once the input is open and `after_count` once it is
// counted, when given.
Packed PackWith(const TempDir& dir, const std::string& input, size_t block_size,
                InputReading reading, const std::function<void()>& after_open = {},
                const std::function<void()>& after_count = {}, char delimiter = '%') {
  pack::PackRun run;
  run.options.input_name = input;
  run.options.has_input = true;
  run.options.data_name = dir.Path("in.dat");
  run.options.delimiter = delimiter;
  Packed p;
  bool ok = pack::PrepareInput(&run, block_size, reading, &p.err);
  if (ok && after_open) after_open();
  ok = ok && pack::CountInput(&run, &p.err);
  if (ok && after_count) after_count();
  p.made = ok && pack::MakeDataFile(&run, &p.err);
  p.held = run.input.held;
  pack::CloseInput(&run);
  if (FileExists(dir.Path("in.dat"))) p.data = ReadFile(dir.Path("in.dat"));
  return p;
}

std::string ModelData(const std::string& text, char delimiter = '%') {
  return model::ModelDataFile(model::ModelText(text, delimiter));
}

// `size` bytes of strings, delimiter lines of both kinds and CR LF pairs,
// cut wherever the size falls.
std::string TextOfSize(size_t size) {
  const std::string unit = "ab\r\n" + std::string(60, 'x') + "\n%%\ncd\r\r\n%-\n\ne%\n";
  std::string text;
  while (text.size() < size) text += unit;
  return text.substr(0, size);
}

std::string Changed(const TempDir& dir) {
  return dir.Path("in") + ": changed while it was being read; data file not written";
}

class PackHeld : public OnEachSearchPath {};

// Both readings give the model's data file at every block size of short
// inputs; the input is held exactly where it fits the block and the reading
// allows it: at the block's size too, not one byte more.
TEST_P(PackHeld, EveryBlockSizeMatchesTheModel) {
  const struct {
    const char* what;
    std::string text;
    char delimiter;
    // clang-format off
  } cases[] = {
      {"empty", "", '%'},
      {"one byte", "a", '%'},
      {"one delimiter line", "%%", '%'},
      {"separators, sections and CR LF", "a\r\n%%\r\nbc\n%-\n\r\n%%\nd\r", '%'},
      {"text after the delimiters", "a\n%%tail\nb\n%-x y\n%%\n", '%'},
      {"strings past a short move and past a piece in place, lone CRs",
       std::string(17, 'x') + "\n%%\na\rb\r\r\n" + std::string(1030, 'y') + "\n%%\n\r", '%'},
      {"CR as delimiting character", "a\n\r\r\n\r-\nb\n\r\r", '\r'},
      {"newline as delimiting character", "a\n\n%%\nb", '\n'},
      {"minus as delimiting character, where a separator is a section marker",
       "a\n--\nb\n-%\n--x\n--", '-'},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = ModelData(c.text, c.delimiter);
    for (size_t block = 1; block <= c.text.size() + 2; block++) {
      for (InputReading reading : {InputReading::kTwoPasses, InputReading::kOnceWhenHeld}) {
        SCOPED_TRACE("block size " + std::to_string(block) +
                     (reading == InputReading::kTwoPasses ? ", two passes" : ", once"));
        TempDir dir;
        WriteFile(dir.Path("in"), c.text);
        const Packed p = PackWith(dir, dir.Path("in"), block, reading, {}, {}, c.delimiter);
        EXPECT_TRUE(p.made) << p.err;
        EXPECT_EQ(p.data, expected);
        EXPECT_EQ(p.held, reading == InputReading::kOnceWhenHeld && c.text.size() <= block);
        if (HasFailure()) return;
      }
    }
  }
}

// With the programs' block sizes, the block is just the file's pages: a file
// of a page, or of kHeldFile bytes, is held; one byte more than kHeldFile
// is read twice.
TEST_P(PackHeld, PageAndHeldFileEdges) {
  const struct {
    size_t size;
    bool held;
    // clang-format off
  } cases[] = {
      {kPageSize - 1, true}, {kPageSize, true},  {kPageSize + 1, true},
      {kHeldFile, true},     {kHeldFile + 1, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::string text = TextOfSize(c.size);
    WriteFile(dir.Path("in"), text);
    const Packed p = PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld);
    EXPECT_TRUE(p.made) << p.err;
    EXPECT_TRUE(p.data == ModelData(text)) << "not the model's data file";
    EXPECT_EQ(p.held, c.held);
  }
}

// Strings long enough to be written in place, from the held block itself,
// some cut by CR LF pairs: the block must stay as it was until the data file
// is complete.
TEST_P(PackHeld, LongStringsFromTheHeldBlock) {
  std::string text;
  for (int i = 0; i < 20; i++) {
    text += std::string(4000 + i, 'x') + "\r\n" + std::string(3000, 'y') + "\n";
    text += i % 5 == 4 ? "%-\n" : "%%\n";
  }
  TempDir dir;
  WriteFile(dir.Path("in"), text);
  const Packed p = PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld);
  EXPECT_TRUE(p.made) << p.err;
  EXPECT_TRUE(p.held);
  EXPECT_TRUE(p.data == ModelData(text)) << "not the model's data file";
}

// A file that grows or shrinks between its size being read and its bytes is
// not held: read again, or at a NUL, it is refused as changed, and no data
// file is left.
TEST_P(PackHeld, FileThatChangesSizeWhileReadIsRefused) {
  const struct {
    const char* what;
    std::string before, after;
    // clang-format off
  } cases[] = {
      {"grows within the block", "a\n%%\nb\n", "a\n%%\nb\nc\n"},
      {"grows past the block", "a\n%%\nb\n", "a\n%%\nb\n" + TextOfSize(3 * kPageSize)},
      {"shrinks", "a\n%%\nb\n%%\nc\n", "a\n%%\nb\n"},
      {"is emptied", "a\n%%\nb\n", ""},
      // A file cut short while it is read can give zeros where its bytes
      // were: a change, not a NUL byte of the text.
      {"shrinks, zeros read where its bytes were", "a\n%%\nb\n%%\nc\n",
       "a\n%%\n" + std::string(4, '\0')},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.Path("in"), c.before);
    const Packed p = PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld,
                              [&] { WriteFile(dir.Path("in"), c.after); });
    EXPECT_FALSE(p.made);
    EXPECT_FALSE(p.held);
    EXPECT_EQ(p.err, Changed(dir));
    EXPECT_FALSE(FileExists(dir.Path("in.dat")));
  }
}

// A held input is not read again: what changes in the file after the
// counting pass is not in the data file, which holds the bytes read once.
// Read twice, the same change is refused.
TEST_P(PackHeld, HeldInputIsReadOnce) {
  const std::string text = "a\n%%\nb\n";
  const std::string other = "a\nb\n%%\n";  // same size, the separator moved
  TempDir dir;
  WriteFile(dir.Path("in"), text);
  const auto rewrite = [&] { WriteFile(dir.Path("in"), other); };
  const Packed once =
      PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld, {}, rewrite);
  EXPECT_TRUE(once.made) << once.err;
  EXPECT_TRUE(once.held);
  EXPECT_EQ(once.data, ModelData(text));

  TempDir dir2;
  WriteFile(dir2.Path("in"), text);
  const Packed twice = PackWith(dir2, dir2.Path("in"), kReadSize, InputReading::kTwoPasses, {},
                                [&] { WriteFile(dir2.Path("in"), other); });
  EXPECT_FALSE(twice.made);
  EXPECT_EQ(twice.err, Changed(dir2));
}

// Another process rewriting the held file in place, one whole version at a
// time, the two of the same size and with the same delimiter lines (strings
// of A, then of B): a data file, where one is made, holds one version or the
// other, never a text the file did not hold; else the run is refused as
// changed. A read that tears is rare (a few runs in a hundred where the
// writer got no check), hence the many runs.
TEST(PackHeldRead, WriterInPlaceNeverTearsTheData) {
  std::string a, b;
  while (a.size() < 200 * 1024) {
    a += std::string(97, 'A') + "\n%%\n";
    b += std::string(97, 'B') + "\n%%\n";
  }
  const std::string data_a = ModelData(a), data_b = ModelData(b);
  TempDir dir;
  WriteFile(dir.Path("in"), a);
  const int fd = open(dir.Path("in").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; i++) {
      const std::string& version = i % 2 == 0 ? b : a;
      if (pwrite(fd, version.data(), version.size(), 0) != static_cast<ssize_t>(version.size())) {
        return;
      }
    }
  });
  int made = 0, torn = 0;
  for (int run = 0; run < 400; run++) {
    unlink(dir.Path("in.dat").c_str());
    const Packed p = PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld);
    if (!p.made) {
      EXPECT_EQ(p.err, Changed(dir));
      continue;
    }
    made++;
    if (p.data != data_a && p.data != data_b) torn++;
  }
  stop = true;
  writer.join();
  close(fd);
  EXPECT_EQ(torn, 0) << "of " << made << " data files made";
}

// How another process rewrites a held file while strpack reads it, one
// whole version at a time.
enum class Writer { kInPlace, kTruncateAndRewrite, kTimesSetBack };

// Writes `a` and `b` by turns into the file `path` (which holds `a`) as
// `writer` says, from a thread of its own, until the object goes.
class VersionWriter {
 public:
  VersionWriter(const std::string& path, Writer writer, const std::string& a, const std::string& b)
      : a_(a), b_(b) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &before_) != 0) return;
    thread_ = std::thread([this, writer] {
      for (int i = 0; !stop_; i++) {
        writes_++;
        const bool written = WriteVersion(writer, i % 2 == 0 ? b_ : a_);
        writes_++;
        if (!written) return;
      }
    });
  }
  ~VersionWriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return thread_.joinable(); }
  // Odd while a version is being written; one more at each start and end.
  uint64_t Writes() const { return writes_; }

 private:
  bool WriteVersion(Writer writer, const std::string& version) {
    const ssize_t size = static_cast<ssize_t>(version.size());
    switch (writer) {
      case Writer::kInPlace:
        return pwrite(fd_, version.data(), version.size(), 0) == size;
      case Writer::kTruncateAndRewrite:
        return ftruncate(fd_, 0) == 0 && pwrite(fd_, version.data(), version.size(), 0) == size;
      case Writer::kTimesSetBack: {
        const struct timespec times[2] = {before_.st_atim, before_.st_mtim};
        return pwrite(fd_, version.data(), version.size(), 0) == size && futimens(fd_, times) == 0;
      }
    }
    return false;
  }

  const std::string a_, b_;
  int fd_ = -1;
  struct stat before_ = {};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> writes_{0};
  std::thread thread_;
};

// Up to `most` bytes of the file `path`, read with one pread.
std::string ReadWhole(const std::string& path, size_t most) {
  std::string bytes(most, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), most, 0);
  if (fd >= 0) close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

// A file system for the writers, mounted below the test's folder: `mkfs`
// makes it in an image (empty: a tmpfs); none (nullptr): the test's folder
// itself.
struct WriterPlace {
  const char* what;
  const char* mkfs;
};

// Makes `place` below `dir` and sets *path to it: "" or why it cannot. An
// image is kept in a tmpfs of its own (`store`), so that its loop device
// writes back in memory: a sync by any other process of the machine then
// holds a writer up briefly.
std::string MakePlace(const TempDir& dir, const WriterPlace& place, MountedFileSystem* store,
                      MountedFileSystem* mounted, std::string* path) {
  *path = dir.path;
  if (place.mkfs == nullptr) return "";
  *path = dir.Path("mnt");
  const std::string images = dir.Path("images");
  if (mkdir(path->c_str(), 0700) != 0 || mkdir(images.c_str(), 0700) != 0) {
    return std::string("mkdir: ") + strerror(errno);
  }
  if (place.mkfs[0] == '\0') return mounted->MountTmpfs(*path, 8);
  const std::string why = store->MountTmpfs(images, 40);
  return why.empty() ? mounted->Mount(images + "/image", *path, 32, place.mkfs) : why;
}

// Each writer rewriting the held file while it is packed again and again, on
// file systems with times of nanoseconds and of whole seconds: a data file,
// where one is made, holds one version or the other, never a text the file
// did not hold; else the run is refused as changed. A writer held up within
// one version from the open to the end of the check (by writeback, the
// journal or the scheduler) leaves the file holding part of each all that
// time: such a run may pack what a read of the file still gives right after
// the check. A writer whose every write sets the times makes a file of
// whole-second times wait out its margin of 2 s, hence a few runs there.
TEST(PackHeldRead, WritersNeverTearTheData) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs and file system images needs root";
  const WriterPlace ext4 = {"ext4", "mkfs.ext4 -q -F -m 0"};
  const WriterPlace seconds = {"ext4 of whole-second times", "mkfs.ext4 -q -F -m 0 -I 128"};
  const struct {
    const char* what;
    Writer writer;
    const WriterPlace& place;
    int runs;
    // clang-format off
  } rows[] = {
      {"truncate and rewrite", Writer::kTruncateAndRewrite, ext4, 50},
      {"truncate and rewrite", Writer::kTruncateAndRewrite, seconds, 2},
      {"times set back", Writer::kTimesSetBack, seconds, 2},
  };
  // clang-format on
  std::string a, b;
  while (a.size() < 200 * 1024) {
    a += std::string(97, 'A') + "\n%%\n";
    b += std::string(97, 'B') + "\n%%\n";
  }
  const std::string data_a = ModelData(a), data_b = ModelData(b);
  std::string skipped;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " on " + row.place.what);
    TempDir dir;
    MountedFileSystem store, mounted;
    std::string place;
    const std::string why = MakePlace(dir, row.place, &store, &mounted, &place);
    if (!why.empty()) {
      skipped += std::string(row.place.what) + ": " + why + "; ";
      continue;
    }
    const std::string in = place + "/in";
    WriteFile(in, a);
    const VersionWriter writer(in, row.writer, a, b);
    ASSERT_TRUE(writer.ok());
    int made = 0, torn = 0, held_up = 0;
    for (int run = 0; run < row.runs; run++) {
      unlink(dir.Path("in.dat").c_str());
      uint64_t opened = 0, checked = 0;
      std::string read_after;
      const Packed p = PackWith(
          dir, in, kReadSize, InputReading::kOnceWhenHeld, [&] { opened = writer.Writes(); },
          [&] {
            // At once, in one read, as the check's own second read.
            read_after = ReadWhole(in, a.size() + 1);
            checked = writer.Writes();
          });
      if (!p.made) {
        EXPECT_EQ(p.err, in + ": changed while it was being read; data file not written");
        continue;
      }
      made++;
      if (p.data == data_a || p.data == data_b) continue;
      if ((opened == checked && opened % 2 == 1) || p.data == ModelData(read_after)) {
        held_up++;
      } else {
        torn++;
      }
    }
    EXPECT_EQ(torn, 0) << "of " << made << " data files made, " << held_up
                       << " more of a text the file held";
  }
  if (!skipped.empty()) std::cout << "skipped: " << skipped << "\n";
}

// A text that another process rewrites through a shared writable mapping
// between the held read and the second read (the shim, tests/call_shim.cc,
// holds strpack there): such a write leaves the file's size and times as
// they were, and only the second read shows it. On the test's folder, a
// tmpfs and an ext4 image (as root); the text was last changed well before
// the run, so that a wait would not have read it again.
TEST(PackHeldRead, WriteThroughAMappingBeforeTheSecondReadIsRefused) {
  const WriterPlace places[] = {
      {"the test folder", nullptr}, {"tmpfs", ""}, {"ext4", "mkfs.ext4 -q -F -m 0"}};
  const std::string text = TextOfSize(100 * 1024);
  std::string skipped;
  for (const WriterPlace& where : places) {
    SCOPED_TRACE(where.what);
    TempDir dir;
    MountedFileSystem store, mounted;
    std::string place;
    const std::string why = MakePlace(dir, where, &store, &mounted, &place);
    if (!why.empty()) {
      skipped += std::string(where.what) + ": " + why + "; ";
      continue;
    }
    const std::string in = place + "/in";
    WriteFile(in, text);
    const int fd = open(in.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* const map = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* const bytes = static_cast<char*>(map);
    // Each page written once now, which moves the times; the write below
    // leaves them as they are.
    for (size_t at = 0; at < text.size(); at += kPageSize) bytes[at] = text[at];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    const std::string request = dir.Path("request"), answer = dir.Path("answer");
    ASSERT_EQ(mkfifo(request.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
    const pid_t pid =
        Start(kStrpack, {"-s", in, "in.dat"}, dir.path, dir.Path("out"), dir.Path("err"), [&] {
          // A sanitized program takes the shim ahead of
          // its run-time.
          const char* const asan = getenv("ASAN_OPTIONS");
          const std::string asan_options =
              std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0";
          return setenv("LD_PRELOAD", CALL_SHIM, 1) == 0 &&
                 setenv("ASAN_OPTIONS", asan_options.c_str(), 1) == 0 &&
                 setenv("STRPACK_SHIM_PAUSE_AT_REREAD", (request + ":" + answer).c_str(), 1) == 0;
        });
    ASSERT_GT(pid, 0);
    // The request, unless the run ends first without a second read.
    const int req = open(request.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(req, 0);
    int status = 0;
    bool paused = false, ended = false;
    while (!paused && !ended) {
      struct pollfd p = {req, POLLIN, 0};
      char byte;
      paused = poll(&p, 1, 10) == 1 && read(req, &byte, 1) == 1;
      ended = !paused && waitpid(pid, &status, WNOHANG) == pid;
    }
    close(req);
    if (paused) {
      bytes[text.size() / 2] = bytes[text.size() / 2] == 'x' ? 'y' : 'x';
      struct stat after;
      ASSERT_EQ(fstat(fd, &after), 0);
      EXPECT_TRUE(pack::SameVersion(before, after)) << "the write moved the file's times";
      const int ack = open(answer.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(ack, 0);
      close(ack);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    munmap(map, text.size());
    close(fd);
    EXPECT_TRUE(paused) << "no second read";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(WithoutHostLoaderNote(ReadFile(dir.Path("err")), CALL_SHIM),
              in + ": changed while it was being read; data file not written\n");
    EXPECT_FALSE(FileExists(dir.Path("in.dat")));
  }
  if (!skipped.empty()) std::cout << "skipped: " << skipped << "\n";
}

// A change during the read that sets the file's modification time back to
// what it was (utimensat) still moves its change time: refused. A file last
// changed well before the read is held.
TEST_P(PackHeld, TimesSetBackStillShowTheChange) {
  const std::string text = "a\n%%\nb\n", other = "c\n%%\nd\n";
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  {
    TempDir dir;
    WriteFile(dir.Path("in"), text);
    struct stat before;
    ASSERT_EQ(stat(dir.Path("in").c_str(), &before), 0);
    const Packed p = PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld, [&] {
      pause();
      WriteFile(dir.Path("in"), other);
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, dir.Path("in").c_str(), times, 0), 0);
    });
    EXPECT_FALSE(p.made);
    EXPECT_EQ(p.err, Changed(dir));
    EXPECT_FALSE(FileExists(dir.Path("in.dat")));
  }
  TempDir dir;
  WriteFile(dir.Path("in"), text);
  pause();
  const Packed p = PackWith(dir, dir.Path("in"), kReadSize, InputReading::kOnceWhenHeld);
  EXPECT_TRUE(p.made) << p.err;
  EXPECT_TRUE(p.held);
  EXPECT_EQ(p.data, ModelData(text));
}

// Inputs that report no size: a /proc file, regular but of size 0 whatever
// it holds, is never held and is read twice; a device and a pipe, which
// cannot be read twice, are read once into a copy, held from there when one
// block holds it, and give what their bytes make.
TEST_P(PackHeld, InputsWithNoSize) {
  {
    TempDir dir;
    const Packed p = PackWith(dir, "/dev/null", kReadSize, InputReading::kOnceWhenHeld);
    EXPECT_TRUE(p.made) << p.err;
    EXPECT_TRUE(p.held);
    EXPECT_EQ(p.data, ModelData(""));
  }
  {
    const std::string text = ReadFile("/proc/version");
    ASSERT_FALSE(text.empty());
    TempDir dir;
    const Packed p = PackWith(dir, "/proc/version", kReadSize, InputReading::kOnceWhenHeld);
    EXPECT_TRUE(p.made) << p.err;
    EXPECT_FALSE(p.held);
    EXPECT_EQ(p.data, ModelData(text));
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "a\n%%\nb\n", 7), 7);
  close(ends[1]);
  const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
  TempDir dir;
  const Packed p = PackWith(dir, name, kReadSize, InputReading::kOnceWhenHeld);
  close(ends[0]);
  EXPECT_TRUE(p.made) << p.err;
  EXPECT_TRUE(p.held);
  EXPECT_EQ(p.data, ModelData("a\n%%\nb\n"));
}

INSTANTIATE_TEST_SUITE_P(Search, PackHeld, testing::ValuesIn(SearchPaths()), SearchPathName);

}  // namespace
}  // namespace strpack

// strpack's two passes over an input that another process changes in
// between through a shared writable mapping: such a change leaves the file's
// size and times alone, so only what the writing pass reads can show it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "io/output.h"
#include "pack/pack.h"
#include "run/blocks.h"
#include "tests/search_paths.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

// The input mapped for writing, shared with the file. The first write into
// a page of the mapping updates the file's times; later ones to the same
// page do not, so the mapping is written once before the counting pass.
class SharedMapping {
 public:
  explicit SharedMapping(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return;
    size_ = static_cast<size_t>(st.st_size);
    void* const map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map != MAP_FAILED) bytes_ = static_cast<char*>(map);
  }
  ~SharedMapping() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return bytes_ != nullptr; }
  // Writes every page again with what it holds, so that each is dirty and
  // writable and a later write leaves the file's times as they are.
  void TouchEveryPage() {
    for (size_t at = 0; at < size_; at += 4096) {
      volatile char* const byte = bytes_ + at;
      *byte = *byte;
    }
  }
  void Write(size_t at, const std::string& bytes) {
    memcpy(bytes_ + at, bytes.data(), bytes.size());
  }

 private:
  int fd_ = -1;
  char* bytes_ = nullptr;
  size_t size_ = 0;
};

struct Times {
  struct timespec mtime, ctime;
  off_t size;
};

Times TimesOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return {st.st_mtim, st.st_ctim, st.st_size};
}

bool operator==(const Times& a, const Times& b) {
  return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// Counts `text`, then writes `bytes` at `at` through the mapping, then runs
// the writing pass. Returns whether it wrote the data file, with its message
// in *err.
bool PackChangedBetweenPasses(const TempDir& dir, const std::string& text, size_t at,
                              const std::string& bytes, std::string* err,
                              const std::string& data_name = "") {
  WriteFile(dir.Path("in"), text);
  SharedMapping mapping(dir.Path("in"));
  EXPECT_TRUE(mapping.ok());
  if (!mapping.ok()) return false;
  mapping.TouchEveryPage();
  pack::PackRun run;
  run.options.input_name = dir.Path("in");
  run.options.has_input = true;
  run.options.data_name = data_name.empty() ? dir.Path("in.dat") : data_name;
  EXPECT_TRUE(pack::PrepareInput(&run, kSmallReadSize, err) && pack::CountInput(&run, err)) << *err;
  const Times before = TimesOf(dir.Path("in"));
  mapping.Write(at, bytes);
  // Else the change would show in the times, and the test show nothing.
  EXPECT_TRUE(TimesOf(dir.Path("in")) == before) << "the change moved the file's times";
  const bool made = pack::MakeDataFile(&run, err);
  pack::CloseInput(&run);
  return made;
}

// Each case runs on both paths of the search that finds the delimiter lines.
class PackChangedInput : public OnEachSearchPath {};

// A change between the passes: TEXT, with BYTES written over it at AT.
struct ChangeRow {
  const char* what;
  std::string text;
  size_t at;
  std::string bytes;
};

// The change is refused, and no data file is left.
void ExpectChangeRefused(const ChangeRow& row) {
  SCOPED_TRACE(row.what);
  ASSERT_LE(row.at + row.bytes.size(), row.text.size());
  ASSERT_NE(row.text.substr(row.at, row.bytes.size()), row.bytes);
  TempDir dir;
  std::string err;
  EXPECT_FALSE(PackChangedBetweenPasses(dir, row.text, row.at, row.bytes, &err));
  EXPECT_EQ(err, dir.Path("in") + ": changed while it was being read; data file not written");
  EXPECT_FALSE(FileExists(dir.Path("in.dat")));
}

// What the counting pass found, moved or added, and so different in the
// data file, where only the text changes and the times do not.
TEST_P(PackChangedInput, DelimiterLinesThatMovedAreSeen) {
  // A long first string puts the delimiter line after it across the first
  // block boundary: "%%" at its last byte and the next block's first.
  const std::string long_text(kSmallReadSize - 1 - 2, 'a');
  const std::string across = long_text + "\n\n%%\nb\n";
  // clang-format off
  const ChangeRow rows[] = {
      {"text line becomes a separator", "a\n%x\n%%\nb\n", 3, "%"},
      {"text line becomes a section marker", "a\n%x\n%%\nb\n", 3, "-"},
      {"separator is gone", "a\n%%\nb\n", 2, "x"},
      {"line end before the separator is gone", "a\n%%\nb\n", 1, "x"},
      {"separator moves down a line", "ab\n%%\nc\nd\n", 3, "c\n%%\n"},
      {"separator becomes a section marker", "a\n%%\nb\n", 3, "-"},
      {"section marker becomes a separator", "a\n%-\nb\n", 3, "%"},
      {"text after the separator becomes a line", "a\n%%xy\nb\n", 4, "\n"},
      {"separator line end is gone", "a\n%%\nb\n%%\nc\n", 4, "x"},
      {"last separator, at the end of the input, becomes a section marker", "a\n%%", 3, "-"},
      {"NUL in the text", "a\nb\n%%\nc\n", 2, std::string(1, '\0')},
      {"separator across blocks becomes a section marker", across, kSmallReadSize, "-"},
      {"separator across blocks is gone", across, kSmallReadSize - 1, "x"},
      {"text in the second block becomes a separator", across + "x%\n", across.size(), "%"},
  };
  // clang-format on
  for (const ChangeRow& row : rows) ExpectChangeRefused(row);
}

// A change that leaves every delimiter line where it was, and the times
// alone, is seen too: the block that holds it reads differently. Where the
// data file would not show it (text after a separator's two characters),
// the run is refused all the same.
TEST_P(PackChangedInput, TextThatChangedIsSeen) {
  const std::string blocks = std::string(kSmallReadSize - 1, 'a') + "\n%%\nb\n" +
                             std::string(kSmallReadSize, 'c') + "\n%%\nd";
  // clang-format off
  const ChangeRow rows[] = {
      {"a letter of the first string", "ab\n%%\ncd\n", 0, "x"},
      {"the last byte of the input", "ab\n%%\ncd", 7, "x"},
      {"text after the separator's two characters", "a\n%%xy\nb\n", 5, "z"},
      {"a CR LF pair's CR", "a\r\n%%\nb\n", 1, "x"},
      {"a line end within a string", "a\nb\n%%\nc\n", 1, "x"},
      {"the first byte of the second block", blocks, kSmallReadSize, "x"},
      {"the last byte of the second block", blocks, 2 * kSmallReadSize - 1, "x"},
      {"the last byte of the third block", blocks, blocks.size() - 1, "x"},
  };
  // clang-format on
  for (const ChangeRow& row : rows) ExpectChangeRefused(row);
}

// Unchanged bytes written through the mapping change nothing: the run
// succeeds, at block boundaries too.
TEST_P(PackChangedInput, SameBytesAgainAreNoChange) {
  const std::string across = std::string(kSmallReadSize - 3, 'a') + "\n\n%%\nb\n%-\n\n%%";
  for (size_t at : {size_t{0}, kSmallReadSize - 1, kSmallReadSize, across.size() - 1}) {
    SCOPED_TRACE(at);
    TempDir dir;
    std::string err;
    EXPECT_TRUE(PackChangedBetweenPasses(dir, across, at, across.substr(at, 1), &err)) << err;
    // Four strings: the long one (longer than the header can say), "b\n",
    // "\n" (the first of a section) and "" after the last separator.
    const std::string data = ReadFile(dir.Path("in.dat"));
    const std::string head = Le16(4) + Le16(65535) + Le16(0) + Le32(2) + std::string(10, '\0');
    ASSERT_GE(data.size(), head.size());
    EXPECT_EQ(data.substr(0, head.size()), head);
    EXPECT_EQ(data.size(), 20 + 4 * 4 + kSmallReadSize + 3 + 2 + 1);
    EXPECT_EQ(data.substr(data.size() - 6), Bytes("b\n\0\n\0\0"));
  }
}

// A section marker line whose first character is among the last bytes of a
// block is checked once the next block is read, and its kind taken from the
// bytes carried over; changed to a separator line, it is seen.
TEST_P(PackChangedInput, SectionMarkerAtTheEndOfABlock) {
  const std::string text = std::string(kSmallReadSize - 3, 'a') + "\n%-\nb\n";
  ASSERT_EQ(text[kSmallReadSize - 2], '%');
  {
    TempDir dir;
    std::string err;
    EXPECT_TRUE(PackChangedBetweenPasses(dir, text, kSmallReadSize - 1, "-", &err)) << err;
    const std::string data = ReadFile(dir.Path("in.dat"));
    ASSERT_GE(data.size(), 20u);
    EXPECT_EQ(data.substr(0, 20),
              Le16(2) + Le16(65535) + Le16(2) + Le32(1) + std::string(10, '\0'));
  }
  TempDir dir;
  std::string err;
  EXPECT_FALSE(PackChangedBetweenPasses(dir, text, kSmallReadSize - 1, "%", &err));
  EXPECT_EQ(err, dir.Path("in") + ": changed while it was being read; data file not written");
}

// An output written directly keeps what went out before the change was
// seen: the message says the data file there is incomplete, and says it was
// not written where nothing went out yet.
TEST_P(PackChangedInput, DirectOutputSaysWhatItHolds) {
  const std::string first(2 * kOutputBufferSize, 'a');
  const std::string text = first + "\n%%\nb\n%%\nc\n";
  const struct {
    const char* what;
    size_t at;
    bool incomplete;
    // clang-format off
  } rows[] = {
      {"change after the first string went out", text.size() - 3, true},
      {"change before anything went out", 0, false},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const int fd = open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::string err;
    EXPECT_FALSE(PackChangedBetweenPasses(dir, text, row.at, row.at == 0 ? "%%" : "%", &err, name));
    close(fd);
    const std::string head = dir.Path("in") + ": changed while it was being read; ";
    EXPECT_EQ(err, head + (row.incomplete ? "the data file written to " + name + " is incomplete"
                                          : "data file not written"));
    EXPECT_EQ(ReadFile(dir.Path("out")).empty(), !row.incomplete);
  }
}

INSTANTIATE_TEST_SUITE_P(Search, PackChangedInput, testing::ValuesIn(SearchPaths()),
                         SearchPathName);

}  // namespace
}  // namespace strpack

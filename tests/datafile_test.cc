// Tests of the data-file reading library (lib/datafile.h): opening and
// checking a data file, its header values, and random access to its strings.
// The data files are written byte by byte here.

#include "lib/datafile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/raw_text.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

// Four strings: "first\n", "", "the middle one\n", "last" (no newline);
// sections 1 and 3; offsets 36, 43, 44, 60; 65 bytes.
const std::string kFourDat = BuildDataFile({"first\n", "", "the middle one\n", "last"}, {1, 3, 0});

// The 25-byte data file of an empty text file.
const std::string kEmptyDat = BuildDataFile({""});

// Replaces the 32-bit table entry `i` of a data file.
std::string WithEntry(std::string file, size_t i, uint32_t value) {
  file.replace(20 + 4 * i, 4, Le32(value));
  return file;
}

class DataFileTest : public ::testing::Test {
 protected:
  // Writes `contents` as a file of the temp dir and returns its path.
  std::string Write(const std::string& contents, const std::string& name = "f.dat") {
    const std::string path = dir_.Path(name);
    WriteFile(path, contents);
    return path;
  }
  void TearDown() override { CloseDataFile(&file_); }

  TempDir dir_;
  DataFile file_;
  std::string err_;
};

using DataFileOpen = DataFileTest;
using DataFileRead = DataFileTest;
using DataFileRefuse = DataFileTest;

TEST_F(DataFileOpen, ReportsTheHeader) {
  ASSERT_EQ(kFourDat.size(), 65u);
  const std::string path = Write(kFourDat);
  ASSERT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
  EXPECT_EQ(file_.name, path);
  EXPECT_GE(file_.fd, 0);
  EXPECT_EQ(file_.header.count, 4);
  EXPECT_EQ(file_.header.longest, 15);
  EXPECT_EQ(file_.header.shortest, 0);
  EXPECT_EQ(file_.header.sections[0], 1);
  EXPECT_EQ(file_.header.sections[1], 3);
  EXPECT_EQ(file_.header.sections[2], 0);
  EXPECT_EQ(file_.size, 65u);
  EXPECT_TRUE(file_.size_known);
  // The table is read when asked for, whole by ReadTable.
  EXPECT_TRUE(file_.offsets.empty());
  ASSERT_TRUE(ReadTable(&file_, &err_)) << err_;
  EXPECT_EQ(file_.offsets, (std::vector<uint32_t>{36, 43, 44, 60}));
}

TEST_F(DataFileOpen, EmptyTextFileData) {
  ASSERT_TRUE(OpenDataFile(Write(kEmptyDat), &file_, &err_)) << err_;
  EXPECT_EQ(file_.header.count, 1);
  EXPECT_EQ(file_.header.longest, 0);
  EXPECT_EQ(file_.header.shortest, 0);
  std::string text = "junk";
  ASSERT_TRUE(ReadString(file_, 0, &text, &err_)) << err_;
  EXPECT_EQ(text, "");
}

TEST_F(DataFileOpen, HighByteHeaderValues) {
  // 16-bit fields above 0x7FFF and negative section values read as stored.
  std::string dat = kEmptyDat;
  dat.replace(2, 16,
              Le16(0xFFFE) + Le16(0x8001) + Le32(0xFFFFFFFF) + Le32(0x80000000) + Le32(0x01020304));
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  EXPECT_EQ(file_.header.longest, 0xFFFE);
  EXPECT_EQ(file_.header.shortest, 0x8001);
  EXPECT_EQ(file_.header.sections[0], -1);
  EXPECT_EQ(file_.header.sections[1], INT32_MIN);
  EXPECT_EQ(file_.header.sections[2], 0x01020304);
}

TEST_F(DataFileOpen, CountZeroHasNoStrings) {
  ASSERT_TRUE(OpenDataFile(Write(std::string(20, '\0')), &file_, &err_)) << err_;
  EXPECT_EQ(file_.header.count, 0);
  std::string text;
  EXPECT_FALSE(ReadString(file_, 0, &text, &err_));
  EXPECT_EQ(err_.rfind(file_.name + ": ", 0), 0u) << err_;
  EXPECT_EQ(err_.find("not a valid"), std::string::npos) << err_;
}

// Everything is read by offset: a descriptor handed over anywhere in the
// file reads the same, and stays where it was.
TEST_F(DataFileOpen, FilePositionIsNeitherUsedNorMoved) {
  file_.name = Write(kFourDat);
  file_.fd = open(file_.name.c_str(), O_RDONLY);
  ASSERT_GE(file_.fd, 0);
  ASSERT_EQ(lseek(file_.fd, 50, SEEK_SET), 50);
  ASSERT_TRUE(ReadIndex(&file_, &err_)) << err_;
  EXPECT_EQ(file_.header.count, 4);
  std::string text;
  ASSERT_TRUE(ReadString(file_, 2, &text, &err_)) << err_;
  EXPECT_EQ(text, "the middle one\n");
  EXPECT_EQ(lseek(file_.fd, 0, SEEK_CUR), 50);
}

TEST_F(DataFileOpen, CloseIsIdempotent) {
  ASSERT_TRUE(OpenDataFile(Write(kFourDat), &file_, &err_)) << err_;
  CloseDataFile(&file_);
  EXPECT_EQ(file_.fd, -1);
  CloseDataFile(&file_);
  EXPECT_EQ(file_.fd, -1);
}

TEST_F(DataFileOpen, MissingFileIsAnErrorReport) {
  const std::string path = dir_.Path("none.dat");
  EXPECT_FALSE(OpenDataFile(path, &file_, &err_));
  EXPECT_EQ(err_, path + ": " + strerror(ENOENT));
  EXPECT_EQ(file_.fd, -1);
}

TEST_F(DataFileOpen, DirectoryIsAReadError) {
  EXPECT_FALSE(OpenDataFile(dir_.path, &file_, &err_));
  EXPECT_EQ(err_, dir_.path + ": " + strerror(EISDIR));
  EXPECT_EQ(file_.fd, -1);
}

// A pipe's header and table read well, but no string could be read by
// offset: refused at once, whether opened by name (a FIFO) or handed over
// open, and the descriptor handed over stays the caller's.
TEST_F(DataFileOpen, PipeIsRefused) {
  const std::string why = ": " + std::string(strerror(ESPIPE)) +
                          " (strings are read by offset; give the data file itself)";
  const std::string fifo = dir_.Path("fifo.dat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, so that opening it does not wait.
  const int held = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, kFourDat.data(), kFourDat.size()), static_cast<ssize_t>(kFourDat.size()));
  EXPECT_FALSE(OpenDataFile(fifo, &file_, &err_));
  EXPECT_EQ(err_, fifo + why);
  EXPECT_EQ(file_.fd, -1);
  close(held);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], kFourDat.data(), kFourDat.size()),
            static_cast<ssize_t>(kFourDat.size()));
  close(ends[1]);
  DataFile piped;
  piped.name = "piped";
  piped.fd = ends[0];
  EXPECT_FALSE(ReadIndex(&piped, &err_));
  EXPECT_EQ(err_, "piped" + why);
  EXPECT_EQ(fcntl(ends[0], F_GETFD), 0) << "the caller's descriptor was closed";
  close(ends[0]);
}

// A FIFO that no process writes is refused at once: opening it does not
// wait for a writer. A child that waited would be ended by its alarm.
TEST_F(DataFileOpen, FifoWithoutWriterIsRefusedAtOnce) {
  const std::string fifo = dir_.Path("fifo.dat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);
    DataFile file;
    std::string err;
    const bool refused = !OpenDataFile(fifo, &file, &err) && file.fd == -1 &&
                         err.rfind(fifo + ": " + strerror(ESPIPE), 0) == 0;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "waited for a writer" : "not refused as a pipe");
}

// A file past 4 GiB is no data file, whatever its header says: refused at
// open, before any string is read, as strunpack refuses it. Sparse files.
TEST_F(DataFileRefuse, LongerThan4GiB) {
  const std::string why = ": not a valid data file (longer than 4 GiB)";
  struct Row {
    const char* name;
    std::string head;
    uint64_t size;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"zeros", "", (uint64_t{5} << 30)},
      {"good header", kFourDat, (uint64_t{1} << 32) + 1},
      {"count over the limit too", BuildDataFile(std::vector<std::string>(20000, "")),
       uint64_t{5} << 30},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Write(row.head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(row.size)), 0) << strerror(errno);
    EXPECT_FALSE(OpenDataFile(path, &file_, &err_));
    EXPECT_EQ(err_, path + why);
    EXPECT_EQ(file_.fd, -1);
  }
  // Exactly 4 GiB is allowed.
  const std::string path = Write(kFourDat);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(uint64_t{1} << 32)), 0);
  EXPECT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
}

TEST_F(DataFileOpen, ReopenResetsTheRecord) {
  ASSERT_TRUE(OpenDataFile(Write(kFourDat, "a.dat"), &file_, &err_)) << err_;
  CloseDataFile(&file_);
  ASSERT_TRUE(OpenDataFile(Write(kEmptyDat, "b.dat"), &file_, &err_)) << err_;
  EXPECT_EQ(file_.header.count, 1);
  EXPECT_EQ(file_.header.sections[0], 0);
  EXPECT_EQ(file_.size, kEmptyDat.size());
}

TEST_F(DataFileOpen, LargestCount) {
  const std::string dat = BuildDataFile(std::vector<std::string>(16383, ""));
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  EXPECT_EQ(file_.header.count, 16383);
  std::string text = "x";
  ASSERT_TRUE(ReadString(file_, 16382, &text, &err_)) << err_;
  EXPECT_EQ(text, "");
}

TEST_F(DataFileRead, EveryString) {
  ASSERT_TRUE(OpenDataFile(Write(kFourDat), &file_, &err_)) << err_;
  const std::vector<std::string> expected = {"first\n", "", "the middle one\n", "last"};
  std::string text;
  // In any order, and again: reading does not depend on the file position.
  for (uint32_t i : {3u, 0u, 2u, 1u, 0u, 3u, 2u}) {
    SCOPED_TRACE(i);
    text = "junk";
    ASSERT_TRUE(ReadString(file_, i, &text, &err_)) << err_;
    EXPECT_EQ(text, expected[i]);
  }
}

TEST_F(DataFileRead, AllByteValues) {
  std::string body;
  for (int b = 1; b < 256; b++) body += static_cast<char>(b);
  const std::string dat = BuildDataFile({"\xFF", body});
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  std::string text;
  ASSERT_TRUE(ReadString(file_, 0, &text, &err_)) << err_;
  EXPECT_EQ(text, "\xFF");
  ASSERT_TRUE(ReadString(file_, 1, &text, &err_)) << err_;
  EXPECT_EQ(text, body);
}

TEST_F(DataFileRead, LongStrings) {
  // A middle string and a last string longer than any read block.
  const std::string middle(300000, 'm');
  const std::string last(200001, 'l');
  const std::string dat = BuildDataFile({"a", middle, last});
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  std::string text;
  ASSERT_TRUE(ReadString(file_, 2, &text, &err_)) << err_;
  EXPECT_TRUE(text == last) << text.size();
  ASSERT_TRUE(ReadString(file_, 1, &text, &err_)) << err_;
  EXPECT_TRUE(text == middle) << text.size();
  ASSERT_TRUE(ReadString(file_, 0, &text, &err_)) << err_;
  EXPECT_EQ(text, "a");
}

TEST_F(DataFileRead, ReadsOnlyThatString) {
  // The string after string 0 is cut off and the table's last entry points
  // past the end: string 0 still reads, string 1 is an error.
  std::string dat = kFourDat.substr(0, 36 + 7 + 1 + 5);  // into the middle one
  dat = WithEntry(dat, 3, 100000);
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  std::string text;
  ASSERT_TRUE(ReadString(file_, 0, &text, &err_)) << err_;
  EXPECT_EQ(text, "first\n");
  ASSERT_TRUE(ReadString(file_, 1, &text, &err_)) << err_;
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ReadString(file_, 2, &text, &err_));
  EXPECT_NE(err_.find("cut off"), std::string::npos) << err_;
  EXPECT_FALSE(ReadString(file_, 3, &text, &err_));
}

TEST_F(DataFileRead, NextEntryFarBeyondTheEnd) {
  // A huge next entry must not make the reader read, or allocate, up to it:
  // the read runs in a child whose address space is too small for that.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address space limit does not work with AddressSanitizer";
#else
  const std::string dat = WithEntry(kFourDat, 1, 0xFFFFFFF0u);
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit = {512u << 20, 512u << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      std::string text, err;
      if (!ReadString(file_, 0, &text, &err)) _exit(1);
      _exit(text == "first\n" ? 0 : 2);
    } catch (...) {
      _exit(4);  // out of memory
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "child ended with status " << status << " (exit 4: out of memory)";
  std::string text;
  EXPECT_FALSE(ReadString(file_, 1, &text, &err_));
  EXPECT_NE(err_.find(file_.name), std::string::npos) << err_;
#endif
}

TEST_F(DataFileRead, IndexOutOfRange) {
  ASSERT_TRUE(OpenDataFile(Write(kFourDat), &file_, &err_)) << err_;
  for (uint32_t i : {4u, 5u, 65535u, UINT32_MAX}) {
    SCOPED_TRACE(i);
    std::string text = "junk";
    err_.clear();
    EXPECT_FALSE(ReadString(file_, i, &text, &err_));
    EXPECT_EQ(err_.rfind(file_.name + ": ", 0), 0u) << err_;
    // It names the index, and blames the index, not the file.
    EXPECT_NE(err_.find(" " + std::to_string(i), file_.name.size()), std::string::npos) << err_;
    EXPECT_EQ(err_.find("not a valid"), std::string::npos) << err_;
    EXPECT_EQ(text, "");
  }
}

TEST_F(DataFileRead, OffsetIntoHeaderOrTable) {
  for (uint32_t bad : {0u, 1u, 19u, 20u, 35u}) {
    SCOPED_TRACE(bad);
    CloseDataFile(&file_);
    ASSERT_TRUE(OpenDataFile(Write(WithEntry(kFourDat, 2, bad)), &file_, &err_)) << err_;
    std::string text;
    err_.clear();
    EXPECT_FALSE(ReadString(file_, 2, &text, &err_));
    EXPECT_EQ(err_.rfind(file_.name + ": ", 0), 0u) << err_;
    EXPECT_NE(err_.find("not a valid data file"), std::string::npos) << err_;
    // The other strings are not affected.
    ASSERT_TRUE(ReadString(file_, 3, &text, &err_)) << err_;
    EXPECT_EQ(text, "last");
  }
}

TEST_F(DataFileRead, OffsetPastTheEnd) {
  for (uint32_t bad : {65u, 66u, 1000000u, UINT32_MAX}) {
    SCOPED_TRACE(bad);
    CloseDataFile(&file_);
    ASSERT_TRUE(OpenDataFile(Write(WithEntry(kFourDat, 3, bad)), &file_, &err_)) << err_;
    std::string text;
    err_.clear();
    EXPECT_FALSE(ReadString(file_, 3, &text, &err_));
    EXPECT_EQ(err_, file_.name + ": not a valid data file (a table entry points past its end)");
  }
}

TEST_F(DataFileRead, StringCutOffBeforeItsNul) {
  // The last string without its NUL.
  const std::string path = Write(kFourDat.substr(0, kFourDat.size() - 1));
  ASSERT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
  std::string text;
  EXPECT_FALSE(ReadString(file_, 3, &text, &err_));
  EXPECT_EQ(err_.rfind(path + ": ", 0), 0u) << err_;
  EXPECT_NE(err_.find("cut off"), std::string::npos) << err_;
  // A long last string without its NUL, read in several pieces.
  CloseDataFile(&file_);
  std::string dat = BuildDataFile({std::string(10000, 'c')});
  dat.pop_back();  // its NUL
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  EXPECT_FALSE(ReadString(file_, 0, &text, &err_));
  EXPECT_NE(err_.find("cut off"), std::string::npos) << err_;
}

// Each string takes at least its NUL, so each entry lies past the one
// before it: a string whose next entry does not is refused, the others read.
TEST_F(DataFileRead, EntriesOutOfOrder) {
  const std::string why = ": not a valid data file (a table entry is out of order)";
  struct Row {
    std::string file;
    uint32_t index;
    bool ok;
    std::string text;
  };
  const std::string swapped = WithEntry(WithEntry(kFourDat, 1, 44), 2, 43);
  // clang-format off
  const std::vector<Row> rows = {
      {swapped, 0, true, "first\n"},
      {swapped, 1, false, ""},
      {swapped, 2, true, ""},
      {swapped, 3, true, "last"},
      // Equal entries: the first string would have no room for its NUL.
      {WithEntry(kFourDat, 1, 36), 0, false, ""},
      // The last string has no next entry to be out of order with.
      {WithEntry(kFourDat, 3, 44), 3, true, "the middle one\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    CloseDataFile(&file_);
    const std::string path = Write(row.file);
    ASSERT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
    for (const bool table : {false, true}) {
      if (table) {
        ASSERT_TRUE(ReadTable(&file_, &err_)) << err_;
      }
      std::string text = "junk";
      err_.clear();
      EXPECT_EQ(ReadString(file_, row.index, &text, &err_), row.ok) << err_;
      EXPECT_EQ(text, row.text);
      if (!row.ok) {
        EXPECT_EQ(err_, path + why);
      }
    }
  }
}

// The file is read through its descriptor, entries and strings when they
// are asked for: a file cut short after the open fails at the first entry
// or string it no longer holds, with the table read whole or not; a file
// put in its place under its name is not read.
TEST_F(DataFileRead, FileChangedAfterOpen) {
  struct Row {
    size_t cut;
    uint32_t index;
    // After "PATH: not a valid data file (", entry by entry and with the
    // table read before the cut.
    std::string err, table_err;
  };
  const std::string past = "a table entry points past its end)";
  // clang-format off
  const std::vector<Row> rows = {
      {30, 3, "shorter than its offset table)", past},
      {30, 0, past, past},
      {50, 2, "a string is cut off before its NUL)", "a string is cut off before its NUL)"},
      {50, 3, past, past},
  };
  // clang-format on
  for (const bool table : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::to_string(row.cut) + " " + std::to_string(row.index) +
                   (table ? " with the table" : ""));
      CloseDataFile(&file_);
      const std::string path = Write(kFourDat);
      ASSERT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
      if (table) {
        ASSERT_TRUE(ReadTable(&file_, &err_)) << err_;
      }
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(row.cut)), 0);
      std::string text = "junk";
      EXPECT_FALSE(ReadString(file_, row.index, &text, &err_));
      EXPECT_EQ(err_, path + ": not a valid data file (" + (table ? row.table_err : row.err));
      EXPECT_EQ(text, "");
    }
  }
  // ReadTable itself, on a table cut short.
  CloseDataFile(&file_);
  const std::string path = Write(kFourDat);
  ASSERT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
  ASSERT_EQ(truncate(path.c_str(), 30), 0);
  EXPECT_FALSE(ReadTable(&file_, &err_));
  EXPECT_EQ(err_, path + ": not a valid data file (shorter than its offset table)");
  EXPECT_TRUE(file_.offsets.empty());

  // Replaced by another file under the same name: the opened one is read.
  CloseDataFile(&file_);
  const std::string name = Write(kFourDat, "a.dat");
  ASSERT_TRUE(OpenDataFile(name, &file_, &err_)) << err_;
  const std::string other = Write(BuildDataFile({"other", "b", "c", "d"}), "b.dat");
  ASSERT_EQ(rename(other.c_str(), name.c_str()), 0);
  std::string text;
  ASSERT_TRUE(ReadString(file_, 0, &text, &err_)) << err_;
  EXPECT_EQ(text, "first\n");
}

// Read into raw memory (the C interface's and strget's way), one buffer
// reused, each string and each refusal is what ReadString gives, and the
// NUL follows the bytes: strings longer than a read block, shorter ones after
// them, an empty one, a bad entry.
TEST_F(DataFileRead, RawTextAsReadString) {
  const std::vector<std::string> strings = {std::string(300000, 'm'), "a", "", "x",
                                            std::string(200001, 'l')};
  const std::string dat = WithEntry(BuildDataFile(strings), 3, 0xFFFFFF00u);
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  RawText raw;
  for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u, 0u}) {
    SCOPED_TRACE(i);
    std::string text, err, raw_err;
    const bool ok = ReadString(file_, i, &text, &err);
    EXPECT_EQ(ReadRawString(file_, i, &raw, &raw_err), ok);
    EXPECT_EQ(raw_err, err);
    EXPECT_EQ(ok, i != 3 && i != 5) << err;
    if (!ok) continue;
    ASSERT_EQ(raw.size, strings[i].size());
    EXPECT_TRUE(std::string(raw.data, raw.size) == strings[i]);
    EXPECT_EQ(raw.data[raw.size], '\0');
  }
  FreeRawText(&raw);
  EXPECT_EQ(raw.data, nullptr);
}

// With the table read whole, each string reads as it does entry by entry.
TEST_F(DataFileRead, SameWithTheTable) {
  const std::vector<std::string> strings = {"a", std::string(200000, 'b'), "", "last\n"};
  const std::string dat = WithEntry(BuildDataFile(strings), 2, 0xFFFFFF00u);
  ASSERT_TRUE(OpenDataFile(Write(dat), &file_, &err_)) << err_;
  DataFile with_table = file_;
  ASSERT_TRUE(ReadTable(&with_table, &err_)) << err_;
  for (uint32_t i = 0; i <= 4; i++) {
    SCOPED_TRACE(i);
    std::string text, err, text2, err2;
    const bool ok = ReadString(file_, i, &text, &err);
    EXPECT_EQ(ReadString(with_table, i, &text2, &err2), ok);
    EXPECT_TRUE(text == text2);
    EXPECT_EQ(err, err2);
    EXPECT_EQ(ok, i != 2 && i != 4) << err;
    if (ok) {
      EXPECT_TRUE(text == strings[i]);
    }
  }
}

TEST_F(DataFileRefuse, EveryCutInsideHeaderAndTable) {
  for (size_t len = 0; len < 20 + 4 * 4; len++) {
    SCOPED_TRACE(len);
    const std::string path = Write(kFourDat.substr(0, len));
    err_.clear();
    EXPECT_FALSE(OpenDataFile(path, &file_, &err_));
    EXPECT_EQ(err_.rfind(path + ": not a valid data file", 0), 0u) << err_;
    EXPECT_EQ(file_.fd, -1);
  }
  // Header and table complete: accepted.
  const std::string path = Write(kFourDat.substr(0, 36));
  EXPECT_TRUE(OpenDataFile(path, &file_, &err_)) << err_;
}

TEST_F(DataFileRefuse, CountBeyondTheLimit) {
  for (uint32_t count : {16384u, 20000u, 65535u}) {
    SCOPED_TRACE(count);
    const std::string dat = BuildDataFile(std::vector<std::string>(count, ""));
    for (const std::string& contents : {dat, dat.substr(0, 20)}) {
      const std::string path = Write(contents);
      err_.clear();
      EXPECT_FALSE(OpenDataFile(path, &file_, &err_));
      EXPECT_EQ(err_.rfind(path + ": ", 0), 0u) << err_;
      EXPECT_NE(err_.find("16383"), std::string::npos) << err_;
      EXPECT_EQ(file_.fd, -1);
    }
  }
}

}  // namespace
}  // namespace strpack

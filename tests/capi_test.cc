// Tests of the C interface (lib/strpack.h) over data files written byte by
// byte here: what it opens and refuses, the header's fields, both ways of
// reading a string with their edge cases, and the per-thread last error.

#include "lib/strpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace strpack {
namespace {

// Three strings: "alpha\n", "", "gamma ray" (no newline); sections 1, 2, 0;
// offsets 32, 39, 40.
const std::string kThreeDat = BuildDataFile({"alpha\n", "", "gamma ray"}, {1, 2, 0});

class CApiTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& contents) {
    const std::string path = dir_.Path("f.dat");
    WriteFile(path, contents);
    return path;
  }
  strpack_file* Open(const std::string& contents) {
    file_ = strpack_open(Write(contents).c_str());
    return file_;
  }
  void TearDown() override { strpack_close(file_); }

  TempDir dir_;
  strpack_file* file_ = nullptr;
};

TEST_F(CApiTest, HeaderFields) {
  ASSERT_NE(Open(kThreeDat), nullptr) << strpack_last_error();
  EXPECT_EQ(strpack_count(file_), 3u);
  EXPECT_EQ(strpack_longest(file_), 9u);
  EXPECT_EQ(strpack_shortest(file_), 0u);
  EXPECT_EQ(strpack_section(file_, 0), 1);
  EXPECT_EQ(strpack_section(file_, 1), 2);
  EXPECT_EQ(strpack_section(file_, 2), 0);
  EXPECT_EQ(strpack_section(file_, 3), 0);
  EXPECT_EQ(strpack_section(file_, -1), 0);
}

TEST_F(CApiTest, OpenRefusesWithTheMessage) {
  const struct {
    const char* what;
    std::string contents;
    const char* message;  // after "PATH: "
    // clang-format off
  } cases[] = {
      {"shorter than a header", Bytes("\x03\x00\x09"),
       "not a valid data file (shorter than its header)"},
      {"table cut off", kThreeDat.substr(0, 28),
       "not a valid data file (shorter than its offset table)"},
      {"too many strings", Bytes("\x00\x40") + std::string(18, '\0'),
       "not a valid data file (16384 strings, more than the limit of 16383)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write(c.contents);
    EXPECT_EQ(strpack_open(path.c_str()), nullptr);
    EXPECT_EQ(std::string(strpack_last_error()), path + ": " + c.message);
  }
  const std::string missing = dir_.Path("missing.dat");
  EXPECT_EQ(strpack_open(missing.c_str()), nullptr);
  EXPECT_EQ(std::string(strpack_last_error()), missing + ": No such file or directory");
}

TEST_F(CApiTest, ReadIntoCallersBuffer) {
  ASSERT_NE(Open(kThreeDat), nullptr) << strpack_last_error();
  const struct {
    uint32_t index;
    size_t size;
    int64_t result;
    const char* buffer;  // what the buffer holds after the call
    // clang-format off
  } cases[] = {
      {0, 64, 6, "alpha\n"},
      {0, 7, 6, "alpha\n"},    // just room for the NUL
      {0, 6, 6, "alpha"},      // one short: cut, and the length says so
      {0, 1, 6, ""},
      {1, 64, 0, ""},
      {2, 64, 9, "gamma ray"},  // the last string, ended by the file's last byte
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " into " + std::to_string(c.size));
    char buf[65];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(strpack_read(file_, c.index, buf, c.size), c.result);
    EXPECT_STREQ(buf, c.buffer);
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the given size";
  }
  // No buffer at all: only the length.
  EXPECT_EQ(strpack_read(file_, 2, nullptr, 0), 9);
}

TEST_F(CApiTest, ReadAllocated) {
  ASSERT_NE(Open(kThreeDat), nullptr) << strpack_last_error();
  size_t length = 99;
  char* text = strpack_read_alloc(file_, 0, &length);
  ASSERT_NE(text, nullptr) << strpack_last_error();
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(text, "alpha\n");
  strpack_free(text);
  text = strpack_read_alloc(file_, 1, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  strpack_free(text);
  strpack_free(nullptr);
}

TEST_F(CApiTest, ReadFailsWithTheMessage) {
  // Entry 1 points into the table; string 2 loses its NUL.
  std::string broken = kThreeDat;
  broken.replace(24, 4, Le32(8));
  broken.pop_back();
  const std::string path = Write(broken);
  file_ = strpack_open(path.c_str());
  ASSERT_NE(file_, nullptr) << strpack_last_error();
  const struct {
    uint32_t index;
    std::string message;
    // clang-format off
  } cases[] = {
      {3, path + ": no string 3 (the file has 3)"},
      {1, path + ": not a valid data file (an offset points into the header or table)"},
      {2, path + ": not a valid data file (a string is cut off before its NUL)"},
      // Its next entry, string 1's, does not lie past its own.
      {0, path + ": not a valid data file (a table entry is out of order)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    char buf[16] = "untouched";
    EXPECT_EQ(strpack_read(file_, c.index, buf, sizeof buf), -1);
    EXPECT_EQ(std::string(strpack_last_error()), c.message);
    EXPECT_STREQ(buf, "untouched") << "a failed read wrote into the buffer";
    size_t length = 7;
    EXPECT_EQ(strpack_read_alloc(file_, c.index, &length), nullptr);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(std::string(strpack_last_error()), c.message);
  }
}

// A call that succeeds leaves no message of an earlier failure behind, so a
// caller that reads the last error after a success does not report an old
// fault.
TEST_F(CApiTest, SuccessClearsTheLastError) {
  const std::string missing = dir_.Path("missing.dat");
  ASSERT_EQ(strpack_open(missing.c_str()), nullptr);
  ASSERT_NE(std::string(strpack_last_error()), "");
  ASSERT_NE(Open(kThreeDat), nullptr);
  EXPECT_EQ(std::string(strpack_last_error()), "");
  char buf[16];
  const struct {
    const char* what;
    bool (*succeed)(strpack_file*, char*, size_t);
    // clang-format off
  } calls[] = {
      {"strpack_read",
       [](strpack_file* f, char* b, size_t n) { return strpack_read(f, 0, b, n) == 6; }},
      {"strpack_read_alloc",
       [](strpack_file* f, char*, size_t) {
         char* text = strpack_read_alloc(f, 2, nullptr);
         strpack_free(text);
         return text != nullptr;
       }},
  };
  // clang-format on
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    ASSERT_EQ(strpack_read(file_, 3, buf, sizeof buf), -1);
    ASSERT_NE(std::string(strpack_last_error()), "");
    EXPECT_TRUE(call.succeed(file_, buf, sizeof buf));
    EXPECT_EQ(std::string(strpack_last_error()), "");
  }
}

// A FIFO holding a good data file is refused at open, not at every read.
TEST_F(CApiTest, PipeIsRefusedAtOpen) {
  const std::string fifo = dir_.Path("fifo.dat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int held = open(fifo.c_str(), O_RDWR);  // so that opening does not wait
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, kThreeDat.data(), kThreeDat.size()),
            static_cast<ssize_t>(kThreeDat.size()));
  file_ = strpack_open(fifo.c_str());
  EXPECT_EQ(file_, nullptr);
  EXPECT_EQ(
      std::string(strpack_last_error()),
      fifo + ": " + strerror(ESPIPE) + " (strings are read by offset; give the data file itself)");
  close(held);
}

// A NULL where a pointer is needed fails with a message; none crashes.
TEST_F(CApiTest, NullArgumentsFail) {
  ASSERT_NE(Open(kThreeDat), nullptr) << strpack_last_error();
  char buf[8];
  const struct {
    const char* what;
    bool (*fails)(strpack_file* file, char* buf);  // the call, with its result checked
    const char* message;
    // clang-format off
  } calls[] = {
      {"open", [](strpack_file*, char*) { return strpack_open(nullptr) == nullptr; },
       "strpack_open: no file name (NULL)"},
      {"count", [](strpack_file*, char*) { return strpack_count(nullptr) == 0; },
       "strpack_count: no file (NULL)"},
      {"longest", [](strpack_file*, char*) { return strpack_longest(nullptr) == 0; },
       "strpack_longest: no file (NULL)"},
      {"shortest", [](strpack_file*, char*) { return strpack_shortest(nullptr) == 0; },
       "strpack_shortest: no file (NULL)"},
      {"section", [](strpack_file*, char*) { return strpack_section(nullptr, 0) == 0; },
       "strpack_section: no file (NULL)"},
      {"read, no file", [](strpack_file*, char* b) { return strpack_read(nullptr, 0, b, 8) == -1; },
       "strpack_read: no file (NULL)"},
      {"read, no buffer", [](strpack_file* f, char*) { return strpack_read(f, 0, nullptr, 8) == -1; },
       "strpack_read: no buffer (NULL)"},
      {"read_alloc",
       [](strpack_file*, char*) { return strpack_read_alloc(nullptr, 0, nullptr) == nullptr; },
       "strpack_read_alloc: no file (NULL)"},
  };
  // clang-format on
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    EXPECT_TRUE(call.fails(file_, buf));
    EXPECT_EQ(std::string(strpack_last_error()), call.message);
  }
  // What takes NULL by contract still does.
  EXPECT_EQ(strpack_read(file_, 0, nullptr, 0), 6);
  strpack_close(nullptr);
  strpack_free(nullptr);
}

TEST_F(CApiTest, LastErrorIsPerThread) {
  ASSERT_NE(Open(kThreeDat), nullptr) << strpack_last_error();
  ASSERT_EQ(strpack_read(file_, 5, nullptr, 0), -1);
  const std::string mine = strpack_last_error();
  std::string theirs;
  std::thread other([&] {
    theirs = strpack_last_error();  // nothing failed in this thread yet
    strpack_read(file_, 9, nullptr, 0);
  });
  other.join();
  EXPECT_EQ(theirs, "");
  EXPECT_EQ(std::string(strpack_last_error()), mine);
}

// Threads reading one handle from its first read on, while one of them
// reads the whole table for all: every string reads right in each.
TEST_F(CApiTest, ThreadsReadWhileTheTableIsRead) {
  std::vector<std::string> strings;
  for (int i = 0; i < 3000; i++) strings.push_back(std::string(i % 50, 'a' + i % 26));
  ASSERT_NE(Open(BuildDataFile(strings)), nullptr) << strpack_last_error();
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < strings.size(); i++) {
        const uint32_t index = (i * 7 + static_cast<uint32_t>(t) * 331) % 3000;
        size_t length = 0;
        char* text = strpack_read_alloc(file_, index, &length);
        if (text == nullptr || std::string(text, length) != strings[index]) wrong[t]++;
        strpack_free(text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace strpack

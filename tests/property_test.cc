// Deterministic random text files through both built programs: the data
// file, field by field and offset by offset, the summary and the text that
// comes back are checked against the reference model of tests/model.h; a
// text written in the plain form comes back byte for byte.

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/blocks.h"
#include "tests/model.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

struct Case {
  std::string text;
  char delimiter = '%';
  // Only "%%" and at most three "%-" delimiter lines, LF line ends, and no
  // text line that starts like a delimiter line: the text must come back
  // exactly as it is.
  bool plain = false;
};

class TextGenerator {
 public:
  explicit TextGenerator(uint32_t seed) : rng_(seed) {}

  Case Generate() {
    Case c;
    const int pick = Below(20);
    c.delimiter = pick < 15 ? '%' : pick < 17 ? '#' : pick < 19 ? 'x' : '\r';
    c.plain = c.delimiter == '%' && Below(3) == 0;
    const int lines = Below(4) == 0 ? Below(200) : Below(25);
    int sections = 0;
    for (int i = 0; i < lines; i++) {
      const std::string line = c.plain ? PlainLine(&sections) : AnyLine(c.delimiter);
      c.text += line;
      const bool last = i + 1 == lines;
      if (c.plain) {
        // A delimiter line always comes back with its newline.
        if (!last || Below(4) != 0 || line == "%%" || line == "%-") c.text += '\n';
      } else if (!last || Below(3) != 0) {
        c.text += Below(3) == 0 ? "\r\n" : "\n";
      }
    }
    return c;
  }

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Text of `length` bytes: letters, blanks, delimiting characters, CRs,
  // high bytes and control bytes, never NUL or LF.
  std::string Bytes(size_t length, char delimiter) {
    static const char kPool[] = "abcXYZ   ---%%%##\r\t\x01\x1a\x7f";
    std::string s;
    for (size_t i = 0; i < length; i++) {
      const int kind = Below(10);
      if (kind == 0) {
        s += static_cast<char>(0x80 + Below(128));
      } else if (kind == 1) {
        s += delimiter;
      } else {
        s += kPool[Below(sizeof kPool - 1)];
      }
    }
    return s;
  }

  size_t Length() {
    const int kind = Below(100);
    if (kind < 70) return static_cast<size_t>(Below(40));
    if (kind < 95) return static_cast<size_t>(200 + Below(400));
    if (kind < 99) return static_cast<size_t>(1000 + Below(20000));
    return static_cast<size_t>(65500 + Below(100));  // around the 65535 cap
  }

  // Any line, without its line end.
  std::string AnyLine(char d) {
    const std::string tail = Below(3) == 0 ? Bytes(static_cast<size_t>(Below(300)), d) : "";
    switch (Below(12)) {
      case 0:
        return std::string(2, d) + tail;  // separator line
      case 1:
        return std::string(1, d) + "-" + tail;  // section marker line
      case 2:
        return std::string(1, d);  // ordinary text
      case 3:
        return std::string(1, d) + "\r";  // with CR LF: ordinary
      case 4:
        return "";
      case 5:
        return std::string(1, '-') + d + tail;  // ordinary text
      default:
        return Bytes(Length(), d);
    }
  }

  std::string PlainLine(int* sections) {
    switch (Below(8)) {
      case 0:
        return "%%";
      case 1:
        if (*sections < 3) {
          ++*sections;
          return "%-";
        }
        return "%%";
      case 2:
        return "";
      default: {
        std::string s = Bytes(Length(), '%');
        // A text line starting like a delimiter line would not come back.
        if (s.size() >= 2 && s[0] == '%' && (s[1] == '%' || s[1] == '-')) s[0] = 'a';
        // Nor would a CR before the line's LF.
        if (!s.empty() && s.back() == '\r') s.back() = 'b';
        return s;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

std::string ExpectedSummary(const model::Text& m) {
  const model::Lengths l = model::ModelLengths(m);
  auto bytes = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " byte\n" : " bytes\n"); };
  const size_t count = m.strings.size();
  return "\"in\" converted to \"in.dat\"\n" +
         (count == 1 ? std::string("There was 1 string\n")
                     : "There were " + std::to_string(count) + " strings\n") +
         "Longest string: " + bytes(l.longest) + "Shortest string: " + bytes(l.shortest);
}

// Runs `c` through both programs in `dir` and checks everything.
void CheckCase(const Case& c, const TempDir& dir) {
  unlink(dir.Path("in.dat").c_str());
  unlink(dir.Path("out").c_str());
  WriteFile(dir.Path("in"), c.text);
  const model::Text m = model::ModelText(c.text, c.delimiter);
  std::vector<std::string> args;
  if (c.delimiter != '%') args.push_back(std::string("-c") + c.delimiter);
  args.push_back("in");
  const RunResult packed = Run(kStrpack, args, dir.path);
  if (m.strings.size() > model::kMaxStrings) {
    EXPECT_EQ(packed.status, 255);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"in"});
    return;
  }
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out, ExpectedSummary(m));
  const std::string file = ReadFile(dir.Path("in.dat"));
  const std::string wrong = model::CheckDataFile(file, m);
  EXPECT_EQ(wrong, "");

  const RunResult unpacked = Run(kStrunpack, {"in.dat", "out"}, dir.path);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  const std::string back = ReadFile(dir.Path("out"));
  EXPECT_EQ(back, model::ModelUnpackedText(m));
  if (c.plain) {
    EXPECT_EQ(back, c.text);
  }
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "in.dat", "out"}));
}

TEST(PropertyRandomText, RoundTripAndHeader) {
  TempDir dir;
  for (uint32_t seed = 1; seed <= 300; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TextGenerator gen(seed);
    CheckCase(gen.Generate(), dir);
    if (HasFatalFailure() || HasNonfatalFailure()) return;  // the first failing seed is enough
  }
}

// A delimiter line, a CR LF, or both, at every position around the end of
// the first and second read block.
TEST(PropertyRandomText, AroundReadBlockEdges) {
  TempDir dir;
  TextGenerator gen(7);
  for (const size_t edge : {kSmallReadSize, 2 * kSmallReadSize}) {
    for (size_t at = edge - 4; at <= edge + 4; at++) {
      for (const char* line : {"\n%%\n", "\r\n%-\r\n", "\r\n%\r\n", "\n%%", "\n%-x\r\n"}) {
        SCOPED_TRACE("line " + testing::PrintToString(line) + " at " + std::to_string(at));
        Case c;
        c.text = gen.Bytes(at, '#');
        c.text += line;
        c.text += "after\r\n";
        CheckCase(c, dir);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
      }
    }
  }
}

// The limit of 16383 strings, each side of it.
TEST(PropertyRandomText, StringLimit) {
  TempDir dir;
  for (const size_t delimiters : {16381u, 16382u, 16383u}) {
    SCOPED_TRACE(delimiters);
    Case c;
    for (size_t i = 0; i < delimiters; i++) c.text += i % 7 == 0 ? "x\r\n%%\r\n" : "%%\n";
    CheckCase(c, dir);
  }
}

}  // namespace
}  // namespace strpack

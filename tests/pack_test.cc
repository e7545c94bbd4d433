// Tests of strpack: the data files it writes, its command line, how it reads
// lines and delimiter lines, and the refusals of its own (NUL bytes, too many
// strings, an input it cannot read twice). What it shares with strunpack
// about its output is tested for both in fault_test.cc.

#include "pack/pack.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/model.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A data file taken apart by the test's own reading of the layout.
struct Parsed {
  uint32_t count = 0, longest = 0, shortest = 0, reserved = 0;
  int32_t sections[3] = {0, 0, 0};
  std::vector<uint32_t> offsets;
  std::vector<std::string> bodies;
};

// Checks every rule of the layout and takes the file apart.
::testing::AssertionResult Parse(const std::string& b, Parsed* p) {
  if (b.size() < 20) return ::testing::AssertionFailure() << "only " << b.size() << " bytes";
  p->count = static_cast<uint32_t>(model::Get16(b, 0));
  p->longest = static_cast<uint32_t>(model::Get16(b, 2));
  p->shortest = static_cast<uint32_t>(model::Get16(b, 4));
  for (int k = 0; k < 3; k++) {
    p->sections[k] = static_cast<int32_t>(model::Get32(b, 6 + 4 * size_t(k)));
  }
  p->reserved = static_cast<uint32_t>(model::Get16(b, 18));
  if (p->reserved != 0) return ::testing::AssertionFailure() << "reserved " << p->reserved;
  const size_t bodies = 20 + 4 * size_t{p->count};
  if (b.size() < bodies) return ::testing::AssertionFailure() << "table cut off";
  p->offsets.clear();
  p->bodies.clear();
  size_t pos = bodies;
  for (uint32_t i = 0; i < p->count; i++) {
    const uint32_t off = static_cast<uint32_t>(model::Get32(b, 20 + 4 * size_t{i}));
    p->offsets.push_back(off);
    if (off != pos) {
      return ::testing::AssertionFailure()
             << "entry " << i << " is " << off << ", string starts at " << pos;
    }
    const size_t nul = b.find('\0', pos);
    if (nul == std::string::npos)
      return ::testing::AssertionFailure() << "string " << i << " has no NUL";
    p->bodies.push_back(b.substr(pos, nul - pos));
    pos = nul + 1;
  }
  if (pos != b.size()) {
    return ::testing::AssertionFailure() << (b.size() - pos) << " bytes after the last string";
  }
  return ::testing::AssertionSuccess();
}

std::string Summary(const std::string& in, const std::string& dat, const std::string& rest) {
  return "\"" + in + "\" converted to \"" + dat + "\"\n" + rest;
}

const char kUsage[] =
    "Usage:\tstrpack [ - ] [ -cC ] [ -sv ] inputfile [ datafile ]\n"
    "\t- - Give this usage summary\n"
    "\tc - Replace delimiting character with 'C'\n"
    "\ts - Silent.  Give no summary\n"
    "\tv - Verbose.  Give summary.  (default)\n"
    "\tDefault \"datafile\" is inputfile.dat\n";
const char kHint[] = "Use \"strpack -\" to get usage\n";

// ---------------------------------------------------------------------------
// The data file layout, byte for byte.

struct FormatCase {
  const char* name;
  std::string input;
  std::string expected;  // the whole data file
  std::string summary;   // after the first line
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PackFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PackFormat, ByteExact) {
  const FormatCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.Path("in"), c.input);
  const RunResult r = strpack::Run(kStrpack, {"in"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Summary("in", "in.dat", c.summary));
  const std::string got = ReadFile(dir.Path("in.dat"));
  EXPECT_EQ(got.size(), c.expected.size());
  EXPECT_EQ(got, c.expected);
  EXPECT_THAT(ListDir(dir.path), ElementsAre("in", "in.dat"));
}

// Each expected file is written as header, offset table and bodies.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , PackFormat,
    ::testing::Values(
        FormatCase{"Empty", "",
                   Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // count 1, longest 0, shortest 0
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // sections
                          0, 0}) +                             // reserved
                   Bytes({0x18, 0x00, 0x00, 0x00}) +           // offset 24
                   Bytes({0x00}),
                   "There was 1 string\nLongest string: 0 bytes\nShortest string: 0 bytes\n"},
        FormatCase{"AandBC", "A\n%%\nBC\n",
                   Bytes({0x02, 0x00, 0x03, 0x00, 0x02, 0x00,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0}) +
                   Bytes({0x1C, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}) +
                   Bytes({0x41, 0x0A, 0x00, 0x42, 0x43, 0x0A, 0x00}),
                   "There were 2 strings\nLongest string: 3 bytes\nShortest string: 2 bytes\n"},
        FormatCase{"AandBCSection", "A\n%-\nBC\n",
                   Bytes({0x02, 0x00, 0x03, 0x00, 0x02, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0}) +
                   Bytes({0x1C, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}) +
                   Bytes({0x41, 0x0A, 0x00, 0x42, 0x43, 0x0A, 0x00}),
                   "There were 2 strings\nLongest string: 3 bytes\nShortest string: 2 bytes\n"},
        FormatCase{"ThreeStrings", "A\n%%\nBC\n%%\nDEF\n",
                   Bytes({0x03, 0x00, 0x04, 0x00, 0x02, 0x00,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0}) +
                   Bytes({0x20, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00}) +
                   Bytes({0x41, 0x0A, 0x00, 0x42, 0x43, 0x0A, 0x00, 0x44, 0x45, 0x46, 0x0A, 0x00}),
                   "There were 3 strings\nLongest string: 4 bytes\nShortest string: 2 bytes\n"},
        // Lengths of exactly 1 are "byte", all others "bytes".
        FormatCase{"OneByte", "A",
                   Bytes({0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0}) +
                   Bytes({0x18, 0x00, 0x00, 0x00}) +
                   Bytes({0x41, 0x00}),
                   "There was 1 string\nLongest string: 1 byte\nShortest string: 1 byte\n"},
        // Ends with a separator line: the last string is empty.
        FormatCase{"EndsEmpty", "AB\n%%\n",
                   Bytes({0x02, 0x00, 0x03, 0x00, 0x00, 0x00,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0}) +
                   Bytes({0x1C, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}) +
                   Bytes({0x41, 0x42, 0x0A, 0x00, 0x00}),
                   "There were 2 strings\nLongest string: 3 bytes\nShortest string: 0 bytes\n"},
        // Five section markers and one separator make seven empty strings:
        // the slots take 1, 2 and 4; the fourth and fifth marker leave no
        // trace.
        FormatCase{"FourSections", "%-\n%-\n%%\n%-\n%-\n%-\n",
                   Bytes({0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                          0x00, 0x00}) +
                   Bytes({0x30, 0, 0, 0, 0x31, 0, 0, 0, 0x32, 0, 0, 0, 0x33, 0, 0, 0,
                          0x34, 0, 0, 0, 0x35, 0, 0, 0, 0x36, 0, 0, 0}) +
                   Bytes({0, 0, 0, 0, 0, 0, 0}),
                   "There were 7 strings\nLongest string: 0 bytes\nShortest string: 0 bytes\n"},
        // A section marker after the second string records 2.
        FormatCase{"SectionAfterSecond", "A\n%%\nB\n%-\nC\n",
                   Bytes({0x03, 0x00, 0x02, 0x00, 0x02, 0x00,
                          0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0}) +
                   Bytes({0x20, 0, 0, 0, 0x23, 0, 0, 0, 0x26, 0, 0, 0}) +
                   Bytes({0x41, 0x0A, 0x00, 0x42, 0x0A, 0x00, 0x43, 0x0A, 0x00}),
                   "There were 3 strings\nLongest string: 2 bytes\nShortest string: 2 bytes\n"}),
    [](const ::testing::TestParamInfo<FormatCase>& row) { return std::string(row.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// The command line: one run per row, in a directory holding the files a, in
// and quotes.txt (each kText unless the row gives the text of in).

// Strings by default: "A\n", "BC\n", "D\n##\nEFG\n" (3 strings, 9, 2 bytes);
// with '#': "A\n%%\nBC\n%%\nD\n", "EFG\n" (2 strings, 13, 4 bytes).
const char kText[] = "A\n%%\nBC\n%%\nD\n##\nEFG\n";
const char kSum[] = "There were 3 strings\nLongest string: 9 bytes\nShortest string: 2 bytes\n";
const char kSumHash[] =
    "There were 2 strings\nLongest string: 13 bytes\nShortest string: 4 bytes\n";
const char kSumWhole[] =
    "There was 1 string\nLongest string: 20 bytes\nShortest string: 20 bytes\n";

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::vector<std::string> files;  // the directory afterwards
  const char* in_text = nullptr;   // text of the file in, if not kText
};

const std::vector<std::string> kUntouched = {"a", "in", "quotes.txt"};
const std::vector<std::string> kWithInDat = {"a", "in", "in.dat", "quotes.txt"};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class PackCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PackCommandLine, OutputAndStatus) {
  const CommandCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.Path("a"), kText);
  WriteFile(dir.Path("in"), c.in_text ? c.in_text : kText);
  WriteFile(dir.Path("quotes.txt"), kText);
  const RunResult r = strpack::Run(kStrpack, c.args, dir.path);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(ListDir(dir.path), c.files);
}

// Rows of the usual shapes: the usage listing (after `before`); a refusal
// with its messages and the closing hint; a run that packs.
CommandCase Listing(const char* name, std::vector<std::string> args, std::string before = "") {
  return {name, std::move(args), before + kUsage, "", 0, kUntouched};
}
CommandCase Refused(const char* name, std::vector<std::string> args, std::string messages) {
  return {name, std::move(args), messages + kHint, "", 255, kUntouched};
}
CommandCase Packed(const char* name, std::vector<std::string> args, std::string out,
                   std::vector<std::string> files = kWithInDat, const char* in_text = nullptr) {
  return {name, std::move(args), std::move(out), "", 0, std::move(files), in_text};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , PackCommandLine,
    ::testing::Values(
        // The usage listing ends the run at once, with status 0.
        Listing("Usage", {"-"}),
        Listing("UsageAfterBadFlag", {"-x", "-"}, "Bad flag: 'x'\n"),
        Listing("UsageBeforeBadFlag", {"-", "-x"}),
        Listing("UsageAfterName", {"in", "-"}),
        Listing("UsageAfterNameAndBadFlag", {"-x", "in", "-"}, "Bad flag: 'x'\n"),
        // Bad usage: every message, then the hint.
        Refused("NoArguments", {}, "No input file name\n"),
        Refused("CapitalS", {"-S", "in"}, "Bad flag: 'S'\n"),
        Refused("CapitalV", {"-V", "in"}, "Bad flag: 'V'\n"),
        Refused("CapitalC", {"-C", "in"}, "Bad flag: 'C'\n"),
        Refused("DoubleMinus", {"--", "in"}, "Bad flag: '-'\n"),
        Refused("MinusAfterLetter", {"-s-", "in"}, "Bad flag: '-'\n"),
        Refused("BadFlagAndName", {"-x", "in"}, "Bad flag: 'x'\n"),
        Refused("EveryBadLetter", {"-xsy", "in", "-z"},
                "Bad flag: 'x'\nBad flag: 'y'\nBad flag: 'z'\n"),
        Refused("BadFlagNoName", {"-q"}, "Bad flag: 'q'\nNo input file name\n"),
        // Bad delimiting characters, in octal of the signed byte.
        Refused("DelimMinus", {"-c-", "in"}, "Bad delimiting character: \\55\n"),
        Refused("DelimMissing", {"in", "-c"}, "Bad delimiting character: \\0\n"),
        Refused("DelimEmptyArgument", {"-c", "", "in"}, "Bad delimiting character: \\0\n"),
        Refused("Delim7F", {"-c\x7F", "in"}, "Bad delimiting character: \\177\n"),
        Refused("Delim80", {"-c\x80", "in"}, "Bad delimiting character: \\177600\n"),
        Refused("DelimFF", {"-c\xFF", "in"}, "Bad delimiting character: \\177777\n"),
        Refused("DelimMinusArgument", {"-c", "-"},
                "Bad delimiting character: \\55\nNo input file name\n"),
        Refused("DelimThenBadFlag", {"-c-", "-q"},
                "Bad delimiting character: \\55\nBad flag: 'q'\nNo input file name\n"),
        Refused("DelimThenLetter", {"-c#x", "in"}, "Bad flag: 'x'\n"),
        // The argument after a lone -c is used up, whatever it is.
        Refused("DelimUsesUpName", {"-c", "quotes.txt"}, "No input file name\n"),
        Packed("DelimUsesUpFirstName", {"-c", "quotes.txt", "in"},
               Summary("in", "in.dat", kSumWhole)),
        // -c in its spellings.
        Packed("DelimJoined", {"-c#", "in"}, Summary("in", "in.dat", kSumHash)),
        Packed("DelimSeparate", {"-c", "#", "in"}, Summary("in", "in.dat", kSumHash)),
        Packed("DelimAfterName", {"in", "-c", "#"}, Summary("in", "in.dat", kSumHash)),
        Packed("DelimThenSilent", {"-c#s", "in"}, ""),
        Packed("DelimIsS", {"-cs", "in"},
               Summary("in", "in.dat",
                       "There were 2 strings\nLongest string: 2 bytes\nShortest string: 2 bytes\n"),
               kWithInDat, "A\nss\nB\n"),
        Packed("DelimIsC", {"-cc", "in"},
               Summary("in", "in.dat",
                       "There were 2 strings\nLongest string: 3 bytes\nShortest string: 2 bytes\n"),
               kWithInDat, "A\ncc\nBC\n"),
        // Silent and verbose: the last one wins.
        Packed("Default", {"in"}, Summary("in", "in.dat", kSum)),
        Packed("Silent", {"-s", "in"}, ""),
        Packed("Verbose", {"-v", "in"}, Summary("in", "in.dat", kSum)),
        Packed("SilentVerbose", {"-sv", "in"}, Summary("in", "in.dat", kSum)),
        Packed("VerboseSilent", {"-vs", "in"}, ""),
        Packed("SilentThenVerbose", {"-s", "-v", "in"}, Summary("in", "in.dat", kSum)),
        Packed("TwiceSilentThenVerbose", {"-ss", "in", "-v"}, Summary("in", "in.dat", kSum)),
        Packed("VerboseThenSilent", {"-v", "in", "-s"}, ""),
        // Names.
        Packed("ThreeNames", {"a", "b", "c"}, Summary("a", "c", kSum),
               {"a", "c", "in", "quotes.txt"}),
        Packed("DataName", {"in", "out"}, Summary("in", "out", kSum),
               {"a", "in", "out", "quotes.txt"}),
        Packed("Extension", {"quotes.txt"}, Summary("quotes.txt", "quotes.txt.dat", kSum),
               {"a", "in", "quotes.txt", "quotes.txt.dat"}),
        CommandCase{"MissingInput", {"nosuch"}, "", ErrorText("nosuch", ENOENT), 255, kUntouched}),
    [](const ::testing::TestParamInfo<CommandCase>& row) { return std::string(row.param.name); });
// clang-format on

// What each spelling sets, seen from the reader itself.
TEST(PackCommandLineUnit, SettingsOfEachSpelling) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string input;
    std::string data;
    char delimiter;
    bool silent;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"in"}, -1, "in", "in.dat", '%', false},
      {{"-c#", "in"}, -1, "in", "in.dat", '#', false},
      {{"-c", "#x", "in"}, -1, "in", "in.dat", '#', false},
      {{"-c#s", "in"}, -1, "in", "in.dat", '#', true},
      {{"-cs", "in"}, -1, "in", "in.dat", 's', false},
      {{"-cc", "in"}, -1, "in", "in.dat", 'c', false},
      {{"-c", "quotes", "in"}, -1, "in", "in.dat", 'q', false},
      {{"-c", "quotes"}, 255, "", "", 'q', false},
      {{"-c", "-"}, 255, "", "", '-', false},
      {{"-c", "~", "a", "b", "c"}, -1, "a", "c", '~', false},
      {{"-c\x01", "in"}, -1, "in", "in.dat", '\x01', false},
      {{"-sv", "in"}, -1, "in", "in.dat", '%', false},
      {{"-vs", "in"}, -1, "in", "in.dat", '%', true},
      {{"-x", "in"}, 255, "in", "", '%', false},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<std::string> words = {"strpack"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    pack::PackOptions options;
    const int status =
        pack::ReadCommandLine(static_cast<int>(words.size()), argv.data(), &options, out);
    fclose(out);
    free(text);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(options.input_name, c.input);
    EXPECT_EQ(options.data_name, c.data);
    EXPECT_EQ(options.delimiter, c.delimiter);
    EXPECT_EQ(options.silent != 0, c.silent);
  }
}

// ---------------------------------------------------------------------------
// Lines, line ends and delimiter lines: the text in, the bodies out.

struct LineCase {
  std::string name;
  std::string input;
  std::vector<std::string> bodies;
  std::vector<std::string> options = {};
  int32_t sections[3] = {0, 0, 0};
};

std::vector<std::string> PackBodies(const std::string& input,
                                    const std::vector<std::string>& options, Parsed* parsed) {
  TempDir dir;
  WriteFile(dir.Path("in"), input);
  std::vector<std::string> args = options;
  args.push_back("-s");
  args.push_back("in");
  const RunResult r = strpack::Run(kStrpack, args, dir.path);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Parse(ReadFile(dir.Path("in.dat")), parsed));
  EXPECT_THAT(ListDir(dir.path), ElementsAre("in", "in.dat"));
  return parsed->bodies;
}

// A line of `length` characters (no line end) with "%%" at each of `at`.
std::string LineWithDelims(size_t length, const std::vector<size_t>& at) {
  std::string line(length, 'x');
  for (size_t a : at) line.replace(a, 2, "%%");
  return line;
}

std::vector<LineCase> LineCases() {
  const std::string x300 = LineWithDelims(300, {1, 255, 298});
  std::vector<size_t> every;
  for (size_t a = 255; a + 2 <= 100000; a += 255) every.push_back(a);
  const std::string x100k = LineWithDelims(100000, every);
  const std::string long_tail(100000, '%');
  std::string crlf_lines, lf_lines;  // more CR LF pairs than fit in 7 bits
  for (int i = 0; i < 300; i++) {
    crlf_lines += "ab\r\n";
    lf_lines += "ab\n";
  }
  std::string hashes(1000, 'x');
  hashes.replace(255, 2, "##");
  hashes.replace(510, 2, "#-");
  return {
      {"CrLf", "A\r\nB\r\n%%\r\nC\r\n", {"A\nB\n", "C\n"}},
      {"LoneCr", "A\rB\n%%\nC\r", {"A\rB\n", "C\r"}},
      {"CrCrLf", "A\r\r\n%%\r\r\nB\r\n\r\n", {"A\r\n", "B\n\n"}},
      {"ManyCrLf", crlf_lines + "%%\r\nc\r\n%%\nd", {lf_lines, "c\n", "d"}},
      // A lone CR ends no line: "%%" after it is text, and text after it on a
      // delimiter line is dropped with the line.
      {"CrBeforeDelims", "A\r%%\n%%\rB\n", {"A\r%%\n", ""}},
      {"CtrlZ", "A\032B\n%%\n\032\n%%\n\032", {"A\032B\n", "\032\n", "\032"}},
      {"LastLineNoNewline", "A\n%%\nBC", {"A\n", "BC"}},
      {"TrailingTextDropped",
       "A\n%% tail\nB\n%-more text\nC\n%%%\nD\n%-%\n",
       {"A\n", "B\n", "C\n", "D\n", ""},
       {},
       {2, 4, 0}},
      {"DelimiterCrLf", "A\n%%\r\nB\n%-\r\nC", {"A\n", "B\n", "C"}, {}, {2, 0, 0}},
      {"LongSeparator", "A\n%%" + std::string(100000, 'y') + "\nB\n", {"A\n", "B\n"}},
      {"LongSeparatorOfDelims", "A\n" + long_tail + "\nB\n", {"A\n", "B\n"}},
      {"LongSectionMarker", "A\n%-" + long_tail + "\r\nB\n", {"A\n", "B\n"}, {}, {1, 0, 0}},
      {"LongSeparatorAtEnd", "A\n%%" + std::string(100000, 'y'), {"A\n", ""}},
      {"Line300", "A\n" + x300 + "\nB\n", {"A\n" + x300 + "\nB\n"}},
      {"Line100000", x100k + "\n%%\n" + x100k, {x100k + "\n", x100k}},
      {"PercentAlone", "%\n%\r\nA\n%", {"%\n%\nA\n%"}},
      {"PercentOnly", "%", {"%"}},
      {"PercentNewline", "%\n", {"%\n"}},
      {"PercentCrLf", "%\r\n", {"%\n"}},
      {"PercentThenText", "%x\n %%\n\t%-\nA%%\n", {"%x\n %%\n\t%-\nA%%\n"}},
      {"SeparatorAtEndNoNewline", "A\n%%", {"A\n", ""}},
      {"SectionAtEndNoNewline", "A\n%-", {"A\n", ""}, {}, {1, 0, 0}},
      {"SeparatorOnly", "%%", {"", ""}},
      {"DelimitersAtStartAndEnd", "%%\nA\n%%\n", {"", "A\n", ""}},
      {"AdjacentDelimiters", "%%\n%%\n%-\n", {"", "", "", ""}, {}, {3, 0, 0}},
      {"EmptyLines", "\n\n%%\n\n", {"\n\n", "\n"}},
      {"HashDelimiter",
       "%%\nA\n##\nB\n#-\nC\n#\n#x\n# #\n",
       {"%%\nA\n", "B\n", "C\n#\n#x\n# #\n"},
       {"-c#"},
       {2, 0, 0}},
      {"HashDelimiterLongLine",
       "A\n" + hashes + "\n##" + std::string(1000, '#') + "\nB",
       {"A\n" + hashes + "\n", "B"},
       {"-c#"}},
      // With CR as the delimiting character, CR CR LF is CR and a line end:
      // the delimiting character alone, so text.
      {"CrDelimiter",
       "A\n\r\r\nB\n\r\r\rC\n\r-\nD\n",
       {"A\n\r\nB\n", "", "D\n"},
       {"-c\r"},
       {2, 0, 0}},
      {"HighBytes", "\xFF\x80\n%%\n\x7F", {"\xFF\x80\n", "\x7F"}},
  };
}

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PackLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(PackLines, Bodies) {
  const LineCase& c = GetParam();
  Parsed parsed;
  EXPECT_EQ(PackBodies(c.input, c.options, &parsed), c.bodies);
  EXPECT_EQ(parsed.count, c.bodies.size());
  EXPECT_EQ(parsed.sections[0], c.sections[0]);
  EXPECT_EQ(parsed.sections[1], c.sections[1]);
  EXPECT_EQ(parsed.sections[2], c.sections[2]);
}

INSTANTIATE_TEST_SUITE_P(, PackLines, ::testing::ValuesIn(LineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& row) {
                           return row.param.name;
                         });

// Line starts, delimiter lines and CR LF pairs at every position around the
// points where a reader in blocks of some power of two would cut the input.
TEST(PackLinesBoundaries, AroundBlockEdges) {
  for (size_t edge : {size_t{4096}, size_t{65536}, size_t{131072}, size_t{262144}}) {
    for (size_t p = edge - 5; p <= edge + 3; p++) {
      SCOPED_TRACE("position " + std::to_string(p));
      const std::string filler = std::string(p - 1, 'x') + "\n";
      Parsed parsed;
      // A separator line starting at p, with a CR LF end.
      EXPECT_EQ(PackBodies(filler + "%%\r\nB\r\n", {}, &parsed),
                (std::vector<std::string>{filler, "B\n"}));
      // A CR LF pair at p - 1, p.
      const std::string crlf = std::string(p - 1, 'x') + "\r\n%%\nB";
      EXPECT_EQ(PackBodies(crlf, {}, &parsed),
                (std::vector<std::string>{std::string(p - 1, 'x') + "\n", "B"}));
      // "%%" at p that is not at a line start stays text.
      const std::string inline_delims = std::string(p, 'x') + "%%\n";
      EXPECT_EQ(PackBodies(inline_delims, {}, &parsed), (std::vector<std::string>{inline_delims}));
      // A lone "%" at p followed by CR LF is text.
      EXPECT_EQ(PackBodies(filler + "%\r\n", {}, &parsed),
                (std::vector<std::string>{filler + "%\n"}));
      // With CR as the delimiting character, CR CR LF at p is text.
      EXPECT_EQ(PackBodies(filler + "\r\r\nB", {"-c\r"}, &parsed),
                (std::vector<std::string>{filler + "\r\nB"}));
    }
  }
}

TEST(PackLinesUnit, IsDelimiterLine) {
  EXPECT_TRUE(pack::IsDelimiterLine("%%\n", 3, '%'));
  EXPECT_TRUE(pack::IsDelimiterLine("%-\n", 3, '%'));
  EXPECT_TRUE(pack::IsDelimiterLine("%%", 2, '%'));
  EXPECT_TRUE(pack::IsDelimiterLine("%%x", 3, '%'));
  EXPECT_TRUE(pack::IsDelimiterLine("##\n", 3, '#'));
  EXPECT_FALSE(pack::IsDelimiterLine("%\n", 2, '%'));
  EXPECT_FALSE(pack::IsDelimiterLine("%\r\n", 3, '%'));
  EXPECT_FALSE(pack::IsDelimiterLine("%", 1, '%'));
  EXPECT_FALSE(pack::IsDelimiterLine("%x\n", 3, '%'));
  EXPECT_FALSE(pack::IsDelimiterLine("-%\n", 3, '%'));
  EXPECT_FALSE(pack::IsDelimiterLine(" %%\n", 4, '%'));
  EXPECT_FALSE(pack::IsDelimiterLine("%%\n", 3, '#'));
  EXPECT_FALSE(pack::IsDelimiterLine("", 0, '%'));
}

// ---------------------------------------------------------------------------
// Lengths: exact in the summary, capped at 65535 in the header.

struct LengthCase {
  size_t longest, shortest;
  uint32_t stored_longest, stored_shortest;
  std::string summary;
};

TEST(PackLengths, StoredAndReported) {
  // clang-format off
  const std::vector<LengthCase> cases = {
      {32767, 1, 32767, 1,
       "There were 2 strings\nLongest string: 32767 bytes\nShortest string: 1 byte\n"},
      {32768, 0, 32768, 0,
       "There were 2 strings\nLongest string: 32768 bytes\nShortest string: 0 bytes\n"},
      {40001, 32769, 40001, 32769,
       "There were 2 strings\nLongest string: 40001 bytes\nShortest string: 32769 bytes\n"},
      {65535, 2, 65535, 2,
       "There were 2 strings\nLongest string: 65535 bytes\nShortest string: 2 bytes\n"},
      {65536, 3, 65535, 3,
       "There were 2 strings\nLongest string: 65536 bytes\nShortest string: 3 bytes\n"},
      {200000, 65537, 65535, 65535,
       "There were 2 strings\nLongest string: 200000 bytes\nShortest string: 65537 bytes\n"},
  };
  // clang-format on
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.longest) + " and " + std::to_string(c.shortest));
    // The longer string first, each ending in a newline that counts.
    const std::string a = std::string(c.longest - 1, 'a') + "\n";
    const std::string b = c.shortest == 0 ? "" : std::string(c.shortest - 1, 'b') + "\n";
    TempDir dir;
    WriteFile(dir.Path("in"), a + "%%\n" + b);
    const RunResult r = strpack::Run(kStrpack, {"in"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Summary("in", "in.dat", c.summary));
    Parsed p;
    const std::string data = ReadFile(dir.Path("in.dat"));
    ASSERT_TRUE(Parse(data, &p));
    EXPECT_EQ(p.longest, c.stored_longest);
    EXPECT_EQ(p.shortest, c.stored_shortest);
    EXPECT_EQ(p.bodies, (std::vector<std::string>{a, b}));
    EXPECT_EQ(data.size(), 20 + 8 + c.longest + 1 + c.shortest + 1);
  }
}

// A single string: longest and shortest are the same length.
TEST(PackLengths, OneLongString) {
  TempDir dir;
  WriteFile(dir.Path("in"), std::string(70000, 'z'));
  const RunResult r = strpack::Run(kStrpack, {"in"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      Summary("in", "in.dat",
              "There was 1 string\nLongest string: 70000 bytes\nShortest string: 70000 bytes\n"));
  const std::string data = ReadFile(dir.Path("in.dat"));
  ASSERT_EQ(data.size(), 20u + 4 + 70001);
  EXPECT_EQ(data.substr(0, 24), Bytes({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,    0, 0, 0,
                                       0,    0,    0,    0,    0,    0,    0, 0, 0x18, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Refusals and failures: the message, the status, and every file as it was.

const char kPrevious[] = "previous data file contents";

// A directory with the input and a previous data file, and the checks that a
// failed run left both as they were and added nothing.
struct FailureFixture {
  explicit FailureFixture(const std::string& input, const std::string& name = "texts.txt")
      : input_name(name), input_text(input) {
    WriteFile(dir.Path(input_name), input_text);
    WriteFile(dir.Path(input_name + ".dat"), kPrevious);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFile(dir.Path(input_name)), input_text);
    EXPECT_EQ(ReadFile(dir.Path(input_name + ".dat")), kPrevious);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{input_name, input_name + ".dat"}));
  }
  TempDir dir;
  std::string input_name;
  std::string input_text;
};

TEST(PackSafety, NulRefused) {
  struct Case {
    std::string input;
    int line;
  };
  std::string big;
  for (int i = 0; i < 200000; i++) big += "line\n";
  // clang-format off
  const std::vector<Case> cases = {
      {std::string("\0", 1), 1},
      {std::string("A\n%%\nB\r\nC\0D\n", 12), 4},
      {std::string("A\n%%\0\nB\n", 8), 2},
      {std::string("A\n%%\nB\n\0", 8), 4},
      {big + "%%\n" + std::string("x\0", 2), 200002},
      // A CR after the NUL, and CRs in a block before the one with the NUL.
      {std::string("A\n\0\r\n", 5), 2},
      {"\r\n" + big + std::string("\0", 1), 200002},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (bool previous : {true, false}) {
      FailureFixture f(c.input);
      if (!previous) unlink(f.dir.Path("texts.txt.dat").c_str());
      const RunResult r = strpack::Run(kStrpack, {"texts.txt"}, f.dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith("texts.txt"));
      EXPECT_THAT(r.err, HasSubstr("line " + std::to_string(c.line)));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      if (previous) {
        f.ExpectUntouched();
      } else {
        EXPECT_THAT(ListDir(f.dir.path), ElementsAre("texts.txt"));
      }
    }
  }
}

std::string Separators(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "%%\n";
  return s;
}

TEST(PackSafety, TooManyStrings) {
  // 16384 strings; 65537 strings, which a 16-bit count would take for 1.
  for (int strings : {16384, 65537}) {
    SCOPED_TRACE(strings);
    for (bool previous : {true, false}) {
      FailureFixture f(Separators(strings - 1));
      if (!previous) unlink(f.dir.Path("texts.txt.dat").c_str());
      const RunResult r = strpack::Run(kStrpack, {"texts.txt"}, f.dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith("texts.txt"));
      EXPECT_THAT(r.err, HasSubstr(std::to_string(strings)));
      EXPECT_THAT(r.err, HasSubstr("16383"));
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("calloc")));
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Success")));
      if (previous) {
        f.ExpectUntouched();
      } else {
        EXPECT_THAT(ListDir(f.dir.path), ElementsAre("texts.txt"));
      }
    }
  }
}

TEST(PackSafety, MostStringsAccepted) {
  TempDir dir;
  WriteFile(dir.Path("in"), Separators(16382) + "last");
  const RunResult r = strpack::Run(kStrpack, {"in"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      Summary("in", "in.dat",
              "There were 16383 strings\nLongest string: 4 bytes\nShortest string: 0 bytes\n"));
  const std::string data = ReadFile(dir.Path("in.dat"));
  Parsed p;
  ASSERT_TRUE(Parse(data, &p));
  EXPECT_EQ(p.count, 16383u);
  EXPECT_EQ(data.substr(0, 6), Bytes({0xFF, 0x3F, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(data.size(), 20u + 4 * 16383 + 16382 + 5);
  EXPECT_EQ(p.bodies.back(), "last");
}

// The default data-file name leads to the input itself. (Names given on the
// command line that lead to the input are refused for both programs in
// fault_test.cc.)
TEST(PackSafety, DataFileIsInput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // `@` stands for the directory
    std::string input_shown;
    std::string data_shown;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"DefaultNameIsLink", {"texts.txt"}, "texts.txt", "texts.txt.dat"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string text = "A\n%%\nB\n";
    WriteFile(dir.Path("texts.txt"), text);
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0777), 0);
    ASSERT_EQ(link(dir.Path("texts.txt").c_str(), dir.Path("hard").c_str()), 0);
    ASSERT_EQ(symlink("texts.txt", dir.Path("soft").c_str()), 0);
    ASSERT_EQ(symlink("texts.txt", dir.Path("texts.txt.dat").c_str()), 0);
    auto expand = [&](std::string s) {
      if (!s.empty() && s[0] == '@') s = dir.path + s.substr(1);
      return s;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const RunResult r = strpack::Run(kStrpack, args, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(expand(c.input_shown)));
    EXPECT_THAT(r.err, HasSubstr(expand(c.data_shown)));
    EXPECT_EQ(ReadFile(dir.Path("texts.txt")), text);
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"hard", "soft", "sub", "texts.txt", "texts.txt.dat"}));
    EXPECT_EQ(ListDir(dir.Path("sub")), std::vector<std::string>{});
    EXPECT_TRUE(IsSymlink(dir.Path("soft")));
    EXPECT_TRUE(IsSymlink(dir.Path("texts.txt.dat")));
  }
}

// The data file strpack writes for kText: its three strings, no section.
const std::string& KTextData() {
  static const std::string data = BuildDataFile({"A\n", "BC\n", "D\n##\nEFG\n"});
  return data;
}

// The summary names the data file as given, also when that is a link (what
// happens to links as outputs is tested for both programs in fault_test.cc).
TEST(PackSafety, SummaryNamesTheLinkAsGiven) {
  TempDir dir;
  WriteFile(dir.Path("in"), kText);
  ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0777), 0);
  WriteFile(dir.Path("real.dat"), kPrevious);
  ASSERT_EQ(symlink("../hop", dir.Path("sub/link.dat").c_str()), 0);
  ASSERT_EQ(symlink("real.dat", dir.Path("hop").c_str()), 0);
  const RunResult r = strpack::Run(kStrpack, {"in", "sub/link.dat"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Summary("in", "sub/link.dat", kSum));
  EXPECT_EQ(ReadFile(dir.Path("real.dat")), KTextData());
}

// The data file that `text` makes as a regular file.
std::string RegularOutput(const std::string& text) {
  TempDir dir;
  WriteFile(dir.Path("in"), text);
  const RunResult r = strpack::Run(kStrpack, {"-s", "in"}, dir.path);
  EXPECT_EQ(r.status, 0);
  return ReadFile(dir.Path("in.dat"));
}

// The data files of a small text and of one of many strings and sections
// keep every rule of the layout.
TEST(PackSafety, RegularOutputIsWellFormed) {
  for (const std::string& text : {std::string(kText), ManyStringsText()}) {
    Parsed p;
    EXPECT_TRUE(Parse(RegularOutput(text), &p));
  }
}

// An input that cannot be read twice, a pipe, is read once and converted:
// the previous data file is replaced by the one the text gives, and nothing
// else is left. (Its edges are in pack_pipe_test.cc; inputs that cannot be
// opened are tested for both programs in fault_test.cc.)
TEST(PackSafety, PipeInputIsReadOnce) {
  TempDir dir;
  WriteFile(dir.Path("out.dat"), kPrevious);
  const RunResult r = strpack::Run(kStrpack, {"/dev/stdin", "out.dat"}, dir.path, "A\n%%\nB\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir.Path("out.dat")), Le16(2) + Le16(2) + Le16(2) + std::string(14, '\0') +
                                               Le32(28) + Le32(31) + Bytes("A\n\0B\n\0"));
  EXPECT_THAT(ListDir(dir.path), ElementsAre("out.dat"));
}

// Output on the standard output that cannot be written.
TEST(PackSafety, FullStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"in"}, 255},        // the summary
      {{"-"}, 255},         // the usage listing
      {{"-x", "in"}, 255},  // usage messages
      {{"-s", "in"}, 0},    // nothing to write
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    WriteFile(dir.Path("in"), kText);
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", kStrpack};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = strpack::Run("/bin/sh", args, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err, "");
    }
  }
}

TEST(PackSafety, LongNames) {
  TempDir dir;
  // 150 characters in one name; over 1000 in a path of nested directories.
  const std::string name150(150, 'n');
  std::string deep;
  for (int i = 0; i < 5; i++) {
    deep += std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(dir.Path(deep).c_str(), 0777), 0);
    deep += "/";
  }
  deep += std::string(200, 'f');
  ASSERT_GT(deep.size(), 1000u);
  const std::string deep_out = deep.substr(0, deep.size() - 200) + std::string(220, 'o');
  struct Case {
    std::vector<std::string> args;
    std::string input, data;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{name150}, name150, name150 + ".dat"},
      {{"in", name150 + ".out"}, "in", name150 + ".out"},
      {{deep}, deep, deep + ".dat"},
      {{"in", deep_out}, "in", deep_out},
      {{"in", dir.path + "/" + deep_out + "2"}, "in", dir.path + "/" + deep_out + "2"},
  };
  // clang-format on
  WriteFile(dir.Path("in"), kText);
  WriteFile(dir.Path(name150), kText);
  WriteFile(dir.Path(deep), kText);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    const RunResult r = strpack::Run(kStrpack, c.args, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Summary(c.input, c.data, kSum));
    const std::string path = c.data[0] == '/' ? c.data : dir.Path(c.data);
    EXPECT_EQ(ReadFile(path), KTextData());
  }
}

// A name of 250 characters is a valid file name: the output of that name is
// written, and no temporary made beside it (whose own name must stay within
// the 255 bytes a name may have) is left.
TEST(PackSafety, NameNearLengthLimit) {
  TempDir dir;
  WriteFile(dir.Path("in"), kText);
  const std::string name(250, 'n');
  const RunResult r = strpack::Run(kStrpack, {"in", name}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Summary("in", name, kSum));
  EXPECT_EQ(ReadFile(dir.Path(name)), KTextData());
  EXPECT_THAT(ListDir(dir.path), ElementsAre("in", name));
}

}  // namespace
}  // namespace strpack

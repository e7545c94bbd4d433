// Tests of strget: its command line, the strings and header lines it prints
// from data files written byte by byte here and by the reference model, its
// refusals of files that are not data files, and its write errors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

const char* const kStrget = STRGET_BIN;

// Four strings: "first\n", "", "the middle one\n", "last" (no newline);
// sections 1 and 3: section 0 is string 0, section 1 strings 1 and 2,
// section 2 string 3. Offsets 36, 43, 44, 60; 65 bytes.
const std::string kFourDat = BuildDataFile({"first\n", "", "the middle one\n", "last"}, {1, 3, 0});

const char kUsage[] =
    "Usage:\tstrget [ -0s ] datafile N...\n"
    "\tstrget [ -0s ] [ -r [ K ] ] [ -S I ] [ LENGTHS ] datafile...\n"
    "\tstrget [ -0s ] -m RE [ --ignore-case ] [ LENGTHS ] datafile...\n"
    "\tstrget -l [ LENGTHS ] datafile...\n"
    "\tstrget -i datafile...\n"
    "\tN - Print string N (from 0) as stored\n"
    "\tr - Print K distinct strings (default 1) chosen at random from all the files,\n"
    "\t    never an empty one; with no N, -m, -l or -i, one string so chosen\n"
    "\tS - Choose them from section I of each (0: before the first section marker)\n"
    "\tm - (--match) Print the strings that match the extended regular expression\n"
    "\t    RE, as a text file with a %% line between each two\n"
    "\tl - (--list) Print each string's number and its first line\n"
    "\ts - (--show-source) Print \"[datafile:N]\" on a line before each string\n"
    "\ti - Print the header of each\n"
    "\t0 - End each string printed with a NUL\n"
    "\tLENGTHS: --min-length N, --max-length N, in bytes\n";
const char kHint[] = "Use \"strget --help\" to get usage\n";

std::string WithEntry(std::string file, size_t i, uint32_t value) {
  file.replace(20 + 4 * i, 4, Le32(value));
  return file;
}

// What the C library says of a bad extended regular expression.
std::string RegexError(const char* pattern) {
  regex_t re;
  const int status = regcomp(&re, pattern, REG_EXTENDED);
  EXPECT_NE(status, 0) << pattern;
  char why[256];
  regerror(status, &re, why, sizeof why);
  return why;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Each case runs in a directory holding f.dat (kFourDat) and must leave it so.
TEST(GetCommandLine, Table) {
  const std::string not_valid = "f.dat: not a valid data file";
  // clang-format off
  const std::vector<Case> cases = {
      {"One", {"f.dat", "0"}, "first\n", "", 0},
      {"InTheOrderGiven", {"f.dat", "3", "0", "3"}, "lastfirst\nlast", "", 0},
      {"Empty", {"f.dat", "1"}, "", "", 0},
      {"Nul", {"-0", "f.dat", "2", "1"}, Bytes("the middle one\n\0\0"), "", 0},
      {"NulAfterNames", {"f.dat", "0", "-0"}, Bytes("first\n\0"), "", 0},
      {"Info", {"-i", "f.dat"},
       "count: 4\nlongest: 15\nshortest: 0\nsection1: 1\nsection2: 3\nsection3: 0\n", "", 0},
      {"OnlyStringOfSection0", {"-r", "-S0", "f.dat"}, "first\n", "", 0},
      {"OnlyStringOfSection2", {"-r", "-S", "2", "f.dat"}, "last", "", 0},
      {"LargestIndex", {"f.dat", "4294967295"}, "",
       "f.dat: no string 4294967295 (the file has 4)\n", 255},
      {"OutOfRange", {"f.dat", "4"}, "", "f.dat: no string 4 (the file has 4)\n", 255},
      // Every number is checked before anything is printed.
      {"OutOfRangeAfterGood", {"f.dat", "0", "4"}, "", "f.dat: no string 4 (the file has 4)\n",
       255},
      {"MoreThanTheFileHas", {"-r5", "f.dat"}, "", "f.dat: 5 strings asked for, the file has 4\n",
       255},
      {"MoreThanTheSectionHas", {"-r", "2", "-S0", "f.dat"}, "",
       "f.dat: 2 strings asked for, section 0 has 1\n", 255},
      {"NoSuchSection", {"-r", "-S3", "f.dat"}, "",
       "f.dat: no section 3 (the file has 3 sections)\n", 255},
      {"MissingFile", {"nosuch", "0"}, "", ErrorText("nosuch", ENOENT), 255},
      // Bad usage: every message on the standard error, then the hint.
      {"NumberTooLarge", {"f.dat", "4294967296"}, "", "Bad string number: '4294967296'\n" +
                                                       std::string(kHint), 255},
      {"NotANumber", {"f.dat", "1x"}, "", "Bad string number: '1x'\n" + std::string(kHint), 255},
      {"Plus", {"f.dat", "+1"}, "", "Bad string number: '+1'\n" + std::string(kHint), 255},
      {"Negative", {"f.dat", "-1"}, "", "Bad flag: '1'\n" + std::string(kHint),
       255},
      // With no number, one string at random, never an empty one: section 1
      // is strings 1 ("") and 2.
      {"NoNumberPicks", {"-S1", "f.dat"}, "the middle one\n", "", 0},
      {"EmptyNeverPicked", {"-r", "-S", "1", "f.dat"}, "the middle one\n", "", 0},
      {"FewerNotEmpty", {"-r2", "-S1", "f.dat"}, "",
       "f.dat: 2 strings asked for, 1 of section 1 is not empty\n", 255},
      {"FewerNotEmptyInFile", {"-r4", "f.dat"}, "", "f.dat: 4 strings asked for, 3 are not empty\n",
       255},
      {"NumberFirst", {"0", "f.dat"}, "",
       "String number '0' before the data file's name: the name comes first, as in \"strget "
       "f.dat 0\" (a data file named by digits alone is given as ./0)\n" + std::string(kHint), 255},
      {"NumberLikeSecondFile", {"f.dat", "2x"}, "", "Bad string number: '2x'\n" +
                                                    std::string(kHint), 255},
      {"UnknownLongOption", {"--xyz", "f.dat"}, "",
       "unrecognized option '--xyz'\n" + std::string(kHint), 255},
      {"UnknownLongOptionWithValue", {"--lis=1", "f.dat"}, "",
       "unrecognized option '--lis=1'\n" + std::string(kHint), 255},
      {"FlagWithValue", {"--list=1", "f.dat"}, "",
       "--list takes no value: '--list=1'\n" + std::string(kHint), 255},
      {"NoExpression", {"f.dat", "--match"}, "",
       "No expression after --match\nUse \"strget --help\" to get usage\n", 255},
      {"NoLength", {"f.dat", "--max-length"}, "",
       "No length after --max-length\n" + std::string(kHint), 255},
      {"BadLength", {"--min-length", "1k", "f.dat"}, "",
       "Bad length for --min-length: '1k'\n" + std::string(kHint), 255},
      {"MinOverMax", {"--min-length=5", "--max-length=4", "f.dat"}, "",
       "--min-length 5 is more than --max-length 4\n" + std::string(kHint), 255},
      {"BoundsWithNumbers", {"--max-length", "5", "f.dat", "0"}, "",
       "--min-length and --max-length go with -r, --match and --list only\n" +
       std::string(kHint), 255},
      {"BoundsWithInfo", {"-i", "--min-length=1", "f.dat"}, "",
       "--min-length and --max-length go with -r, --match and --list only\n" +
       std::string(kHint), 255},
      {"IgnoreCaseAlone", {"--ignore-case", "f.dat"}, "",
       "--ignore-case goes with --match only\n" + std::string(kHint), 255},
      {"ListAndMatch", {"-l", "-m", "x", "f.dat"}, "",
       "--list and --match do not go together\n" + std::string(kHint), 255},
      {"MatchAndRandom", {"--match=x", "-r", "f.dat"}, "",
       "--match and -r do not go together\n" + std::string(kHint), 255},
      {"NumbersWithList", {"-l", "f.dat", "1"}, "",
       "String numbers do not go with --list\n" + std::string(kHint), 255},
      {"SourceWithList", {"-s", "--list", "f.dat"}, "",
       "--show-source does not go with --list\n" + std::string(kHint), 255},
      {"SourceWithInfo", {"--show-source", "-i", "f.dat"}, "",
       "--show-source does not go with -i\n" + std::string(kHint), 255},
      {"BadPattern", {"-m", "(", "f.dat"}, "",
       "Bad regular expression '(': " + RegexError("(") + "\n" + std::string(kHint), 255},
      {"BadPatternCase", {"--ignore-case", "--match", "a{2,1}", "f.dat"}, "",
       "Bad regular expression 'a{2,1}': " + RegexError("a{2,1}") + "\n" + std::string(kHint),
       255},
      {"SectionWithMatch", {"-S1", "-m", "x", "f.dat"}, "",
       "-S goes with -r only\n" + std::string(kHint), 255},
      // Bounds that leave none: exit status 1, as for no match.
      {"NoneWithinBounds", {"--min-length", "16", "f.dat"}, "",
       "f.dat: no string to choose: none is at least 16 bytes long\n", 1},
      {"NoneInSectionWithinBounds", {"-S1", "--max-length=5", "f.dat"}, "",
       "f.dat: no string of section 1 to choose: none is at most 5 bytes long and not empty\n",
       1},
      {"NoArguments", {}, "", "No data file name\n" + std::string(kHint), 255},
      {"InfoAndRandom", {"-i", "-r", "f.dat"}, "",
       "-i and -r do not go together\n" + std::string(kHint), 255},
      {"InfoWithNumbers", {"-i", "f.dat", "1"}, "",
       "String numbers do not go with -i\n" + std::string(kHint), 255},
      {"RandomWithNumbers", {"-r", "f.dat", "1"}, "",
       "String numbers do not go with -r\n" + std::string(kHint), 255},
      {"SectionWithoutRandom", {"-S", "1", "f.dat", "0"}, "",
       "-S goes with -r only\n" + std::string(kHint), 255},
      {"CountZero", {"-r0", "f.dat"}, "", "Bad count for -r: '0'\n" + std::string(kHint), 255},
      {"CountNotANumber", {"-rx", "f.dat"}, "", "Bad count for -r: 'x'\n" + std::string(kHint),
       255},
      // -r takes the rest of its word as the count, letters included.
      {"RestIsTheCount", {"-rS3", "f.dat"}, "", "Bad count for -r: 'S3'\n" + std::string(kHint),
       255},
      {"SectionMissing", {"-r", "-S"}, "",
       "No section number after -S\nNo data file name\n" + std::string(kHint), 255},
      {"SectionNotANumber", {"-r", "-S", "x", "f.dat"}, "",
       "Bad section number: 'x'\n" + std::string(kHint), 255},
      {"BadFlag", {"-x", "f.dat", "0"}, "", "Bad flag: 'x'\n" + std::string(kHint), 255},
      {"LongWordNotLetters", {"--hel", "f.dat", "0"}, "",
       "unrecognized option '--hel'\n" + std::string(kHint), 255},
      // The listings, on the standard output.
      {"Dash", {"-"}, kUsage, "", 0},
      {"Help", {"--help"}, std::string(kUsage) + "See the manual page strget(1): man strget\n", "",
       0},
      {"VersionAmongNames", {"f.dat", "0", "--version"}, "strget " STRPACK_VERSION "\n", "", 0},
      // Where an option would take the next word as its value, too.
      {"HelpAsSection", {"-r", "-S", "--help"},
       std::string(kUsage) + "See the manual page strget(1): man strget\n", "", 0},
      {"VersionAfterBadFlag", {"-x", "--version"}, "strget " STRPACK_VERSION "\n", "", 0},
      // A number names a string of one data file.
      {"NumbersWithTwoFiles", {"f.dat", "g.dat", "0"}, "",
       "String numbers name the strings of one data file, not of 'g.dat' too (-r and -i take "
       "several)\n" + std::string(kHint), 255},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.Path("f.dat"), kFourDat);
    const RunResult r = strpack::Run(kStrget, c.args, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"f.dat"});
    EXPECT_EQ(ReadFile(dir.Path("f.dat")), kFourDat);
  }
}

// -r K prints K distinct strings of the range that are not empty, and not
// always the same ones in the same order; so does a run with no number.
TEST(GetRandom, DistinctStringsOfTheRange) {
  TempDir dir;
  WriteFile(dir.Path("f.dat"), kFourDat);
  struct Row {
    std::vector<std::string> args;
    size_t k;
    std::set<std::string> range;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{"-0", "-r", "f.dat"}, 1, {"first\n", "the middle one\n", "last"}},
      {{"-0", "f.dat"}, 1, {"first\n", "the middle one\n", "last"}},
      {{"-0r3", "f.dat"}, 3, {"first\n", "the middle one\n", "last"}},
      {{"-0", "-r", "2", "f.dat"}, 2, {"first\n", "the middle one\n", "last"}},
      {{"-0", "f.dat", "f.dat"}, 1, {"first\n", "the middle one\n", "last"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    std::set<std::vector<std::string>> seen;
    for (int run = 0; run < 60; run++) {
      const RunResult r = strpack::Run(kStrget, row.args, dir.path);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> got = SplitAtNuls(r.out);
      ASSERT_EQ(got.size(), row.k);
      EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), row.k) << "repeated";
      for (const std::string& s : got) EXPECT_EQ(row.range.count(s), 1u) << s;
      seen.insert(got);
    }
    // At least two of the choices (or orders) came up in 60 runs: for the
    // rows here the chance that only one does is below 2^-59.
    EXPECT_GE(seen.size(), 2u);
  }
}

// Data files of the reference model, from seeded random texts: every string
// by number, the header, and -r in each section against the model's own.
TEST(GetModel, ModelDataFiles) {
  std::mt19937 rng(20261224);
  const char pieces[][8] = {"%%\n", "%-\n", "a", "bc\n", "\n", "\r\n", "%", "%%x\n", "\xFF"};
  for (int round = 0; round < 25; round++) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; i++) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    SCOPED_TRACE("text: " + testing::PrintToString(text));
    const model::Text m = model::ModelText(text, '%');
    TempDir dir;
    WriteFile(dir.Path("m.dat"), model::ModelDataFile(m));

    std::vector<std::string> args = {"-0", "m.dat"};
    std::string expected;
    for (size_t i = 0; i < m.strings.size(); i++) {
      args.push_back(std::to_string(i));
      expected += m.strings[i] + '\0';
    }
    RunResult r = strpack::Run(kStrget, args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);

    const model::Lengths l = model::ModelLengths(m);
    r = strpack::Run(kStrget, {"-i", "m.dat"}, dir.path);
    EXPECT_EQ(r.out, "count: " + std::to_string(m.strings.size()) + "\nlongest: " +
                         std::to_string(l.longest) + "\nshortest: " + std::to_string(l.shortest) +
                         "\nsection1: " + std::to_string(model::ModelSection(m, 0)) +
                         "\nsection2: " + std::to_string(model::ModelSection(m, 1)) +
                         "\nsection3: " + std::to_string(model::ModelSection(m, 2)) + "\n");

    // Sections as strunpack writes them: the starts it marks with "%-".
    std::vector<uint64_t> starts = {0};
    for (size_t k = 0; k < 3 && k < m.section_starts.size(); k++) {
      starts.push_back(m.section_starts[k]);
    }
    starts.push_back(m.strings.size());
    for (size_t s = 0; s + 1 < starts.size(); s++) {
      SCOPED_TRACE("section " + std::to_string(s));
      // Every string of the section that is not empty.
      std::vector<std::string> want;
      for (uint64_t i = starts[s]; i < starts[s + 1]; i++) {
        if (!m.strings[i].empty()) want.push_back(m.strings[i]);
      }
      const std::string k = std::to_string(std::max<size_t>(want.size(), 1));
      r = strpack::Run(kStrget, {"-0", "-r", k, "-S", std::to_string(s), "m.dat"}, dir.path);
      if (want.empty()) {
        EXPECT_EQ(r.status, starts[s + 1] > starts[s] ? 1 : 255) << r.err;
        EXPECT_EQ(r.out, "");
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> got = SplitAtNuls(r.out);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
    r = strpack::Run(kStrget, {"-r", "-S", std::to_string(starts.size() - 1), "m.dat"}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "m.dat: no section " + std::to_string(starts.size() - 1) + " (the file has " +
                         std::to_string(starts.size() - 1) +
                         (starts.size() == 2 ? " section)\n" : " sections)\n"));
  }
}

// Files that are not data files, as the reading library's tests make them:
// each refused with a message naming the file, and nothing printed for that
// request; what a command line asked before a broken string is printed.
TEST(GetBrokenFiles, Refused) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  std::string no_nul = BuildDataFile({std::string(10000, 'c')});
  no_nul.pop_back();
  const std::string nv = "f.dat: not a valid data file (";
  // clang-format off
  std::vector<Row> rows = {
      {"Empty", "", {"f.dat", "0"}, "", nv + "shorter than its header)\n"},
      {"CountOver", BuildDataFile(std::vector<std::string>(16384, "")), {"-i", "f.dat"}, "",
       nv + "16384 strings, more than the limit of 16383)\n"},
      {"IntoTable", WithEntry(kFourDat, 2, 35), {"f.dat", "0", "2"}, "first\n",
       nv + "an offset points into the header or table)\n"},
      {"PastTheEnd", WithEntry(kFourDat, 3, 65), {"f.dat", "3"}, "",
       nv + "a table entry points past its end)\n"},
      {"FarPastTheEnd", WithEntry(kFourDat, 1, 1000000), {"f.dat", "1"}, "",
       nv + "a table entry points past its end)\n"},
      {"NoNul", kFourDat.substr(0, kFourDat.size() - 1), {"-0", "f.dat", "0", "3"},
       Bytes("first\n\0"), nv + "a string is cut off before its NUL)\n"},
      {"LongNoNul", no_nul, {"f.dat", "0"}, "", nv + "a string is cut off before its NUL)\n"},
      {"CountZeroRandom", BuildDataFile({}, {0, 0, 0}), {"-r", "f.dat"}, "",
       "f.dat: 1 string asked for, the file has 0\n"},
      {"OutOfOrderIntoTable", WithEntry(kFourDat, 1, 30), {"f.dat", "1"}, "",
       nv + "an offset points into the header or table)\n"},
      {"OutOfOrder", WithEntry(kFourDat, 1, 44), {"f.dat", "2", "1"}, "the middle one\n",
       nv + "a table entry is out of order)\n"},
  };
  // clang-format on
  // Every cut inside the header and the table.
  for (size_t len = 1; len < 36; len++) {
    rows.push_back(
        {"Cut",
         kFourDat.substr(0, len),
         {"f.dat", "0"},
         "",
         nv + (len < 20 ? "shorter than its header)\n" : "shorter than its offset table)\n")});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.file.size()));
    TempDir dir;
    WriteFile(dir.Path("f.dat"), row.file);
    const RunResult r = strpack::Run(kStrget, row.args, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.out == row.out) << testing::PrintToString(r.out);
    EXPECT_EQ(r.err, row.err);
  }
  // A pipe and a directory.
  TempDir dir;
  WriteFile(dir.Path("f"), kFourDat);
  RunResult r =
      strpack::Run("/bin/sh", {"-c", "cat f | exec \"$0\" /dev/stdin 0", kStrget}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("/dev/stdin: " + std::string(strerror(ESPIPE)), 0), 0u) << r.err;
  r = strpack::Run(kStrget, {".", "0"}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(".: ", 0), 0u) << r.err;
}

// A FIFO that no process writes is refused at once, as a pipe.
TEST(GetBrokenFiles, FifoRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo.dat").c_str(), 0600), 0);
  const RunResult r =
      strpack::Run("/bin/sh", {"-c", "exec timeout 10 \"$0\" fifo.dat 0", kStrget}, dir.path);
  EXPECT_EQ(r.status, 255) << "124: it waited for a writer";
  EXPECT_EQ(r.err.rfind("fifo.dat: " + std::string(strerror(ESPIPE)), 0), 0u) << r.err;
}

// A standard input closed at the start and named as a data file is a closed
// descriptor, not the empty file of the /dev/null that holds its number, as
// strunpack says it.
TEST(GetBrokenFiles, ClosedStandardStreamNamed) {
  const char* const emulator = getenv("STRPACK_TEST_EMULATOR");
  if (emulator != nullptr && *emulator != '\0') {
    GTEST_SKIP() << emulator << " opens files of its own on a descriptor closed at the start";
  }
  TempDir dir;
  RunResult r = strpack::Run("/bin/sh", {"-c", "exec \"$0\" /dev/stdin 0 <&-", kStrget}, dir.path);
  ExpectFailed(r, "/dev/stdin: Bad file descriptor\n");
  r = strpack::Run("/bin/sh", {"-c", "exec \"$0\" -r f.dat /dev/fd/0 <&-", kStrget}, dir.path);
  ExpectFailed(r, "f.dat: No such file or directory\n");
  WriteFile(dir.Path("f.dat"), kFourDat);
  r = strpack::Run("/bin/sh", {"-c", "exec \"$0\" -r f.dat /dev/fd/0 <&-", kStrget}, dir.path);
  ExpectFailed(r, "/dev/fd/0: Bad file descriptor\n");
}

// strget and strunpack tell a data file by one rule: a text file's first
// bytes read as a count far over the limit, and a file past 4 GiB is none,
// whatever its header says (sparse files).
TEST(GetBrokenFiles, SameRuleAsStrunpack) {
  TempDir dir;
  WriteFile(dir.Path("text"), "root:x:0:0:root:/root:/bin/bash\n");
  WriteFile(dir.Path("zeros.dat"), "");
  ASSERT_EQ(truncate(dir.Path("zeros.dat").c_str(), static_cast<off_t>(uint64_t{5} << 30)), 0);
  WriteFile(dir.Path("big.dat"), kFourDat);
  ASSERT_EQ(truncate(dir.Path("big.dat").c_str(), static_cast<off_t>((uint64_t{1} << 32) + 1)), 0);
  const struct {
    const char* name;
    std::string err;
    // clang-format off
  } rows[] = {
      // 'r' + 256 * 'o': 28530 strings.
      {"text", "text: not a valid data file (28530 strings, more than the limit of 16383)\n"},
      {"zeros.dat", "zeros.dat: not a valid data file (longer than 4 GiB)\n"},
      {"big.dat", "big.dat: not a valid data file (longer than 4 GiB)\n"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{row.name, "0"}, {"-i", row.name}, {"-r", row.name}}) {
      ExpectFailed(strpack::Run(kStrget, args, dir.path), row.err);
    }
    ExpectFailed(strpack::Run(kStrunpack, {row.name, "out"}, dir.path), row.err);
    EXPECT_FALSE(FileExists(dir.Path("out")));
  }
}

// Files of 0, 1, 2 and 16383 strings: the first and the last string by
// number, one past the last refused, and -r drawing every string of each.
TEST(GetSizes, FirstLastAndEveryString) {
  std::vector<std::string> many;
  for (int i = 0; i < 16383; i++) many.push_back(std::to_string(i).append("\n"));
  const std::vector<std::vector<std::string>> files = {{}, {"only\n"}, {"one\n", "two"}, many};
  for (const std::vector<std::string>& strings : files) {
    const size_t n = strings.size();
    SCOPED_TRACE(n);
    TempDir dir;
    WriteFile(dir.Path("f.dat"), BuildDataFile(strings));
    if (n > 0) {
      RunResult r = strpack::Run(kStrget, {"f.dat", "0", std::to_string(n - 1)}, dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, strings[0] + strings[n - 1]);
    }
    ExpectFailed(
        strpack::Run(kStrget, {"f.dat", std::to_string(n)}, dir.path),
        "f.dat: no string " + std::to_string(n) + " (the file has " + std::to_string(n) + ")\n");
    if (n == 0) {
      ExpectFailed(strpack::Run(kStrget, {"-r", "f.dat"}, dir.path),
                   "f.dat: 1 string asked for, the file has 0\n");
      continue;
    }
    const RunResult r = strpack::Run(kStrget, {"-0", "-r", std::to_string(n), "f.dat"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = SplitAtNuls(r.out);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = strings;
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want);
  }
}

// Several data files: -i prints each header after its name; -r draws from
// all of them together; a file that cannot be read fails the run, naming
// it, before anything is printed; an empty file adds nothing.
TEST(GetSeveralFiles, Table) {
  TempDir dir;
  WriteFile(dir.Path("f.dat"), kFourDat);
  WriteFile(dir.Path("one.dat"), BuildDataFile({"alone\n"}));
  WriteFile(dir.Path("empty.dat"), BuildDataFile({}, {0, 0, 0}));
  WriteFile(dir.Path("cut.dat"), kFourDat.substr(0, 30));
  const std::string four_header =
      "count: 4\nlongest: 15\nshortest: 0\nsection1: 1\nsection2: 3\nsection3: 0\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"Info", {"-i", "f.dat", "one.dat"}, "file: f.dat\n" + four_header +
       "file: one.dat\ncount: 1\nlongest: 6\nshortest: 6\nsection1: 0\nsection2: 0\n"
       "section3: 0\n", "", 0},
      {"RandomFromTheOnlyNonEmpty", {"-r", "empty.dat", "one.dat"}, "alone\n", "", 0},
      // Section 2 of f.dat, given twice, holds string 3 alone.
      {"SectionOfEach", {"-r", "-S", "2", "f.dat", "f.dat"}, "last", "", 0},
      {"MoreThanAllHold", {"-r6", "f.dat", "one.dat"}, "",
       "6 strings asked for, the files have 5\n", 255},
      {"NoSuchSectionInOne", {"-r", "-S1", "f.dat", "one.dat"}, "",
       "one.dat: no section 1 (the file has 1 section)\n", 255},
      {"Broken", {"-r", "f.dat", "cut.dat"}, "",
       "cut.dat: not a valid data file (shorter than its offset table)\n", 255},
      {"BrokenInfo", {"-i", "f.dat", "cut.dat"}, "",
       "cut.dat: not a valid data file (shorter than its offset table)\n", 255},
      {"Missing", {"-r", "f.dat", "nosuch.dat"}, "", ErrorText("nosuch.dat", ENOENT), 255},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = strpack::Run(kStrget, c.args, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // Every string of all the files that is not empty, each once.
  const RunResult r =
      strpack::Run(kStrget, {"-0", "-r", "4", "f.dat", "empty.dat", "one.dat"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = SplitAtNuls(r.out);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"alone\n", "first\n", "last", "the middle one\n"}));
}

// One string of two files of 4 and 1 strings, one of them empty, 500 runs,
// each seeded anew: each of the 4 strings that are not empty is expected 125
// times (a file in proportion to its strings: "alone" a quarter of the time,
// not half), with a standard deviation of about 10; 45 either way is over
// four of them.
TEST(GetRandom, EachStringOfSeveralFilesAsOften) {
  TempDir dir;
  WriteFile(dir.Path("f.dat"), kFourDat);
  WriteFile(dir.Path("one.dat"), BuildDataFile({"alone\n"}));
  std::map<std::string, int> counts;
  for (int run = 0; run < 500; run++) {
    const RunResult r = strpack::Run(kStrget, {"-r", "f.dat", "one.dat"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    counts[r.out]++;
  }
  EXPECT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts.count(""), 0u);
  for (const auto& [out, count] : counts) EXPECT_NEAR(count, 125, 45) << out;
}

// A string far into a sparse file (past 2 GiB and 3 GiB) is reached through
// its entry, and the count-zero file's header still prints.
TEST(GetBrokenFiles, FarOffsetsAndNoStrings) {
  TempDir dir;
  const uint64_t far = uint64_t{3} << 30;
  std::string head = BuildDataFile({"a", "b"});
  head = WithEntry(head, 1, static_cast<uint32_t>(far));
  WriteFile(dir.Path("far.dat"), head);
  const int fd = open(dir.Path("far.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "far\n", 5, static_cast<off_t>(far)), 5);
  close(fd);
  RunResult r = strpack::Run(kStrget, {"far.dat", "1", "0"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "far\na");

  WriteFile(dir.Path("zero.dat"), BuildDataFile({}, {0, 0, 0}));
  r = strpack::Run(kStrget, {"-i", "zero.dat"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "count: 0\nlongest: 0\nshortest: 0\nsection1: 0\nsection2: 0\nsection3: 0\n");
}

// Strings that cannot be written are reported once, and the run fails.
TEST(GetWriteErrors, Reported) {
  TempDir dir;
  WriteFile(dir.Path("f.dat"), kFourDat);
  const struct {
    const char* redirect;
    const char* err;
  } rows[] = {{">/dev/full", "standard output: No space left on device\n"},
              {">&-", "standard output: Bad file descriptor\n"}};
  for (const auto& row : rows) {
    // -r -S 2 chooses string 3, which is not empty.
    for (const char* args : {"f.dat 0 2", "-i f.dat", "-r -S 2 f.dat", "f.dat 1"}) {
      SCOPED_TRACE(std::string(args) + " " + row.redirect);
      const RunResult r = strpack::Run(
          // clang-format off
          "/bin/sh", {"-c", std::string("exec \"$0\" ") + args + " " + row.redirect, kStrget},
          // clang-format on
          dir.path);
      // String 1 is empty: nothing to write, nothing fails.
      const bool empty = std::string(args) == "f.dat 1";
      EXPECT_EQ(r.status, empty ? 0 : 255);
      EXPECT_EQ(r.err, empty ? "" : row.err);
    }
  }
}

// A string that memory cannot hold is a failure like any other: one line
// naming the file, exit status 255, nothing printed.
TEST(GetOutOfMemory, ReportedForTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#endif
  const std::string why = WhyNotOwnProcess("an address space limit");
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteFile(dir.Path("big.dat"), BuildDataFile({std::string(64u << 20, 'x')}));
  const std::vector<std::string> runs[] = {{"big.dat", "0"}, {"-r", "big.dat"}};
  for (const std::vector<std::string>& argv : runs) {
    SCOPED_TRACE(argv[0]);
    const RunResult r = strpack::Run(kStrget, argv, dir.path, "", [] {
      const rlimit as = {32u << 20, 32u << 20};
      return setrlimit(RLIMIT_AS, &as) == 0;
    });
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "big.dat: Cannot allocate memory\n");
  }
}

// Every allocation of a run, the containers' as well as the reads', fails at
// some address-space limit between what the program needs to start and
// what the whole run needs, a page apart: each run either fails to start
// (127, before any of strget's code), or ends with status 255, nothing
// printed and the one message, naming the data file once it is opened and
// strget before, or prints all that was asked. 4000 numbers, and a pick of
// 4000, make the command line and the shuffle allocate as much as a read;
// among the runs, some fail before the file is open and some after.
TEST(GetOutOfMemory, EveryFailedAllocationIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than any such limit";
#endif
  const std::string why = WhyNotOwnProcess("an address space limit");
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr uint32_t kStrings = 4000;
  TempDir dir;
  std::vector<std::string> strings;
  std::vector<std::string> by_number = {"in.dat"};
  std::string printed;
  for (uint32_t i = 0; i < kStrings; i++) {
    strings.push_back(std::to_string(i % 10) + "\n");
    by_number.push_back(std::to_string(i));
    printed += strings.back();
  }
  WriteFile(dir.Path("in.dat"), BuildDataFile(strings));
  struct Run {
    std::vector<std::string> argv;
    size_t printed_size;  // of the whole output, or 0: not checked
  };
  const Run runs[] = {
      {by_number, printed.size()},
      {{"-r" + std::to_string(kStrings), "in.dat"}, printed.size()},
      {{"--list", "in.dat"}, 0},
  };
  constexpr rlim_t kPage = 4096;
  constexpr rlim_t kFrom = 1u << 20, kTo = 64u << 20;
  bool file_named = false, strget_named = false;
  for (const Run& c : runs) {
    SCOPED_TRACE(c.argv[0]);
    bool succeeded = false, failed = false;
    for (rlim_t limit = kFrom; limit < kTo && !succeeded; limit += kPage) {
      SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
      const RunResult r = strpack::Run(kStrget, c.argv, dir.path, "", [limit] {
        const rlimit as = {limit, limit};
        return setrlimit(RLIMIT_AS, &as) == 0;
      });
      if (r.status == 127) continue;
      if (r.status == 0) {
        succeeded = true;
        if (c.printed_size > 0) {
          EXPECT_EQ(r.out.size(), c.printed_size);
        }
        break;
      }
      failed = true;
      ASSERT_EQ(r.status, 255) << r.err;
      ASSERT_EQ(r.out, "");
      if (r.err == ErrorText("in.dat", ENOMEM)) {
        file_named = true;
      } else {
        ASSERT_EQ(r.err, ErrorText("strget", ENOMEM));
        strget_named = true;
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(failed);
  }
  EXPECT_TRUE(file_named);
  EXPECT_TRUE(strget_named);
}

}  // namespace
}  // namespace strpack

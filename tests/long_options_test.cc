// Tests of --help and --version on strpack and strunpack: where they stand
// among the other arguments, what they print, that they touch no file, and
// that every other word keeps the meaning it had.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace strpack {
namespace {

const char kPackUsage[] =
    "Usage:\tstrpack [ - ] [ -cC ] [ -sv ] inputfile [ datafile ]\n"
    "\t- - Give this usage summary\n"
    "\tc - Replace delimiting character with 'C'\n"
    "\ts - Silent.  Give no summary\n"
    "\tv - Verbose.  Give summary.  (default)\n"
    "\tDefault \"datafile\" is inputfile.dat\n";
const std::string kPackHelp =
    std::string(kPackUsage) + "See the manual page strpack(1): man strpack\n";
const std::string kPackVersion = "strpack " STRPACK_VERSION "\n";
const char kPackHint[] = "Use \"strpack -\" to get usage\n";

const std::string kUnpackHelp =
    "Usage: strunpack datafile[.dat] [ outfile ]\n"
    "See the manual page strunpack(1): man strunpack\n";
const std::string kUnpackVersion = "strunpack " STRPACK_VERSION "\n";

// A data file of the two strings "A\n" and "BC\n".
const std::string kDat = BuildDataFile({"A\n", "BC\n"});

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Runs each case in a directory holding the text file `in`, its data file
// `in.dat` and `--help.dat` (a data file whose name is one of the words), and
// expects the directory unchanged afterwards.
void RunCases(const char* program, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.Path("in"), "A\n%%\nBC\n");
    WriteFile(dir.Path("in.dat"), "previous");
    WriteFile(dir.Path("--help.dat"), kDat);
    const RunResult r = strpack::Run(program, c.args, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"--help.dat", "in", "in.dat"}));
    EXPECT_EQ(ReadFile(dir.Path("in.dat")), "previous");
  }
}

TEST(LongOptions, VersionIsTheProjectsOwn) {
  // Three numbers, as the project's version is given: digits in three parts.
  const std::string version = STRPACK_VERSION;
  std::vector<std::string> parts(1);
  for (const char c : version) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << version;
      parts.back() += c;
    }
  }
  ASSERT_EQ(parts.size(), 3u) << version;
  for (const std::string& part : parts) EXPECT_FALSE(part.empty()) << version;
}

TEST(LongOptions, Strpack) {
  // clang-format off
  RunCases(kStrpack, {
      {"Help", {"--help"}, kPackHelp, "", 0},
      {"Version", {"--version"}, kPackVersion, "", 0},
      {"HelpAfterNames", {"-s", "in", "out", "--help"}, kPackHelp, "", 0},
      {"VersionBeforeName", {"--version", "in"}, kPackVersion, "", 0},
      {"FirstOfTheTwoWins", {"--version", "--help"}, kPackVersion, "", 0},
      {"HelpBeforeVersion", {"--help", "--version"}, kPackHelp, "", 0},
      {"DashStillPrintsTheUsage", {"-", "--version"}, kPackUsage, "", 0},
      // Like "-": messages about the words before it, then the listing.
      {"AfterABadFlag", {"-x", "--help"}, "Bad flag: 'x'\n" + kPackHelp, "", 0},
      // Used up by -c, it is the delimiting character's argument.
      {"TakenByC", {"-c", "--help", "in"}, "Bad delimiting character: \\55\n" +
                                               std::string(kPackHint), "", 255},
      // Other words that begin with "--" are flag letters, as they were.
      {"ShorterWord", {"--hel", "in"},
       "Bad flag: '-'\nBad flag: 'h'\nBad flag: 'e'\nBad flag: 'l'\n" + std::string(kPackHint),
       "", 255},
      {"LongerWord", {"--helps", "in"},
       "Bad flag: '-'\nBad flag: 'h'\nBad flag: 'e'\nBad flag: 'l'\nBad flag: 'p'\n" +
           std::string(kPackHint),
       "", 255},
      {"CapitalWord", {"--VERSION", "in"},
       "Bad flag: '-'\nBad flag: 'V'\nBad flag: 'E'\nBad flag: 'R'\nBad flag: 'S'\n"
       "Bad flag: 'I'\nBad flag: 'O'\nBad flag: 'N'\n" + std::string(kPackHint),
       "", 255},
  });
  // clang-format on
}

TEST(LongOptions, Strunpack) {
  // clang-format off
  RunCases(kStrunpack, {
      {"Help", {"--help"}, kUnpackHelp, "", 0},
      {"Version", {"--version"}, kUnpackVersion, "", 0},
      // Anywhere, also after the two names (which it would otherwise ignore).
      {"HelpAfterNames", {"in.dat", "out", "--help"}, kUnpackHelp, "", 0},
      {"VersionBetweenNames", {"in.dat", "--version", "out"}, kUnpackVersion, "", 0},
      {"FirstOfTheTwoWins", {"--version", "--help"}, kUnpackVersion, "", 0},
      {"HelpBeforeVersion", {"x", "--help", "--version"}, kUnpackHelp, "", 0},
      // Every other word is a file name, as it was.
      {"ShorterWord", {"--hel"}, "", ErrorText("--hel.dat", ENOENT), 255},
      {"Dash", {"-"}, "", ErrorText("-.dat", ENOENT), 255},
      {"DoubleDash", {"--", "out"}, "", ErrorText("--", ENOENT), 255},
  });
  // clang-format on
}

// A listing that cannot be written is reported, and the run fails.
TEST(LongOptions, WriteErrorIsReported) {
  struct Row {
    const char* program;
    const char* word;
  };
  const Row rows[] = {{kStrpack, "--help"},
                      {kStrpack, "--version"},
                      {kStrunpack, "--help"},
                      {kStrunpack, "--version"}};
  for (const Row& row : rows) {
    for (const char* redirect : {">/dev/full", ">&-"}) {
      SCOPED_TRACE(std::string(row.program) + " " + row.word + " " + redirect);
      TempDir dir;
      const RunResult r = strpack::Run(
          // clang-format off
          "/bin/sh", {"-c", std::string("exec \"$0\" \"$1\" ") + redirect, row.program, row.word},
          // clang-format on
          dir.path);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, std::string(redirect) == ">&-"
                           ? "standard output: Bad file descriptor\n"
                           : "standard output: No space left on device\n");
      EXPECT_TRUE(ListDir(dir.path).empty());
    }
  }
}

}  // namespace
}  // namespace strpack

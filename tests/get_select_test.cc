// Tests of the strings strget chooses: empty strings never picked at random,
// length bounds, --match and the text it prints, --list, --show-source, and
// runs over more data files than the process may hold open.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace strpack {
namespace {

const char* const kStrget = STRGET_BIN;

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void RunCases(const std::vector<Case>& cases, const std::string& dir) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = strpack::Run(kStrget, c.args, dir);
    EXPECT_TRUE(r.out == c.out) << testing::PrintToString(r.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// A random pick, with no number or with -r, never prints an empty string
// while the file holds another, wherever the empty ones lie; string numbers
// and -i still count every string.
TEST(GetEmptyStrings, NeverPicked) {
  std::vector<std::string> around_one(300, "");
  around_one[150] = "x\n";
  struct Row {
    const char* name;
    std::vector<std::string> strings;
    std::set<std::string> choosable;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"AtTheStart", {"", "a\n", "b\n"}, {"a\n", "b\n"}},
      {"InTheMiddle", {"a\n", "", "b"}, {"a\n", "b"}},
      {"AtTheEnd", {"a\n", "b\n", ""}, {"a\n", "b\n"}},
      {"AllButOne", {"", "", "x\n", ""}, {"x\n"}},
      // More empty strings than a pick draws before it counts them.
      {"ManyAroundOne", around_one, {"x\n"}},
      {"AllEmpty", {"", "", ""}, {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFile(dir.Path("f.dat"), BuildDataFile(row.strings));
    std::vector<std::string> numbers = {"-0", "f.dat"};
    std::string every;
    for (size_t i = 0; i < row.strings.size(); i++) {
      numbers.push_back(std::to_string(i));
      every += row.strings[i] + '\0';
    }
    RunResult r = strpack::Run(kStrget, numbers, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == every);
    r = strpack::Run(kStrget, {"-i", "f.dat"}, dir.path);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "count: " + std::to_string(row.strings.size()));
    if (row.choosable.empty()) {
      for (const char* pick : {"", "-r"}) {
        r = strpack::Run(kStrget, {pick[0] ? pick : "-0", "f.dat"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "f.dat: no string to choose: every one is empty\n");
      }
      continue;
    }
    std::set<std::string> seen;
    for (int run = 0; run < 40; run++) {
      r = strpack::Run(kStrget, {"-0", run % 2 ? "-r" : "-0", "f.dat"}, dir.path);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> got = SplitAtNuls(r.out);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(row.choosable.count(got[0]), 1u) << testing::PrintToString(got[0]);
      seen.insert(got[0]);
    }
    // Each of two choosable strings misses 40 runs with a chance of 2^-40.
    EXPECT_EQ(seen, row.choosable);
  }
  // Of several files, every one empty.
  TempDir dir;
  WriteFile(dir.Path("e.dat"), BuildDataFile({"", ""}));
  WriteFile(dir.Path("z.dat"), BuildDataFile({}));
  const RunResult r = strpack::Run(kStrget, {"e.dat", "z.dat", "e.dat"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no string to choose: every one is empty\n");
}

// Lengths in bytes as stored, both bounds included: bounds that leave one
// string, none or all of them; the messages of each kind of bound.
TEST(GetBounds, LeaveOneNoneOrAll) {
  TempDir dir;
  // Lengths 2, 0, 5 and 9.
  WriteFile(dir.Path("b.dat"), BuildDataFile({"a\n", "", "bbbb\n", "cccccccc\n"}));
  // clang-format off
  const std::vector<Case> cases = {
      {"OneBetween", {"--min-length", "3", "--max-length", "5", "b.dat"}, "bbbb\n", "", 0},
      {"OneAtLeast", {"--min-length=9", "b.dat"}, "cccccccc\n", "", 0},
      {"OneAtMost", {"-r", "--max-length", "2", "b.dat"}, "a\n", "", 0},
      {"ZeroIsNoBound", {"--min-length=0", "--max-length=2", "b.dat"}, "a\n", "", 0},
      {"NoneAtMost", {"--max-length", "1", "b.dat"}, "",
       "b.dat: no string to choose: none is at most 1 byte long and not empty\n", 1},
      {"NoneBetween", {"--min-length", "3", "--max-length", "4", "b.dat"}, "",
       "b.dat: no string to choose: none is 3 to 4 bytes long\n", 1},
      {"NoneAtLeast", {"--min-length", "10", "b.dat"}, "",
       "b.dat: no string to choose: none is at least 10 bytes long\n", 1},
      {"FewerThanAsked", {"-r3", "--max-length", "5", "b.dat"}, "",
       "b.dat: 3 strings asked for, 2 are at most 5 bytes long and not empty\n", 255},
      {"MoreThanTheFileHas", {"-r5", "--max-length", "5", "b.dat"}, "",
       "b.dat: 5 strings asked for, the file has 4\n", 255},
  };
  // clang-format on
  RunCases(cases, dir.path);
  // All three that are not empty, in some order.
  const RunResult r = strpack::Run(kStrget, {"-0", "-r3", "--max-length", "9", "b.dat"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = SplitAtNuls(r.out);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a\n", "bbbb\n", "cccccccc\n"}));
}

// A bounded pick judges lengths by the table and reads only the string it
// prints: the last string, cut before its NUL, is never read when the
// bounds leave it out, while an unbounded pick meets it.
TEST(GetBounds, ReadsOnlyTheStringPrinted) {
  TempDir dir;
  std::string file = BuildDataFile({"x\n", "a longer string\n"});
  file.pop_back();
  WriteFile(dir.Path("f.dat"), file);
  int failed = 0;
  for (int run = 0; run < 30; run++) {
    RunResult r = strpack::Run(kStrget, {"--max-length", "5", "f.dat"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x\n");
    r = strpack::Run(kStrget, {"f.dat"}, dir.path);
    if (r.status != 0) {
      EXPECT_EQ(r.err, "f.dat: not a valid data file (a string is cut off before its NUL)\n");
      failed++;
    }
  }
  // Missed in 30 runs with a chance of 2^-30.
  EXPECT_GT(failed, 0);
}

// --match: the matching strings of every file in order, as a text file with
// a "%%" line between each two; case, anchors at each line of a string, a
// line end added where a string lacks one, no match, bounds, -0, sources.
TEST(GetMatch, Table) {
  TempDir dir;
  WriteFile(dir.Path("a.dat"), BuildDataFile({"One file\n", "two FILES\n", "",
                                              "first line\nsecond file line\n", "the end"}));
  WriteFile(dir.Path("b.dat"), BuildDataFile({"Files again\n", "none\n"}));
  WriteFile(dir.Path("cut.dat"), BuildDataFile({"file\n", "file\n"}).substr(0, 26));
  const std::string second = "first line\nsecond file line\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"Case", {"--match", "file", "a.dat", "b.dat"}, "One file\n%%\n" + second, "", 0},
      {"IgnoreCase", {"-m", "file", "--ignore-case", "a.dat", "b.dat"},
       "One file\n%%\ntwo FILES\n%%\n" + second + "%%\nFiles again\n", "", 0},
      {"ValueInWord", {"-mFILES", "a.dat"}, "two FILES\n", "", 0},
      {"StartOfALaterLine", {"-m", "^second", "a.dat"}, second, "", 0},
      {"WholeLine", {"-m", "^two FILES$", "a.dat"}, "two FILES\n", "", 0},
      {"EndWithoutLineEnd", {"-m", "end$", "a.dat"}, "the end", "", 0},
      {"DotStaysInALine", {"-m", "line.second", "a.dat"}, "", "", 1},
      {"LineEndAdded", {"-m", "end|again", "a.dat", "b.dat"}, "the end\n%%\nFiles again\n", "", 0},
      {"EveryOneNotEmpty", {"-m", "^", "a.dat"},
       "One file\n%%\ntwo FILES\n%%\n" + second + "%%\nthe end", "", 0},
      {"NoMatch", {"-m", "zzz", "a.dat", "b.dat"}, "", "", 1},
      {"Bounds", {"-m", "e", "--max-length", "9", "a.dat", "b.dat"},
       "One file\n%%\nthe end\n%%\nnone\n", "", 0},
      {"Nul", {"-0", "-m", "end|One", "a.dat"}, Bytes("One file\n\0the end\0"), "", 0},
      {"Source", {"-s", "-m", "end|again", "a.dat", "b.dat"},
       "[a.dat:4]\nthe end\n%%\n[b.dat:0]\nFiles again\n", "", 0},
      // Every file is checked before anything is printed.
      {"BrokenLater", {"-m", "file", "a.dat", "cut.dat"}, "",
       "cut.dat: not a valid data file (shorter than its offset table)\n", 255},
  };
  // clang-format on
  RunCases(cases, dir.path);
}

// What --match prints packs into a data file of the strings it matched,
// each as stored but for the line end added to one that lacked it.
TEST(GetMatch, OutputPacksAgain) {
  TempDir dir;
  WriteFile(dir.Path("a.dat"), BuildDataFile({"keep: one\n", "drop\n", "keep: two", "keep\n"}));
  RunResult r = strpack::Run(kStrget, {"-m", "^keep", "a.dat"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  WriteFile(dir.Path("s.txt"), r.out);
  r = strpack::Run(kStrpack, {"-s", "s.txt", "s.dat"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.Path("s.dat")), BuildDataFile({"keep: one\n", "keep: two\n", "keep\n"}));
}

// The bodies read in blocks: strings across the blocks' edges, and one
// longer than a block, each met once, in order, by --match and --list.
TEST(GetMatch, StringsAcrossBlocks) {
  std::vector<std::string> strings;
  for (int i = 0; i < 3000; i++) {
    strings.push_back((i % 250 == 7 ? "hit " : "string ") + std::to_string(i) + "\n");
  }
  strings[1500] = std::string(300000, 'x') + " needle\n";
  TempDir dir;
  WriteFile(dir.Path("big.dat"), BuildDataFile(strings));
  std::string matches, list;
  for (size_t i = 0; i < strings.size(); i++) {
    if (i % 250 == 7 || i == 1500) {
      if (!matches.empty()) matches += "%%\n";
      matches += "[big.dat:" + std::to_string(i) + "]\n" + strings[i];
    }
    list += std::to_string(i) + ": " + strings[i];
  }
  RunResult r = strpack::Run(kStrget, {"-s", "-m", "^hit|needle$", "big.dat"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == matches);
  r = strpack::Run(kStrget, {"--list", "big.dat"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == list);
}

// A search looks for the text every match holds before it runs the
// expression, and a pattern in parentheses is matched by the expression
// alone: the two find the same strings, across blocks, in either case.
TEST(GetMatch, LiteralSearchAgreesWithTheExpression) {
  const char* const words[] = {"file",  "Files", "the",    "end.",  "raven",  "a.b",
                               "(sic)", "fool!", "colour", "color", "wisdom", "x"};
  std::vector<std::string> strings;
  uint32_t state = 12345;
  for (int i = 0; i < 4000; i++) {
    std::string s;
    const int n = static_cast<int>(state % 9);
    for (int w = 0; w < n; w++) {
      state = state * 1103515245u + 12345u;
      s += words[(state >> 16) % 12];
      s += (state >> 8) % 5 == 0 ? "\n" : " ";
    }
    state = state * 1103515245u + 12345u;
    strings.push_back(s);
  }
  TempDir dir;
  WriteFile(dir.Path("w.dat"), BuildDataFile(strings));
  for (const char* pattern : {"file", "files|raven", "^the", "end\\.$", "colou?r",
                              "a\\.b|\\(sic\\)", "fool!", "[Ff]iles", "wis.om", "x"}) {
    for (const char* icase : {"-s", "--ignore-case"}) {
      SCOPED_TRACE(std::string(pattern) + " " + icase);
      const RunResult literal =
          strpack::Run(kStrget, {"-s", icase, "-m", pattern, "w.dat"}, dir.path);
      const RunResult plain = strpack::Run(
          kStrget, {"-s", icase, "-m", std::string("(").append(pattern).append(")"), "w.dat"},
          dir.path);
      EXPECT_EQ(literal.status, plain.status);
      EXPECT_TRUE(literal.out == plain.out);
      EXPECT_NE(literal.out, "");
    }
  }
}

// --list: one line a string, its first line and how many more follow, so
// that a string of several lines reads as one entry; the file's name before
// each number where there are several files; bounds.
TEST(GetList, Table) {
  TempDir dir;
  // Lengths 9, 10, 0, 1, 6, 5, 21.
  WriteFile(dir.Path("l.dat"), BuildDataFile({"one line\n", "two\nlines\n", "", "\n", "no end",
                                              "a\nb\nc", "\nafter an empty line\n"}));
  WriteFile(dir.Path("m.dat"), BuildDataFile({"x\n"}));
  const std::string entries =
      "0: one line\n1: two [+1 line]\n2:\n3:\n4: no end\n5: a [+2 lines]\n6: [+1 line]\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"OneFile", {"--list", "l.dat"}, entries, "", 0},
      {"NulChangesNothing", {"-l0", "l.dat"}, entries, "", 0},
      {"SeveralFiles", {"-l", "m.dat", "l.dat"},
       "m.dat:0: x\nl.dat:0: one line\nl.dat:1: two [+1 line]\nl.dat:2:\nl.dat:3:\n"
       "l.dat:4: no end\nl.dat:5: a [+2 lines]\nl.dat:6: [+1 line]\n", "", 0},
      {"Bounds", {"-l", "--min-length", "5", "--max-length=10", "l.dat"},
       "0: one line\n1: two [+1 line]\n4: no end\n5: a [+2 lines]\n", "", 0},
      {"NoString", {"-l", "--min-length", "100", "l.dat"}, "", "", 0},
  };
  // clang-format on
  RunCases(cases, dir.path);
}

// --show-source: "[NAME:N]" before each string, for each way of choosing
// one, with a line end added where a string lacks one, unless -0 ends it.
TEST(GetSource, EachWayOfChoosing) {
  TempDir dir;
  WriteFile(dir.Path("f.dat"),
            BuildDataFile({"first\n", "", "the middle one\n", "last"}, {1, 3, 0}));
  // clang-format off
  const std::vector<Case> cases = {
      {"Numbers", {"-s", "f.dat", "3", "0"}, "[f.dat:3]\nlast\n[f.dat:0]\nfirst\n", "", 0},
      {"EmptyByNumber", {"f.dat", "1", "--show-source"}, "[f.dat:1]\n\n", "", 0},
      {"Nul", {"-s0", "f.dat", "3", "1"}, Bytes("[f.dat:3]\nlast\0[f.dat:1]\n\0"), "", 0},
      {"Random", {"-s", "-r", "-S2", "f.dat"}, "[f.dat:3]\nlast\n", "", 0},
      {"Default", {"--show-source", "--min-length", "15", "f.dat"},
       "[f.dat:2]\nthe middle one\n", "", 0},
      {"Match", {"-s", "-m", "middle", "f.dat"}, "[f.dat:2]\nthe middle one\n", "", 0},
  };
  // clang-format on
  RunCases(cases, dir.path);
  // With several files, the file of the string drawn.
  WriteFile(dir.Path("g.dat"), BuildDataFile({"", "g\n"}));
  std::set<std::string> seen;
  for (int run = 0; run < 30; run++) {
    const RunResult r =
        strpack::Run(kStrget, {"-s", "--max-length", "4", "f.dat", "g.dat"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    seen.insert(r.out);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"[f.dat:3]\nlast\n", "[g.dat:1]\ng\n"}));
}

// More data files than the process may hold open: each is opened in turn,
// for every way of reading them.
TEST(GetManyFiles, MoreThanTheDescriptorLimit) {
  const std::string why = WhyNotOwnProcess("a descriptor limit");
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr int kFiles = 100;
  TempDir dir;
  std::vector<std::string> names;
  std::string info, list;
  std::vector<std::string> strings;
  for (int i = 0; i < kFiles; i++) {
    // Built a piece at a time: g++ 12 warns of "f" + std::to_string(i).
    std::string number = std::to_string(i);
    names.push_back(std::string("f").append(number).append(".dat"));
    strings.push_back(std::string("s ").append(number).append("\n"));
    WriteFile(dir.Path(names.back()), BuildDataFile({strings.back()}));
    info += "file: " + names.back() +
            "\ncount: 1\nlongest: " + std::to_string(strings.back().size()) +
            "\nshortest: " + std::to_string(strings.back().size()) +
            "\nsection1: 0\nsection2: 0\nsection3: 0\n";
    list += names.back() + ":0: " + strings.back();
  }
  const auto limited = [] {
    const rlimit few = {32, 32};
    return setrlimit(RLIMIT_NOFILE, &few) == 0;
  };
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), names.begin(), names.end());
    return strpack::Run(kStrget, args, dir.path, "", limited);
  };
  RunResult r = run({"-0", "-r", std::to_string(kFiles)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = SplitAtNuls(r.out);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = strings;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(strings.begin(), strings.end(), r.out), 1);
  r = run({"-i"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, info);
  r = run({"-m", "^s 99$"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s 99\n");
  r = run({"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, list);
}

}  // namespace
}  // namespace strpack

// Tests of strunpack: the names it works out from its command line, the copy
// of the bodies with its separator and section marker lines, the refusal of
// short and oversized data files, and the round trip through both built
// programs. What it shares with strpack about its output is tested for both
// in fault_test.cc.
//
// The data files of the copying tests are written byte by byte here, not by
// strpack, so that these tests do not depend on the converter.

#include "unpack/unpack.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace strpack {
namespace {

// Overwrites the three section slots of a data file.
std::string WithSections(std::string file, int32_t a, int32_t b, int32_t c) {
  file.replace(6, 12,
               Le32(static_cast<uint32_t>(a)) + Le32(static_cast<uint32_t>(b)) +
                   Le32(static_cast<uint32_t>(c)));
  return file;
}

// The data file of an empty text file, 25 bytes.
const std::string kEmptyDat = Bytes(
    // clang-format off
    "\x01\x00" "\x00\x00" "\x00\x00"        // count 1, longest 0, shortest 0
    "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00"  // sections
    "\x00\x00"                              // reserved
    "\x18\x00\x00\x00"                      // offset 24
    "\x00");                                // the empty string
// clang-format on

// Three one-line strings of one, two and three letters, 44 bytes.
const std::string kThreeDat = Bytes(
    // clang-format off
    "\x03\x00" "\x04\x00" "\x02\x00"
    "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00"
    "\x00\x00"
    "\x20\x00\x00\x00" "\x23\x00\x00\x00" "\x27\x00\x00\x00"  // 32, 35, 39
    "a\n" "\x00" "bb\n" "\x00" "ccc\n" "\x00");
// clang-format on
const std::string kThreeText = "a\n%%\nbb\n%%\nccc\n";

// Five strings s0 .. s4, with no section recorded; offsets 40, 44, .. 56.
const std::string kFiveDat = Bytes(
    // clang-format off
    "\x05\x00" "\x03\x00" "\x03\x00"
    "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00"
    "\x00\x00"
    "\x28\x00\x00\x00" "\x2C\x00\x00\x00" "\x30\x00\x00\x00"
    "\x34\x00\x00\x00" "\x38\x00\x00\x00"
    "s0\n" "\x00" "s1\n" "\x00" "s2\n" "\x00" "s3\n" "\x00" "s4\n" "\x00");
// clang-format on

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// `path` with its directory part resolved; the directory must exist.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(Parent(path).c_str(), buf) == nullptr) {
    ADD_FAILURE() << "realpath " << Parent(path) << ": " << strerror(errno);
    return path;
  }
  return std::string(buf) + path.substr(path.rfind('/'));
}

// Every entry under `dir` that is not a directory, as full paths.
void ListFilesInto(const std::string& dir, std::set<std::string>* files) {
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ListFilesInto(path, files);
    } else {
      files->insert(path);
    }
  }
}

std::set<std::string> AllFiles(const TempDir& dir) {
  char buf[PATH_MAX];
  std::set<std::string> files;
  if (realpath(dir.path.c_str(), buf) == nullptr) {
    ADD_FAILURE() << "realpath " << dir.path;
    return files;
  }
  ListFilesInto(buf, &files);
  return files;
}

// ---------------------------------------------------------------------------
// Names: completing and cutting ".dat", names of any length

struct NameCase {
  std::vector<std::string> args;
  std::string data;      // the data file read, relative to cwd
  std::string output;    // the text file written; empty: the open fails
  std::string cwd = "";  // relative to the temp dir
};

std::string LongDirs(size_t total) {
  std::string path;
  while (path.size() < total) path += std::string(99, 'd') + "/";
  return path;
}

std::vector<NameCase> NameCases() {
  const std::string n60(60, 'n');
  const std::string deep = LongDirs(1000) + "quotes";  // more than 1000 characters
  return {
      {{"quotes"}, "quotes.dat", "quotes"},
      {{"quotes.dat"}, "quotes.dat", "quotes"},
      {{"quotes.txt"}, "quotes.txt.dat", "quotes.txt"},
      {{"QUOTES.DAT"}, "QUOTES.DAT.dat", "QUOTES.DAT"},
      {{"quotes.Dat"}, "quotes.Dat.dat", "quotes.Dat"},
      {{"a.b.dat"}, "a.b.dat.dat", "a.b.dat"},
      {{"a.dat.dat"}, "a.dat.dat.dat", "a.dat.dat"},
      {{"quotes.da"}, "quotes.da.dat", "quotes.da"},
      {{"../x/foo.dat"}, "../x/foo.dat.dat", "../x/foo.dat", "w"},
      {{"./foo.dat"}, "./foo.dat.dat", "./foo.dat"},
      {{"sub.d/foo.dat"}, "sub.d/foo.dat.dat", "sub.d/foo.dat"},
      {{"sub/foo.dat"}, "sub/foo.dat", "sub/foo"},
      {{"quotes", "out.txt"}, "quotes", "out.txt"},
      {{"quotes.dat", "out.txt"}, "quotes.dat", "out.txt"},
      {{"quotes", "out.txt", "third"}, "quotes", "out.txt"},
      {{"quotes", "out.txt", "third", "fourth"}, "quotes", "out.txt"},
      {{"-"}, "-.dat", "-"},
      {{"-x"}, "-x.dat", "-x"},
      {{"-", "-o"}, "-", "-o"},
      {{".dat"}, ".dat", ""},
      {{"quotes", ""}, "quotes", ""},
      {{n60}, n60 + ".dat", n60},
      {{n60 + ".dat"}, n60 + ".dat", n60},
      {{n60 + ".txt"}, n60 + ".txt.dat", n60 + ".txt"},
      {{deep}, deep + ".dat", deep},
      {{deep + ".dat"}, deep + ".dat", deep},
      {{deep, deep + ".out"}, deep, deep + ".out"},
  };
}

std::string Describe(const NameCase& c) {
  std::string s;
  for (const std::string& a : c.args) {
    s += '"';
    s += a.substr(0, 70);
    s += "\" ";
  }
  if (!c.cwd.empty()) {
    s += "in ";
    s += c.cwd;
  }
  return s;
}

TEST(UnpackNames, ProgramReadsAndWritesTheNamedFiles) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(Describe(c));
    TempDir dir;
    const std::string cwd = c.cwd.empty() ? dir.path : dir.Path(c.cwd);
    MakeDirs(cwd);
    auto at = [&](const std::string& rel) { return cwd + "/" + rel; };

    MakeDirs(Parent(at(c.data)));
    const std::string text = "read from " + c.data.substr(0, 40) + "\n";
    WriteFile(at(c.data), BuildDataFile({text}));
    // The other reading of the first argument, where it names another file,
    // holds a decoy that must neither be read nor touched.
    std::vector<std::string> decoys;
    for (const std::string& d : {c.args[0], c.args[0] + ".dat"}) {
      if (d != c.data && d != c.output && !d.empty()) decoys.push_back(d);
    }
    const std::string decoy = BuildDataFile({"decoy\n"});
    for (const std::string& d : decoys) WriteFile(at(d), decoy);

    const RunResult r = strpack::Run(kStrunpack, c.args, cwd);
    std::set<std::string> expected = {Canonical(at(c.data))};
    for (const std::string& d : decoys) expected.insert(Canonical(at(d)));
    if (c.output.empty()) {
      EXPECT_EQ(r.status, 255);
      EXPECT_NE(r.err, "");
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "");
      ASSERT_TRUE(FileExists(at(c.output)));
      EXPECT_EQ(ReadFile(at(c.output)), text);
      expected.insert(Canonical(at(c.output)));
    }
    for (const std::string& d : decoys) EXPECT_EQ(ReadFile(at(d)), decoy) << d;
    // Nothing else was created: no other name, no temporary file.
    EXPECT_EQ(AllFiles(dir), expected);
  }
}

TEST(UnpackNames, ReadCommandLineTable) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(Describe(c));
    std::vector<std::string> args = {"strunpack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    unpack::UnpackOptions options;
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(unpack::ReadCommandLine(static_cast<int>(args.size()), argv.data(), &options, out),
              -1);
    fclose(out);
    EXPECT_EQ(size, 0u);
    free(buf);
    EXPECT_EQ(options.data_name, c.data);
    EXPECT_EQ(options.output_name, c.output);
  }
}

TEST(UnpackNames, UsageWithNoArgument) {
  TempDir dir;
  const RunResult r = strpack::Run(kStrunpack, {}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Usage: strunpack datafile[.dat] [ outfile ]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(UnpackNames, UsageFromReadCommandLine) {
  char name[] = "strunpack";
  char* argv[] = {name, nullptr};
  unpack::UnpackOptions options;
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(unpack::ReadCommandLine(1, argv, &options, out), 255);
  fclose(out);
  EXPECT_EQ(std::string(buf, size), "Usage: strunpack datafile[.dat] [ outfile ]\n");
  free(buf);
}

TEST(UnpackNames, EmptyOutputNameFailsToOpen) {
  TempDir dir;
  WriteFile(dir.Path(".dat"), kThreeDat);
  const RunResult r = strpack::Run(kStrunpack, {".dat"}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, ErrorText("", ENOENT));
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{".dat"});
  EXPECT_EQ(ReadFile(dir.Path(".dat")), kThreeDat);
}

TEST(UnpackNames, MissingDataFileIsReportedByName) {
  TempDir dir;
  const RunResult r = strpack::Run(kStrunpack, {"quotes"}, dir.path);
  ExpectFailed(r, ErrorText("quotes.dat", ENOENT));
  EXPECT_TRUE(ListDir(dir.path).empty());
}

// A missing data file named by the one-name rule: where the typed name ends
// in ".dat" and exists, the report says how to read it; else it is the plain
// report. Nothing is created either way.
TEST(UnpackNames, MissingDataFileHintsAtTheTypedName) {
  struct HintCase {
    const char* name;
    std::vector<std::string> files;  // made in the folder, holding a data file
    std::vector<std::string> args;
    std::string err;
  };
  // clang-format off
  const HintCase cases[] = {
      {"DotInFolderPart", {"quotes.dat"}, {"./quotes.dat"},
       "./quotes.dat.dat: No such file or directory (to read ./quotes.dat, give both names: "
       "strunpack ./quotes.dat quotes)\n"},
      {"DeeperFolder", {"sub/quotes.dat"}, {"./sub/quotes.dat"},
       "./sub/quotes.dat.dat: No such file or directory (to read ./sub/quotes.dat, give both "
       "names: strunpack ./sub/quotes.dat quotes)\n"},
      {"DotInName", {"a.b.dat"}, {"a.b.dat"},
       "a.b.dat.dat: No such file or directory (to read a.b.dat, give both names: "
       "strunpack a.b.dat a.b)\n"},
      {"TypedNameMissingToo", {}, {"./quotes.dat"}, ErrorText("./quotes.dat.dat", ENOENT)},
      {"TypedNameWithoutDat", {"quotes"}, {"quotes"}, ErrorText("quotes.dat", ENOENT)},
      {"TypedNameIsAFolder", {"d.dat/x"}, {"./d.dat"}, ErrorText("./d.dat.dat", ENOENT)},
      {"NothingBeforeDat", {".dat"}, {"./.dat"}, ErrorText("./.dat.dat", ENOENT)},
      {"TwoNamesGiven", {"quotes.dat"}, {"./quotes.dat.dat", "out"},
       ErrorText("./quotes.dat.dat", ENOENT)},
  };
  // clang-format on
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.files) {
      const size_t slash = f.find('/');
      if (slash != std::string::npos) {
        ASSERT_EQ(mkdir(dir.Path(f.substr(0, slash)).c_str(), 0755), 0);
      }
      WriteFile(dir.Path(f), kThreeDat);
    }
    const std::set<std::string> before = AllFiles(dir);
    const RunResult r = strpack::Run(kStrunpack, c.args, dir.path);
    ExpectFailed(r, c.err);
    EXPECT_EQ(AllFiles(dir), before);
  }
}

// ---------------------------------------------------------------------------
// Copying the bodies

// Writes `data` as in.dat, runs strunpack in.dat out.txt, returns out.txt.
std::string UnpackBytes(const std::string& data) {
  TempDir dir;
  WriteFile(dir.Path("in.dat"), data);
  const RunResult r = strpack::Run(kStrunpack, {"in.dat", "out.txt"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  if (!FileExists(dir.Path("out.txt"))) {
    ADD_FAILURE() << "no output";
    return "<none>";
  }
  EXPECT_EQ(ReadFile(dir.Path("in.dat")), data);
  return ReadFile(dir.Path("out.txt"));
}

TEST(UnpackCopy, EmptyInputFileGivesEmptyOutput) {
  ASSERT_EQ(kEmptyDat.size(), 25u);
  EXPECT_EQ(UnpackBytes(kEmptyDat), "");
}

TEST(UnpackCopy, ThreeStringsWithSeparatorsBetween) {
  ASSERT_EQ(kThreeDat.size(), 44u);
  EXPECT_EQ(UnpackBytes(kThreeDat), kThreeText);
}

TEST(UnpackCopy, TwoStringsByteByByte) {
  // A, separator, BC: 35 bytes.
  const std::string dat = Bytes(
      // clang-format off
      "\x02\x00" "\x03\x00" "\x02\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
      "\x1C\x00\x00\x00" "\x1F\x00\x00\x00"
      "\x41\x0A\x00" "\x42\x43\x0A\x00");
  // clang-format on
  ASSERT_EQ(dat.size(), 35u);
  EXPECT_EQ(UnpackBytes(dat), "A\n%%\nBC\n");
  // The same with a section recorded at string 1.
  const std::string sec = WithSections(dat, 1, 0, 0);
  EXPECT_EQ(sec.substr(6, 4), Bytes("\x01\x00\x00\x00"));
  EXPECT_EQ(UnpackBytes(sec), "A\n%-\nBC\n");
}

TEST(UnpackCopy, EveryByteValueIsCopied) {
  std::string body;
  for (int b = 1; b < 256; b++) body += static_cast<char>(b);
  const std::string dat = Bytes(
                              // clang-format off
      "\x02\x00" "\xFF\x00" "\x01\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
      "\x1C\x00\x00\x00" "\x1E\x00\x00\x00"
      "\xFF" "\x00") + body + std::string(1, '\0');
  // clang-format on
  EXPECT_EQ(UnpackBytes(dat),
            "\xFF"
            "%%\n" +
                body);
}

TEST(UnpackCopy, HighBytesAndCarriageReturnsUnchanged) {
  const std::string dat = Bytes(
      // clang-format off
      "\x01\x00" "\x06\x00" "\x06\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
      "\x18\x00\x00\x00"
      "\xFF\x80\r\n" "\xC3\xA9" "\x00");
  // clang-format on
  EXPECT_EQ(UnpackBytes(dat), "\xFF\x80\r\n\xC3\xA9");
}

TEST(UnpackCopy, StringsWithoutNewlinesAndEmptyStrings) {
  // "", "x", "", "" : separators only where strings meet.
  const std::string dat = Bytes(
      // clang-format off
      "\x04\x00" "\x01\x00" "\x00\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
      "\x24\x00\x00\x00" "\x25\x00\x00\x00" "\x27\x00\x00\x00" "\x28\x00\x00\x00"
      "\x00" "x" "\x00" "\x00" "\x00");
  // clang-format on
  EXPECT_EQ(UnpackBytes(dat), "%%\nx%%\n%%\n");
}

TEST(UnpackCopy, BytesAfterTheLastTerminatorAreCopied) {
  const std::string one = Bytes(
      // clang-format off
      "\x01\x00" "\x02\x00" "\x02\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
      "\x18\x00\x00\x00"
      "A\n" "\x00");
  // clang-format on
  EXPECT_EQ(UnpackBytes(one + "tail"), "A\ntail");
  // A further NUL writes a separator line again, and so does each after it.
  EXPECT_EQ(UnpackBytes(one + Bytes("tail"
                                    "\x00"
                                    "more")),
            "A\ntail%%\nmore");
  EXPECT_EQ(UnpackBytes(one + Bytes("\x00"
                                    "\x00")),
            "A\n%%\n%%\n");
}

TEST(UnpackCopy, FewerTerminatorsThanCount) {
  // count 3 but the file ends after two strings: what there is comes back.
  const std::string dat = Bytes(
      // clang-format off
      "\x03\x00" "\x02\x00" "\x02\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00"
      "\x20\x00\x00\x00" "\x23\x00\x00\x00" "\x26\x00\x00\x00"
      "a\n" "\x00" "b\n" "\x00");
  // clang-format on
  EXPECT_EQ(UnpackBytes(dat), "a\n%%\nb\n%%\n");
}

TEST(UnpackCopy, CountZeroWritesASeparatorAtEveryTerminator) {
  const std::string header = Bytes(
      // clang-format off
      "\x00\x00" "\x00\x00" "\x00\x00"
      "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x00\x00");
  // clang-format on
  EXPECT_EQ(UnpackBytes(header), "");
  EXPECT_EQ(UnpackBytes(header + Bytes("x\n"
                                       "\x00"
                                       "y\n"
                                       "\x00")),
            "x\n%%\ny\n%%\n");
  EXPECT_EQ(UnpackBytes(header + Bytes("\x00")), "%%\n");
  EXPECT_EQ(UnpackBytes(header + "no terminator"), "no terminator");
}

TEST(UnpackCopy, DataFileFromAPipe) {
  TempDir dir;
  const RunResult r = strpack::Run(kStrunpack, {"/dev/stdin", "out.txt"}, dir.path, kThreeDat);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.Path("out.txt")), kThreeText);
}

TEST(UnpackCopy, ManyBlocks) {
  // Terminators and long bodies across the program's read blocks.
  std::mt19937 rng(7);
  std::vector<std::string> strings;
  std::string expected;
  for (int i = 0; i < 3000; i++) {
    std::string s(rng() % 300, '\0');
    for (char& ch : s) ch = static_cast<char>(1 + rng() % 255);
    if (i == 1500) s = std::string(2 * unpack::kUnpackReadSize + 1000, 'L');
    if (i > 0) expected += "%%\n";
    expected += s;
    strings.push_back(s);
  }
  EXPECT_EQ(UnpackBytes(BuildDataFile(strings)), expected);
}

// A terminator at each position around the end of the first read block, for
// both sizes of block, with a short body after it that the fixed-size moves
// must not read past.
TEST(UnpackCopy, TerminatorAtTheEndOfTheFirstBlock) {
  const size_t bodies_at = 20 + 4 * 4;  // header and a table of four strings
  const struct {
    size_t edge;
    size_t last;  // the length of the last body, which makes the file's size
  } cases[] = {{kSmallReadSize, 1}, {unpack::kUnpackReadSize, size_t{kSmallFile}}};
  for (const auto& c : cases) {
    for (size_t at = c.edge - 3; at <= c.edge + 3; at++) {
      SCOPED_TRACE("terminator at " + std::to_string(at));
      const std::vector<std::string> strings = {std::string(at - bodies_at, 'a'), "b\n", "c",
                                                std::string(c.last, 'd')};
      EXPECT_EQ(UnpackBytes(BuildDataFile(strings)), strings[0] + "%%\nb\n%%\nc%%\n" + strings[3]);
    }
  }
}

TEST(UnpackCopy, LargestCountIsAccepted) {
  const std::vector<std::string> strings(16383, "");
  std::string expected;
  for (int i = 0; i < 16382; i++) expected += "%%\n";
  EXPECT_EQ(UnpackBytes(BuildDataFile(strings)), expected);
}

// ---------------------------------------------------------------------------
// Section marker lines

// Which terminators of kFiveDat write "%-": the slot values, and what comes back.
TEST(UnpackSections, SlotValuesMarkTerminators) {
  struct Case {
    const char* what;
    std::string data;
    std::string text;
  };
  const std::string plain = "s0\n%%\ns1\n%%\ns2\n%%\ns3\n%%\ns4\n";
  std::string reserved_four = WithSections(kFiveDat, 1, 2, 3);
  reserved_four.replace(18, 2, Bytes("\x04\x00"));
  // clang-format off
  const Case cases[] = {
      {"no sections: separators only", kFiveDat, plain},
      // Slot value k marks the k-th terminator.
      {"1 0 0", WithSections(kFiveDat, 1, 0, 0), "s0\n%-\ns1\n%%\ns2\n%%\ns3\n%%\ns4\n"},
      {"2 0 0", WithSections(kFiveDat, 2, 0, 0), "s0\n%%\ns1\n%-\ns2\n%%\ns3\n%%\ns4\n"},
      {"4 0 0", WithSections(kFiveDat, 4, 0, 0), "s0\n%%\ns1\n%%\ns2\n%%\ns3\n%-\ns4\n"},
      {"1 3 4", WithSections(kFiveDat, 1, 3, 4), "s0\n%-\ns1\n%%\ns2\n%-\ns3\n%-\ns4\n"},
      {"2 3 0", WithSections(kFiveDat, 2, 3, 0), "s0\n%%\ns1\n%-\ns2\n%-\ns3\n%%\ns4\n"},
      // At most three.
      {"1 2 3", WithSections(kFiveDat, 1, 2, 3), "s0\n%-\ns1\n%-\ns2\n%-\ns3\n%%\ns4\n"},
      // A data file of the text with section markers before s1 .. s4: the
      // header holds the first three, so the fourth marker comes back as "%%".
      {"six strings, 1 2 3",
       BuildDataFile({"s0\n", "s1\n", "s2\n", "s3\n", "s4\n", "s5\n"}, {1, 2, 3}),
       "s0\n%-\ns1\n%-\ns2\n%-\ns3\n%%\ns4\n%%\ns5\n"},
      // The reserved field is no fourth slot.
      {"1 2 3, reserved 4", reserved_four, "s0\n%-\ns1\n%-\ns2\n%-\ns3\n%%\ns4\n"},
      // Slot value 0 never matches; the slots are consulted in order: while
      // the cursor's slot holds 0 it never moves on, so a later slot is not
      // reached.
      {"0 0 0", WithSections(kFiveDat, 0, 0, 0), plain},
      {"0 2 0", WithSections(kFiveDat, 0, 2, 0), plain},
      {"1 0 3", WithSections(kFiveDat, 1, 0, 3), "s0\n%-\ns1\n%%\ns2\n%%\ns3\n%%\ns4\n"},
      // Once slot 0 has matched at 3, slot 1 holding 1 can no longer match.
      {"3 1 4", WithSections(kFiveDat, 3, 1, 4), "s0\n%%\ns1\n%%\ns2\n%-\ns3\n%%\ns4\n"},
      // Values that never match: negative, past the last terminator, and the
      // last terminator itself (which writes nothing).
      {"-1 1 2", WithSections(kFiveDat, -1, 1, 2), plain},
      {"5 0 0", WithSections(kFiveDat, 5, 0, 0), plain},
      {"1000 0 0", WithSections(kFiveDat, 1000, 0, 0), plain},
      // Byte offsets of the next string, rather than its index, do not match.
      {"44 48 52 (offsets)", WithSections(kFiveDat, 44, 48, 52), plain},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UnpackBytes(c.data), c.text);
  }
}

// ---------------------------------------------------------------------------
// Short and oversized data files

void ExpectRefused(const std::string& data, const std::string& what,
                   const std::string& previous_output = "") {
  TempDir dir;
  WriteFile(dir.Path("in.dat"), data);
  std::vector<std::string> files = {"in.dat"};
  if (!previous_output.empty()) {
    WriteFile(dir.Path("out.txt"), previous_output);
    files.push_back("out.txt");
  }
  const RunResult r = strpack::Run(kStrunpack, {"in.dat", "out.txt"}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("in.dat: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // No output, no temporary file; a previous output as it was.
  EXPECT_EQ(ListDir(dir.path), files);
  if (!previous_output.empty()) {
    EXPECT_EQ(ReadFile(dir.Path("out.txt")), previous_output);
  }
  EXPECT_EQ(ReadFile(dir.Path("in.dat")), data);
}

TEST(UnpackShort, EveryCutInsideHeaderAndTableIsRefused) {
  for (const std::string& dat : {kEmptyDat, kThreeDat, kFiveDat}) {
    const size_t index_end = 20 + 4 * static_cast<unsigned char>(dat[0]);
    for (size_t len = 0; len < index_end; len++) {
      SCOPED_TRACE("cut at " + std::to_string(len) + " of " + std::to_string(dat.size()));
      ExpectRefused(dat.substr(0, len),
                    len < 20 ? "not a valid data file (shorter than its header)"
                             : "not a valid data file (shorter than its offset table)");
    }
  }
}

TEST(UnpackShort, RefusalLeavesAPreviousOutput) {
  ExpectRefused(kThreeDat.substr(0, 10), "not a valid data file", "old text\n");
  ExpectRefused(kThreeDat.substr(0, 25), "not a valid data file", "old text\n");
}

TEST(UnpackShort, CutRightAfterTheTableIsNotRefused) {
  // Header and table complete, bodies missing: nothing to copy.
  EXPECT_EQ(UnpackBytes(kThreeDat.substr(0, 32)), "");
  EXPECT_EQ(UnpackBytes(kThreeDat.substr(0, 34)), "a\n");
}

TEST(UnpackShort, CountBeyondTheLimitIsRefused) {
  for (uint32_t count : {16384u, 16385u, 32768u, 65535u}) {
    SCOPED_TRACE(count);
    const std::string header = Le16(count) + std::string(18, '\0');
    // With only the header, and with a complete table and bodies.
    ExpectRefused(header, "16383");
    ExpectRefused(BuildDataFile(std::vector<std::string>(count, "x"), {0, 0, 0}), "16383", "old\n");
  }
}

// ---------------------------------------------------------------------------
// Safety of the output: never the data file, a previous output kept on refusal

struct SameCase {
  std::vector<std::string> args;
  std::string shown_output;  // the name the message gives for the output
};

// The output name worked out from the one argument leads to the data file.
// (Names given on the command line that lead to the data file are refused
// for both programs in fault_test.cc.)
TEST(UnpackSafety, OutputNamingTheDataFileIsRefused) {
  TempDir dir;
  const std::string dat = dir.Path("q.dat");
  WriteFile(dat, kThreeDat);
  ASSERT_EQ(link(dat.c_str(), dir.Path("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink("q.dat", dir.Path("sym.txt").c_str()), 0);
  ASSERT_EQ(symlink("q.dat", dir.Path("q").c_str()), 0);
  ASSERT_EQ(symlink("sym.txt", dir.Path("chain.txt").c_str()), 0);
  MakeDirs(dir.Path("sub"));
  const std::vector<std::string> before = ListDir(dir.path);
  // clang-format off
  const std::vector<SameCase> cases = {
      {{"q"}, "q"},  // one argument: reads q.dat, writes q, a link to it
  };
  // clang-format on
  for (const SameCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const RunResult r = strpack::Run(kStrunpack, c.args, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string data_shown = c.args.size() > 1 ? c.args[0] : c.args[0] + ".dat";
    EXPECT_EQ(r.err.rfind(c.shown_output + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(data_shown, c.shown_output.size()), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dat), kThreeDat);
    EXPECT_EQ(ListDir(dir.path), before);
    EXPECT_TRUE(IsSymlink(dir.Path("sym.txt")));
  }
}

// Data files that are refused. (Data files that cannot be opened are tested
// for both programs in fault_test.cc.)
TEST(UnpackSafety, FailedRunsLeaveThePreviousOutputAndNoTemporary) {
  const std::string previous = "previous output\n%%\nkept\n";
  struct Failure {
    std::string name;
    std::string data_name;
    std::string contents;
    std::string err;  // expected on stderr
  };
  // clang-format off
  const std::vector<Failure> failures = {
      {"truncated", "in.dat", kThreeDat.substr(0, 30), "not a valid data file"},
      {"empty", "in.dat", "", "not a valid data file"},
      {"too many", "in.dat", Le16(20000) + std::string(18, '\0'), "16383"},
  };
  // clang-format on
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    WriteFile(dir.Path("out.txt"), previous);
    chmod(dir.Path("out.txt").c_str(), 0640);
    WriteFile(dir.Path(f.data_name), f.contents);
    const std::vector<std::string> before = ListDir(dir.path);
    const RunResult r = strpack::Run(kStrunpack, {f.data_name, "out.txt"}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind(f.data_name + ": ", 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("out.txt")), previous);
    EXPECT_EQ(PermissionsOf(dir.Path("out.txt")), 0640u);
    EXPECT_EQ(ListDir(dir.path), before);
  }
}

// ---------------------------------------------------------------------------
// Round trip through both built programs

// Packs `text` with strpack (extra options first), unpacks it with
// strunpack, and returns what came back.
std::string PackAndUnpack(const std::string& text,
                          const std::vector<std::string>& pack_options = {}) {
  TempDir dir;
  WriteFile(dir.Path("in.txt"), text);
  std::vector<std::string> args = pack_options;
  args.insert(args.end(), {"-s", "in.txt", "mid.dat"});
  const RunResult p = strpack::Run(kStrpack, args, dir.path);
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(p.out, "");
  const RunResult u = strpack::Run(kStrunpack, {"mid.dat", "out.txt"}, dir.path);
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.err, "");
  if (!FileExists(dir.Path("out.txt"))) return "<none>";
  EXPECT_EQ(ReadFile(dir.Path("in.txt")), text);
  return ReadFile(dir.Path("out.txt"));
}

void ExpectRoundTrip(const std::string& text) {
  const std::string back = PackAndUnpack(text);
  EXPECT_EQ(back.size(), text.size());
  EXPECT_TRUE(back == text)
      << "first difference at byte "
      << (std::mismatch(back.begin(), back.end(), text.begin(), text.end()).first - back.begin());
}

TEST(RoundTrip, SeparatorLines) {
  ExpectRoundTrip("one\n");
  ExpectRoundTrip("one\n%%\ntwo\n");
  ExpectRoundTrip("one\nline two\n%%\ntwo\n%%\nthree\nand more\n");
  ExpectRoundTrip("no newline at the end\n%%\nlast");
  ExpectRoundTrip("% alone\n%\n%x\n %%\n-%\n%%\nnot delimiters\n");
}

TEST(RoundTrip, EmptyStrings) {
  ExpectRoundTrip("");
  ExpectRoundTrip("%%\n");
  ExpectRoundTrip("%%\n%%\n%%\n");
  ExpectRoundTrip("%%\nfirst is empty\n");
  ExpectRoundTrip("last is empty\n%%\n");
  ExpectRoundTrip("a\n%%\n%%\nb\n");
  ExpectRoundTrip("\n%%\n\n\n%%\n\n");
}

TEST(RoundTrip, SectionMarkers) {
  ExpectRoundTrip("a\n%-\nb\n");
  ExpectRoundTrip("a\n%%\nb\n%-\nc\n");
  ExpectRoundTrip("%-\nat the start\n");
  ExpectRoundTrip("a\n%-\nb\n%%\nc\n%-\nd\n%%\ne\n%-\nf\n");
  ExpectRoundTrip("a\n%-\n%-\n%-\nb\n");
  ExpectRoundTrip("a\n%%\nb\n%-\n");
}

TEST(RoundTrip, FourthSectionMarkerComesBackAsSeparator) {
  EXPECT_EQ(PackAndUnpack("a\n%-\nb\n%-\nc\n%-\nd\n%-\ne\n%-\nf\n"),
            "a\n%-\nb\n%-\nc\n%-\nd\n%%\ne\n%%\nf\n");
}

TEST(RoundTrip, CrLfComesBackWithLf) {
  EXPECT_EQ(PackAndUnpack("one\r\ntwo\r\n%%\r\nthree\r\n"), "one\ntwo\n%%\nthree\n");
  EXPECT_EQ(PackAndUnpack("a\r\n%-\r\nb\r\n%%\r\nc"), "a\n%-\nb\n%%\nc");
  // A carriage return not followed by a line feed stays.
  ExpectRoundTrip("lone\rcarriage return\n%%\nend\r");
}

TEST(RoundTrip, TextAfterTheDelimiterIsDropped) {
  EXPECT_EQ(PackAndUnpack("a\n%% comment\nb\n%-section\nc\n"), "a\n%%\nb\n%-\nc\n");
}

TEST(RoundTrip, OtherDelimitingCharacterComesBackWithPercent) {
  EXPECT_EQ(PackAndUnpack("a\n##\n%%\n#-\nb\n", {"-c#"}), "a\n%%\n%%\n%-\nb\n");
}

TEST(RoundTrip, LongLines) {
  ExpectRoundTrip(std::string(255, 'x') + "\n%%\n" + std::string(256, 'y') + "\n");
  ExpectRoundTrip(std::string(300, 'z') + "\n%%\n" + std::string(100000, 'q') + "\n%%\n" +
                  std::string(300000, 'r'));
}

TEST(RoundTrip, HighBytes) {
  std::string line;
  for (int b = 0x80; b < 0x100; b++) line += static_cast<char>(b);
  ExpectRoundTrip(line + "\n%%\n\xFF\n%-\n\xC3\xA9t\xC3\xA9\n%%\n\x01\x7F\x1A\n");
}

TEST(RoundTrip, GeneratedFiles) {
  std::mt19937 rng(20240607);
  for (int file = 0; file < 20; file++) {
    SCOPED_TRACE(file);
    std::string text;
    int sections = 0;
    const int strings = 1 + static_cast<int>(rng() % 400);
    for (int s = 0; s < strings; s++) {
      if (s > 0) {
        if (sections < 3 && rng() % 20 == 0) {
          text += "%-\n";
          sections++;
        } else {
          text += "%%\n";
        }
      }
      const int lines = static_cast<int>(rng() % 5);
      for (int l = 0; l < lines; l++) {
        std::string line(rng() % (l == 2 ? 2000 : 80), 'x');
        for (char& ch : line) {
          do {
            ch = static_cast<char>(1 + rng() % 255);
          } while (ch == '\n' || ch == '\r');
        }
        // A line that begins with "%%" or "%-" would be a delimiter line.
        if (line.size() >= 2 && line[0] == '%' && (line[1] == '%' || line[1] == '-')) {
          line[0] = 'y';
        }
        text += line + "\n";
      }
    }
    const bool ends_in_delimiter =
        text.size() >= 3 && (text.compare(text.size() - 3, 3, "%%\n") == 0 ||
                             text.compare(text.size() - 3, 3, "%-\n") == 0);
    if (rng() % 2 == 0 && !text.empty() && text.back() == '\n' && !ends_in_delimiter) {
      text.pop_back();  // no newline at the end
    }
    ExpectRoundTrip(text);
  }
}

TEST(RoundTrip, SampleCollection) {
  const std::string quotes = ReadFile(SOURCE_DIR "/examples/quotes");
  ASSERT_FALSE(quotes.empty());
  ExpectRoundTrip(quotes);
  // And with the default names of both programs.
  TempDir dir;
  WriteFile(dir.Path("quotes"), quotes);
  const RunResult p = strpack::Run(kStrpack, {"quotes"}, dir.path);
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  ASSERT_EQ(unlink(dir.Path("quotes").c_str()), 0);
  const RunResult u = strpack::Run(kStrunpack, {"quotes"}, dir.path);
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_TRUE(ReadFile(dir.Path("quotes")) == quotes);
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"quotes", "quotes.dat"}));
}

}  // namespace
}  // namespace strpack

// Tests of where strpack's summary goes and when: to the standard error when
// the data file goes to the standard output, so that what arrives there is
// the data file alone; once the data file is wholly written, so that a
// summary speaks of one; and before the data file takes its name, so that a
// run whose summary cannot be written fails having replaced nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

const char kText[] = "A\n%%\nBC\n";

std::string Summary(const std::string& data_name) {
  return "\"in\" converted to \"" + data_name +
         "\"\nThere were 2 strings\nLongest string: 3 bytes\nShortest string: 2 bytes\n";
}

// The data file of kText, from the reference model.
std::string ExpectedData() { return model::ModelDataFile(model::ModelText(kText, '%')); }

// Runs strpack with `args` through the shell, with `redirect` applied.
RunResult RunRedirected(const std::vector<std::string>& args, const std::string& redirect,
                        const std::string& cwd, const std::function<bool()>& setup = nullptr) {
  std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" " + redirect, kStrpack};
  words.insert(words.end(), args.begin(), args.end());
  return Run("/bin/sh", words, cwd, "", setup);
}

// Through a pipe: each spelling of the standard output gets the data file
// and nothing else, the summary going to the standard error; the standard
// error, or any other file, as the data file leaves the summary where it was.
TEST(PackSummary, DataFileOnAPipe) {
  struct Row {
    std::vector<std::string> flags;
    std::string data_name;
    bool data_on_stdout;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{}, "/dev/stdout", true},        {{}, "/dev/fd/1", true},
      {{}, "/proc/self/fd/1", true},    {{"-v"}, "/proc/thread-self/fd/1", true},
      {{"-s"}, "/dev/stdout", true},    {{"-sv"}, "/dev/fd/1", true},
      {{}, "in.dat", false},            {{"-s"}, "in.dat", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    const bool silent = !row.flags.empty() && row.flags[0] == "-s";
    SCOPED_TRACE(testing::PrintToString(row.flags) + " " + row.data_name);
    TempDir dir;
    WriteFile(dir.Path("in"), kText);
    std::vector<std::string> args = row.flags;
    args.push_back("in");
    args.push_back(row.data_name);
    const RunResult r = strpack::Run(kStrpack, args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string summary = silent ? "" : Summary(row.data_name);
    if (row.data_on_stdout) {
      EXPECT_TRUE(r.out == ExpectedData()) << r.out.size() << " bytes";
      EXPECT_EQ(r.err, summary);
    } else {
      EXPECT_EQ(r.out, summary);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(dir.Path("in.dat")), ExpectedData());
    }
  }
  // The data file on the standard error: the summary stays on the output.
  TempDir dir;
  WriteFile(dir.Path("in"), kText);
  const RunResult r = strpack::Run(kStrpack, {"in", "/dev/stderr"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Summary("/dev/stderr"));
  EXPECT_TRUE(r.err == ExpectedData());
}

// The standard output redirected to a regular file: a name that is that same
// file (its own name, a hard link, a symbolic link) counts, another does not.
TEST(PackSummary, DataFileIsTheRedirectedFile) {
  struct Row {
    std::string data_name;
    bool same_file;
  };
  const std::vector<Row> rows = {
      {"log", true}, {"./log", true}, {"hard", true}, {"soft", true}, {"other", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data_name);
    TempDir dir;
    WriteFile(dir.Path("in"), kText);
    WriteFile(dir.Path("log"), "");
    ASSERT_EQ(link(dir.Path("log").c_str(), dir.Path("hard").c_str()), 0);
    ASSERT_EQ(symlink("log", dir.Path("soft").c_str()), 0);
    const RunResult r = RunRedirected({"in", row.data_name}, "> log", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    if (row.same_file) {
      // The name was replaced; what the redirection opened got nothing.
      EXPECT_EQ(r.err, Summary(row.data_name));
      EXPECT_EQ(ReadFile(dir.Path(row.data_name)), ExpectedData());
      EXPECT_EQ(ReadFile(dir.Path(row.data_name == "hard" ? "log" : "hard")), "");
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(dir.Path("log")), Summary("other"));
      EXPECT_EQ(ReadFile(dir.Path("other")), ExpectedData());
    }
  }
}

// A summary that cannot be written fails the run before the data file takes
// its name: the previous file stays, nothing else is left, with each kind of
// temporary file. Without a summary to write, the same run succeeds.
TEST(PackSummary, UnwrittenSummaryReplacesNothing) {
  struct Row {
    std::vector<std::string> args;
    const char* redirect;
    int status;
    std::string err;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{"in", "q2.dat"}, ">&-", 255, "standard output: Bad file descriptor\n"},
      {{"in", "q2.dat"}, ">/dev/full", 255, "standard output: No space left on device\n"},
      {{"-v", "in", "q2.dat"}, ">/dev/full", 255, "standard output: No space left on device\n"},
      // The data file on the standard output, the summary on a closed
      // standard error: the data file went where it was sent; the run fails.
      {{"in", "/dev/stdout"}, ">/dev/null 2>&-", 255, ""},
      {{"-s", "in", "q2.dat"}, ">&-", 0, ""},
      {{"-s", "in", "q2.dat"}, ">/dev/full", 0, ""},
  };
  // clang-format on
  for (const bool named : TempKinds()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::PrintToString(row.args) + " " + row.redirect + " " + KindName(named));
      TempDir dir;
      WriteFile(dir.Path("in"), kText);
      WriteFile(dir.Path("q2.dat"), "old\n");
      const RunResult r =
          RunRedirected(row.args, row.redirect, dir.path, named ? DenyTmpfile : nullptr);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(ReadFile(dir.Path("q2.dat")), row.status == 0 ? ExpectedData() : "old\n");
      EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"in", "q2.dat"}));
    }
  }
}

// A summary is printed only for a data file wholly written: none where the
// data file cannot be written, whether it fits the output's buffer or not;
// and where the data file goes to the standard output and the summary then
// fails, the data file went out whole first.
TEST(PackSummary, OnlyForAWrittenDataFile) {
  std::string big;
  for (int i = 0; big.size() < (1200u << 10); i++) {
    big += "string " + std::to_string(i) + std::string(i % 50 * 20, 'x') + "\n%%\n";
  }
  for (const std::string& text : {std::string(kText), big}) {
    SCOPED_TRACE(text.size());
    TempDir dir;
    WriteFile(dir.Path("in"), text);
    const RunResult full = strpack::Run(kStrpack, {"in", "/dev/full"}, dir.path);
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.err, "/dev/full: No space left on device\n");
    const RunResult piped = RunRedirected({"in", "/dev/stdout"}, "2>/dev/full", dir.path);
    EXPECT_EQ(piped.status, 255);
    EXPECT_TRUE(piped.out == model::ModelDataFile(model::ModelText(text, '%')))
        << piped.out.size() << " bytes";
  }
}

}  // namespace
}  // namespace strpack

// Tests of the literal text that every match of an expression holds
// (get/literals.h): what each kind of element leaves of a run, branches,
// and the patterns it leaves to regexec alone.

#include "get/literals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strpack::get {
namespace {

TEST(GetLiterals, Table) {
  struct Row {
    const char* pattern;
    bool found;
    std::vector<std::string> literals;
    bool exact;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"wisdom", true, {"wisdom"}, true},
      {"wisdom|raven", true, {"wisdom", "raven"}, true},
      {"a\\.b|\\(sic\\)", true, {"a.b", "(sic)"}, true},
      {"^Quoth", true, {"Quoth"}, false},
      {"end$", true, {"end"}, false},
      {"Harvest.*raven", true, {"Harvest"}, false},
      // A repeated character may be missing (*, ?, {}) or repeated (+).
      {"colou?r", true, {"colo"}, false},
      {"ab*cde", true, {"cde"}, false},
      {"xab+cd", true, {"xab"}, false},
      {"a{2}bc", true, {"bc"}, false},
      {"[Ff]iles", true, {"iles"}, false},
      {"[]a|]xy", true, {"xy"}, false},
      {"[[:alpha:]]+ing", true, {"ing"}, false},
      {"\\<word\\>", true, {"word"}, false},
      // A branch with no text of its own, and what is not taken apart.
      {"x*", false, {}, false},
      {"a|.", false, {}, false},
      {"a|", false, {}, false},
      {"", false, {}, false},
      {"[abc]", false, {}, false},
      {"(files)", false, {}, false},
      {"fil(e|es)", false, {}, false},
      {"a\nb", false, {}, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    std::vector<std::string> literals = {"left over"};
    bool exact = !row.exact;
    EXPECT_EQ(RequiredLiterals(row.pattern, &literals, &exact), row.found);
    EXPECT_EQ(literals, row.literals);
    EXPECT_EQ(exact, row.exact);
  }
}

}  // namespace
}  // namespace strpack::get

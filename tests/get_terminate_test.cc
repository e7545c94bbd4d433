// Tests of the names strget's end on an uncaught exception writes
// (get/terminate.h): the class names of the exceptions a run can meet, as
// the C++ run-time's demangler writes them, and the names it leaves mangled.

#include "get/terminate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace strpack::get {
namespace {

struct Plain {};
namespace outer::inner {
struct Deep {};
}  // namespace outer::inner

// What the demangler writes for `mangled`.
std::string Demangled(const char* mangled) {
#if defined(__GLIBCXX__)
  int status = -1;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const std::string result = status == 0 ? text : "";
  std::free(text);
  return result;
#else
  return mangled;
#endif
}

TEST(GetTerminate, ClassNamesAsTheDemanglerWritesThem) {
#if !defined(__GLIBCXX__)
  GTEST_SKIP() << "strget keeps the C++ run-time's own handler here";
#endif
  const std::vector<const char*> names = {
      typeid(std::bad_alloc).name(),
      typeid(std::bad_array_new_length).name(),
      typeid(std::length_error).name(),
      typeid(std::out_of_range).name(),
      typeid(Plain).name(),
      typeid(outer::inner::Deep).name(),
  };
  for (const char* mangled : names) {
    SCOPED_TRACE(mangled);
    char out[256];
    ASSERT_TRUE(WriteClassName(mangled, out, sizeof out));
    EXPECT_EQ(out, Demangled(mangled));
  }
  char out[256];
  ASSERT_TRUE(WriteClassName("St9bad_alloc", out, sizeof out));
  EXPECT_STREQ(out, "std::bad_alloc");
}

TEST(GetTerminate, OtherNamesRefused) {
  // clang-format off
  const struct {
    const char* mangled;
    size_t size;
  } cases[] = {
      {"i", 256},                                          // a built-in type
      {"NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", 256},  // a template
      {"St", 256}, {"N3fooE3bar", 256}, {"3foo3bar", 256}, // no name, past the end, two parts
      {"N3foo", 256}, {"9short", 256}, {"03foo", 256},     // no E, a length past the end, a 0
      {"St9bad_alloc", 14}, {"St9bad_alloc", 0},           // one byte short of the NUL, nothing
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mangled) + " in " + std::to_string(c.size));
    char out[256] = "unchanged";
    EXPECT_FALSE(WriteClassName(c.mangled, out, c.size));
  }
  char out[15];
  ASSERT_TRUE(WriteClassName("St9bad_alloc", out, sizeof out));
  EXPECT_STREQ(out, "std::bad_alloc");
}

}  // namespace
}  // namespace strpack::get

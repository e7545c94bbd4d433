#include <cstdio>
#include <exception>
#include <string>

#include "get/get.h"
#include "get/terminate.h"
#include "run/program.h"

#if defined(__GLIBCXX__)
// Takes the place of the C++ run-time's default handler, which strget links
// in its own copy of the run-time: the same lines, without the demangler's
// imports (see get/terminate.h).
void __gnu_cxx::__verbose_terminate_handler() { strpack::get::EndOnUncaughtException(); }
#endif

namespace {

// Prints what the command line asks. Returns the exit status.
int GetAsAsked(int argc, char** argv) {
  strpack::get::GetOptions options;
  const int status = strpack::get::ReadCommandLine(argc, argv, &options, stdout, stderr);
  if (status >= 0) return status;
  strpack::get::Printer printer;
  std::string err;
  const strpack::get::Outcome outcome =
      strpack::get::PrintAsked(options, strpack::get::SystemRandomBytes, &printer, &err);
  if (!err.empty()) fprintf(stderr, "%s\n", err.c_str());
  switch (outcome) {
    case strpack::get::Outcome::kPrinted:
      return 0;
    case strpack::get::Outcome::kNothing:
      return 1;
    case strpack::get::Outcome::kFailed:
      break;
  }
  return 255;
}

}  // namespace

int main(int argc, char** argv) {
  if (!strpack::StartProgram()) return 255;
  // The strings go to descriptor 1 directly; the listings through stdout,
  // which FinishProgram checks.
  return strpack::FinishProgram(GetAsAsked(argc, argv));
}

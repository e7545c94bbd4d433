#include <cstdio>
#include <string>

#include "get/get.h"
#include "run/program.h"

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

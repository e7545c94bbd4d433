#include "unpack/options.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "run/long_option.h"

namespace strpack::unpack {

namespace {

// Whether `name` from `at` on is ".dat" and no more.
bool DatFrom(const std::string& name, size_t at) {
  const char kDat[] = ".dat";
  if (at > name.size() || name.size() - at != 4) return false;
  for (size_t i = 0; i < 4; i++) {
    if (name[at + i] != kDat[i]) return false;
  }
  return true;
}

}  // namespace

int ReadCommandLine(int argc, char** argv, UnpackOptions* options, FILE* out) {
  // Exactly these two words, anywhere among the arguments; every other
  // argument is a file name, one that begins with "-" included.
  for (int i = 1; i < argc; i++) {
    if (ReadLongOption(argv[i], "strunpack", Help, out)) return 0;
  }
  if (argc < 2) {
    Usage(out);
    return 255;
  }
  options->data_name = argv[1];
  if (argc > 2) {
    options->output_name = argv[2];
    return -1;
  }
  options->output_name = options->data_name;
  // The first dot of the whole name, a directory part's included, and not
  // the last one: "a.b.dat" and "../quotes.dat" get ".dat" appended. Kept so
  // on purpose, since names that users and scripts give rely on it.
  const size_t dot = options->data_name.find('.');
  if (dot != std::string::npos && DatFrom(options->data_name, dot)) {
    options->output_name.resize(options->output_name.size() - 4);
  } else {
    options->data_name += ".dat";
    options->dat_appended = true;
  }
  return -1;
}

std::string NameRuleHint(const UnpackOptions& options) {
  const std::string& typed = options.output_name;
  const size_t ext = typed.size() < 4 ? std::string::npos : typed.size() - 4;
  if (!options.dat_appended || ext == std::string::npos || !DatFrom(typed, ext)) {
    return "";
  }
  struct stat st;
  if (fstatat(AT_FDCWD, typed.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode)) return "";
  // The output named as the one-name rule would name it for a name
  // without a folder: the last part without ".dat", here.
  const size_t slash = typed.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (start >= ext) return "";
  return " (to read " + typed + ", give both names: strunpack " + typed + " " +
         typed.substr(start, ext - start) + ")";
}

void Usage(FILE* out) { fprintf(out, "Usage: strunpack datafile[.dat] [ outfile ]\n"); }

void Help(FILE* out) {
  Usage(out);
  fprintf(out, "See the manual page strunpack(1): man strunpack\n");
}

}  // namespace strpack::unpack

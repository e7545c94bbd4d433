#include "get/options.h"

#include <cstring>

#include "io/long_option.h"

namespace strpack::get {

namespace {

// A number in decimal digits alone, at most UINT32_MAX.
bool ParseNumber(const char* text, uint32_t* value) {
  if (*text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// -i and -r each choose what a run prints; only one of them may.
void SetMode(GetMode mode, GetOptions* options, FILE* errors, int* bad) {
  if (options->mode != GetMode::kNumbers && options->mode != mode) {
    fprintf(errors, "-i and -r do not go together\n");
    ++*bad;
  }
  options->mode = mode;
}

// The first word names a data file; a later one is a string number where it
// is a number, else another data file.
void TakeWord(const char* arg, GetOptions* options) {
  uint32_t n;
  if (!options->data_names.empty() && ParseNumber(arg, &n)) {
    options->numbers.push_back(n);
  } else {
    options->data_names.push_back(arg);
  }
}

// Without -r or -i the words after the data file are string numbers: a word
// that reads as a mistyped number is said to be one, another as a second
// data file, which string numbers do not go with.
void RefuseSecondFiles(const GetOptions& options, FILE* errors, int* bad) {
  for (size_t i = 1; i < options.data_names.size(); i++) {
    const char* word = options.data_names[i].c_str();
    if ((*word >= '0' && *word <= '9') || *word == '+') {
      fprintf(errors, "Bad string number: '%s'\n", word);
    } else {
      fprintf(errors,
              "String numbers name the strings of one data file, not of '%s' too "
              "(-r and -i take several)\n",
              word);
    }
    ++*bad;
  }
}

// Reads the flag letters of `arg`. -r takes the rest of it as its count, or
// else `next` when that is a number; -S takes the rest of it, or else `next`
// (nullptr when there is none). Returns how many arguments it used.
int ReadFlags(const char* arg, const char* next, GetOptions* options, FILE* errors, int* bad) {
  uint32_t n = 0;
  for (const char* p = arg + 1; *p != '\0'; p++) {
    switch (*p) {
      case '0':
        options->nul_end = true;
        break;
      case 'i':
        SetMode(GetMode::kInfo, options, errors, bad);
        break;
      case 'r':
        SetMode(GetMode::kRandom, options, errors, bad);
        if (p[1] != '\0') {
          if (!ParseNumber(p + 1, &n) || n == 0) {
            fprintf(errors, "Bad count for -r: '%s'\n", p + 1);
            ++*bad;
          }
          options->random_count = n;
          return 1;
        }
        if (next != nullptr && ParseNumber(next, &n)) {
          if (n == 0) {
            fprintf(errors, "Bad count for -r: '%s'\n", next);
            ++*bad;
          }
          options->random_count = n;
          return 2;
        }
        break;
      case 'S': {
        const char* value = p[1] != '\0' ? p + 1 : next;
        options->has_section = true;
        if (value == nullptr) {
          fprintf(errors, "No section number after -S\n");
          ++*bad;
          return 1;
        }
        if (!ParseNumber(value, &options->section)) {
          fprintf(errors, "Bad section number: '%s'\n", value);
          ++*bad;
        }
        return value == next ? 2 : 1;
      }
      default:
        fprintf(errors, "Bad flag: '%c'\n", *p);
        ++*bad;
        break;
    }
  }
  return 1;
}

// What the words say together: a data file, and numbers exactly when neither
// -r nor -i chose another output.
void CheckTogether(const GetOptions& options, FILE* errors, int* bad) {
  if (options.data_names.empty()) {
    fprintf(errors, "No data file name\n");
    ++*bad;
  }
  if (options.mode == GetMode::kNumbers) RefuseSecondFiles(options, errors, bad);
  // A word that was no number has had its message.
  if (options.mode == GetMode::kNumbers && options.numbers.empty() && !options.data_names.empty() &&
      *bad == 0) {
    fprintf(errors, "No string number\n");
    ++*bad;
  }
  if (options.mode != GetMode::kNumbers && !options.numbers.empty()) {
    fprintf(errors, "String numbers do not go with -%c\n",
            options.mode == GetMode::kInfo ? 'i' : 'r');
    ++*bad;
  }
  if (options.has_section && options.mode != GetMode::kRandom) {
    fprintf(errors, "-S goes with -r only\n");
    ++*bad;
  }
}

}  // namespace

int ReadCommandLine(int argc, char** argv, GetOptions* options, FILE* out, FILE* errors) {
  // --help and --version anywhere, even where an option would take the word
  // as its value (-S --help).
  for (int i = 1; i < argc; i++) {
    if (ReadLongOption(argv[i], "strget", Help, out)) return 0;
  }
  int bad = 0;
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      TakeWord(arg, options);
      i++;
    } else if (arg[1] == '\0') {
      Usage(out);
      return 0;
    } else {
      i += ReadFlags(arg, i + 1 < argc ? argv[i + 1] : nullptr, options, errors, &bad);
    }
  }
  CheckTogether(*options, errors, &bad);
  if (bad > 0) {
    fprintf(errors, "Use \"strget --help\" to get usage\n");
    return 255;
  }
  return -1;
}

void Usage(FILE* out) {
  fprintf(out,
          "Usage:\tstrget [ -0 ] datafile N...\n"
          "\tstrget [ -0 ] -r [ K ] [ -S I ] datafile...\n"
          "\tstrget -i datafile...\n"
          "\tN - Print string N (from 0) as stored\n"
          "\tr - Print K distinct strings (default 1) chosen at random from all the files\n"
          "\tS - Choose them from section I of each (0: before the first section marker)\n"
          "\ti - Print the header of each\n"
          "\t0 - End each string printed with a NUL\n");
}

void Help(FILE* out) {
  Usage(out);
  fprintf(out, "See the manual page strget(1): man strget\n");
}

}  // namespace strpack::get

#include "get/options.h"

#include <regex.h>

#include "run/long_option.h"

namespace strpack::get {

namespace {

// A number in decimal digits alone, at most `limit`.
bool ParseDecimal(const char* text, uint64_t limit, uint64_t* value) {
  if (*text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// A number in decimal digits alone, at most UINT32_MAX.
bool ParseNumber(const char* text, uint32_t* value) {
  uint64_t v = 0;
  if (!ParseDecimal(text, UINT32_MAX, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// How the options that choose what a run prints are named in messages.
const char* ModeName(GetMode mode) {
  switch (mode) {
    case GetMode::kNumbers:
      return "string numbers";
    case GetMode::kRandom:
      return "-r";
    case GetMode::kInfo:
      return "-i";
    case GetMode::kMatch:
      return "--match";
    case GetMode::kList:
      return "--list";
  }
  return "";
}

// -i, -r, --match and --list each choose what a run prints; only one of
// them may.
void SetMode(GetMode mode, GetOptions* options, FILE* errors, int* bad) {
  if (options->mode != GetMode::kNumbers && options->mode != mode) {
    fprintf(errors, "%s and %s do not go together\n", ModeName(options->mode), ModeName(mode));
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

// Without -r, -i, --match or --list the words after the data file are
// string numbers or, where none is given, more data files to choose from:
// a word that reads as a mistyped number is said to be one, and with
// numbers, another one as a second data file, which they do not go with.
void RefuseSecondFiles(const GetOptions& options, FILE* errors, int* bad) {
  for (size_t i = 1; i < options.data_names.size(); i++) {
    const char* word = options.data_names[i].c_str();
    if ((*word >= '0' && *word <= '9') || *word == '+') {
      fprintf(errors, "Bad string number: '%s'\n", word);
    } else if (options.numbers.empty()) {
      continue;
    } else {
      fprintf(errors,
              "String numbers name the strings of one data file, not of '%s' too "
              "(-r and -i take several)\n",
              word);
    }
    ++*bad;
  }
}

// --min-length and --max-length: a length in bytes.
void SetBound(const char* option, const char* value, uint64_t* bound, GetOptions* options,
              FILE* errors, int* bad) {
  uint64_t n = 0;
  if (value == nullptr) {
    fprintf(errors, "No length after %s\n", option);
    ++*bad;
    return;
  }
  if (!ParseDecimal(value, UINT64_MAX, &n)) {
    fprintf(errors, "Bad length for %s: '%s'\n", option, value);
    ++*bad;
    return;
  }
  options->has_bounds = true;
  *bound = n;
}

// --match and -m: the expression, checked once the command line is read.
void SetPattern(const char* option, const char* value, GetOptions* options, FILE* errors,
                int* bad) {
  SetMode(GetMode::kMatch, options, errors, bad);
  if (value == nullptr) {
    fprintf(errors, "No expression after %s\n", option);
    ++*bad;
    return;
  }
  options->pattern = value;
}

// Whether `arg` is the long option `name`, alone or with "=value" after it
// (in *value, else nullptr). A loop of its own, not strchr and a string
// compare: strget imports no more of the C library than it must.
bool IsLongOption(const char* arg, const char* name, const char** value) {
  while (*name != '\0' && *arg == *name) {
    arg++;
    name++;
  }
  if (*name != '\0' || (*arg != '\0' && *arg != '=')) return false;
  *value = *arg == '=' ? arg + 1 : nullptr;
  return true;
}

// Reads the long option `arg` ("--name" or "--name=value"); an option that
// takes a value takes `next` where `arg` has none (nullptr when there is
// none). Returns how many arguments it used.
int ReadLongWord(const char* arg, const char* next, GetOptions* options, FILE* errors, int* bad) {
  const char* value = nullptr;
  const auto taken = [&value, next] { return value != nullptr ? value : next; };
  const auto used = [&value, next] { return value != nullptr || next == nullptr ? 1 : 2; };
  if (IsLongOption(arg, "--match", &value)) {
    SetPattern("--match", taken(), options, errors, bad);
    return used();
  }
  if (IsLongOption(arg, "--min-length", &value)) {
    SetBound("--min-length", taken(), &options->bounds.min, options, errors, bad);
    return used();
  }
  if (IsLongOption(arg, "--max-length", &value)) {
    SetBound("--max-length", taken(), &options->bounds.max, options, errors, bad);
    return used();
  }
  const char* name = nullptr;
  if (IsLongOption(arg, "--list", &value)) {
    name = "--list";
    SetMode(GetMode::kList, options, errors, bad);
  } else if (IsLongOption(arg, "--ignore-case", &value)) {
    name = "--ignore-case";
    options->ignore_case = true;
  } else if (IsLongOption(arg, "--show-source", &value)) {
    name = "--show-source";
    options->show_source = true;
  } else {
    fprintf(errors, "unrecognized option '%s'\n", arg);
    ++*bad;
    return 1;
  }
  if (value != nullptr) {
    fprintf(errors, "%s takes no value: '%s'\n", name, arg);
    ++*bad;
  }
  return 1;
}

// Reads the flag letters of `arg`. -r takes the rest of it as its count, or
// else `next` when that is a number; -S and -m take the rest of it, or else
// `next` (nullptr when there is none). Returns how many arguments it used.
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
      case 'l':
        SetMode(GetMode::kList, options, errors, bad);
        break;
      case 's':
        options->show_source = true;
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
      case 'm': {
        const char* value = p[1] != '\0' ? p + 1 : next;
        SetPattern("-m", value, options, errors, bad);
        return value == next && next != nullptr ? 2 : 1;
      }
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

// A bad expression is a usage error, in the C library's words.
void CheckPattern(const GetOptions& options, FILE* errors, int* bad) {
  regex_t re;
  const int status = regcomp(&re, options.pattern.c_str(), PatternFlags(options));
  if (status == 0) {
    regfree(&re);
    return;
  }
  char why[256];
  regerror(status, &re, why, sizeof why);
  fprintf(errors, "Bad regular expression '%s': %s\n", options.pattern.c_str(), why);
  ++*bad;
}

// A number given first, where the data file's name goes: named as a string
// number, not looked for as a file. Returns whether it was.
bool RefuseNumberFirst(const GetOptions& options, FILE* errors, int* bad) {
  uint32_t n;
  if (options.data_names.size() < 2 || !ParseNumber(options.data_names[0].c_str(), &n)) {
    return false;
  }
  fprintf(errors,
          "String number '%s' before the data file's name: the name comes first, as in "
          "\"strget %s %s\" (a data file named by digits alone is given as ./%s)\n",
          options.data_names[0].c_str(), options.data_names[1].c_str(),
          options.data_names[0].c_str(), options.data_names[0].c_str());
  ++*bad;
  return true;
}

// What the words say together: a data file, string numbers only where no
// option chose another output, and each option with what it goes with.
// With neither numbers nor such an option, a string is chosen at random.
void CheckTogether(GetOptions* options, FILE* errors, int* bad) {
  if (options->data_names.empty()) {
    fprintf(errors, "No data file name\n");
    ++*bad;
  }
  if (options->mode == GetMode::kNumbers && !RefuseNumberFirst(*options, errors, bad)) {
    RefuseSecondFiles(*options, errors, bad);
  }
  if (options->mode == GetMode::kNumbers && options->numbers.empty()) {
    options->mode = GetMode::kRandom;
  }
  const GetMode mode = options->mode;
  if (mode != GetMode::kNumbers && !options->numbers.empty()) {
    fprintf(errors, "String numbers do not go with %s\n", ModeName(mode));
    ++*bad;
  }
  if (options->has_section && mode != GetMode::kRandom) {
    fprintf(errors, "-S goes with -r only\n");
    ++*bad;
  }
  if (options->has_bounds && (mode == GetMode::kNumbers || mode == GetMode::kInfo)) {
    fprintf(errors, "--min-length and --max-length go with -r, --match and --list only\n");
    ++*bad;
  }
  if (options->has_bounds && options->bounds.min > options->bounds.max) {
    fprintf(errors, "--min-length %llu is more than --max-length %llu\n",
            static_cast<unsigned long long>(options->bounds.min),
            static_cast<unsigned long long>(options->bounds.max));
    ++*bad;
  }
  if (options->ignore_case && mode != GetMode::kMatch) {
    fprintf(errors, "--ignore-case goes with --match only\n");
    ++*bad;
  }
  if (options->show_source && (mode == GetMode::kInfo || mode == GetMode::kList)) {
    fprintf(errors, "--show-source does not go with %s\n", ModeName(mode));
    ++*bad;
  }
  if (mode == GetMode::kMatch && *bad == 0) CheckPattern(*options, errors, bad);
}

}  // namespace

int PatternFlags(const GetOptions& options) {
  return REG_EXTENDED | REG_NOSUB | REG_NEWLINE | (options.ignore_case ? REG_ICASE : 0);
}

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
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg[0] != '-') {
      TakeWord(arg, options);
      i++;
    } else if (arg[1] == '\0') {
      Usage(out);
      return 0;
    } else if (arg[1] == '-') {
      i += ReadLongWord(arg, next, options, errors, &bad);
    } else {
      i += ReadFlags(arg, next, options, errors, &bad);
    }
  }
  CheckTogether(options, errors, &bad);
  if (bad > 0) {
    fprintf(errors, "Use \"strget --help\" to get usage\n");
    return 255;
  }
  return -1;
}

void Usage(FILE* out) {
  fprintf(out,
          "Usage:\tstrget [ -0s ] datafile N...\n"
          "\tstrget [ -0s ] [ -r [ K ] ] [ -S I ] [ LENGTHS ] datafile...\n"
          "\tstrget [ -0s ] -m RE [ --ignore-case ] [ LENGTHS ] datafile...\n"
          "\tstrget -l [ LENGTHS ] datafile...\n"
          "\tstrget -i datafile...\n"
          "\tN - Print string N (from 0) as stored\n"
          "\tr - Print K distinct strings (default 1) chosen at random from all the files,\n"
          "\t    never an empty one; with no N, -m, -l or -i, one string so chosen\n"
          "\tS - Choose them from section I of each (0: before the first section marker)\n"
          "\tm - (--match) Print the strings that match the extended regular expression\n"
          "\t    RE, as a text file with a %%%% line between each two\n"
          "\tl - (--list) Print each string's number and its first line\n"
          "\ts - (--show-source) Print \"[datafile:N]\" on a line before each string\n"
          "\ti - Print the header of each\n"
          "\t0 - End each string printed with a NUL\n"
          "\tLENGTHS: --min-length N, --max-length N, in bytes\n");
}

void Help(FILE* out) {
  Usage(out);
  fprintf(out, "See the manual page strget(1): man strget\n");
}

}  // namespace strpack::get

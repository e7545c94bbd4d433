#include "pack/options.h"

#include "run/long_option.h"

namespace strpack::pack {

namespace {

bool BadDelimiter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0 || u >= 0x7F || c == '-';
}

// The first name is the input's, a later one the data file's.
void TakeName(const char* arg, PackOptions* options) {
  if (!options->has_input) {
    options->input_name = arg;
    options->has_input = true;
  } else {
    options->data_name = arg;
  }
}

// Reads the flag letters of `arg`; -c takes the rest of it, or else `next`
// (nullptr when there is none). Adds its errors to *errors and returns how
// many arguments it used: 1, or 2 with `next`.
int ReadFlags(const char* arg, const char* next, PackOptions* options, FILE* out, int* errors) {
  int used = 1;
  for (const char* p = arg + 1; *p != '\0'; p++) {
    switch (*p) {
      case 'c':
        if (p[1] != '\0') {
          options->delimiter = *++p;
        } else if (next != nullptr) {
          // The next argument is used up; p[1] ends this one's letters.
          options->delimiter = next[0];
          used = 2;
        } else {
          options->delimiter = '\0';
        }
        if (BadDelimiter(options->delimiter)) {
          // The code as a signed byte widened to 16 bits, in octal.
          const auto code = static_cast<uint16_t>(
              static_cast<int16_t>(static_cast<signed char>(options->delimiter)));
          fprintf(out, "Bad delimiting character: \\%o\n", code);
          ++*errors;
        }
        break;
      case 's':
        options->silent = true;
        break;
      case 'v':
        options->silent = false;
        break;
      default:
        fprintf(out, "Bad flag: '%c'\n", *p);
        ++*errors;
        break;
    }
  }
  return used;
}

}  // namespace

int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out) {
  int errors = 0;
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    // The two long words end the run at once, wherever they stand; any other
    // word that begins with "--" is read as flag letters, as it always was.
    if (ReadLongOption(arg, "strpack", Help, out)) return 0;
    if (arg[0] != '-') {
      TakeName(arg, options);
      i++;
    } else if (arg[1] == '\0') {
      Usage(out);
      return 0;
    } else {
      i += ReadFlags(arg, i + 1 < argc ? argv[i + 1] : nullptr, options, out, &errors);
    }
  }
  if (!options->has_input) {
    fprintf(out, "No input file name\n");
    errors++;
  }
  if (options->data_name.empty() && errors == 0) {
    options->data_name = options->input_name + ".dat";
  }
  if (errors > 0) {
    fprintf(out, "Use \"strpack -\" to get usage\n");
    return 255;
  }
  return -1;
}

void Usage(FILE* out) {
  fprintf(out,
          "Usage:\tstrpack [ - ] [ -cC ] [ -sv ] inputfile [ datafile ]\n"
          "\t- - Give this usage summary\n"
          "\tc - Replace delimiting character with 'C'\n"
          "\ts - Silent.  Give no summary\n"
          "\tv - Verbose.  Give summary.  (default)\n"
          "\tDefault \"datafile\" is inputfile.dat\n");
}

void Help(FILE* out) {
  Usage(out);
  fprintf(out, "See the manual page strpack(1): man strpack\n");
}

}  // namespace strpack::pack

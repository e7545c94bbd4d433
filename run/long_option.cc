/*
 * Matches whole words only: an abbreviation such as "--vers" returns false with nothing printed.
 */
#include "run/long_option.h"

#include <cstring>

namespace strpack {

bool ReadLongOption(const char* arg, const char* program, void (*help)(FILE* out), FILE* out) {
  if (strcmp(arg, "--help") == 0) {
    help(out);
    return true;
  }
  if (strcmp(arg, "--version") != 0) return false;
  fprintf(out, "%s %s\n", program, STRPACK_VERSION);
  return true;
}

}  // namespace strpack

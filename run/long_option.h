// The two long words every program takes, "--help" and "--version", read
// from one argument.

#ifndef STRPACK_RUN_LONG_OPTION_H_
#define STRPACK_RUN_LONG_OPTION_H_

#include <cstdio>

namespace strpack {

// Handles the two long words every program takes: "--help" calls `help`,
// "--version" prints "PROGRAM VERSION", both on `out`. Returns whether
// `arg` was one of them.
bool ReadLongOption(const char* arg, const char* program, void (*help)(FILE* out), FILE* out);

}  // namespace strpack

#endif  // STRPACK_RUN_LONG_OPTION_H_

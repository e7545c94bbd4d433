// strunpack: turns a data file back into a delimited text file.

#ifndef STRPACK_UNPACK_UNPACK_H_
#define STRPACK_UNPACK_UNPACK_H_

#include <cstddef>
#include <string>

#include "io/output.h"
#include "run/blocks.h"
#include "unpack/options.h"

namespace strpack::unpack {

// A data file larger than kSmallFile is read in blocks of 1 MiB, larger than
// strpack's, since finding NULs is cheap and the system calls it saves are
// not; 2 MiB would gain a little more for 2 MiB more memory a run (the
// figures: bench/README.md).
constexpr size_t kUnpackReadSize = 2 * kReadSize;

// Writes the strings of options.data_name to options.output_name through
// *out, with a delimiter line between each two (unpack/body_copy.h). On
// failure nothing is left in place of the output and *err holds the message,
// with NameRuleHint's words where the data file does not exist. An
// allocation that fails throws std::bad_alloc, and *out may then be open:
// the caller, who owns it, aborts it.
bool UnpackFile(const UnpackOptions& options, Output* out, std::string* err);

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_UNPACK_H_

// What makes a text one that no data file can hold, and the messages that
// refuse it: a NUL byte, more strings than a data file indexes, a data file
// larger than its offsets address. Both the counting pass and the copy of a
// piped input refuse with them.

#ifndef STRPACK_PACK_LIMITS_H_
#define STRPACK_PACK_LIMITS_H_

#include <cstdint>
#include <string>

#include "pack/layout.h"

namespace strpack::pack {

// The line number of the byte at `offset` of the file open on `fd`, read
// with pread: one more than the newlines before it.
uint64_t LineOfOffset(int fd, uint64_t offset);

// "NAME: line LINE: holds a NUL byte, which a data file cannot store".
std::string NulMessage(const std::string& name, uint64_t line);

// Refuses, with the message that names `name`, a text whose tally has more
// than kMaxStrings strings or makes a data file of more than
// kMaxDataFileSize bytes.
bool WithinLimits(const std::string& name, const Tally& tally, std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_LIMITS_H_

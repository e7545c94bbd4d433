// strpack's writing pass: reads the text again (unless the counting pass
// held it whole) and copies each string's text, as the layout places it,
// into the data file with a NUL after it, checking each block it reads
// against the counting pass's hash of it before a byte of it goes out.

#ifndef STRPACK_PACK_COPY_PASS_H_
#define STRPACK_PACK_COPY_PASS_H_

#include <string>

#include "io/output.h"
#include "pack/input.h"
#include "pack/layout.h"

namespace strpack::pack {

// The message that refuses an input that changed between the passes, given
// what has become of `out`: a replaced output is dropped whole, but one
// written directly (a device, a FIFO, a descriptor) keeps what went out.
std::string ChangedMessage(const Input& input, const Output& out);

// Copies the bodies of all tally.strings strings to *out from the input's
// start: from the counting pass's block where that held the input, else
// read again. Read again, fails with ChangedMessage when a block differs
// from the one the counting pass read (its hash does), or the input's size
// or times changed.
bool CopyPass(Input* input, const Layout& layout, const Tally& tally, Output* out,
              std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_COPY_PASS_H_

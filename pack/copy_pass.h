// strpack's writing pass: reads the text again (unless the counting pass
// held it whole) and copies each string's
// text, as the layout places it, into the data file with a NUL after it,
// checking as it goes that the input still reads as it was counted.

#ifndef STRPACK_PACK_COPY_PASS_H_
#define STRPACK_PACK_COPY_PASS_H_

#include <string>

#include "io/output.h"
#include "pack/input.h"
#include "pack/layout.h"

namespace strpack::pack {

// Copies the bodies of all tally.strings strings to *out from the input's
// start: from the counting pass's block where that held the input, else
// read again. Read again, fails with ChangedMessage when the input no longer
// holds what the counting pass found, or its size or times changed.
bool CopyPass(Input* input, const Layout& layout, const Tally& tally, Output* out,
              std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_COPY_PASS_H_

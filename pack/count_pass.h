// strpack's counting pass: reads the text once, finds every string and
// delimiter line, and fills the Layout and the Tally that the writing pass
// and the index are made from.

#ifndef STRPACK_PACK_COUNT_PASS_H_
#define STRPACK_PACK_COUNT_PASS_H_

#include <string>

#include "pack/input.h"
#include "pack/layout.h"

namespace strpack::pack {

// Counts the input from its start into *layout, which has room for
// kLayoutCapacity bytes, and *tally. Refuses an input holding a NUL byte,
// and one that makes no data file (too many strings, too large).
bool CountPass(Input* input, Layout* layout, Tally* tally, std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_COUNT_PASS_H_

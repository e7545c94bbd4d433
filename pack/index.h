// The start of strpack's data file: the header and the offset table, both
// worked out from the counting pass's tally and layout alone.

#ifndef STRPACK_PACK_INDEX_H_
#define STRPACK_PACK_INDEX_H_

#include <string>

#include "io/output.h"
#include "pack/layout.h"

namespace strpack::pack {

// Writes the header and the offset table of the data file to *out.
bool WriteIndex(const Layout& layout, const Tally& tally, Output* out, std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_INDEX_H_

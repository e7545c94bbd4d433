// Text that cannot be read twice (a pipe, a FIFO, a terminal, process
// substitution): read once into a copy that can, and converted from there
// exactly as a regular file is.

#ifndef STRPACK_PACK_PIPED_INPUT_H_
#define STRPACK_PACK_PIPED_INPUT_H_

#include <cstdint>
#include <string>

#include "pack/input.h"

namespace strpack::pack {

// Bytes of a piped input kept in memory; a longer one goes to a temporary
// file. The same bound as a regular file that strpack holds whole.
constexpr uint64_t kPipedInMemory = 256 * 1024;

// Whether the input, as opened, can be read from its start a second time.
bool CanReadTwice(const Input& input);

// Reads the whole input once into an unnamed copy, kept in memory up to
// kPipedInMemory bytes and beyond that in an unnamed temporary file in
// $TMPDIR (else /tmp), and makes input->fd and input->stat the copy's. What
// arrived before the input ended is the input, even if its writer died.
// Nothing of the copy outlives the run. Fails with the read's error report,
// or "strpack: cannot keep the input from a pipe in DIR/: <system error>".
bool KeepPipedInput(Input* input, std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_PIPED_INPUT_H_

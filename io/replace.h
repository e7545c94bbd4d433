// Opening an output by name and putting it in place of its target: a regular
// file, or a name that does not exist yet, is replaced atomically through a
// temporary file in its directory that takes the old file's mode, owner,
// group, ACLs and extended attributes; anything else is written directly.
// Between OpenOutput and CommitOutput (io/commit.h) the writes go through
// io/output.h.

#ifndef STRPACK_IO_REPLACE_H_
#define STRPACK_IO_REPLACE_H_

#include <cstdint>
#include <string>

#include "io/output.h"

namespace strpack {

// Prepares `out` for writing `name`. Fails, creating nothing, when the target
// could not have been opened for writing or cannot be replaced where it is.
// At most one output of kind kNamedTemp is open at a time: its signal
// handlers know one name.
bool OpenOutput(const std::string& name, Output* out, std::string* err);

struct ResolvedName;

// OpenOutput for a name that the run resolved into *resolved at its start,
// which is not looked up again unless the file found there has gone or
// become a symbolic link since. Leaves *resolved (LeavePlace).
bool OpenResolvedOutput(const std::string& name, ResolvedName* resolved, Output* out,
                        std::string* err);

// Reserves `size` bytes for a temporary output about to be written, before
// its first byte, where PreallocationPays. Direct outputs are left alone.
// Fails, with the report, when the file system has no room for them (the
// writes would fail the same way); a file system that cannot reserve space is
// skipped silently. A size that proves too high costs nothing: the commit
// cuts the file to what was written.
bool PreallocateOutput(Output* out, uint64_t size, std::string* err);

// Drops an output that will not be committed: the temporary file goes away.
// Does nothing for an output already committed or dropped.
void AbortOutput(Output* out);

}  // namespace strpack

#endif  // STRPACK_IO_REPLACE_H_

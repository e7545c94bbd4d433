// The end of an output that was written whole: all of it out on its medium,
// then in place of its target, atomically where it replaces a file, with the
// last-moment look at what the target's name holds. An output that is not
// committed is dropped with AbortOutput (io/replace.h).

#ifndef STRPACK_IO_COMMIT_H_
#define STRPACK_IO_COMMIT_H_

#include <string>

#include "io/output.h"

namespace strpack {

// Writes out all of the output: flushed, and where it is to replace a file,
// synced, so that what follows (a summary, say) speaks of a data file
// complete on its medium. A direct output is closed too. On failure the
// output is dropped: a replaced target is as it was.
bool FinishOutput(Output* out, std::string* err);

// Puts an output that FinishOutput wrote in place of the target (a direct
// output already is). On failure the target is left as it was and nothing
// of the run's remains; what another process moved in place of the finished
// file at the rename stays, and the report names it.
bool PlaceOutput(Output* out, std::string* err);

// FinishOutput, then PlaceOutput. A directly written regular file is cut to
// what was written, not replaced.
bool CommitOutput(Output* out, std::string* err);

}  // namespace strpack

#endif  // STRPACK_IO_COMMIT_H_

// strpack's summary of a run: its four lines, where they go, and their
// write, which comes once the data file is whole and before it takes its
// name.

#ifndef STRPACK_PACK_SUMMARY_H_
#define STRPACK_PACK_SUMMARY_H_

#include <string>

#include "io/target.h"
#include "pack/layout.h"
#include "pack/options.h"

namespace strpack::pack {

// The four summary lines of a finished run.
std::string SummaryText(const PackOptions& options, const Tally& tally);

// Where the summary of a run that writes the data file named `data_name`,
// resolved into `data_target`, goes: the standard error when that name is the
// file open on the standard output (the data file then is all that goes
// there), else the standard output.
int SummaryDescriptor(const std::string& data_name, const ResolvedName& data_target);

// Writes `text` to descriptor `fd` (1 or 2), failing with
// "standard output: <system error text>" (or "standard error: ...").
bool WriteSummary(int fd, const std::string& text, std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_SUMMARY_H_

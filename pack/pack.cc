#include "pack/pack.h"

#include <unistd.h>

#include "io/commit.h"
#include "io/guards.h"
#include "io/replace.h"
#include "pack/copy_pass.h"
#include "pack/count_pass.h"
#include "pack/index.h"
#include "pack/piped_input.h"
#include "pack/summary.h"

namespace strpack::pack {

namespace {

// The summary, where one is asked for, goes out once the data file is
// complete and before it takes its name: a summary is only printed for a
// data file wholly written, and a run whose summary fails replaces nothing.
bool WriteRunSummary(const PackRun& run, std::string* err) {
  return run.summary_fd < 0 ||
         WriteSummary(run.summary_fd, SummaryText(run.options, run.tally), err);
}

// An input that cannot be read twice is read once into a copy that can,
// whose block is then sized as a regular file's.
bool KeepIfPiped(PackRun* run, size_t block_size, std::string* err) {
  Input* const input = &run->input;
  if (CanReadTwice(*input)) return true;
  if (!KeepPipedInput(input, err)) return false;
  MakeFittedBlock(input->stat, block_size, kCarry, &input->block);
  return true;
}

}  // namespace

bool PrepareInput(PackRun* run, size_t block_size, std::string* err) {
  return PrepareInput(run, block_size, InputReading::kTwoPasses, err);
}

bool PrepareInput(PackRun* run, size_t block_size, InputReading reading, std::string* err) {
  const PackOptions& options = run->options;
  ResolveName(options.data_name, &run->data_target);
  if (!RefuseClosedStandardStream(options.input_name, err) ||
      !RefuseClosedStandardStream(run->data_target, options.data_name, err) ||
      !OpenInputFile(options.input_name, options.delimiter, block_size, reading, &run->input,
                     err)) {
    return false;
  }
  const RunFiles files = {options.input_name, run->input.stat, true, options.data_name,
                          run->data_target};
  if (!RefuseOutputOverInput(files, "input file", err)) return false;
  if (run->summary_fd == STDOUT_FILENO) {
    run->summary_fd = SummaryDescriptor(options.data_name, run->data_target);
  }
  return KeepIfPiped(run, block_size, err);
}

bool CountInput(PackRun* run, std::string* err) {
  // Pages that are not reached cost nothing.
  run->layout.bytes.reset(new uint8_t[kLayoutCapacity]);
  run->layout.starts.reset(new uint32_t[kMaxStrings]);
  return CountPass(&run->input, &run->layout, &run->tally, err);
}

bool MakeDataFile(PackRun* run, std::string* err) {
  Output* const out = &run->output;
  if (!OpenResolvedOutput(run->options.data_name, &run->data_target, out, err)) return false;
  const uint64_t size = DataFileSize(run->tally);
  MapOutputAhead(out, size);
  const bool ok = PreallocateOutput(out, size, err) &&
                  WriteIndex(run->layout, run->tally, out, err) &&
                  CopyPass(&run->input, run->layout, run->tally, out, err) &&
                  FinishOutput(out, err) && WriteRunSummary(*run, err) && PlaceOutput(out, err);
  if (!ok) AbortOutput(out);
  return ok;
}

void CloseInput(PackRun* run) {
  CloseInputFile(&run->input);
  LeavePlace(&run->data_target.place);
}

bool PackFile(PackRun* run, std::string* err) {
  const bool ok = PrepareInput(run, kReadSize, InputReading::kOnceWhenHeld, err) &&
                  CountInput(run, err) && MakeDataFile(run, err);
  CloseInput(run);
  return ok;
}

}  // namespace strpack::pack

/*
 * Carries out one strget request and turns its result into an Outcome. PrintAsked sends string
 * numbers to PrintNumbers, which opens a single file itself, and every other mode to
 * PrintFromFiles, which opens all files once through OpenEach and then hands the shared DataFiles
 * to the mode's printer. Output gathers in one Printer, flushed at the end on success and failure
 * alike.
 */
#include "get/get.h"

#include "common/messages.h"
#include "get/files.h"
#include "get/list.h"
#include "get/match.h"
#include "get/reading.h"

namespace strpack::get {

namespace {

StringForm FormOf(const GetOptions& options) { return {options.show_source, options.nul_end}; }

// Uses the first data name only, so there must be one. All numbers are checked before the first
// string is read: asking for 2 and then a number past the end prints neither.
bool PrintNumbers(const GetOptions& options, Printer* printer, std::string* err) {
  DataFile file;
  if (!OpenData(options.data_names[0], &file, err)) return false;
  bool ok = CheckNumbers(file, options.numbers, err);
  RawText text;
  for (size_t i = 0; ok && i < options.numbers.size(); i++) {
    const uint32_t n = options.numbers[i];
    ok = ReadWhole(file, n, &text, err) && PrintStored(printer, FormOf(options), file.name, n,
                                                       std::string_view(text.data, text.size), err);
  }
  // One buffer serves every string of the loop and is released here on success and failure alike.
  FreeRawText(&text);
  CloseData(&file);
  return ok;
}

Outcome PrintRandom(const GetOptions& options, RandomBytes random, DataFiles* files,
                    Printer* printer, std::string* err) {
  SplitMix mix;
  if (!SeedSplitMix(random, &mix, err)) return Outcome::kFailed;
  std::vector<Pick> picks;
  const Outcome chosen = ChooseStrings(options, Numbers{NextSplitMix, &mix}, files, &picks, err);
  // kNothing and kFailed go back to the caller as they are, before any string is read.
  if (chosen != Outcome::kPrinted) return chosen;
  RawText text;
  bool ok = true;
  for (size_t i = 0; ok && i < picks.size(); i++) {
    const Pick& p = picks[i];
    // Picks are printed in the order given, so files may alternate: picks from files 0, 1, 0 open
    // file 0 twice, and its header is compared again the second time.
    ok = OpenNth(files, p.file, err) && ReadWhole(files->file, p.index, &text, err) &&
         PrintStored(printer, FormOf(options), files->names[p.file], p.index,
                     std::string_view(text.data, text.size), err);
  }
  FreeRawText(&text);
  return ok ? Outcome::kPrinted : Outcome::kFailed;
}

// The header of each file; with several, each after a "file: NAME" line.
bool PrintHeaders(const DataFiles& files, Printer* printer, std::string* err) {
  for (size_t f = 0; f < files.names.size(); f++) {
    if (files.names.size() > 1 && !Print(printer, "file: " + files.names[f] + "\n", err)) {
      return false;
    }
    if (!Print(printer, HeaderLines(files.headers[f]), err)) return false;
  }
  return true;
}

// What the files are asked for, once each is opened and checked.
Outcome PrintFromFiles(const GetOptions& options, RandomBytes random, Printer* printer,
                       std::string* err) {
  DataFiles files;
  Outcome outcome = Outcome::kFailed;
  if (OpenEach(options.data_names, &files, err)) {
    switch (options.mode) {
      case GetMode::kNumbers:
        // PrintAsked sends this mode to PrintNumbers instead; here the outcome would stay kFailed.
        break;
      case GetMode::kRandom:
        outcome = PrintRandom(options, random, &files, printer, err);
        break;
      case GetMode::kInfo:
        outcome = PrintHeaders(files, printer, err) ? Outcome::kPrinted : Outcome::kFailed;
        break;
      case GetMode::kMatch:
        outcome = PrintMatches(options, &files, printer, err);
        break;
      case GetMode::kList:
        outcome = PrintList(options, &files, printer, err) ? Outcome::kPrinted : Outcome::kFailed;
        break;
    }
  }
  // Closes whichever file the mode left open, and does nothing after a failed OpenEach, which
  // leaves none.
  CloseOpen(&files);
  return outcome;
}

}  // namespace

bool CheckNumbers(const DataFile& file, const std::vector<uint32_t>& numbers, std::string* err) {
  for (const uint32_t n : numbers) {
    // Strings are numbered from 0: with a count of 10, 9 passes and 10 fails. An empty list
    // passes.
    if (n >= file.header.count) {
      *err = NoString(file.name, n, file.header.count);
      return false;
    }
  }
  return true;
}

std::string HeaderLines(const Header& header) {
  std::string lines = "count: " + std::to_string(header.count) + "\n";
  lines += "longest: " + std::to_string(header.longest) + "\n";
  lines += "shortest: " + std::to_string(header.shortest) + "\n";
  for (int slot = 0; slot < kSectionSlots; slot++) {
    lines +=
        "section" + std::to_string(slot + 1) + ": " + std::to_string(header.sections[slot]) + "\n";
  }
  return lines;
}

Outcome PrintAsked(const GetOptions& options, RandomBytes random, Printer* printer,
                   std::string* err) {
  Outcome outcome = Outcome::kFailed;
  if (options.mode == GetMode::kNumbers) {
    outcome = PrintNumbers(options, printer, err) ? Outcome::kPrinted : Outcome::kFailed;
  } else {
    outcome = PrintFromFiles(options, random, printer, err);
  }
  // What was printed before a failure goes out; the failure is reported.
  std::string flush_err;
  // The flush has its own message so that an earlier failure keeps the one it set. A failed flush
  // turns kPrinted and kNothing alike into kFailed.
  if (!FlushPrinter(printer, &flush_err) && outcome != Outcome::kFailed) {
    *err = flush_err;
    outcome = Outcome::kFailed;
  }
  return outcome;
}

}  // namespace strpack::get

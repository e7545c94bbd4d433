#include "pack/count_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "pack/kernels.h"
#include "pack/limits.h"
#include "pack/scanner.h"

namespace strpack::pack {

namespace {

// Fills in the tally's longest and shortest string from the layout's
// starts. An input past kMaxStrings strings, or whose bodies take 4 GiB or
// more, whose starts do not tell, is refused (WithinLimits).
void CountLengths(const Layout& layout, Tally* tally) {
  const size_t count = static_cast<size_t>(std::min<uint64_t>(tally->strings, kMaxStrings));
  const uint32_t* const starts = layout.starts.get();
  uint32_t longest, shortest;
  Kernels().lengths_before_last(starts, count, &longest, &shortest);
  const uint64_t last = tally->body_bytes - starts[count - 1] - 1;
  tally->longest = std::max<uint64_t>(longest, last);
  tally->shortest = std::min<uint64_t>(shortest, last);
}

// Makes the scan copy the bodies of an input that the block holds whole,
// `size` bytes in a buffer of `capacity`, into the layout's bodies: at most
// one byte more than the input, as each delimiter line takes two bytes or
// more and stands for one NUL, and room for a short move past the last.
void HoldText(const char* block, size_t size, size_t capacity, Scanner* scan, Layout* layout) {
  layout->bodies.reset(new char[size + 1 + kHeldSlack]);
  const uintptr_t short_src_last = reinterpret_cast<uintptr_t>(block) + capacity - kShortMove;
  scan->held = HeldText{block, block + size, short_src_last, layout->bodies.get()};
}

// Finds the strings, their lengths and the delimiter lines, and refuses an
// input holding a NUL byte. Where the first block holds the whole input, and
// the file's size is what it said, the input is marked held, and its bodies
// are copied out as they are found in place of the layout's numbers.
bool CountText(Input* input, Layout* layout, Tally* tally, std::string* err) {
  if (!StartPass(input, err)) return false;
  char* const block = input->block.data;
  Scanner scan{input->delimiter, layout->bytes.get() + layout->used, layout->starts.get(), *tally};
  StartBlockHashes(S_ISREG(input->stat.st_mode), static_cast<uint64_t>(input->stat.st_size),
                   input->block.size, &layout->hashes);
  BlockHashRun hashing;
  bool whole = false;
  ssize_t n = ReadFirstBlock(input, &whole, err);
  // A file that grew or shrank while it was read, or that has no size, is
  // read again and checked; one held must not have changed during its read.
  const bool held = n >= 0 && whole && input->reading == InputReading::kOnceWhenHeld &&
                    S_ISREG(input->stat.st_mode) && input->stat.st_size == n;
  if (held) HoldText(block, static_cast<size_t>(n), input->block.size, &scan, layout);
  // A block that ends the input is scanned to its end; the bytes are left
  // where they are. Otherwise the bytes left unscanned at the end of one
  // block are carried to just before the next, so that reads stay
  // block-aligned.
  size_t carry = 0;
  uint64_t pos = 0;  // input offset of block[0]
  for (;;) {
    if (n < 0) return false;
    const size_t have = carry + static_cast<size_t>(n);
    const bool last = n == 0 || whole;
    const size_t limit = last ? have : (have > kLookahead ? have - kLookahead : 0);
    const InputWindow view = {block - carry, have, pos - carry, input->block.size + carry};
    if (!Kernels().scan_block(&scan, view, limit)) {
      // A file that shrank during the read can give zeros where its bytes
      // were: a NUL counts only in a file unchanged since the open.
      if (CheckUnchanged(*input, err)) {
        *err = NulMessage(input->name, LineOfOffset(input->fd, scan.nul_at));
      }
      return false;
    }
    pos += static_cast<uint64_t>(n);
    if (last) break;
    RecordBlock(block, static_cast<size_t>(n), &hashing, &layout->hashes);
    // The unscanned bytes go before the next block, and the byte before
    // them, which tells whether the first of them starts a line.
    carry = have - limit;
    memmove(block - carry - 1, view.data + limit - 1, carry + 1);
    n = ReadInputBlock(input, err);
  }
  if (scan.in_delimiter_line) EndDelimiterLine<ScanMode::kLayout>(&scan, pos, scan.counted);
  if (held) {
    EndString<ScanMode::kHeld>(&scan, false, pos, scan.counted);
  } else {
    EndString<ScanMode::kLayout>(&scan, false, pos, scan.counted);
  }
  *tally = scan.tally;
  CountLengths(*layout, tally);
  layout->used = static_cast<size_t>(scan.layout_end - layout->bytes.get());
  tally->input_size = pos;
  input->held = held;
  // A block that ended the input is hashed only where it is read again.
  if (whole && !input->held && pos > 0) {
    RecordBlock(block, static_cast<size_t>(pos), &hashing, &layout->hashes);
  }
  FinishRecording(hashing, &layout->hashes);
  return !input->held || CheckHeldRead(*input, pos, Kernels().same_bytes, err);
}

}  // namespace

bool CountPass(Input* input, Layout* layout, Tally* tally, std::string* err) {
  return CountText(input, layout, tally, err) && WithinLimits(input->name, *tally, err);
}

}  // namespace strpack::pack

#include "pack/copy_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "pack/block_hash.h"

namespace strpack::pack {

std::string ChangedMessage(const Input& input, const Output& out) {
  const OutputKind kind = out.target.kind;
  const bool direct = kind == OutputKind::kDescriptor || kind == OutputKind::kDirectOpen;
  if (direct && out.written > 0) {
    return input.name + ": changed while it was being read; the data file written to " + out.name +
           " is incomplete";
  }
  return input.name + ": changed while it was being read; data file not written";
}

namespace {

// The input as the writing pass reads it: block by block, each checked
// against the counting pass's hashes. The output may hold pieces of the
// block, written in place.
struct CopyReader {
  Input* input;
  InputWindow window;
  const BlockHashes* hashes;
  BlockHashRun hashing;
  uint64_t input_size;  // as the counting pass read it
  Output* out;
};

// Reads the block after the window into it and checks it. At the end of the
// input the window is empty.
bool ReadCheckedBlock(CopyReader* reader, std::string* err) {
  InputWindow* const w = &reader->window;
  char* const block = reader->input->block.data;
  if (!FlushPieces(reader->out, err)) return false;
  w->pos += w->n;
  const ssize_t got = ReadInputBlock(reader->input, err);
  if (got < 0) return false;
  w->n = static_cast<size_t>(got);
  const bool same = w->n != 0 ? CheckBlock(*reader->hashes, block, w->n, &reader->hashing)
                              : FinishChecking(*reader->hashes, reader->hashing);
  if (!same) {
    *err = ChangedMessage(*reader->input, *reader->out);
    return false;
  }
  return true;
}

// Copies strings from the cursor's on, with their NULs, while they lie
// whole in the window, follow a delimiter line of under 64 bytes (one byte
// of the layout), are too short to be written in place, fit the output's
// buffer and are not the last: what most strings do. A text that holds a CR
// goes too where its CR LF pairs are under 128 (one byte more) and the byte
// after it is in the window, which tells of its last CR. The cursor stands
// before the first string not copied.
void CopyWholeStrings(const InputWindow& w, LayoutCursor* cursor, Output* out) {
  char* const start = OutputSpace(out);
  char* dst = start;
  char* const dst_end = start + OutputRoom(*out);
  // Locals: the stores into the output's buffer could change what a pointer
  // or reference reaches, for all the compiler knows, and it would read the
  // window and the cursor again after each string.
  const char* const data = w.data;
  const uint64_t pos = w.pos;
  const uint64_t window_end = w.pos + w.n;
  // The last address from which kShortMove bytes lie within the window's
  // buffer, as a number: below the buffer where it is smaller.
  const uintptr_t short_src_last = reinterpret_cast<uintptr_t>(w.data) + w.capacity - kShortMove;
  const uint32_t* const starts = cursor->starts;
  const uint8_t* next = cursor->next;
  uint64_t index = cursor->index;
  uint64_t end = cursor->end;
  // Each string but the last has the next one's start, which ends its body.
  const uint64_t last = cursor->count - 1;
  while (index < last) {
    const uint8_t gap = *next;
    if ((gap & 0x81) != 0) [[unlikely]] {
      if ((gap & 0x80) != 0 || (next[1] & 0x80) != 0) break;  // numbers of more bytes
      const uint64_t begin = end + (gap >> 1);
      const uint64_t length = starts[index + 1] - starts[index] - 1;
      const uint64_t text = length + next[1];
      if (begin + text >= window_end || text >= kInPlaceMin ||
          text + kShortMove >= static_cast<uint64_t>(dst_end - dst)) {
        break;
      }
      // A body of another length leaves the string to CopyString, which
      // tells of the change.
      const char* const src = data + (begin - pos);
      if (CopyTextWithCr(src, text, data + (window_end - pos), dst) != length) break;
      dst[length] = '\0';
      dst += length + 1;
      next += 2;
      index++;
      end = begin + text;
      continue;
    }
    const uint64_t begin = end + (gap >> 1);
    const uint64_t text = starts[index + 1] - starts[index] - 1;
    // Room for a fixed-size move too: the few strings at the room's end go
    // the other way.
    if (begin + text > window_end || text >= kInPlaceMin ||
        text + kShortMove >= static_cast<uint64_t>(dst_end - dst)) {
      break;
    }
    const char* const src = data + (begin - pos);
    // A short text goes as one fixed-size move when its bytes lie within the
    // window's buffer (the output's room has them): the next string or the
    // room's end overwrites what follows the text.
    MoveText(dst, src, text, short_src_last);
    dst[text] = '\0';
    dst += text + 1;
    next++;
    index++;
    end = begin + text;
  }
  cursor->next = next;
  cursor->index = index;
  cursor->end = end;
  AdvanceOutput(out, static_cast<size_t>(dst - start));
}

// A string's text being copied piece by piece, each CR LF pair becoming an
// LF where the text holds a CR.
struct TextCopy {
  Output* out;
  bool has_cr;
  bool pending_cr = false;  // a CR ended the previous piece
  uint64_t length = 0;      // bytes written
};

// Adds a piece of the text, from the input block or a lone CR.
bool WriteTextBytes(TextCopy* copy, const char* data, size_t size, std::string* err) {
  copy->length += size;
  return WriteBlockPiece(copy->out, data, size, err);
}

// Copies the window's data[begin, end), text of the string. A CR at the end
// of the window waits for the next byte.
bool WriteText(const InputWindow& w, size_t begin, size_t end, TextCopy* copy, std::string* err) {
  if (copy->pending_cr) {
    copy->pending_cr = false;
    if (w.data[begin] != '\n' && !WriteTextBytes(copy, "\r", 1, err)) return false;
  }
  while (begin < end) {
    const size_t stop = copy->has_cr ? FindByte(w.data, begin, end, '\r') : end;
    if (!WriteTextBytes(copy, w.data + begin, stop - begin, err)) return false;
    if (stop == end) break;
    if (stop + 1 == w.n) {
      copy->pending_cr = true;
    } else if (w.data[stop + 1] != '\n' && !WriteTextBytes(copy, "\r", 1, err)) {
      return false;
    }
    begin = stop + 1;
  }
  return true;
}

// Ends the text: a CR still waiting ended the input, and stays.
bool FinishText(TextCopy* copy, std::string* err) {
  if (!copy->pending_cr) return true;
  copy->pending_cr = false;
  return WriteTextBytes(copy, "\r", 1, err);
}

// Copies one string that CopyWholeStrings left, reading blocks as it goes,
// and its NUL; checks that it has the length the counting pass found.
bool CopyString(CopyReader* reader, const TextSpan& span, Output* out, std::string* err) {
  const InputWindow& w = reader->window;
  TextCopy copy{out, span.has_cr};
  uint64_t from = span.begin;
  while (from < span.end) {
    while (from >= w.pos + w.n) {
      if (!ReadCheckedBlock(reader, err)) return false;
      if (w.n == 0) {
        *err = ChangedMessage(*reader->input, *reader->out);
        return false;
      }
    }
    const size_t begin = static_cast<size_t>(from - w.pos);
    const size_t end = static_cast<size_t>(std::min<uint64_t>(span.end - w.pos, w.n));
    if (!WriteText(w, begin, end, &copy, err)) return false;
    from = w.pos + end;
  }
  if (!FinishText(&copy, err)) return false;
  if (StringLength(span) != copy.length) {
    *err = ChangedMessage(*reader->input, *reader->out);
    return false;
  }
  return WriteOutput(out, "", 1, err);
}

// Reads the rest of the input, the last delimiter line if any, where the
// check of the delimiter lines ends, and checks the file's size and times.
bool FinishReading(CopyReader* reader, std::string* err) {
  do {
    if (!ReadCheckedBlock(reader, err)) return false;
  } while (reader->window.n != 0);
  const Input& input = *reader->input;
  struct stat st;
  if (reader->window.pos != reader->input_size || fstat(input.fd, &st) != 0 ||
      !SameVersion(st, input.stat)) {
    *err = ChangedMessage(input, *reader->out);
    return false;
  }
  return true;
}

}  // namespace

bool CopyPass(Input* input, const Layout& layout, const Tally& tally, Output* out,
              std::string* err) {
  // A held input's bodies were copied by the counting pass, as counted:
  // nothing to read or check.
  if (input->held) {
    return WriteBlockPiece(out, layout.bodies.get(), static_cast<size_t>(tally.body_bytes), err);
  }
  if (!StartPass(input, err)) return false;
  CopyReader reader{input,
                    InputWindow{input->block.data, 0, 0, input->block.size},
                    &layout.hashes,
                    BlockHashRun{},
                    tally.input_size,
                    out};
  LayoutCursor cursor = StartLayout(layout, tally);
  while (cursor.index < cursor.count) {
    CopyWholeStrings(reader.window, &cursor, out);
    if (cursor.index == cursor.count) break;
    if (!CopyString(&reader, NextText(&cursor), out, err)) return false;
  }
  return FinishReading(&reader, err);
}

}  // namespace strpack::pack

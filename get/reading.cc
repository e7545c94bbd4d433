#include "get/reading.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/header.h"
#include "common/messages.h"
#include "common/sys.h"
#include "io/guards.h"

namespace strpack::get {

namespace {

// Table entries [first, first + n) of `file`, decoded into entries[0 .. n).
bool ReadEntries(const DataFile& file, uint32_t first, uint32_t n, std::vector<uint32_t>* entries,
                 std::vector<char>* raw, std::string* err) {
  raw->resize(uint64_t{kOffsetSize} * n);
  const ssize_t got =
      PreadFull(file.fd, raw->data(), raw->size(), kHeaderSize + uint64_t{kOffsetSize} * first);
  if (got < 0) {
    *err = ErrorReport(file.name);
    return false;
  }
  if (static_cast<size_t>(got) < raw->size()) {
    *err = NotValid(file.name, "shorter than its offset table");
    return false;
  }
  entries->resize(n);
  for (uint32_t i = 0; i < n; i++) (*entries)[i] = DecodeFixed32(raw->data() + kOffsetSize * i);
  return true;
}

// The checks a string's read makes of its entry `begin` and of the next
// one, `next` (where `has_next`), in the reading library's words and order.
bool CheckEntry(const DataFile& file, uint64_t begin, bool has_next, uint64_t next,
                std::string* err) {
  if (begin < BodiesOffset(file.header.count)) {
    *err = NotValid(file.name, "an offset points into the header or table");
    return false;
  }
  if (file.size_known && begin >= file.size) {
    *err = NotValid(file.name, "a table entry points past its end");
    return false;
  }
  if (has_next && next <= begin) {
    *err = NotValid(file.name, "a table entry is out of order");
    return false;
  }
  return true;
}

bool ReadLengthsOrThrow(const DataFile& file, uint32_t begin, uint32_t end,
                        std::vector<uint32_t>* lengths, std::string* err) {
  const uint32_t count = file.header.count;
  const uint32_t stop = end < count ? end + 1 : count;
  std::vector<uint32_t> entries;
  std::vector<char> raw;
  lengths->clear();
  if (begin >= end) return true;
  if (!ReadEntries(file, begin, stop - begin, &entries, &raw, err)) return false;
  lengths->resize(end - begin);
  for (uint32_t k = begin; k < end; k++) {
    const uint64_t at = entries[k - begin];
    const bool has_next = k + 1 < count;
    const uint64_t next = has_next ? entries[k + 1 - begin] : 0;
    if (!CheckEntry(file, at, has_next, next, err)) return false;
    if (has_next) {
      (*lengths)[k - begin] = static_cast<uint32_t>(next - at - 1);
    } else if (file.size_known) {
      // The last string's NUL is the file's last byte.
      (*lengths)[k - begin] = static_cast<uint32_t>(file.size - at - 1);
    } else {
      RawText text;
      const bool ok = ReadWhole(file, k, &text, err);
      (*lengths)[k - begin] = static_cast<uint32_t>(text.size);
      FreeRawText(&text);
      if (!ok) return false;
    }
  }
  return true;
}

bool VisitRunsOrThrow(const DataFile& file, VisitRun visit, void* state, std::string* err) {
  const uint32_t count = file.header.count;
  std::vector<uint32_t> offsets;
  std::vector<char> raw;
  if (!ReadEntries(file, 0, count, &offsets, &raw, err)) return false;
  for (uint32_t k = 0; k < count; k++) {
    if (!CheckEntry(file, offsets[k], k + 1 < count, k + 1 < count ? offsets[k + 1] : 0, err)) {
      return false;
    }
  }
  // Not filled before the reads fill them, as a vector would be.
  const std::unique_ptr<char[]> bytes(new char[kScanBlock]);
  const std::unique_ptr<uint32_t[]> begins(new uint32_t[count]), ends(new uint32_t[count]);
  RawText alone;
  bool ok = true;
  uint32_t i = 0;
  while (ok && i < count) {
    const uint64_t start = offsets[i];
    const ssize_t got = PreadFull(file.fd, bytes.get(), kScanBlock, start);
    if (got < 0) {
      *err = ErrorReport(file.name);
      ok = false;
      break;
    }
    // The strings whose bytes up to the next entry lie in the block and end
    // there with their NUL, as in every data file strpack writes.
    uint32_t k = i;
    for (; k < count; k++) {
      const uint64_t from = offsets[k] - start;
      const uint64_t to = k + 1 < count ? offsets[k + 1] - start : static_cast<uint64_t>(got);
      if (to > static_cast<uint64_t>(got)) break;
      const void* const nul = memchr(bytes.get() + from, '\0', to - from);
      if (nul == nullptr) break;
      begins[k - i] = static_cast<uint32_t>(from);
      ends[k - i] = static_cast<uint32_t>(static_cast<const char*>(nul) - bytes.get());
    }
    if (k > i) {
      ok = visit(state, {i, k - i, bytes.get(), begins.get(), ends.get()}, err);
      i = k;
      continue;
    }
    // String i is read alone: longer than a block, or its NUL lies past the
    // next entry, where a read of it finds it too.
    ok = ReadWhole(file, i, &alone, err);
    if (ok) {
      const uint32_t begin = 0, end = static_cast<uint32_t>(alone.size);
      ok = visit(state, {i, 1, alone.data, &begin, &end}, err);
    }
    i++;
  }
  FreeRawText(&alone);
  return ok;
}

// VisitStrings through VisitRuns.
struct EachString {
  VisitString visit;
  void* state;
};

bool VisitEachString(void* state, const StringRun& run, std::string* err) {
  const EachString& each = *static_cast<EachString*>(state);
  for (uint32_t k = 0; k < run.count; k++) {
    const std::string_view text(run.text + run.begins[k], run.ends[k] - run.begins[k]);
    if (!each.visit(each.state, run.first + k, text, err)) return false;
  }
  return true;
}

}  // namespace

bool OpenData(const std::string& name, DataFile* file, std::string* err) {
  try {
    return RefuseClosedStandardStream(name, err) && OpenDataFile(name, file, err);
  } catch (const std::bad_alloc&) {
    *err = ErrorMessage(name, ENOMEM);
    return false;
  }
}

void CloseData(DataFile* file) { CloseDataFile(file); }

bool ReadLengths(const DataFile& file, uint32_t begin, uint32_t end, std::vector<uint32_t>* lengths,
                 std::string* err) {
  try {
    return ReadLengthsOrThrow(file, begin, end, lengths, err);
  } catch (const std::bad_alloc&) {
    *err = ErrorMessage(file.name, ENOMEM);
    return false;
  }
}

bool StringLength(const DataFile& file, uint32_t index, uint64_t* length, std::string* err) {
  const uint32_t count = file.header.count;
  if (index >= count) {
    *err = NoString(file.name, index, count);
    return false;
  }
  const bool has_next = index + 1 < count;
  char raw[2 * kOffsetSize];
  const size_t want = has_next ? 2 * kOffsetSize : kOffsetSize;
  const ssize_t got = PreadFull(file.fd, raw, want, kHeaderSize + uint64_t{kOffsetSize} * index);
  if (got < 0) {
    *err = ErrorReport(file.name);
    return false;
  }
  if (static_cast<size_t>(got) < want) {
    *err = NotValid(file.name, "shorter than its offset table");
    return false;
  }
  const uint64_t at = DecodeFixed32(raw);
  const uint64_t next = has_next ? DecodeFixed32(raw + kOffsetSize) : 0;
  if (!CheckEntry(file, at, has_next, next, err)) return false;
  if (has_next || file.size_known) {
    *length = (has_next ? next : file.size) - at - 1;
    return true;
  }
  std::vector<uint32_t> lengths;
  if (!ReadLengths(file, index, index + 1, &lengths, err)) return false;
  *length = lengths[0];
  return true;
}

bool ReadWhole(const DataFile& file, uint32_t index, RawText* text, std::string* err) {
  try {
    return ReadRawString(file, index, text, err);
  } catch (const std::bad_alloc&) {
    *err = ErrorMessage(file.name, ENOMEM);
    return false;
  }
}

bool VisitRuns(const DataFile& file, VisitRun visit, void* state, std::string* err) {
  try {
    return VisitRunsOrThrow(file, visit, state, err);
  } catch (const std::bad_alloc&) {
    *err = ErrorMessage(file.name, ENOMEM);
    return false;
  }
}

bool VisitStrings(const DataFile& file, VisitString visit, void* state, std::string* err) {
  EachString each{visit, state};
  return VisitRuns(file, VisitEachString, &each, err);
}

}  // namespace strpack::get

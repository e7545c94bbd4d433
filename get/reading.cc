#include "get/reading.h"

#include <cstring>
#include <memory>

#include "common/sys.h"
#include "get/memory.h"
#include "io/guards.h"

namespace strpack::get {

namespace {

// The whole table of `file` into *offsets, and a source for the core that
// reads string entries from it rather than from the file.
bool ReadTableOf(const DataFile& file, std::vector<uint32_t>* offsets, strpack_source* source,
                 std::string* err) {
  *source = core::SourceOf(file);
  offsets->resize(source->count);
  strpack_failure failure;
  if (source->count > 0 && !strpack_core_read_table(source, offsets->data(), &failure)) {
    return core::Fail(failure, file.name, err);
  }
  source->offsets = offsets->data();
  return true;
}

// String `index`'s entry and the next one's (0 for the last string), checked
// by the core as a read of it checks them.
bool ExtentOf(const DataFile& file, const strpack_source& source, uint32_t index, uint64_t* begin,
              uint64_t* next, std::string* err) {
  strpack_failure failure;
  return strpack_core_extent(&source, index, begin, next, &failure) ||
         core::Fail(failure, file.name, err);
}

// The length of the string at `begin`, the next at `next`, where the entries
// alone tell it: false for the last string of a file of unknown size.
bool LengthFromEntries(const DataFile& file, uint32_t index, uint64_t begin, uint64_t next,
                       uint64_t* length) {
  if (index + 1 < file.header.count) {
    *length = next - begin - 1;
    return true;
  }
  if (!file.size_known) return false;
  // The last string's NUL is the file's last byte.
  *length = file.size - begin - 1;
  return true;
}

// The length of string `index` read whole, for one LengthFromEntries cannot
// tell.
bool LengthFromRead(const DataFile& file, uint32_t index, uint64_t* length, std::string* err) {
  RawText text;
  const bool ok = ReadWhole(file, index, &text, err);
  *length = text.size;
  FreeRawText(&text);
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
  NameInWantOfMemory(&name);
  return RefuseClosedStandardStream(name, err) && OpenDataFile(name, file, err);
}

void CloseData(DataFile* file) {
  CloseDataFile(file);
  NameInWantOfMemory(nullptr);
}

bool ReadLengths(const DataFile& file, uint32_t begin, uint32_t end, std::vector<uint32_t>* lengths,
                 std::string* err) {
  lengths->clear();
  if (begin >= end) return true;
  std::vector<uint32_t> offsets;
  strpack_source source;
  if (!ReadTableOf(file, &offsets, &source, err)) return false;
  lengths->resize(end - begin);
  for (uint32_t k = begin; k < end; k++) {
    uint64_t at = 0, next = 0, length = 0;
    if (!ExtentOf(file, source, k, &at, &next, err)) return false;
    if (!LengthFromEntries(file, k, at, next, &length) && !LengthFromRead(file, k, &length, err)) {
      return false;
    }
    (*lengths)[k - begin] = static_cast<uint32_t>(length);
  }
  return true;
}

bool StringLength(const DataFile& file, uint32_t index, uint64_t* length, std::string* err) {
  const strpack_source source = core::SourceOf(file);
  uint64_t begin = 0, next = 0;
  return ExtentOf(file, source, index, &begin, &next, err) &&
         (LengthFromEntries(file, index, begin, next, length) ||
          LengthFromRead(file, index, length, err));
}

bool ReadWhole(const DataFile& file, uint32_t index, RawText* text, std::string* err) {
  return ReadRawString(file, index, text, err);
}

bool VisitRuns(const DataFile& file, VisitRun visit, void* state, std::string* err) {
  const uint32_t count = file.header.count;
  std::vector<uint32_t> offsets;
  strpack_source source;
  if (!ReadTableOf(file, &offsets, &source, err)) return false;
  for (uint32_t k = 0; k < count; k++) {
    uint64_t begin = 0, next = 0;
    if (!ExtentOf(file, source, k, &begin, &next, err)) return false;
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

bool VisitStrings(const DataFile& file, VisitString visit, void* state, std::string* err) {
  EachString each{visit, state};
  return VisitRuns(file, VisitEachString, &each, err);
}

}  // namespace strpack::get

// Arbitrary bytes as a data file, through the extraction, through the
// reading library's C++ and C interfaces (each string by its entries, and
// with the whole table read) and through strget's choice of strings across
// files: none may crash, hang or read out of bounds; the extraction either
// refuses the file, creating nothing, or writes exactly the copy that the
// file's bytes call for; every string read through the table is the run of
// bytes from its entry to the next NUL, whole or cut to the caller's buffer;
// each section strget draws from holds the strings strunpack puts there.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "get/get.h"
#include "lib/datafile.h"
#include "lib/strpack.h"
#include "tests/model.h"
#include "unpack/kernels.h"
#include "unpack/unpack.h"

namespace {

// String `index` through the C interface, both ways, against the model: into
// a buffer of `size` bytes, which gets the string's first size - 1 bytes, and
// into one of the library's.
void CheckCRead(const strpack_file* file, const std::string& bytes, uint32_t index, size_t size) {
  using namespace strpack;
  const std::optional<std::string> want = model::ModelReadString(bytes, index);
  const std::string what = "strpack_read " + std::to_string(index);
  std::string buf(size + 1, '\x7F');
  const int64_t n = strpack_read(file, index, buf.data(), size);
  if (!want) {
    FUZZ_CHECK(n == -1 && *strpack_last_error() != '\0', what);
    FUZZ_CHECK(buf == std::string(size + 1, '\x7F'), what + " wrote on failure");
    FUZZ_CHECK(strpack_read_alloc(file, index, nullptr) == nullptr, what);
    return;
  }
  FUZZ_CHECK(n == static_cast<int64_t>(want->size()), what);
  const size_t kept = std::min(want->size(), size - 1);
  FUZZ_CHECK(buf.compare(0, kept, *want, 0, kept) == 0 && buf[kept] == '\0', what + " cut");
  FUZZ_CHECK(buf[size] == '\x7F', what + " wrote past the buffer");
  size_t length = 0;
  char* text = strpack_read_alloc(file, index, &length);
  FUZZ_CHECK(text != nullptr && length == want->size(), what + " alloc");
  FUZZ_CHECK(std::memcmp(text, want->data(), length) == 0 && text[length] == '\0', what);
  strpack_free(text);
}

// Numbers from a counter: the fuzzer's runs repeat.
uint32_t CountingNumbers(void* state) {
  uint32_t& next = *static_cast<uint32_t*>(state);
  return next++ * 2654435761u;
}

// The strings before which strunpack writes "%-": k (0 < k < count) where
// the next unused section slot holds k.
std::vector<uint32_t> ModelSectionStarts(const std::string& bytes) {
  using namespace strpack;
  const uint64_t count = model::Get16(bytes, 0);
  std::vector<uint32_t> starts;
  size_t slot = 0;
  for (uint64_t k = 1; k < count && slot < 3; k++) {
    const int64_t value =
        static_cast<int32_t>(static_cast<uint32_t>(model::Get32(bytes, 6 + 4 * slot)));
    if (value == static_cast<int64_t>(k)) {
      starts.push_back(static_cast<uint32_t>(k));
      slot++;
    }
  }
  return starts;
}

// Whether the entries of strings [begin, end) give the lengths the model
// reads, as in any file strpack writes; *choosable: how many are not empty.
bool RangeWellFormed(const std::string& bytes, uint32_t count, uint32_t begin, uint32_t end,
                     uint32_t* choosable) {
  using namespace strpack;
  *choosable = 0;
  for (uint32_t i = begin; i < end; i++) {
    const std::optional<std::string> want = model::ModelReadString(bytes, i);
    if (!want) return false;
    const uint64_t at = model::Get32(bytes, 20 + 4 * i);
    const uint64_t next = i + 1 < count ? model::Get32(bytes, 20 + 4 * (i + 1)) : bytes.size();
    if (next <= at || next - at - 1 != want->size()) return false;
    *choosable += want->empty() ? 0 : 1;
  }
  return true;
}

// strget -r -S I for every section and one beyond: the range of each, every
// string of it that is not empty drawn once, from the file given twice, one
// more refused, and the numbers it checks against the count. Where the
// entries disagree with the strings, a draw fails naming the file or picks
// a string of the range.
void CheckStrget(const strpack::DataFile& df, const std::string& bytes) {
  using namespace strpack;
  std::vector<uint32_t> bounds = ModelSectionStarts(bytes);
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(df.header.count);
  uint32_t counter = 0;
  const get::Numbers numbers{CountingNumbers, &counter};
  for (uint32_t s = 0; s < bounds.size(); s++) {
    get::GetOptions options;
    options.mode = get::GetMode::kRandom;
    options.has_section = true;
    options.section = s;
    get::Range range;
    std::string err;
    const bool exists = s + 1 < bounds.size();
    const bool ok = get::RandomRange(df.name, df.header, options, &range, &err);
    const std::string what = "section " + std::to_string(s);
    FUZZ_CHECK(ok == exists, what + ": " + err);
    if (!ok) {
      FUZZ_CHECK(err.find(df.name) == 0, err);
      continue;
    }
    FUZZ_CHECK(range.begin == bounds[s] && range.end == bounds[s + 1], what + " range");
    get::DataFiles files;
    FUZZ_CHECK(get::OpenEach({df.name, df.name}, &files, &err), err);
    uint32_t choosable = 0;
    std::vector<get::Pick> picks;
    if (!RangeWellFormed(bytes, df.header.count, range.begin, range.end, &choosable)) {
      if (range.begin < range.end) {
        const get::Outcome o = get::ChooseStrings(options, numbers, &files, &picks, &err);
        FUZZ_CHECK(
            o != get::Outcome::kPrinted ||
                (picks.size() == 1 && picks[0].index >= range.begin && picks[0].index < range.end),
            what + " pick out of range");
        FUZZ_CHECK(o == get::Outcome::kPrinted || err.find(df.name) == 0 || err.find("no ") == 0,
                   err);
      }
      get::CloseOpen(&files);
      continue;
    }
    options.random_count = std::max<uint32_t>(1, 2 * choosable);
    const get::Outcome o = get::ChooseStrings(options, numbers, &files, &picks, &err);
    if (choosable == 0) {
      FUZZ_CHECK(o != get::Outcome::kPrinted, what + " chose an empty string");
      get::CloseOpen(&files);
      continue;
    }
    FUZZ_CHECK(o == get::Outcome::kPrinted, what + ": " + err);
    std::set<std::pair<size_t, uint32_t>> distinct;
    for (const get::Pick& p : picks) {
      distinct.insert({p.file, p.index});
      FUZZ_CHECK(p.index >= range.begin && p.index < range.end &&
                     !model::ModelReadString(bytes, p.index)->empty(),
                 what + " drew a string it cannot");
    }
    FUZZ_CHECK(distinct.size() == 2 * choosable, what + " drawn");
    options.random_count++;
    FUZZ_CHECK(get::ChooseStrings(options, numbers, &files, &picks, &err) == get::Outcome::kFailed,
               what + " one more");
    get::CloseOpen(&files);
  }
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < df.header.count; i++) all.push_back(i);
  std::string err;
  FUZZ_CHECK(get::CheckNumbers(df, all, &err), err);
  all.push_back(df.header.count);
  FUZZ_CHECK(!get::CheckNumbers(df, all, &err), "count itself");
}

// Every string and one past the count, as the model reads them, by the
// entries alone and again with the whole table read.
void CheckReadStrings(strpack::DataFile* df, const std::string& bytes) {
  using namespace strpack;
  std::string err;
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 1) FUZZ_CHECK(ReadTable(df, &err), "ReadTable: " + err);
    for (uint32_t i = 0; i <= df->header.count; i++) {
      std::string s;
      const bool read = ReadString(*df, i, &s, &err);
      const std::optional<std::string> want = model::ModelReadString(bytes, i);
      const std::string what = "ReadString " + std::to_string(i) + " pass " + std::to_string(pass);
      FUZZ_CHECK(read == want.has_value(), what + ": " + err);
      FUZZ_CHECK(!read || s == *want, what + " differs");
      FUZZ_CHECK(read || err.find(df->name) == 0, err);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strpack;
  using namespace strpack::fuzz;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string dat = ScratchDir() + "/in.dat";
  const std::string out = ScratchDir() + "/out";
  WriteWhole(dat, bytes);
  // Both tables of kernels, by the input's length.
  unpack::UseBaselineKernels(size % 2 == 1);

  unpack::UnpackOptions options;
  options.data_name = dat;
  options.output_name = out;
  std::string err;
  Output output;
  const bool unpacked = unpack::UnpackFile(options, &output, &err);
  const std::optional<std::string> expected = model::ModelUnpack(bytes);
  std::string text;
  const bool made = ReadWhole(out, &text);
  if (expected) {
    FUZZ_CHECK(unpacked && made, err);
    FUZZ_CHECK(text == *expected, "extracted text differs");
  } else {
    FUZZ_CHECK(!unpacked && !made, "a file that must be refused was extracted");
    FUZZ_CHECK(err.find(dat) == 0, err);
  }

  DataFile df;
  const bool opened = OpenDataFile(dat, &df, &err);
  FUZZ_CHECK(opened == expected.has_value(), err);
  if (opened) {
    FUZZ_CHECK(df.header.count == model::Get16(bytes, 0), "count");
    CheckStrget(df, bytes);
    CheckReadStrings(&df, bytes);
    CloseDataFile(&df);
  }

  strpack_file* cfile = strpack_open(dat.c_str());
  FUZZ_CHECK((cfile != nullptr) == expected.has_value(), strpack_last_error());
  if (cfile == nullptr) {
    FUZZ_CHECK(std::string(strpack_last_error()).find(dat) == 0, strpack_last_error());
  } else {
    const uint32_t count = strpack_count(cfile);
    FUZZ_CHECK(count == model::Get16(bytes, 0), "strpack_count");
    FUZZ_CHECK(strpack_longest(cfile) == model::Get16(bytes, 2), "strpack_longest");
    FUZZ_CHECK(strpack_shortest(cfile) == model::Get16(bytes, 4), "strpack_shortest");
    for (int slot = 0; slot < 3; slot++) {
      FUZZ_CHECK(
          strpack_section(cfile, slot) == static_cast<int32_t>(model::Get32(bytes, 6 + 4 * slot)),
          "strpack_section");
    }
    for (uint32_t i = 0; i <= count; i++) {
      // Buffer sizes from 1 to 16 from the index: cut, just fitting, roomy.
      CheckCRead(cfile, bytes, i, 1 + i % 16);
    }
    strpack_close(cfile);
  }

  std::vector<std::string> names = {"in.dat"};
  if (made) names.push_back("out");
  FUZZ_CHECK(ScratchNames() == names, Join(ScratchNames()));
  unlink(out.c_str());
  return 0;
}

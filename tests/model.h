// A reference model of both programs, written from the data file layout and
// the text rules alone and sharing no code with them: what strpack must make
// of a text file and what strunpack must make of any bytes. The property test
// and the fuzzers compare the programs against it.

#ifndef STRPACK_TESTS_MODEL_H_
#define STRPACK_TESTS_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_util.h"

namespace strpack::model {

constexpr size_t kMaxStrings = 16383;
constexpr uint64_t kLengthCap = 65535;

// What a text file holds, line by line.
struct Text {
  std::vector<std::string> strings;
  // For every section marker line, the index of the string after it.
  std::vector<uint64_t> section_starts;
  bool has_nul = false;
};

// Splits `text` into lines (each with its LF, a CR LF counting as one LF). A
// line whose text, without its line end, starts with `delimiter` and then
// `delimiter` or '-' ends a string and is dropped whole.
inline Text ModelText(std::string_view text, char delimiter) {
  Text m;
  m.has_nul = text.find('\0') != std::string_view::npos;
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view content = text.substr(pos, end - pos);
    const bool has_newline = nl != std::string_view::npos;
    if (has_newline) {
      content.remove_suffix(1);
      if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    }
    if (content.size() >= 2 && content[0] == delimiter &&
        (content[1] == delimiter || content[1] == '-')) {
      m.strings.push_back(current);
      current.clear();
      if (content[1] == '-') m.section_starts.push_back(m.strings.size());
    } else {
      current.append(content);
      if (has_newline) current += '\n';
    }
    pos = end;
  }
  m.strings.push_back(current);
  return m;
}

inline uint64_t Get16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint64_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

inline uint64_t Get32(std::string_view b, size_t at) {
  return Get16(b, at) | Get16(b, at + 2) << 16;
}

struct Lengths {
  uint64_t longest = 0, shortest = 0;
};

inline Lengths ModelLengths(const Text& m) {
  Lengths l;
  l.shortest = UINT64_MAX;
  for (const std::string& s : m.strings) {
    l.longest = std::max<uint64_t>(l.longest, s.size());
    l.shortest = std::min<uint64_t>(l.shortest, s.size());
  }
  return l;
}

// The section slot `slot` (0 to 2) of the header.
inline uint64_t ModelSection(const Text& m, size_t slot) {
  return slot < m.section_starts.size() ? m.section_starts[slot] : 0;
}

// The data file strpack must write for `m` (at most kMaxStrings strings).
inline std::string ModelDataFile(const Text& m) {
  std::vector<int32_t> sections;
  for (size_t slot = 0; slot < 3; slot++) {
    sections.push_back(static_cast<int32_t>(ModelSection(m, slot)));
  }
  return BuildDataFile(m.strings, sections);
}

// What strunpack must write for a data file made from `m`: the strings with
// "%-" before the first three sections' first strings and "%%" elsewhere.
inline std::string ModelUnpackedText(const Text& m) {
  std::string out;
  size_t section = 0;
  for (size_t i = 0; i < m.strings.size(); i++) {
    if (i > 0) {
      const bool marker =
          section < 3 && section < m.section_starts.size() && m.section_starts[section] == i;
      if (marker) section++;
      out += marker ? "%-\n" : "%%\n";
    }
    out += m.strings[i];
  }
  return out;
}

// What strunpack must write for arbitrary `data`, or nullopt where it must
// refuse: shorter than its header or its table, or a count over the limit.
// The bodies are copied with a line after each NUL except the count-th: "%-"
// after the k-th when the next unused section slot (of three) holds k.
inline std::optional<std::string> ModelUnpack(std::string_view data) {
  if (data.size() < 20) return std::nullopt;
  const uint64_t count = Get16(data, 0);
  if (count > kMaxStrings || data.size() < 20 + 4 * count) return std::nullopt;
  std::string out;
  uint64_t k = 0;
  size_t slot = 0;
  for (size_t i = 20 + 4 * count; i < data.size(); i++) {
    if (data[i] != '\0') {
      out += data[i];
      continue;
    }
    if (++k == count) continue;
    // Section slots are signed 32-bit numbers.
    const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(Get32(data, 6 + 4 * slot)));
    if (slot < 3 && value == static_cast<int64_t>(k)) {
      slot++;
      out += "%-\n";
    } else {
      out += "%%\n";
    }
  }
  return out;
}

// String `index` of arbitrary `data` whose header and table are whole, read
// through its table entry: from there to the next NUL. nullopt where a reader
// must fail: no such index, an entry pointing into the header or table, a
// next entry that is not past it, or no NUL after it.
inline std::optional<std::string> ModelReadString(std::string_view data, uint64_t index) {
  const uint64_t count = Get16(data, 0);
  if (index >= count) return std::nullopt;
  const uint64_t begin = Get32(data, 20 + 4 * index);
  if (begin < 20 + 4 * count || begin >= data.size()) return std::nullopt;
  if (index + 1 < count && Get32(data, 20 + 4 * (index + 1)) <= begin) return std::nullopt;
  const size_t nul = data.find('\0', begin);
  if (nul == std::string_view::npos) return std::nullopt;
  return std::string(data.substr(begin, nul - begin));
}

// Checks each field and invariant of `file` against `m` on its own, so that
// a failure names what is wrong; "" when the file is exactly right.
inline std::string CheckDataFile(std::string_view file, const Text& m) {
  auto fail = [](const std::string& what, uint64_t got, uint64_t want) {
    return what + " is " + std::to_string(got) + ", expected " + std::to_string(want);
  };
  const uint64_t count = m.strings.size();
  if (file.size() < 20 + 4 * count) return fail("file length", file.size(), 20 + 4 * count);
  if (Get16(file, 0) != count) return fail("count", Get16(file, 0), count);
  const Lengths l = ModelLengths(m);
  if (Get16(file, 2) != std::min(l.longest, kLengthCap)) {
    return fail("longest", Get16(file, 2), std::min(l.longest, kLengthCap));
  }
  if (Get16(file, 4) != std::min(l.shortest, kLengthCap)) {
    return fail("shortest", Get16(file, 4), std::min(l.shortest, kLengthCap));
  }
  for (size_t slot = 0; slot < 3; slot++) {
    if (Get32(file, 6 + 4 * slot) != ModelSection(m, slot)) {
      return fail("sections[" + std::to_string(slot) + "]", Get32(file, 6 + 4 * slot),
                  ModelSection(m, slot));
    }
  }
  if (Get16(file, 18) != 0) return fail("reserved", Get16(file, 18), 0);
  if (Get32(file, 20) != 20 + 4 * count) return fail("entry 0", Get32(file, 20), 20 + 4 * count);
  uint64_t offset = 20 + 4 * count, total = offset;
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t entry = Get32(file, 20 + 4 * i);
    if (i > 0 && entry <= Get32(file, 20 + 4 * (i - 1))) {
      return fail("entry " + std::to_string(i) + " (not above the one before)", entry, offset);
    }
    if (entry != offset) return fail("entry " + std::to_string(i), entry, offset);
    offset += m.strings[i].size() + 1;
    total += m.strings[i].size() + 1;
  }
  if (file.size() != total) return fail("file length", file.size(), total);
  if (file.back() != '\0') return "the last byte is not a NUL";
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t entry = Get32(file, 20 + 4 * i);
    const std::string_view body = file.substr(entry, m.strings[i].size() + 1);
    if (body.substr(0, m.strings[i].size()) != m.strings[i] || body.back() != '\0') {
      return "string " + std::to_string(i) + " differs";
    }
  }
  if (file != ModelDataFile(m)) return "bytes differ from the model";
  return "";
}

}  // namespace strpack::model

#endif  // STRPACK_TESTS_MODEL_H_

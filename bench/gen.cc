// Writes one benchmark input and what the programs must make of it:
//
//   bench_gen KIND DIR [--tiny]
//
// KIND is one-line, realistic, large, long-lines, many-short or paragraphs.
// Writes DIR/KIND.txt (the text file), DIR/KIND.expected.dat (the data file
// strpack must write for it) and DIR/KIND.expected.txt (the text strunpack
// must write for that data file). The same KIND always gives the same bytes. The data file is laid
// out here from what was generated, with no code of the programs.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: the same sequence on every machine and compiler.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  uint64_t Range(uint64_t lo, uint64_t hi) { return lo + Next() % (hi - lo + 1); }
};

struct Kind {
  const char* name;
  uint64_t seed;
  uint32_t strings;
  uint32_t min_lines, max_lines;  // per string
  uint32_t min_width, max_width;  // characters per line, line end not counted
  bool odd_lines;                 // lines and delimiter lines that test the line rules
  bool last_line_open;            // the file ends without a newline
};

// 16383 strings is the most a data file holds.
// clang-format off
const Kind kKinds[] = {
    {"one-line", 5, 1, 1, 1, 5, 5, false, false},
    {"realistic", 1, 16383, 1, 6, 20, 75, true, true},
    {"large", 2, 16383, 860, 990, 60, 80, false, false},
    {"long-lines", 3, 1627, 1, 5, 10000, 100000, false, false},
    {"many-short", 4, 16383, 1, 1, 1, 10, false, false},
    // Text as people keep it: paragraphs of 305 to 584 bytes, LF only.
    {"paragraphs", 6, 6000, 5, 8, 60, 72, false, false},
};
// clang-format on

// The same kinds, small enough for a run of a few seconds in all.
// clang-format off
const Kind kTinyKinds[] = {
    {"one-line", 15, 1, 1, 1, 5, 5, false, false},
    {"realistic", 11, 300, 1, 6, 20, 75, true, true},
    {"large", 12, 40, 100, 140, 60, 80, false, false},
    {"long-lines", 13, 12, 1, 3, 10000, 100000, false, false},
    {"many-short", 14, 2000, 1, 1, 1, 10, false, false},
    {"paragraphs", 16, 300, 5, 8, 60, 72, false, false},
};
// clang-format on

// clang-format off
const char* const kWords[] = {
    "the",    "of",      "and",    "a",       "to",      "in",     "is",     "you",
    "that",   "it",      "he",     "was",     "for",     "on",     "are",    "as",
    "with",   "his",     "they",   "I",       "at",      "be",     "this",   "have",
    "from",   "or",      "one",    "had",     "by",      "word",   "but",    "not",
    "what",   "all",     "were",   "we",      "when",    "your",   "can",    "said",
    "there",  "use",     "an",     "each",    "which",   "she",    "do",     "how",
    "their",  "if",      "will",   "up",      "other",   "about",  "out",    "many",
    "then",   "them",    "these",  "so",      "some",    "her",    "would",  "make",
    "like",   "him",     "into",   "time",    "has",     "look",   "two",    "more",
    "write",  "go",      "see",    "number",  "no",      "way",    "could",  "people",
    "my",     "than",    "first",  "water",   "been",    "call",   "who",    "oil",
    "its",    "now",     "find",   "long",    "down",    "day",    "did",    "get",
    "come",   "made",    "may",    "part",    "Harvest", "wisdom", "never",  "always",
    "old",    "proverb", "says,",  "beware",  "friend.", "Quoth",  "raven,", "\"Never\"",
    "(sic)",  "100",     "years;", "wise:",   "fool!",   "why?",   "--",     "it's",
    "Monday", "cat",     "dog",    "river",   "stone",   "light",  "dark",   "end.",
};
// clang-format on
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Appends words and blanks up to exactly `width` characters.
void AppendWords(Random* rng, size_t width, std::string* line) {
  const size_t start = line->size(), end = start + width;
  while (line->size() < end) {
    if (line->size() + 1 == end && line->size() > start) {
      line->push_back('.');
    } else {
      if (line->size() > start && line->back() != ' ') line->push_back(' ');
      line->append(kWords[rng->Next() % kWordCount]);
    }
  }
  line->resize(end);
}

// Appends one text line of `kind`, with its line end, to `text`. None of
// them is a delimiter line.
void AppendLine(const Kind& kind, Random* rng, bool last, std::string* text) {
  const size_t width = rng->Range(kind.min_width, kind.max_width);
  const char* end = last && kind.last_line_open ? "" : "\n";
  if (kind.odd_lines) {
    switch (rng->Range(0, 99)) {
      case 0:  // the delimiting character, then a blank: text
        text->append("% ");
        AppendWords(rng, width, text);
        break;
      case 1:  // the delimiting character alone
        text->append("%");
        break;
      case 2:  // the delimiting character and a letter
        text->append("%x");
        AppendWords(rng, width, text);
        break;
      case 3:  // "%%" inside a line
        AppendWords(rng, width, text);
        text->append(" 100%% sure, %-");
        break;
      case 4:
      case 5:  // CR LF ending
        AppendWords(rng, width, text);
        if (*end != '\0') end = "\r\n";
        break;
      case 6:  // a CR that no LF follows stays
        AppendWords(rng, width / 2, text);
        text->append("\r");
        AppendWords(rng, width / 2, text);
        break;
      case 7:  // CR before a CR LF ending: one CR stays
        AppendWords(rng, width, text);
        text->append("\r");
        if (*end != '\0') end = "\r\n";
        break;
      case 8:  // bytes outside ASCII, a TAB and Ctrl-Z are plain bytes
        text->append("caf\xC3\xA9\tna\xC3\xAFve \x1A\xFF ");
        AppendWords(rng, width, text);
        break;
      case 9:  // an empty line
        break;
      default:
        AppendWords(rng, width, text);
        break;
    }
  } else {
    AppendWords(rng, width, text);
  }
  text->append(end);
}

// What a string's text lines become in the data file: each CR LF pair a LF.
std::string BodyOf(const std::string& text) {
  std::string body;
  body.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    body.push_back(text[i]);
  }
  return body;
}

// The delimiter line after string i, and whether it is a section marker line.
std::string DelimiterAfter(const Kind& kind, Random* rng, uint32_t i, bool* section) {
  const uint32_t n = kind.strings;
  *section = false;
  // Four section marker lines where there is room for them: the header keeps
  // three, so the fourth comes back as a separator line.
  for (uint32_t q = 1; q <= 4; q++) {
    if (n >= 10 && i == n * q / 5) {
      *section = true;
      if (!kind.odd_lines) return "%-\n";
      return q == 2 ? "%- Part two\r\n" : "%-\n";
    }
  }
  if (!kind.odd_lines) return "%%\n";
  switch (rng->Range(0, 49)) {
    case 0:
      return "%%\r\n";
    case 1:
      return "%% text after the two characters is dropped\n";
    case 2:
      return "%%%%%%%%%%%%\n";
    default:
      return "%%\n";
  }
}

void PutFixed16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void PutFixed32(unsigned char* p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

struct Writer {
  std::string name;
  FILE* f = nullptr;
};

bool OpenWriter(const std::string& name, Writer* w) {
  w->name = name;
  w->f = fopen(name.c_str(), "wb");
  if (w->f == nullptr) {
    perror(name.c_str());
    return false;
  }
  setvbuf(w->f, nullptr, _IOFBF, 1 << 20);
  return true;
}

void Put(Writer* w, const void* data, size_t size) { fwrite(data, 1, size, w->f); }
void Put(Writer* w, const std::string& s) { Put(w, s.data(), s.size()); }

bool CloseWriter(Writer* w) {
  const bool ok = !ferror(w->f);
  if (fclose(w->f) != 0 || !ok) {
    perror(w->name.c_str());
    return false;
  }
  return true;
}

bool Generate(const Kind& kind, const std::string& dir) {
  const std::string base = dir + "/" + kind.name;
  Writer text, data, unpacked;
  if (!OpenWriter(base + ".txt", &text) || !OpenWriter(base + ".expected.dat", &data) ||
      !OpenWriter(base + ".expected.txt", &unpacked)) {
    return false;
  }
  const uint32_t n = kind.strings;
  const uint64_t bodies_at = 20 + 4 * uint64_t{n};
  // The bodies go first, after room for header and table, which are known
  // only at the end.
  if (fseek(data.f, static_cast<long>(bodies_at), SEEK_SET) != 0) {
    perror(data.name.c_str());
    return false;
  }
  Random rng{kind.seed};
  std::vector<uint32_t> offsets(n);
  std::vector<uint32_t> sections;
  uint64_t offset = bodies_at, longest = 0, shortest = UINT64_MAX;
  int markers_written_back = 0;
  std::string lines;
  for (uint32_t i = 0; i < n; i++) {
    lines.clear();
    const uint32_t count = static_cast<uint32_t>(rng.Range(kind.min_lines, kind.max_lines));
    for (uint32_t l = 0; l < count; l++) {
      AppendLine(kind, &rng, i + 1 == n && l + 1 == count, &lines);
    }
    const std::string body = BodyOf(lines);
    Put(&text, lines);
    Put(&data, body.data(), body.size() + 1);  // with its NUL
    Put(&unpacked, body);
    offsets[i] = static_cast<uint32_t>(offset);
    offset += body.size() + 1;
    if (body.size() > longest) longest = body.size();
    if (body.size() < shortest) shortest = body.size();
    if (i + 1 == n) break;
    bool section = false;
    Put(&text, DelimiterAfter(kind, &rng, i, &section));
    if (section && sections.size() < 3) sections.push_back(i + 1);
    // strunpack writes "%-" where a recorded section starts, "%%" elsewhere.
    const bool marker = section && markers_written_back < 3;
    if (marker) markers_written_back++;
    Put(&unpacked, marker ? "%-\n" : "%%\n");
  }
  if (offset > (uint64_t{1} << 32)) {
    fprintf(stderr, "%s: would pass 4 GiB\n", kind.name);
    return false;
  }
  std::vector<unsigned char> index(bodies_at, 0);
  PutFixed16(&index[0], n);
  PutFixed16(&index[2], static_cast<uint32_t>(longest < 65535 ? longest : 65535));
  PutFixed16(&index[4], static_cast<uint32_t>(shortest < 65535 ? shortest : 65535));
  for (size_t s = 0; s < sections.size(); s++) PutFixed32(&index[6 + 4 * s], sections[s]);
  for (uint32_t i = 0; i < n; i++) PutFixed32(&index[20 + 4 * i], offsets[i]);
  if (fseek(data.f, 0, SEEK_SET) != 0) {
    perror(data.name.c_str());
    return false;
  }
  Put(&data, index.data(), index.size());
  return CloseWriter(&text) && CloseWriter(&data) && CloseWriter(&unpacked);
}

}  // namespace

int main(int argc, char** argv) {
  const bool tiny = argc == 4 && strcmp(argv[3], "--tiny") == 0;
  if (argc != 3 && !tiny) {
    fprintf(stderr,
            "usage: bench_gen one-line|realistic|large|long-lines|many-short|paragraphs DIR "
            "[--tiny]\n");
    return 2;
  }
  for (const Kind& kind : tiny ? kTinyKinds : kKinds) {
    if (strcmp(kind.name, argv[1]) == 0) return Generate(kind, argv[2]) ? 0 : 1;
  }
  fprintf(stderr, "bench_gen: unknown input kind %s\n", argv[1]);
  return 2;
}

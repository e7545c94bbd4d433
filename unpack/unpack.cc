#include "unpack/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/datafile.h"
#include "common/file.h"

namespace strpack::unpack {

namespace {

// The line written after the k-th terminator (counting from 1) unless it is
// the last: a section marker line where a recorded section starts with the
// next string, a separator line otherwise.
const char* DelimiterAfter(const Header& header, uint64_t k, int* cursor) {
  if (*cursor < kSectionSlots &&
      static_cast<int64_t>(header.sections[*cursor]) == static_cast<int64_t>(k)) {
    ++*cursor;
    return "%-\n";
  }
  return "%%\n";
}

// Long pieces of a body are written from the block itself, the others copied.
bool WriteBodyPiece(const char* data, size_t size, Output* out, std::string* err) {
  return size >= kInPlaceMin ? WriteOutputInPlace(out, data, size, err)
                             : WriteOutput(out, data, size, err);
}

// Bodies of at most this many bytes, as many are, go into the output's
// buffer as one fixed-size move, and the line after them as another.
constexpr size_t kShortBody = 16;

// Appends a body of `size` bytes and the `line_size` bytes of `line` (a
// delimiter line, or none after the last body), moving `moved` bytes of the
// body (kShortBody for a short one, which is then one fixed-size move, else
// `size`) and four of the line. REQUIRES: `moved` bytes from `body` on are in
// the block, and the output has room for `moved` + 4 bytes; what the moves
// put beyond the line is overwritten by what comes next, or never written.
inline void AppendBody(const char* body, size_t size, size_t moved, const char* line,
                       size_t line_size, Output* out) {
  char* const dst = OutputSpace(out);
  memcpy(dst, body, moved);
  memcpy(dst + size, line, 4);  // the line and the NUL after it
  AdvanceOutput(out, size + line_size);
}

// Copies the bodies of block[begin, n) to the output, counting terminators.
// The block holds `capacity` bytes. The output may hold pieces of the block
// until it is flushed.
bool CopyFromBlock(const Header& header, const char* block, size_t begin, size_t n,
                   size_t capacity, uint64_t* terminators, int* cursor, Output* out,
                   std::string* err) {
  const char* p = block + begin;
  const char* const end = block + n;
  const char* const short_end = block + capacity - kShortBody;
  while (p < end) {
    const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
    if (nul == nullptr) return WriteBodyPiece(p, end - p, out, err);
    const size_t size = static_cast<size_t>(nul - p);
    ++*terminators;
    const bool last = *terminators == header.count;
    static constexpr char kNoLine[4] = {};  // four bytes, like the lines
    const char* const line = last ? kNoLine : DelimiterAfter(header, *terminators, cursor);
    const size_t line_size = last ? 0 : 3;
    if (size <= kShortBody && p <= short_end && OutputRoom(*out) >= kShortBody + 4) {
      AppendBody(p, size, kShortBody, line, line_size, out);
    } else if (size < kInPlaceMin && OutputRoom(*out) >= size + 4) {
      AppendBody(p, size, size, line, line_size, out);
    } else if (!WriteBodyPiece(p, size, out, err) || !WriteOutput(out, line, line_size, err)) {
      return false;
    }
    p = nul + 1;
  }
  return true;
}

// The text's size when the bodies hold exactly header.count NULs, as a data
// file's do; 0 when the data file's size is not known. Other bodies give a
// text of about that size, which is only a hint for the output.
uint64_t TextSizeHint(const Header& header, bool regular, uint64_t size) {
  const uint64_t bodies_at = BodiesOffset(header.count);
  if (!regular || header.count == 0 || size <= bodies_at || size > kMaxDataFileSize) return 0;
  // Each NUL goes, and a delimiter line of 3 bytes comes between strings.
  return size - bodies_at + 2 * uint64_t{header.count} - 3;
}

// Checks the header and the table, then opens the output and copies the
// bodies to it block by block. The first block, read whole, holds the header,
// the table (at most 65552 bytes) and the start of the bodies, so that every
// later read starts at a block boundary of the file, which the kernel copies
// fastest.
bool CopyBodies(const UnpackOptions& options, int fd, Output* out, std::string* err) {
  const std::string& name = options.data_name;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  const size_t block_size = ReadSizeFor(regular, size, kUnpackReadSize);
  std::unique_ptr<char[]> storage;
  char* const block = AlignedBlock(&storage, block_size);
  if (regular) MapBlockAhead(block, block_size, size);
  ssize_t n = ReadFull(fd, block, block_size);
  if (n < 0) {
    *err = ErrorReport(name);
    return false;
  }
  Header header;
  if (!CheckHeader(name, block, static_cast<size_t>(n), &header, err) ||
      !CheckTable(name, header, static_cast<uint64_t>(n), err)) {
    return false;
  }
  if (!OpenOutput(options.output_name, out, err) ||
      !PreallocateOutput(out, TextSizeHint(header, regular, size), err)) {
    return false;
  }
  uint64_t terminators = 0;
  int cursor = 0;
  size_t begin = static_cast<size_t>(BodiesOffset(header.count));
  uint64_t total = static_cast<uint64_t>(n);  // bytes read so far
  while (n > 0) {
    if (!CopyFromBlock(header, block, begin, static_cast<size_t>(n), block_size,
                       &terminators, &cursor, out, err)) {
      return false;
    }
    if (!FlushPieces(out, err)) return false;
    n = ReadBlock(fd, block, block_size);
    if (n < 0) {
      *err = ErrorReport(name);
      return false;
    }
    total += static_cast<uint64_t>(n);
    if (!CheckLength(name, total, err)) return false;
    begin = 0;
  }
  return true;
}

}  // namespace

int ReadCommandLine(int argc, char** argv, UnpackOptions* options, FILE* out) {
  if (argc < 2) {
    Usage(out);
    return 255;
  }
  options->data_name = argv[1];
  if (argc > 2) {
    options->output_name = argv[2];
    return -1;
  }
  options->output_name = options->data_name;
  // The first dot of the whole name, a directory part's included, and not
  // the last one: "a.b.dat" and "../quotes.dat" get ".dat" appended. Kept so
  // on purpose, since names that users and scripts give rely on it.
  const size_t dot = options->data_name.find('.');
  if (dot != std::string::npos && options->data_name.compare(dot, std::string::npos, ".dat") == 0) {
    options->output_name.resize(options->output_name.size() - 4);
  } else {
    options->data_name += ".dat";
  }
  return -1;
}

bool UnpackFile(const UnpackOptions& options, Output* out, std::string* err) {
  const int fd = open(options.data_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = ErrorReport(options.data_name);
    return false;
  }
  bool ok = false;
  if (IsSameFile(fd, options.output_name)) {
    *err = options.output_name + ": is the data file " + options.data_name +
           "; not replacing it";
  } else {
    ok = CopyBodies(options, fd, out, err) && CommitOutput(out, err);
    if (!ok) AbortOutput(out);
  }
  close(fd);
  return ok;
}

void Usage(FILE* out) {
  fprintf(out, "Usage: strunpack datafile[.dat] [ outfile ]\n");
}

}  // namespace strpack::unpack

#include "unpack/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/header.h"
#include "common/sys.h"
#include "io/program.h"
#include "io/replace.h"
#include "io/target.h"
#include "lib/datafile.h"
#include "unpack/nul_scan.h"

namespace strpack::unpack {

namespace {

// The data file being read, in blocks, and the output's name as resolved at
// the start.
struct DataInput {
  const std::string* name = nullptr;
  int fd = -1;
  struct stat st = {};  // all zero where it could not be read
  bool st_known = false;
  InputBlock block;
  ResolvedName output;
};

// Where the copy of the bodies stands.
struct BodyCopy {
  const Header* header;
  SectionStarts starts;  // of *header
  Output* out;
  uint64_t terminators = 0;  // NULs met so far
  int section = 0;           // the next of starts to meet
  // The terminator count after which that one comes, as a number that no
  // count reaches where none is left or it names no string; one comparison
  // a body then tells a section marker line from a separator line.
  uint64_t next_marker = 0;
};

// Where starts.start[copy->section] puts the next section marker line.
uint64_t NextMarker(const BodyCopy& copy) {
  return copy.section < copy.starts.count ? copy.starts.start[copy.section] : UINT64_MAX;
}

// What follows the last body: no line, as four bytes, like the lines.
constexpr char kNothingAfterLast[4] = {};

// The line written after the k-th terminator (counting from 1) unless it is
// the last: a section marker line where a recorded section starts with the
// next string, a separator line otherwise.
const char* DelimiterAfter(BodyCopy* copy, uint64_t k) {
  if (k == copy->next_marker) [[unlikely]] {
    copy->section++;
    copy->next_marker = NextMarker(*copy);
    return "%-\n";
  }
  return "%%\n";
}

// Appends a body of `size` bytes and the `line_size` bytes of `line` (a
// delimiter line, or none after the last body), moving `moved` bytes of the
// body (kShortMove for a short one, which is then one fixed-size move, else
// `size`) and four of the line. REQUIRES: `moved` bytes from `body` on are in
// the block, and the output has room for `moved` + 4 bytes; what the moves
// put beyond the line is overwritten by what comes next, or never written.
[[gnu::always_inline]] inline void AppendBody(const char* body, size_t size, size_t moved,
                                              const char* line, size_t line_size, Output* out) {
  char* const dst = OutputSpace(out);
  memcpy(dst, body, moved);
  memcpy(dst + size, line, 4);  // the line and the NUL after it
  AdvanceOutput(out, size + line_size);
}

// Appends the body [p, nul) and the line after it, counting its terminator.
[[gnu::always_inline]] inline bool CopyBody(BodyCopy* copy, const char* p, const char* nul,
                                            const char* short_end, std::string* err) {
  Output* const out = copy->out;
  const size_t size = static_cast<size_t>(nul - p);
  const uint64_t k = ++copy->terminators;
  const bool last = k == copy->header->count;
  const char* const line = last ? kNothingAfterLast : DelimiterAfter(copy, k);
  const size_t line_size = last ? 0 : 3;
  if (size <= kShortMove && p <= short_end && OutputRoom(*out) >= kShortMove + 4) {
    AppendBody(p, size, kShortMove, line, line_size, out);
  } else if (size < kInPlaceMin && OutputRoom(*out) >= size + 4) {
    AppendBody(p, size, size, line, line_size, out);
  } else if (!WriteBlockPiece(out, p, size, err) || !WriteOutput(out, line, line_size, err)) {
    return false;
  }
  return true;
}

// The terminator count after `k` at which the body loop must leave the
// copy to CopyBody: the last body's, or the one a section marker line
// follows, whichever comes first; UINT64_MAX where neither is left.
inline uint64_t NextStop(const BodyCopy& copy, uint64_t k) {
  const uint64_t last = copy.header->count > k ? copy.header->count : UINT64_MAX;
  return copy.next_marker > k && copy.next_marker < last ? copy.next_marker : last;
}

// The most bytes that the body loop may have added to the output from
// OutputSpace on for any body under kInPlaceMin bytes to fit, with a
// fixed-size move and the line's four bytes; negative where none may.
inline ptrdiff_t LoopRoom(const Output& out) {
  return static_cast<ptrdiff_t>(OutputRoom(out)) -
         static_cast<ptrdiff_t>(kInPlaceMin + kShortMove + 4);
}

// Copies the bodies of block.data[begin, n) to the output, counting
// terminators, their NULs found by one NulScan over the block with the
// search kNext. The output may hold pieces of the block until it is flushed.
template <NulChunkFunction kNext>
[[gnu::always_inline]] inline bool CopyBlockWith(BodyCopy* copy, const InputBlock& block,
                                                 size_t begin, size_t n, std::string* err) {
  const char* p = block.data + begin;
  const char* const end = block.data + n;
  const char* const short_end = block.data + block.size - kShortMove;
  NulScan<kNext> nuls = StartNulScan<kNext>(p, end);
  Output* const out = copy->out;
  // The bodies that a separator line follows, under kInPlaceMin bytes, go
  // in a loop of their own on locals: the stores into the output's buffer
  // could change the copy and the output, for all the compiler knows, and it
  // would read them again after each body. The others, and those within
  // kInPlaceMin bytes and a move's of the buffer's end, take CopyBody.
  char* start = OutputSpace(out);
  char* dst = start;
  ptrdiff_t room = LoopRoom(*out);
  uint64_t k = copy->terminators;
  uint64_t stop = NextStop(*copy, k);
  for (const char* nul; (nul = NextNul(&nuls)) != end; p = nul + 1) {
    const auto size = static_cast<size_t>(nul - p);
    if (++k == stop || size >= kInPlaceMin || dst - start > room) [[unlikely]] {
      AdvanceOutput(out, static_cast<size_t>(dst - start));
      copy->terminators = k - 1;
      if (!CopyBody(copy, p, nul, short_end, err)) return false;
      stop = NextStop(*copy, k);
      start = OutputSpace(out);
      dst = start;
      room = LoopRoom(*out);
      continue;
    }
    // A short body goes as one fixed-size move, cheaper than a call.
    if (size <= kShortMove && p <= short_end) {
      memcpy(dst, p, kShortMove);
    } else {
      memcpy(dst, p, size);
    }
    memcpy(dst + size, "%%\n", 4);  // the line and the NUL after it
    dst += size + 3;
  }
  AdvanceOutput(out, static_cast<size_t>(dst - start));
  copy->terminators = k;
  return p == end || WriteBlockPiece(out, p, static_cast<size_t>(end - p), err);
}

// CopyBlockWith the search the CPU is given: on x86-64 the AVX2 one, else
// the baseline.
bool CopyBlockBaseline(BodyCopy* copy, const InputBlock& block, size_t begin, size_t n,
                       std::string* err) {
  return CopyBlockWith<NextNulChunkBaseline>(copy, block, begin, n, err);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool CopyBlockAvx2(BodyCopy* copy, const InputBlock& block,
                                                   size_t begin, size_t n, std::string* err) {
  return CopyBlockWith<NextNulChunkAvx2>(copy, block, begin, n, err);
}
#endif

bool CopyFromBlock(BodyCopy* copy, const InputBlock& block, size_t begin, size_t n,
                   std::string* err) {
#if defined(__x86_64__)
  if (NulScanUsesAvx2()) return CopyBlockAvx2(copy, block, begin, n, err);
#endif
  return CopyBlockBaseline(copy, block, begin, n, err);
}

// The text's size when the bodies hold exactly header.count NULs, as a data
// file's do; 0 when the data file's size is not known. Other bodies give a
// text of about that size, which is only a hint for the output.
uint64_t TextSizeHint(const Header& header, const struct stat& st) {
  const uint64_t bodies_at = BodiesOffset(header.count);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || header.count == 0 || size <= bodies_at || size > kMaxDataFileSize) {
    return 0;
  }
  // Each NUL goes, and a delimiter line of 3 bytes comes between strings.
  return size - bodies_at + 2 * uint64_t{header.count} - 3;
}

// Reads the first block whole and checks the header and the table in it: it
// holds them (at most 65552 bytes) and the start of the bodies, so that every
// later read starts at a block boundary of the file, which the kernel copies
// fastest. *n is the block's byte count.
bool ReadFirstBlock(DataInput* in, Header* header, size_t* n, std::string* err) {
  const ssize_t got = ReadFull(in->fd, in->block.data, in->block.size);
  if (got < 0) {
    *err = ErrorReport(*in->name);
    return false;
  }
  *n = static_cast<size_t>(got);
  return CheckDataFile(*in->name, in->block.data, *n, *n, header, err);
}

// Copies the bodies to the output block by block, from the first block,
// which holds `n` bytes, to the end of the data file.
bool CopyBodies(DataInput* in, const Header& header, size_t n, Output* out, std::string* err) {
  BodyCopy copy{&header, FindSectionStarts(header), out};
  copy.next_marker = NextMarker(copy);
  size_t begin = static_cast<size_t>(BodiesOffset(header.count));
  uint64_t total = n;  // bytes read so far
  while (n > 0) {
    if (!CopyFromBlock(&copy, in->block, begin, n, err) || !FlushPieces(out, err)) {
      return false;
    }
    const ssize_t got = ReadBlock(in->fd, in->block.data, in->block.size);
    if (got < 0) {
      *err = ErrorReport(*in->name);
      return false;
    }
    n = static_cast<size_t>(got);
    total += n;
    if (!CheckLength(*in->name, total, err)) return false;
    begin = 0;
  }
  return true;
}

// Checks the data file's header and table, then opens the output and
// writes the text to it.
bool Extract(const UnpackOptions& options, DataInput* in, Output* out, std::string* err) {
  // A regular file's size is known: one too long is no data file, and is not
  // read until the output's disk is full.
  if (S_ISREG(in->st.st_mode) &&
      !CheckLength(*in->name, static_cast<uint64_t>(in->st.st_size), err)) {
    return false;
  }
  MakeInputBlock(in->st, kUnpackReadSize, 0, &in->block);
  Header header;
  size_t n = 0;
  if (!ReadFirstBlock(in, &header, &n, err) ||
      !OpenResolvedOutput(options.output_name, &in->output, out, err)) {
    return false;
  }
  const uint64_t hint = TextSizeHint(header, in->st);
  MapOutputAhead(out, hint);
  return PreallocateOutput(out, hint, err) && CopyBodies(in, header, n, out, err);
}

// Opens the data file, looking once at it and once at the output's name.
bool OpenDataInput(const UnpackOptions& options, DataInput* in, std::string* err) {
  in->name = &options.data_name;
  ResolveName(options.output_name, &in->output);
  if (!RefuseClosedStandardStream(options.data_name, err) ||
      !RefuseClosedStandardStream(in->output, options.output_name, err)) {
    return false;
  }
  in->fd = openat(AT_FDCWD, options.data_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in->fd < 0) {
    const int error = errno;
    *err = ErrorMessage(options.data_name, error);
    if (error == ENOENT) *err += NameRuleHint(options);
    return false;
  }
  in->st_known = fstat(in->fd, &in->st) == 0;
  if (!in->st_known) in->st = {};
  return true;
}

}  // namespace

bool UnpackFile(const UnpackOptions& options, Output* out, std::string* err) {
  DataInput in;
  bool ok = OpenDataInput(options, &in, err);
  if (ok) {
    const RunFiles files = {options.data_name, in.st, in.st_known, options.output_name, in.output};
    ok = RefuseOutputOverInput(files, "data file", err) && Extract(options, &in, out, err) &&
         CommitOutput(out, err);
    if (!ok) AbortOutput(out);
  }
  if (in.fd >= 0) close(in.fd);
  LeavePlace(&in.output.place);
  return ok;
}

}  // namespace strpack::unpack

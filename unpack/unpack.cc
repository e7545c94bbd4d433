#include "unpack/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/header.h"
#include "common/sys.h"
#include "io/commit.h"
#include "io/guards.h"
#include "io/replace.h"
#include "io/target.h"
#include "lib/datafile.h"
#include "unpack/body_copy.h"
#include "unpack/kernels.h"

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

// The text's size when the bodies hold exactly header.count NULs, as a data
// file's do; 0 when the data file's size is not known. Other bodies give a
// text of about that size, which is only a hint for the output.
uint64_t TextSizeHint(const Header& header, const struct stat& st) {
  const uint64_t bodies_at = BodiesOffset(header.count);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || header.count == 0 || size <= bodies_at || size > kMaxDataFileSize) {
    return 0;
  }
  // Each NUL goes, and a delimiter line comes between strings.
  return size - bodies_at + (kLineSize - 1) * uint64_t{header.count} - kLineSize;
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
    const BlockWindow window = {in->block.data, in->block.size, begin, n};
    if (!Kernels().copy_block(&copy, window, err) || !FlushPieces(out, err)) {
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

#include "unpack/unpack.h"

#include <fcntl.h>
#include <unistd.h>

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

// Copies the bodies from the data file's current position to the end.
bool CopyBodies(const DataFile& file, Output* out, std::string* err) {
  const uint64_t count = file.header.count;
  uint64_t terminators = 0;
  int cursor = 0;
  std::unique_ptr<char[]> storage;
  char* const block = AlignedBlock(&storage, kBlockSize);
  for (;;) {
    const ssize_t n = ReadBlock(file.fd, block, kBlockSize);
    if (n < 0) {
      *err = ErrorReport(file.name);
      return false;
    }
    if (n == 0) return true;
    const char* p = block;
    const char* const end = p + n;
    while (p < end) {
      const char* nul = static_cast<const char*>(memchr(p, '\0', end - p));
      const char* const stop = nul ? nul : end;
      if (!WriteOutput(out, p, stop - p, err)) return false;
      if (nul == nullptr) break;
      terminators++;
      if (terminators != count) {
        if (!WriteOutput(out, DelimiterAfter(file.header, terminators, &cursor), 3, err)) {
          return false;
        }
      }
      p = nul + 1;
    }
  }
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
  const size_t dot = options->data_name.find('.');
  if (dot != std::string::npos && options->data_name.compare(dot, std::string::npos, ".dat") == 0) {
    options->output_name.resize(options->output_name.size() - 4);
  } else {
    options->data_name += ".dat";
  }
  return -1;
}

bool UnpackFile(const UnpackOptions& options, std::string* err) {
  DataFile file;
  file.name = options.data_name;
  file.fd = open(file.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    *err = ErrorReport(file.name);
    return false;
  }
  bool ok = false;
  if (IsSameFile(file.fd, options.output_name)) {
    *err = options.output_name + ": is the data file " + file.name +
           "; not replacing it";
  } else if (ReadIndex(&file, err)) {
    Output out;
    if (OpenOutput(options.output_name, &out, err)) {
      ok = CopyBodies(file, &out, err) && CommitOutput(&out, err);
      if (!ok) AbortOutput(&out);
    }
  }
  CloseDataFile(&file);
  return ok;
}

void Usage(FILE* out) {
  fprintf(out, "Usage: strunpack datafile[.dat] [ outfile ]\n");
}

}  // namespace strpack::unpack

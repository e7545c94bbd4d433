// readstring: prints string INDEX (counting from 0) of a data file made by
// strpack, exactly as stored; with no INDEX, prints what the header says.
// It reads only the header, the offset table and that one string.
//
//   readstring quotes.dat 3
//   readstring quotes.dat

#include <strpack/datafile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A whole decimal number below 2^32, or false.
bool ParseIndex(const char* arg, uint32_t* index) {
  if (*arg < '0' || *arg > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(arg, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *index = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "Usage: readstring datafile [ index ]\n");
    return 2;
  }
  uint32_t index = 0;
  if (argc == 3 && !ParseIndex(argv[2], &index)) {
    std::fprintf(stderr, "readstring: not an index: %s\n", argv[2]);
    return 2;
  }

  strpack::DataFile file;
  std::string err;
  if (!strpack::OpenDataFile(argv[1], &file, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  int status = 0;
  if (argc == 2) {
    const strpack::Header& h = file.header;
    std::printf("count %u\nlongest %u\nshortest %u\nsections %d %d %d\n",
                static_cast<unsigned>(h.count), static_cast<unsigned>(h.longest),
                static_cast<unsigned>(h.shortest), static_cast<int>(h.sections[0]),
                static_cast<int>(h.sections[1]), static_cast<int>(h.sections[2]));
  } else {
    std::string text;
    if (strpack::ReadString(file, index, &text, &err)) {
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
      std::fprintf(stderr, "%s\n", err.c_str());
      status = 1;
    }
  }
  strpack::CloseDataFile(&file);
  if (std::fflush(stdout) != 0) {
    std::perror("readstring: standard output");
    return 1;
  }
  return status;
}

// Arbitrary bytes as a text file, through the conversion and back: the data
// file must obey every rule of the format and hold exactly the strings that a
// line-by-line reading of the text finds; extraction must give the text back.
//
// Input: the text itself, with '%' delimiting. A first byte 0xF0 to 0xFF is a
// selector instead: its low three bits pick another delimiting character, and
// with bit 3 set the next two bytes (little-endian) give a repeat count for
// the rest, so that short inputs reach the 16383-string limit.

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "fuzz/fuzz_util.h"
#include "lib/datafile.h"
#include "pack/kernels.h"
#include "pack/pack.h"
#include "tests/model.h"
#include "unpack/kernels.h"
#include "unpack/unpack.h"

namespace strpack::fuzz {
namespace {

constexpr char kDelimiters[8] = {'%', '#', '\r', '\n', 'A', '\x01', '\x7E', ' '};
constexpr size_t kMaxRepeated = 1 << 18;

std::string DecodeInput(const uint8_t* data, size_t size, char* delimiter) {
  *delimiter = '%';
  if (size == 0 || data[0] < 0xF0) return std::string(reinterpret_cast<const char*>(data), size);
  *delimiter = kDelimiters[data[0] & 7];
  if ((data[0] & 8) == 0 || size < 3) {
    return std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  const std::string unit(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t repeat = data[1] | static_cast<size_t>(data[2]) << 8;
  if (!unit.empty()) repeat = std::min(repeat, kMaxRepeated / unit.size());
  std::string text;
  text.reserve(unit.size() * repeat);
  for (size_t i = 0; i < repeat; i++) text += unit;
  return text;
}

// Whether two looks at a file saw the same size and times.
bool SameTimes(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Packs `in` (`text`, read twice in blocks of `block_size`) again, changing
// one byte between the passes, in a block and at an offset in it drawn from
// `seed`, through a shared mapping written once before, so that the file's
// size and times stay as they were: the writing pass must see the change and
// refuse the run, leaving no data file.
void CheckChangeBetweenPasses(const std::string& text, const std::string& in,
                              const std::string& dat, char delimiter, size_t block_size,
                              size_t seed) {
  WriteWhole(in, text);
  const int fd = open(in.c_str(), O_RDWR | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0, in);
  void* const map = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  FUZZ_CHECK(map != MAP_FAILED, "mmap");
  char* const bytes = static_cast<char*>(map);
  for (size_t at = 0; at < text.size(); at += 4096) {
    volatile char* const byte = bytes + at;
    *byte = *byte;
  }
  pack::PackRun run;
  run.options.input_name = in;
  run.options.has_input = true;
  run.options.data_name = dat;
  run.options.delimiter = delimiter;
  std::string err;
  FUZZ_CHECK(pack::PrepareInput(&run, block_size, pack::InputReading::kTwoPasses, &err) &&
                 pack::CountInput(&run, &err),
             err);
  struct stat before, after;
  FUZZ_CHECK(fstat(fd, &before) == 0, in);
  const size_t block = seed % ((text.size() + run.input.block.size - 1) / run.input.block.size);
  const size_t at =
      std::min(text.size() - 1, block * run.input.block.size + seed / 7 % run.input.block.size);
  bytes[at] = static_cast<char>(bytes[at] ^ (1 + seed % 255));
  FUZZ_CHECK(fstat(fd, &after) == 0 && SameTimes(before, after), "the change moved the times");
  const bool packed = pack::MakeDataFile(&run, &err);
  pack::CloseInput(&run);
  munmap(map, text.size());
  close(fd);
  FUZZ_CHECK(!packed, "a change at byte " + std::to_string(at) + " was not seen");
  FUZZ_CHECK(err == in + ": changed while it was being read; data file not written", err);
  FUZZ_CHECK(access(dat.c_str(), F_OK) != 0, "a data file was left");
}

}  // namespace
}  // namespace strpack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strpack;
  using namespace strpack::fuzz;
  char delimiter;
  const std::string text = DecodeInput(data, size, &delimiter);
  const std::string in = ScratchDir() + "/in";
  const std::string dat = ScratchDir() + "/in.dat";
  const std::string out = ScratchDir() + "/out";
  WriteWhole(in, text);

  pack::PackRun run;
  run.options.input_name = in;
  run.options.has_input = true;
  run.options.data_name = dat;
  run.options.delimiter = delimiter;
  // Tiny blocks, on half of the inputs, put block edges everywhere.
  const size_t block_size = size % 2 == 0 ? kSmallReadSize : 1 + size % 37;
  // Both readings: an input that one block holds read once, or always twice.
  const pack::InputReading reading =
      size / 2 % 2 == 0 ? pack::InputReading::kOnceWhenHeld : pack::InputReading::kTwoPasses;
  // Both tables of kernels, the baseline and the CPU's best.
  pack::UseBaselineKernels(size / 4 % 2 == 0);
  std::string err;
  const bool packed = pack::PrepareInput(&run, block_size, reading, &err) &&
                      pack::CountInput(&run, &err) && pack::MakeDataFile(&run, &err);
  pack::CloseInput(&run);
  const model::Text m = model::ModelText(text, delimiter);
  std::string file;
  const bool made = ReadWhole(dat, &file);

  if (m.has_nul) {
    FUZZ_CHECK(!packed && !made, "a text with a NUL byte was packed");
    FUZZ_CHECK(err.find("NUL") != std::string::npos, err);
  } else if (m.strings.size() > model::kMaxStrings) {
    FUZZ_CHECK(!packed && !made, std::to_string(m.strings.size()) + " strings were packed");
    FUZZ_CHECK(err.find(std::to_string(m.strings.size())) != std::string::npos &&
                   err.find("16383") != std::string::npos,
               err);
  } else {
    FUZZ_CHECK(packed && made, err);
    const std::string wrong = model::CheckDataFile(file, m);
    FUZZ_CHECK(wrong.empty(), wrong);
    const model::Lengths lengths = model::ModelLengths(m);
    FUZZ_CHECK(run.tally.strings == m.strings.size(), "summary count");
    FUZZ_CHECK(run.tally.longest == lengths.longest, "summary longest");
    FUZZ_CHECK(run.tally.shortest == lengths.shortest, "summary shortest");

    // The reading library finds the strings through the table: all of them,
    // or a spread of them in a file of many (the table is checked whole above).
    DataFile df;
    FUZZ_CHECK(OpenDataFile(dat, &df, &err), err);
    const uint32_t n = static_cast<uint32_t>(m.strings.size());
    std::vector<uint32_t> picks;
    for (uint32_t i = 0; i < n; i += n / 256 + 1) picks.push_back(i);
    picks.push_back(n - 1);
    for (const uint32_t i : picks) {
      std::string s;
      FUZZ_CHECK(ReadString(df, i, &s, &err), err);
      FUZZ_CHECK(s == m.strings[i], "ReadString " + std::to_string(i));
    }
    CloseDataFile(&df);

    unpack::UnpackOptions options;
    options.data_name = dat;
    options.output_name = out;
    Output output;
    unpack::UseBaselineKernels(size / 8 % 2 == 0);
    FUZZ_CHECK(unpack::UnpackFile(options, &output, &err), err);
    std::string back;
    FUZZ_CHECK(ReadWhole(out, &back), out);
    FUZZ_CHECK(back == model::ModelUnpackedText(m), "extracted text differs");
  }

  // Nothing but the files named here: no temporary left behind.
  std::vector<std::string> expected = {"in"};
  if (made) expected.push_back("in.dat");
  if (access(out.c_str(), F_OK) == 0) expected.push_back("out");
  std::sort(expected.begin(), expected.end());
  FUZZ_CHECK(ScratchNames() == expected, Join(ScratchNames()));
  unlink(dat.c_str());
  unlink(out.c_str());
  // On a third of the inputs that pack, one byte changed between the passes.
  if (packed && !text.empty() && size % 3 == 0) {
    CheckChangeBetweenPasses(text, in, dat, delimiter, block_size, std::hash<std::string>{}(text));
  }
  return 0;
}

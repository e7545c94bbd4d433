// Arbitrary bytes as a data file, through the extraction and through the
// reading library: neither may crash, hang or read out of bounds; the
// extraction either refuses the file, creating nothing, or writes exactly the
// copy that the file's bytes call for; every string read through the table is
// the run of bytes from its entry to the next NUL.

#include <cstdint>
#include <string>

#include "common/datafile.h"
#include "fuzz/fuzz_util.h"
#include "tests/model.h"
#include "unpack/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace strpack;
  using namespace strpack::fuzz;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string dat = ScratchDir() + "/in.dat";
  const std::string out = ScratchDir() + "/out";
  WriteWhole(dat, bytes);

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
    const uint32_t count = df.header.count;
    FUZZ_CHECK(count == model::Get16(bytes, 0), "count");
    for (uint32_t i = 0; i <= count; i++) {
      std::string s;
      const bool read = ReadString(df, i, &s, &err);
      const std::optional<std::string> want = model::ModelReadString(bytes, i);
      FUZZ_CHECK(read == want.has_value(), "ReadString " + std::to_string(i) + ": " + err);
      FUZZ_CHECK(!read || s == *want, "ReadString " + std::to_string(i) + " differs");
    }
    CloseDataFile(&df);
  }

  std::vector<std::string> names = {"in.dat"};
  if (made) names.push_back("out");
  FUZZ_CHECK(ScratchNames() == names, Join(ScratchNames()));
  unlink(out.c_str());
  return 0;
}

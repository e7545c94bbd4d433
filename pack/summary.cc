/*
 * Words a run's closing report, picks the descriptor that keeps it out of the packed data, and
 * writes it there, the caller passing text and descriptor from one step to the next.
 */
#include "pack/summary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/sys.h"
#include "io/target.h"

namespace strpack::pack {

std::string SummaryText(const PackOptions& options, const Tally& tally) {
  // Only exactly 1 is singular, so an empty string gives "0 bytes".
  const auto bytes = [](uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte\n" : " bytes\n");
  };
  std::string text = "\"" + options.input_name + "\" converted to \"" + options.data_name + "\"\n";
  text += tally.strings == 1 ? std::string("There was 1 string\n")
                             : "There were " + std::to_string(tally.strings) + " strings\n";
  text += "Longest string: " + bytes(tally.longest);
  text += "Shortest string: " + bytes(tally.shortest);
  return text;
}

int SummaryDescriptor(const std::string& data_name, const ResolvedName& data_target) {
  struct stat out;
  // If fstat fails, as on a closed descriptor, && stops before the unfilled `out` is used and
  // standard output stays the choice.
  const bool same = fstat(STDOUT_FILENO, &out) == 0 && LeadsToFile(data_target, data_name, out);
  return same ? STDERR_FILENO : STDOUT_FILENO;
}

bool WriteSummary(int fd, const std::string& text, std::string* err) {
  if (WriteAll(fd, text.data(), text.size())) return true;
  *err = ErrorReport(fd == STDERR_FILENO ? "standard error" : "standard output");
  return false;
}

}  // namespace strpack::pack

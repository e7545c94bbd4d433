/*
 * Builds each message as a plain string with no newline at its end and prints nothing, so the
 * caller decides where the text goes and ends the line.
 */
#include "common/messages.h"

#include "common/header.h"

namespace strpack {

std::string TooManyStrings(uint64_t count) {
  return std::to_string(count) + " strings, more than the limit of " + std::to_string(kMaxStrings);
}

std::string NoString(const std::string& name, uint64_t index, uint64_t count) {
  return name + ": no string " + std::to_string(index) + " (the file has " + std::to_string(count) +
         ")";
}

std::string NotValid(const std::string& name, const std::string& why) {
  return name + ": not a valid data file (" + why + ")";
}

}  // namespace strpack

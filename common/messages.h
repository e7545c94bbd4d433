// The messages that more than one program gives about a data file's strings,
// each built in one place.

#ifndef STRPACK_COMMON_MESSAGES_H_
#define STRPACK_COMMON_MESSAGES_H_

#include <cstdint>
#include <string>

namespace strpack {

// "N strings, more than the limit of 16383": a text or a header with more
// strings than a data file holds.
std::string TooManyStrings(uint64_t count);

// "NAME: no string N (the file has M)": a string number at or past the count.
std::string NoString(const std::string& name, uint64_t index, uint64_t count);

// "NAME: not a valid data file (WHY)".
std::string NotValid(const std::string& name, const std::string& why);

}  // namespace strpack

#endif  // STRPACK_COMMON_MESSAGES_H_

// strget's one rule for running out of memory: the run ends at once with
// "NAME: Cannot allocate memory", NAME the data file it was reading
// ("strget" before it opens one), and exit status 255. strget is built
// without exceptions and its operator new (get/new_ops.cc) ends the run so,
// rather than throw; a read that the reading core cannot allocate for fails
// with the same message.

#ifndef STRPACK_GET_MEMORY_H_
#define STRPACK_GET_MEMORY_H_

#include <string>

namespace strpack::get {

// Names `name` in that message from now on (nullptr: strget's own name).
// It must live until it is replaced.
void NameInWantOfMemory(const std::string* name);

// Prints the message, allocating nothing, and exits with status 255.
[[noreturn]] void EndForWantOfMemory();

// Prints "SUBJECT: WHY" on the standard error, allocating nothing, and exits
// with status 255: the end above, and strget's end on a fault of its own.
[[noreturn]] void EndWithMessage(const char* subject, const char* why);

}  // namespace strpack::get

#endif  // STRPACK_GET_MEMORY_H_

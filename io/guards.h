// The guards the programs keep around a run's files: a name that leads to a
// standard stream that was closed at the start, an output that is the
// input, and the end of a run that runs out of memory, which drops the
// output.

#ifndef STRPACK_IO_GUARDS_H_
#define STRPACK_IO_GUARDS_H_

#include <sys/stat.h>

#include <string>

namespace strpack {

struct Output;
struct ResolvedName;

// Fails with "NAME: Bad file descriptor" when `name` (/dev/stdin, /dev/fd/0,
// /proc/self/fd/0 and their kind) leads to one of descriptors 0 to 2 that
// was closed when the program started: the /dev/null put there is no input
// and no output of the user's.
bool RefuseClosedStandardStream(const std::string& name, std::string* err);

// The same for a name already resolved into `resolved`.
bool RefuseClosedStandardStream(const ResolvedName& resolved, const std::string& name,
                                std::string* err);

// Makes a failed allocation end the run: *out is dropped and the failure is
// reported for *output_name while *out is open, else for *input_name,
// allocating nothing (throwing std::bad_alloc instead could fail in turn
// when memory is that short). The three must outlive the run.
void EndRunOnWantOfMemory(Output* out, const std::string* input_name,
                          const std::string* output_name);

// What a run knows of its input and its output before it opens the output:
// the input's name, what fstat found of it when it was opened (`known`
// false where that failed), and the output's name as resolved then.
struct RunFiles {
  const std::string& input_name;
  const struct stat& input_st;
  bool known;
  const std::string& output_name;
  const ResolvedName& output;
};

// Fails with "OUTPUT: is the KIND INPUT; not replacing it" when the output's
// name leads to the input, `kind` saying what the input is ("input file",
// "data file").
bool RefuseOutputOverInput(const RunFiles& files, const char* kind, std::string* err);

}  // namespace strpack

#endif  // STRPACK_IO_GUARDS_H_

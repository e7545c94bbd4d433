// What the three programs do around a run: make sure of descriptors 0, 1
// and 2 before opening anything, end a run that runs out of memory, refuse
// an output that is the input (strpack and strunpack), and check the
// standard output at the end.

#ifndef STRPACK_IO_PROGRAM_H_
#define STRPACK_IO_PROGRAM_H_

#include <sys/stat.h>

#include <string>

namespace strpack {

struct Output;
struct ResolvedName;

// The start of each program: a write past the file size limit fails
// instead of killing it, and each of descriptors 0 to 2 that is closed gets
// /dev/null, read-only, so that no file opened later takes a standard
// stream's number and writing to a closed stream still fails with "Bad file
// descriptor". Returns false after printing the error report.
bool StartProgram();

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

// The exit status of a run that ended with `status`: 255 when what it wrote
// on the standard output could not be written.
int FinishProgram(int status);

}  // namespace strpack

#endif  // STRPACK_IO_PROGRAM_H_

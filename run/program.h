// What the three programs do at the start and the end of a run: make sure
// of descriptors 0, 1 and 2 before opening anything, and check the standard
// output at the end.

#ifndef STRPACK_RUN_PROGRAM_H_
#define STRPACK_RUN_PROGRAM_H_

namespace strpack {

// The start of each program: a write past the file size limit fails
// instead of killing it, and each of descriptors 0 to 2 that is closed gets
// /dev/null, read-only, so that no file opened later takes a standard
// stream's number and writing to a closed stream still fails with "Bad file
// descriptor". Returns false after printing the error report.
bool StartProgram();

// Whether any of descriptors 0 to 2 was closed when StartProgram ran, and
// whether `fd` was (false for any other descriptor).
bool AnyClosedAtStart();
bool ClosedAtStart(int fd);

// Makes a write past the file size limit fail with EFBIG instead of killing
// the process, so that it is reported like any other failed write
// (StartProgram does it).
void IgnoreFileSizeSignal();

// The exit status of a run that ended with `status`: 255 when what it wrote
// on the standard output could not be written.
int FinishProgram(int status);

}  // namespace strpack

#endif  // STRPACK_RUN_PROGRAM_H_

// The temporary file that an output is written to before it replaces its
// target: created in the target's directory, unnamed where the file system
// allows it, and given a name when it is put in place.

#ifndef STRPACK_IO_TEMPORARY_H_
#define STRPACK_IO_TEMPORARY_H_

#include <sys/types.h>

#include "io/output.h"

namespace strpack {

// Opens a file with no name (O_TMPFILE) in the directory `path`, relative to
// `dir_fd`, for `access` (O_WRONLY or O_RDWR), taking `mode`. Returns its
// descriptor, or -1 with errno set; *named_instead then tells whether the
// file system has no such files, where the caller makes a named one instead.
int OpenUnnamedFile(int dir_fd, const char* path, int access, mode_t mode, bool* named_instead);

// Creates the temporary for out->target in out->target.dir_fd and opens it
// on out->fd: a file with no name that takes the mode of a new file
// (kUnnamedTemp), or where the file system has no O_TMPFILE a hidden named
// one that only its owner can open and that the terminating signals remove
// (kNamedTemp). False, errno set, when none can be created.
bool CreateTemp(Output* out);

// Gives the unnamed temporary a hidden name beside the target, kept in
// out->target.temp_name. False, errno set, when none can be made.
bool NameUnnamedTemp(Output* out);

// Gives the unnamed file open on out->fd the name `name` in
// out->target.dir_fd. False, errno set, when the name exists or cannot be
// made: a link never replaces a name.
bool LinkOpenFile(const Output& out, const char* name);

}  // namespace strpack

#endif  // STRPACK_IO_TEMPORARY_H_

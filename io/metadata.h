// What a replacement keeps of the file it replaces: owner, group, mode and
// extended attributes (POSIX ACLs among them), and a new file's mode.

#ifndef STRPACK_IO_METADATA_H_
#define STRPACK_IO_METADATA_H_

#include <string>

namespace strpack {

// Gives the file open on `to` the owner, group, mode and extended attributes
// of the file open on `from`, as far as the process may; setuid and setgid
// only where owner and group are kept. Messages name `name`.
bool CopyMetadata(int from, int to, const std::string& name, std::string* err);

// Gives the file open on `fd` the mode a new file gets under the umask.
bool SetNewFileMode(int fd, const std::string& name, std::string* err);

}  // namespace strpack

#endif  // STRPACK_IO_METADATA_H_

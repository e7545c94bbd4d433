// What an output writes into, and what OpenOutput found and made for its
// target: the state of the replacement, which io/replace.cc and
// io/commit.cc own. Output (io/output.h) carries it for them; the writer
// and the passes that write through it leave it alone.

#ifndef STRPACK_IO_OUTPUT_TARGET_H_
#define STRPACK_IO_OUTPUT_TARGET_H_

#include <cstdint>
#include <string>

namespace strpack {

// What an output writes into.
enum class OutputKind {
  // One of the process's own descriptors, named through /proc (/dev/stdout,
  // /dev/fd/N, /proc/self/fd/N): written at its offset and with its flags,
  // and never closed here.
  kDescriptor,
  // A device, a FIFO, or a file behind another /proc link: opened and
  // written; a regular file is cut to the new length only at the commit.
  kDirectOpen,
  // A file with no name (O_TMPFILE) in the target's directory: named and
  // renamed over the target at the commit.
  kUnnamedTemp,
  // A hidden ".NAME.tmp..." file in the target's directory, where there is no
  // O_TMPFILE: renamed over the target at the commit, and removed on failure
  // and on the catchable terminating signals.
  kNamedTemp,
};

// What OpenOutput found and made for the target, for CommitOutput and
// AbortOutput.
struct OutputTarget {
  OutputKind kind = OutputKind::kDirectOpen;
  // Replacing kinds: the target's directory and the target's name in it.
  int dir_fd = -1;
  std::string base;
  std::string shown_dir;  // the directory as messages show it
  int old_fd = -1;        // the file being replaced, for its metadata; -1 if new
  std::string temp_name;  // the temporary's name in dir_fd, once it has one
  // Whether reserving the output's space pays on the directory's file system
  // (PreallocationPays), for PreallocateOutput.
  bool reserve_pays = false;
  // Bytes reserved by PreallocateOutput, which is then the file's size until
  // the commit cuts it to what was written.
  uint64_t reserved = 0;
};

}  // namespace strpack

#endif  // STRPACK_IO_OUTPUT_TARGET_H_

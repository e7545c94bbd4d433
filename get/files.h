// The data files a run names, open one at a time: a run over more files
// than the process may hold open reads each in turn, and holds one.

#ifndef STRPACK_GET_FILES_H_
#define STRPACK_GET_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/datafile.h"

namespace strpack::get {

struct DataFiles {
  std::vector<std::string> names;
  std::vector<Header> headers;  // each file's, as its first open read it
  size_t open = SIZE_MAX;       // which file `file` holds, if any
  DataFile file;
};

// Opens each of `names` in turn and keeps its header, up to the first that
// fails; the last stays open.
bool OpenEach(const std::vector<std::string>& names, DataFiles* files, std::string* err);

// Makes file `n` the open one, closing the one before. A file opened again
// must have the header it had.
bool OpenNth(DataFiles* files, size_t n, std::string* err);

// Closes the open file, if any.
void CloseOpen(DataFiles* files);

}  // namespace strpack::get

#endif  // STRPACK_GET_FILES_H_

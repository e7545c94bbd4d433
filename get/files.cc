/*
 * Walks a list of data files while holding at most one open. OpenEach reads every header up front;
 * OpenNth later switches between files and compares each reopened header with the kept one, so it
 * needs OpenEach to have succeeded first.
 */
#include "get/files.h"

#include "get/reading.h"

namespace strpack::get {

namespace {

bool SameHeader(const Header& a, const Header& b) {
  if (a.count != b.count || a.longest != b.longest || a.shortest != b.shortest) return false;
  for (int slot = 0; slot < kSectionSlots; slot++) {
    if (a.sections[slot] != b.sections[slot]) return false;
  }
  return true;
}

}  // namespace

bool OpenEach(const std::vector<std::string>& names, DataFiles* files, std::string* err) {
  files->names = names;
  files->headers.clear();
  files->headers.reserve(names.size());
  for (size_t n = 0; n < names.size(); n++) {
    CloseOpen(files);
    if (!OpenData(names[n], &files->file, err)) return false;
    files->open = n;
    files->headers.push_back(files->file.header);
  }
  return true;
}

bool OpenNth(DataFiles* files, size_t n, std::string* err) {
  // The file already open is used as it is, with no second look at its header.
  if (files->open == n) return true;
  CloseOpen(files);
  if (!OpenData(files->names[n], &files->file, err)) return false;
  // Set before the comparison, since CloseOpen releases the file only when open names one.
  files->open = n;
  if (!SameHeader(files->file.header, files->headers[n])) {
    *err = files->names[n] + ": changed while strget read it";
    CloseOpen(files);
    return false;
  }
  return true;
}

void CloseOpen(DataFiles* files) {
  if (files->open == SIZE_MAX) return;
  CloseData(&files->file);
  files->open = SIZE_MAX;
}

}  // namespace strpack::get

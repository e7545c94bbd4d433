#include "io/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/sys.h"
#include "run/blocks.h"

namespace strpack {

namespace {

// Writes pieces[0, count) whole, however many bytes each writev takes.
bool WriteAllPieces(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      pieces++;
      count--;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

// Makes the buffer's bytes since the last piece a piece of their own.
void CloseBufferPiece(Output* out) {
  if (out->buffered == out->piece_end) return;
  out->pieces[out->piece_count++] = {out->buffer + out->piece_end, out->buffered - out->piece_end};
  out->piece_end = out->buffered;
}

// Writes the output's pieces. With `whole_pages`, only up to the last page
// boundary of the file: the bytes after it, fewer than a page, are copied to
// the start of the buffer and go out with the next flush. A write that ends
// inside a page makes the next one start there, and on ext4 such writes took
// a third longer than whole pages.
bool WritePieces(Output* out, bool whole_pages, std::string* err) {
  CloseBufferPiece(out);
  size_t total = 0;
  for (int i = 0; i < out->piece_count; i++) total += out->pieces[i].iov_len;
  const size_t keep = whole_pages ? static_cast<size_t>((out->written + total) % kPageSize) : 0;
  size_t send = total - std::min(keep, total);
  // Cut the pieces at `send`: pieces[0, count) go now, the rest is kept.
  int count = 0;
  char tail[kPageSize];
  size_t kept = 0;
  for (int i = 0; i < out->piece_count; i++) {
    iovec* const piece = &out->pieces[i];
    const size_t now = std::min(send, piece->iov_len);
    send -= now;
    memcpy(tail + kept, static_cast<char*>(piece->iov_base) + now, piece->iov_len - now);
    kept += piece->iov_len - now;
    piece->iov_len = now;
    if (now > 0) count = i + 1;
  }
  const bool ok = WriteAllPieces(out->fd, out->pieces, count);
  if (!ok) *err = ErrorReport(out->name);
  out->written += total - kept;
  memcpy(out->buffer, tail, kept);
  out->buffered = kept;
  out->piece_end = 0;
  out->piece_count = 0;
  return ok;
}

}  // namespace

void StartOutputBuffer(Output* out) {
  out->buffer = AlignedBlock(&out->storage, kOutputBufferSize);
}

void MapOutputAhead(Output* out, uint64_t bytes) {
  MapBlockAhead(out->buffer, kOutputBufferSize, bytes);
}

bool FlushOutput(Output* out, std::string* err) {
  if (out->piece_count == 0 && out->buffered % kPageSize == 0) {
    // Whole pages of the buffer alone: the common case, written as they are.
    const bool ok = out->buffered == 0 || WriteAll(out->fd, out->buffer, out->buffered);
    if (!ok) *err = ErrorReport(out->name);
    out->written += out->buffered;
    out->buffered = 0;
    return ok;
  }
  return WritePieces(out, true, err);
}

bool DrainOutput(Output* out, std::string* err) { return WritePieces(out, false, err); }

bool WriteOutputInPlace(Output* out, const char* data, size_t size, std::string* err) {
  if (size == 0) return true;
  CloseBufferPiece(out);
  out->pieces[out->piece_count++] = {const_cast<char*>(data), size};
  // Room is kept for the buffer's last piece.
  return out->piece_count + 1 < kMaxOutputPieces || FlushOutput(out, err);
}

bool WriteOutputSlow(Output* out, const char* data, size_t size, std::string* err) {
  while (size > 0) {
    const size_t n = std::min(size, kOutputBufferSize - out->buffered);
    memcpy(out->buffer + out->buffered, data, n);
    out->buffered += n;
    data += n;
    size -= n;
    if (out->buffered == kOutputBufferSize && !FlushOutput(out, err)) return false;
  }
  return true;
}

}  // namespace strpack

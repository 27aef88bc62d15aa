// Starting the disk's writing of a file while it is still being written, one window at a time,
// for a writer that flushes the file at its end (fdatasync before it appears): the final flush
// then waits for the last window only, not for the whole file, and the disk writes while the
// data still arrives. Only a hint to the kernel: nothing is waited for here, errors are left to
// the final flush, and the data is no more durable before it than without.
//
//   EarlyWriteback ahead(fd);
//   write(fd, buf, n); ahead.Wrote(n);   // after each write at the file's end
//   fdatasync(fd);                       // still the only promise
//
// Thread-safety: one writer.
#pragma once

#include <cstdint>

namespace quenlow::fs {

class EarlyWriteback {
 public:
  // The bytes written in one window before its writeback starts.
  static constexpr uint64_t kWindow = uint64_t(8) << 20;

  explicit EarlyWriteback(int fd) : fd_(fd) {}

  // n more bytes were appended at the file's end.
  void Wrote(uint64_t n);

 private:
  const int fd_;
  uint64_t written_ = 0;
  // Where the window not yet started begins.
  uint64_t started_ = 0;
};

}  // namespace quenlow::fs

// The file's memory mapping, the file lock, and the sizes the file and mapping grow to.
//
// Thread-safety: a Mapping is immutable once made and may be read from many threads; it is
// shared (shared_ptr) by the transactions that read through it, so a mapping replaced after the
// file grew lives on until its last reader ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/error/error.h"

namespace quenlow::kvfile::detail {

class Mapping {
 public:
  // Maps size bytes of fd for reading (shared). size may exceed the file; the part past the
  // file's end must never be touched.
  static Result<std::shared_ptr<const Mapping>> Map(int fd, uint64_t size);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  Mapping(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  uint64_t size_;
};

// The mapping size for a file that needs `needed` bytes: at least 32 KiB, doubled until it fits
// up to 1 GiB, then in whole GiB; ErrMmapTooLarge past the largest mapping allowed.
Result<uint64_t> MappingSize(uint64_t needed);

// The size to extend the file to when `needed` bytes do not fit, given the mapping size.
uint64_t GrownFileSize(uint64_t needed, uint64_t mapping_size);

// Takes flock(exclusive or shared) on fd with non-blocking attempts every 50 ms; ErrTimeout when
// timeout (non-zero) has passed.
Error LockFile(int fd, bool exclusive, std::chrono::milliseconds timeout);

// Writes all of buf at offset.
Error PWriteAll(int fd, const uint8_t* buf, size_t n, uint64_t offset, const char* path);

}  // namespace quenlow::kvfile::detail

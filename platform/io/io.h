// Byte streams shared by every layer: request and response bodies, file contents, archives.
//
// Reader::Read fills up to n bytes and returns how many it gave; 0 means the end of the stream.
// Writer::Write writes all of data or fails. Implementations say in their own header whether they
// may be used from several threads; these interfaces promise nothing about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::io {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view data) = 0;
};

// The size of the buffers used to move data between streams: large enough for throughput,
// small enough that a stream of any length moves in bounded memory.
inline constexpr size_t kCopyBufferSize = 256 * 1024;

// Copies src to dst until src ends; returns the number of bytes copied.
Result<uint64_t> Copy(Writer& dst, Reader& src);

// Reads src to its end into a string (for small, bounded inputs only).
Result<std::string> ReadAll(Reader& src);

// Reads from a string held by value.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Appends everything written to a string.
class StringWriter final : public Writer {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// Discards everything written (counting the bytes).
class DiscardWriter final : public Writer {
 public:
  Error Write(std::string_view data) override {
    written_ += data.size();
    return {};
  }
  uint64_t written() const { return written_; }

 private:
  uint64_t written_ = 0;
};

}  // namespace quenlow::io

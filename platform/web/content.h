// A seekable source of bytes to serve: a file of any file tree, or bytes in memory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error/error.h"

namespace quenlow::web {

// Random-access reading of a representation of known size. ReadAt gives up to n bytes from
// offset; it returns fewer only at the end (0 at or past the end). Implementations say whether
// they may be read from several threads; ServeContent reads from one.
class Content {
 public:
  virtual ~Content() = default;
  virtual Result<uint64_t> Size() = 0;
  virtual Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) = 0;
};

// Content held in a string. Thread-safe for concurrent reads.
class StringContent final : public Content {
 public:
  explicit StringContent(std::string data) : data_(std::move(data)) {}
  Result<uint64_t> Size() override { return data_.size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override;

 private:
  std::string data_;
};

}  // namespace quenlow::web

// Request bodies and other streams for tests: one that hands out a given number of bytes (or
// never ends) and counts what it gave, and one whose every read fails.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/error/error.h"
#include "platform/io/io.h"

namespace quenlow::testutil {

// size bytes of fill (UINT64_MAX: for ever), the first of them replaced by head when it is set.
class FillReader final : public io::Reader {
 public:
  explicit FillReader(uint64_t size, char fill = 'x', char head = '\0')
      : size_(size), fill_(fill), head_(head) {}
  Result<size_t> Read(char* buf, size_t n) override;
  // The bytes handed out so far.
  uint64_t given() const { return given_; }

 private:
  uint64_t size_;
  char fill_;
  char head_;
  uint64_t given_ = 0;
};

// Every read returns err.
class FailingReader final : public io::Reader {
 public:
  explicit FailingReader(Error err) : err_(std::move(err)) {}
  Result<size_t> Read(char*, size_t) override { return err_; }

 private:
  Error err_;
};

}  // namespace quenlow::testutil

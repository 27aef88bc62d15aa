// Arena: memory for the keys and values a write transaction stores, freed all at once when the
// transaction ends, so views handed out stay valid for the transaction's life.
//
// Thread-safety: none; owned by one transaction.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace quenlow::kvfile::detail {

class Arena {
 public:
  std::string_view Copy(std::string_view bytes) {
    char* p = Allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return {p, bytes.size()};
  }
  // n bytes, uninitialised.
  char* Allocate(size_t n) {
    if (n > kBlock / 4) {
      blocks_.emplace_back(new char[n]);
      return blocks_.back().get();
    }
    if (n > left_) {
      blocks_.emplace_back(new char[kBlock]);
      next_ = blocks_.back().get();
      left_ = kBlock;
    }
    char* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace quenlow::kvfile::detail

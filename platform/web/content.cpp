/*
 * Reads ranges of an in-memory string, clipped to its end.
 */
#include "platform/web/content.h"

#include <algorithm>
#include <cstring>

namespace quenlow::web {

Result<size_t> StringContent::ReadAt(uint64_t offset, char* buf, size_t n) {
  // Keeps the subtraction below from wrapping; of 10 bytes, offset 8 and n 5 give 2.
  if (offset >= data_.size()) return size_t{0};
  size_t take = std::min<uint64_t>(n, data_.size() - offset);
  std::memcpy(buf, data_.data() + offset, take);
  return take;
}

}  // namespace quenlow::web

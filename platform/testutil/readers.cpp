/*
 * Hands out at most what remains of the size: a size of 3 read in twos gives 2, 1, then 0.
 */
#include "platform/testutil/readers.h"

#include <algorithm>
#include <cstring>

namespace quenlow::testutil {

Result<size_t> FillReader::Read(char* buf, size_t n) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, size_ - given_));
  std::memset(buf, fill_, take);
  if (head_ != '\0' && given_ == 0 && take > 0) buf[0] = head_;
  given_ += take;
  return take;
}

}  // namespace quenlow::testutil

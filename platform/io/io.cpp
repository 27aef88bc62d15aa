/*
 * Moves bytes from a Reader to a Writer through one heap buffer of fixed size, so stream length
 * does not affect Copy's own memory; ReadAll is the same loop aimed at a StringWriter.
 */
#include "platform/io/io.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quenlow::io {

Result<uint64_t> Copy(Writer& dst, Reader& src) {
  auto buf = std::make_unique<char[]>(kCopyBufferSize);
  uint64_t total = 0;
  for (;;) {
    Result<size_t> n = src.Read(buf.get(), kCopyBufferSize);
    if (!n.ok()) return n.error();
    if (*n == 0) return total;
    // On failure the running total is dropped, so the caller does not learn how much dst already
    // took.
    if (Error err = dst.Write(std::string_view(buf.get(), *n)); !err.ok()) return err;
    total += *n;
  }
}

Result<std::string> ReadAll(Reader& src) {
  StringWriter out;
  Result<uint64_t> n = Copy(out, src);
  if (!n.ok()) return n.error();
  return std::string(out.data());
}

Result<size_t> StringReader::Read(char* buf, size_t n) {
  // pos_ never passes the size, so the subtraction cannot wrap; at the end take is 0, which stops
  // Copy.
  size_t take = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

}  // namespace quenlow::io

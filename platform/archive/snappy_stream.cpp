/*
 * Cuts the input into chunks of kMaxChunkInput bytes and writes each with its type, length and
 * checksum. Input gathers in pending_ until a chunk is full, so chunk boundaries do not depend on
 * how the caller splits its writes; closing sends the remainder. The first error is kept and
 * returned by later calls.
 */
#include "platform/archive/snappy_stream.h"

#include <snappy.h>

#include <algorithm>

#include "platform/archive/crc32c.h"

namespace quenlow::archive {
namespace {

constexpr char kStreamIdentifier[] = "\xff\x06\x00\x00sNaPpY";
constexpr unsigned char kCompressedChunk = 0x00;
constexpr unsigned char kUncompressedChunk = 0x01;

void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Error SnappyStream::WriteChunk(std::string_view input) {
  if (!started_) {
    if (Error err = out_.Write(std::string_view(kStreamIdentifier, sizeof kStreamIdentifier - 1));
        !err.ok()) {
      return err;
    }
    started_ = true;
  }
  // Closing with nothing pending ends here, so an empty stream still carries its identifier.
  if (input.empty()) return {};
  const uint32_t crc = MaskCrc32c(Crc32c(0, input));
  // Eight bytes are kept free in front for the header: one of type, three of length, four of
  // checksum.
  chunk_.resize(8 + snappy::MaxCompressedLength(input.size()));
  size_t compressed = 0;
  snappy::RawCompress(input.data(), input.size(), chunk_.data() + 8, &compressed);
  unsigned char type = kCompressedChunk;
  // For a full chunk the limit is 65536 - 8192 = 57344: a result of that size or more is dropped
  // and the input stored instead.
  if (compressed >= input.size() - input.size() / 8) {
    type = kUncompressedChunk;
    chunk_.replace(8, std::string::npos, input);
    compressed = input.size();
  }
  chunk_.resize(8 + compressed);
  std::string header;
  header.push_back(static_cast<char>(type));
  // The length field counts the checksum but not the type or itself, so a full stored chunk gives
  // 65540.
  PutLe(header, static_cast<uint32_t>(4 + compressed), 3);
  PutLe(header, crc, 4);
  chunk_.replace(0, 8, header);
  return out_.Write(chunk_);
}

Error SnappyStream::Write(std::string_view data) {
  if (!err_.ok()) return err_;
  while (!data.empty()) {
    // A full chunk is taken straight from the caller's data only when nothing is pending, as older
    // bytes must go out first.
    if (pending_.empty() && data.size() >= kMaxChunkInput) {
      err_ = WriteChunk(data.substr(0, kMaxChunkInput));
      data.remove_prefix(kMaxChunkInput);
    } else {
      size_t take = std::min(kMaxChunkInput - pending_.size(), data.size());
      pending_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (pending_.size() == kMaxChunkInput) {
        err_ = WriteChunk(pending_);
        pending_.clear();
      }
    }
    if (!err_.ok()) return err_;
  }
  return {};
}

Error SnappyStream::Close() {
  if (!err_.ok()) return err_;
  err_ = WriteChunk(pending_);
  pending_.clear();
  return err_;
}

}  // namespace quenlow::archive

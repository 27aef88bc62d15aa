/*
 * Frames one Deflate stream as a gzip member: a fixed header, the compressed data, then the CRC
 * and length of the input. Writing and closing both go through Start, which queues the header and
 * opens the stream once, so closing without a write still gives a complete, empty member.
 */
#include "platform/archive/gzip_stream.h"

#include <string>

namespace quenlow::archive {
namespace {

// Magic, Deflate, no flags, no modification time, no extra flags, OS Unix.
constexpr char kHeader[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03";

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Error GzipStream::Start() {
  if (started_) return {};
  started_ = true;
  // The explicit length keeps the header's zero bytes, at which a C string would end, and leaves
  // out the literal's terminator.
  if (Error err = compressor_.Literal(std::string(kHeader, sizeof kHeader - 1)); !err.ok())
    return err;
  return compressor_.Begin(BlockCompressor::Mode::kDeflate);
}

Error GzipStream::Write(std::string_view data) {
  if (Error err = Start(); !err.ok()) return err;
  return compressor_.Write(data);
}

Error GzipStream::Close() {
  if (Error err = Start(); !err.ok()) return err;
  Error err = compressor_.End([](const BlockCompressor::Summary& s) {
    std::string trailer;
    PutLe32(trailer, s.crc);
    PutLe32(trailer, static_cast<uint32_t>(s.in));  // ISIZE is the length modulo 2^32
    return trailer;
  });
  if (!err.ok()) return err;
  return compressor_.Flush();
}

}  // namespace quenlow::archive

// The Snappy framing format written onto another stream: the stream identifier chunk, then the
// data in chunks of at most 64 KiB of input, each compressed with the Snappy block codec (or kept
// uncompressed when that does not save an eighth), with the masked CRC-32C of its input.
//
// Thread-safety: one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/archive/stream_filter.h"

namespace quenlow::archive {

class SnappyStream final : public StreamFilter {
 public:
  static constexpr size_t kMaxChunkInput = 65536;

  explicit SnappyStream(io::Writer& out) : out_(out) {}

  Error Write(std::string_view data) override;
  Error Close() override;

 private:
  Error WriteChunk(std::string_view input);

  io::Writer& out_;
  bool started_ = false;
  std::string pending_;
  std::string chunk_;
  Error err_;
};

}  // namespace quenlow::archive

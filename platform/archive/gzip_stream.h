// A gzip stream (RFC 1952) written onto another stream, its Deflate data compressed in 128 KiB
// blocks on several threads (BlockCompressor) yet forming one standard member.
//
// Thread-safety: one thread at a time (the workers never touch the output).
#pragma once

#include <string_view>

#include "platform/archive/block_compressor.h"
#include "platform/archive/stream_filter.h"

namespace quenlow::archive {

class GzipStream final : public StreamFilter {
 public:
  // pool null compresses on the calling thread; level is a zlib level.
  GzipStream(io::Writer& out, sync::ThreadPool* pool, int level) : compressor_(out, pool, level) {}

  Error Write(std::string_view data) override;
  Error Close() override;

 private:
  Error Start();

  BlockCompressor compressor_;
  bool started_ = false;
};

}  // namespace quenlow::archive

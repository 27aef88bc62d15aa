// The tar writer: POSIX pax-restricted tar from libarchive (ustar headers, with pax extended
// headers only for long or non-ASCII names and large files), written through an optional
// compression stage. bzip2 (level 6), xz (preset 3, to bound memory) and LZ4 (level 9) are
// libarchive's own filters; gzip (parallel blocks) and the Snappy framing format are this
// package's stream filters below libarchive's output.
//
// Thread-safety: as archive::Writer.
#pragma once

#include <archive.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/archive/archive.h"
#include "platform/archive/stream_filter.h"

namespace quenlow::archive {

class TarWriter final : public Writer {
 public:
  // format is one of the tar formats; pool as for BlockCompressor.
  static Result<std::unique_ptr<TarWriter>> New(Format format, io::Writer& out,
                                                sync::ThreadPool* pool);
  ~TarWriter() override;

  Error AddDirectory(std::string_view name, int64_t mtime, uint32_t mode) override;
  Error AddFile(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode,
                io::Reader& content) override;
  Error Close() override;

 private:
  TarWriter(io::Writer& out, std::unique_ptr<StreamFilter> filter);
  static la_ssize_t WriteCallback(struct archive* a, void* self, const void* buf, size_t n);
  Error FlushPending();
  // The error for a failed libarchive call: the output's own error when it caused the failure.
  Error Failure(std::string_view op);
  Error WriteHeader(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode);

  io::Writer* sink_;  // filter_ when there is one, else the output
  std::unique_ptr<StreamFilter> filter_;
  struct archive* archive_ = nullptr;
  Error sink_err_;
  // libarchive writes unblocked: content goes straight to the sink, and the small writes (headers,
  // padding) are gathered here so the sink is not called for every 512 bytes.
  std::string pending_;
  Error fatal_;  // once set, the archive is unusable
  bool closed_ = false;
};

}  // namespace quenlow::archive

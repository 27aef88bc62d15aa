// The zip writer: members are streamed with data descriptors (sizes and CRC follow the data), so
// nothing is buffered per member; Deflate at zlib's default level, except for empty files and
// names of already-compressed formats, which are stored. Zip64 records are used for members of
// 4 GiB and more, offsets past 4 GiB and more than 65535 members. Names are flagged UTF-8 when they
// are valid non-ASCII UTF-8; directories end with "/". Times are kept as MS-DOS local time and as
// an extended timestamp (Unix seconds).
//
// Thread-safety: as archive::Writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/archive/archive.h"
#include "platform/archive/block_compressor.h"

namespace quenlow::archive {

class ZipWriter final : public Writer {
 public:
  // Where Zip64 records start. Smaller values only make the writer use them earlier (which
  // readers accept); tests use that to reach the 64-bit paths without writing gigabytes.
  struct Limits {
    uint64_t member_size = 0xff000000u;  // Deflate may grow incompressible data a little
    uint64_t offset = 0xffffffffu;
    uint64_t entries = 0xffffu;
  };

  // pool as for BlockCompressor.
  ZipWriter(io::Writer& out, sync::ThreadPool* pool, Limits limits);
  ZipWriter(io::Writer& out, sync::ThreadPool* pool) : ZipWriter(out, pool, Limits()) {}
  ~ZipWriter() override;

  Error AddDirectory(std::string_view name, int64_t mtime, uint32_t mode) override;
  Error AddFile(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode,
                io::Reader& content) override;
  Error Close() override;

 private:
  struct Member;
  Error Add(Member member, uint64_t size, io::Reader* content);
  // Builds the central directory record of a member once its data has been written out.
  std::string Finish(const Member& member, const BlockCompressor::Summary& summary);

  BlockCompressor compressor_;
  const Limits limits_;
  bool closed_ = false;
  // Known in output order, from the compressor's end callbacks.
  uint64_t offset_ = 0;
  uint64_t entries_ = 0;
  std::string central_;
};

}  // namespace quenlow::archive

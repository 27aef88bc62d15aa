// Serving an open file of a file tree.
#pragma once

#include "platform/fs/fs.h"
#include "platform/web/content.h"

namespace quenlow::web {

// Adapts an open file of any file tree to Content. The size is taken from the file's report when
// first asked and kept, so that a file growing while it is served does not change the reply
// mid-way. A caller that already holds the open file's report passes its size instead, which
// saves a second report per reply. The file must outlive the adapter.
//
// Thread-safety: not safe for concurrent use.
class FileContent final : public Content {
 public:
  explicit FileContent(fs::File& file) : file_(file) {}
  // size is the file's size as reported for this open file; a negative one is looked up.
  FileContent(fs::File& file, int64_t size) : file_(file), size_(size < 0 ? -1 : size) {}
  Result<uint64_t> Size() override;
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override;

 private:
  fs::File& file_;
  int64_t size_ = -1;
};

}  // namespace quenlow::web

/*
 * Forwards positioned reads to the file and looks the size up only while size_ is negative.
 */
#include "platform/web/file_content.h"

#include <cerrno>
#include <limits>

namespace quenlow::web {

Result<uint64_t> FileContent::Size() {
  if (size_ < 0) {
    Result<fs::FileStat> info = file_.Stat();
    if (!info.ok()) return info.error();
    if (info->size < 0) return Error::Os(EINVAL, "stat", file_.Name());
    size_ = info->size;
  }
  return static_cast<uint64_t>(size_);
}

Result<size_t> FileContent::ReadAt(uint64_t offset, char* buf, size_t n) {
  // A larger offset would turn negative in the cast below, so it reads as zero bytes.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return size_t{0};
  return file_.ReadAt(buf, n, static_cast<int64_t>(offset));
}

}  // namespace quenlow::web

#include "platform/fs/early_writeback.h"

#include <fcntl.h>

namespace quenlow::fs {

void EarlyWriteback::Wrote(uint64_t n) {
  written_ += n;
  if (written_ - started_ < kWindow) return;
  // Asynchronous: queues the window's dirty pages for writing and returns.
  (void)::sync_file_range(fd_, static_cast<off64_t>(started_),
                          static_cast<off64_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
  started_ = written_;
}

}  // namespace quenlow::fs

#include "server/allocator_setup.h"

#include <malloc.h>

#include <cstdlib>

namespace quenlow::server {

void setUpAllocator() {
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) return;
  // Setting it also keeps the trim threshold where it is (128 KiB) instead of letting it follow.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
}

}  // namespace quenlow::server

// A block as big as a listing's keeps a mapping of its own even after a bigger one was freed,
// which by default would have raised the threshold and carved it out of an arena.
#include "server/allocator_setup.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace quenlow::server {
namespace {

// Touches the block so that nothing can take the allocation away.
void use(void* p, size_t n) {
  std::memset(p, 1, n);
  volatile char sink = static_cast<char*>(p)[n - 1];
  (void)sink;
}

TEST(AllocatorSetup, BigBlocksKeepMappingsOfTheirOwnAfterABiggerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring allocators of their own";
#endif
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) GTEST_SKIP() << "threshold set outside";
  setUpAllocator();
  constexpr size_t kBigger = 24 << 20, kListing = 2 * kMmapThreshold;
  void* bigger = std::malloc(kBigger);
  ASSERT_NE(bigger, nullptr);
  use(bigger, kBigger);
  std::free(bigger);

  const size_t mapped = mallinfo2().hblkhd;
  void* listing = std::malloc(kListing);
  ASSERT_NE(listing, nullptr);
  use(listing, kListing);
  EXPECT_GE(mallinfo2().hblkhd, mapped + kListing);
  std::free(listing);
  EXPECT_EQ(mallinfo2().hblkhd, mapped);
}

}  // namespace
}  // namespace quenlow::server

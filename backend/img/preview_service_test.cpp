/*
 * Checks that concurrent requests for one uncached photo share a single conversion, from opening
 * the file to comparing the bytes that each thread received.
 */
#include "backend/img/preview_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "backend/img/vips_runtime.h"
#include "platform/proc/unique_fd.h"
#include "platform/testutil/command.h"
#include "platform/testutil/temp_dir.h"

namespace quenlow::img {
namespace {

// The cache starts empty and there is one processor. A thread that arrives during the conversion
// waits for its result; one that arrives later finds it in the cache. Either way made() stays at
// 1.
TEST(PreviewService, MakesAPreviewOnceForRequestsAtTheSameTime) {
  ASSERT_TRUE(StartVips(1).ok());
  testutil::TempDir tmp("previewservice");
  const std::string photo = tmp.Path("p.jpg");
  ASSERT_EQ(testutil::RunCommand("vips gaussnoise " + photo + " 2000 1500").status, 0);
  Result<std::unique_ptr<PreviewCache>> cache = PreviewCache::Open(tmp.Path("cache"), 1 << 24);
  ASSERT_TRUE(cache.ok());
  ImageProcessors processors(1);
  PreviewService service(std::move(*cache), processors, ResizeLimits{});

  constexpr int kRequests = 6;
  // Sized before the threads start: each writes only its own element, so no lock is needed.
  std::vector<std::string> got(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      proc::UniqueFd fd(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st;
      ASSERT_EQ(::fstat(fd.get(), &st), 0);
      Result<Preview> p = service.Get(fd.get(), st, PreviewSpec{"thumb", 256, Quality::kMedium});
      ASSERT_TRUE(p.ok());
      got[size_t(i)] = *p->bytes;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(service.made(), 1u);
  for (const std::string& bytes : got) EXPECT_EQ(bytes, got[0]);
  EXPECT_FALSE(got[0].empty());
}

}  // namespace
}  // namespace quenlow::img

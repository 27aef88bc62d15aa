/*
 * Serves files of an in-memory tree through FileContent, first as a ranged reply from ServeContent
 * and then by asking for the size alone. Each test writes the file through one handle and reads it
 * through another.
 */
#include "platform/web/file_content.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/fs/mem_fs.h"
#include "platform/web/recorder.h"
#include "platform/web/serve_content.h"

namespace quenlow::web {
namespace {

TEST(FileContentTest, ServesAFileOfATreeWithTheHostTable) {
  fs::MemFs tree;
  {
    Result<std::unique_ptr<fs::File>> f = tree.OpenFile("/a.html", O_WRONLY | O_CREAT, 0644);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_TRUE((*f)->Write("0123456789 not html at all").ok());
  }
  Result<std::unique_ptr<fs::File>> f = tree.Open("/a.html");
  ASSERT_TRUE(f.ok()) << f.error().message();
  FileContent content(**f);
  EXPECT_EQ(*content.Size(), 26u);

  Request r = *NewRequest("GET", "/a.html");
  // Range ends are inclusive, so 2-4 is three bytes out of the 26.
  r.header.Set("Range", "bytes=2-4");
  Recorder w;
  // FileContent supplies only a size and bytes, so the modification time is passed in separately;
  // Last-Modified must show this same time.
  Result<fs::FileStat> info = tree.Stat("/a.html");
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(ServeContent(w, r, "a.html", info->mod_time, content).ok());
  EXPECT_EQ(w.status(), 206);
  EXPECT_EQ(w.body(), "234");
  EXPECT_EQ(w.header().Get("Content-Range"), "bytes 2-4/26");
  EXPECT_EQ(w.header().Get("Last-Modified"), FormatHTTPDate(info->mod_time));
  // The extension decides over the bytes.
  EXPECT_EQ(w.header().Get("Content-Type").substr(0, 9), "text/html");
}

TEST(FileContentTest, AKnownSizeIsTakenWithoutAskingTheFile) {
  fs::MemFs tree;
  {
    Result<std::unique_ptr<fs::File>> f = tree.OpenFile("/a.bin", O_WRONLY | O_CREAT, 0644);
    ASSERT_TRUE(f.ok()) << f.error().message();
    ASSERT_TRUE((*f)->Write("0123456789").ok());
  }
  Result<std::unique_ptr<fs::File>> f = tree.Open("/a.bin");
  ASSERT_TRUE(f.ok()) << f.error().message();
  // The size given stands even where the file now reports another one; a negative one is
  // looked up.
  struct {
    int64_t given;
    uint64_t want;
  } cases[] = {{4, 4}, {-1, 10}};
  for (const auto& c : cases) {
    // The open file is shared by both cases, but the adapter is made anew because it keeps the
    // first size it learns.
    FileContent content(**f, c.given);
    Result<uint64_t> size = content.Size();
    ASSERT_TRUE(size.ok()) << size.error().message();
    EXPECT_EQ(*size, c.want) << c.given;
  }
}

}  // namespace
}  // namespace quenlow::web

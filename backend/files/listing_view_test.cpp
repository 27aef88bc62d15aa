// A listing view asks the checker about the very paths fs::Join makes, keeps the stored order,
// and shows subtitle paths beside the request's path.
#include "backend/files/listing_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

using ::testing::ElementsAre;

// Allows every path and remembers each it was asked about.
class Recorder final : public rules::Checker {
 public:
  bool Check(std::string_view path) override {
    asked.emplace_back(path);
    return path.find("deny") == std::string_view::npos;
  }
  std::vector<std::string> asked;
};

std::shared_ptr<const FileInfo> storedWith(const std::vector<std::string>& names) {
  FileInfo dir;
  dir.IsDir = true;
  dir.Listing.emplace();
  for (const std::string& name : names) {
    FileInfo item;
    item.Name = name;
    item.IsDir = name.starts_with("dir");
    dir.Listing->Items.push_back(item);
  }
  return std::make_shared<const FileInfo>(std::move(dir));
}

TEST(ListingView, ChecksTheJoinedPathOfEveryEntry) {
  // Names a directory read gives, and ones only a tree of another kind could: empty, dots, slashes.
  const std::vector<std::string> names = {"a", "dir b", "...", ".hidden", "deny me", "",
                                          ".",  "..",    "x/y", "/abs",    "tail/"};
  for (const std::string path : {"/docs", "/docs/", "//docs//sub/../", "docs", "./docs", "", ".",
                                 "/", "//", "..", "../up", "a/..", "/a/b/c"}) {
    Recorder checker;
    ListingView view(storedWith(names), path, &checker);
    std::vector<std::string> seen;
    view.ForEach([&](const FileInfo& e) { seen.push_back(e.Name); });

    std::vector<std::string> want_asked, want_seen;
    for (const std::string& name : names) {
      want_asked.push_back(fs::Join(path, name));
      if (want_asked.back().find("deny") == std::string::npos) want_seen.push_back(name);
    }
    EXPECT_EQ(checker.asked, want_asked) << path;
    EXPECT_EQ(seen, want_seen) << path;
  }
}

TEST(ListingView, CopiesCountAndPlaceSubtitlesBesideTheRequest) {
  FileInfo dir;
  dir.IsDir = true;
  dir.Listing.emplace();
  for (const char* name : {"dir1", "deny.txt", "b.mkv", "dir2", "c.txt"}) {
    FileInfo item;
    item.Name = name;
    item.IsDir = std::string_view(name).starts_with("dir");
    dir.Listing->Items.push_back(item);
  }
  dir.Listing->Items[2].Subtitles = {"/stored/place/b.srt"};
  auto stored = std::make_shared<const FileInfo>(std::move(dir));

  Recorder checker;
  ListingView view(stored, "/mine", &checker);
  Listing copy;
  copy.Items.emplace_back();  // replaced
  view.CopyInto(copy);
  std::vector<std::string> names;
  for (const FileInfo& item : copy.Items) names.push_back(item.Name);
  EXPECT_THAT(names, ElementsAre("dir1", "b.mkv", "dir2", "c.txt"));
  EXPECT_EQ(copy.NumDirs, 2);
  EXPECT_EQ(copy.NumFiles, 2);
  EXPECT_THAT(copy.Items[1].Subtitles, ElementsAre("/mine/b.srt"));
  // The stored entries stay as they were.
  EXPECT_THAT(stored->Listing->Items[2].Subtitles, ElementsAre("/stored/place/b.srt"));

  ListingView everyone(stored, "/mine", nullptr);
  everyone.CopyInto(copy);
  EXPECT_EQ(copy.Items.size(), 5u);
  EXPECT_EQ(everyone.StoredCount(), 5u);
}

}  // namespace
}  // namespace quenlow::files

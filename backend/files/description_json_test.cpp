// The description's JSON text written straight must be the field table's, byte for byte: every
// member, its omission when empty, the escaping, times in a zone with daylight time, listings
// read through a view, and text long enough to go out in several pieces.
#include "backend/files/description_json.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/files/files_test_util.h"
#include "platform/json/json.h"
#include "platform/testutil/scoped_zone.h"

namespace quenlow::files {
namespace {

using testing::DenyChecker;

// Collects what is written, a write at a time; fails from the write numbered fail_at on.
class Collector final : public io::Writer {
 public:
  explicit Collector(int fail_at = -1) : fail_at_(fail_at) {}
  Error Write(std::string_view data) override {
    if (fail_at_ >= 0 && static_cast<int>(writes.size()) >= fail_at_) {
      ++refused;
      return Error::New("client went away");
    }
    writes.emplace_back(data);
    return {};
  }
  std::string all() const {
    std::string out;
    for (const std::string& w : writes) out += w;
    return out;
  }
  std::vector<std::string> writes;
  int refused = 0;

 private:
  int fail_at_;
};

// The process's zone set for the test: central European time, with daylight time.
class CentralEurope : public ::testing::Test {
 private:
  testutil::ScopedZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

fs::Time at(int64_t sec, int64_t nsec = 0) {
  return fs::Time(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec));
}

FileInfo entry(std::string name, int64_t size, fs::Time mod, std::string type, bool dir = false) {
  FileInfo f;
  f.Name = std::move(name);
  f.Size = size;
  f.ModTime = mod;
  f.Type = std::move(type);
  f.IsDir = dir;
  return f;
}

std::string encoded(const FileInfo& info) {
  Result<std::string> text = json::Encode(info);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

std::string written(const FileInfo& info, const ListingView* entries = nullptr) {
  Collector out;
  EXPECT_TRUE(WriteDescriptionJSON(out, info, entries).ok());
  return out.all();
}

// Names that need every kind of escape, and bytes that are not UTF-8.
const std::vector<std::string> kOddNames = {
    "plain.txt",      "quote\"back\\slash", "<b>&amp;</b>", "tab\tnew\nline\r\x01\x1f\x7f",
    "caf\xc3\xa9",    "bad\xff\xfe utf8",   "cut\xe2\x80",  "line\xe2\x80\xa8para\xe2\x80\xa9",
    "\xf0\x9f\x98\x80", "",
};

TEST_F(CentralEurope, EveryMemberOfAFileAsTheTableWritesIt) {
  FileInfo full = entry("clip \"1\".mp4", 123456789012, at(1719835200, 120), "video");
  full.Path = "/media/<clip> \"1\".mp4";
  full.IsSymlink = true;
  full.Subtitles = {"/media/clip \"1\".srt", "/media/clip \"1\".vtt"};
  full.Content = "text with \"quotes\" & <tags>\n";
  full.Checksums = {{"sha256", "ab"}, {"md5", "cd"}, {"sha1", "ef"}};
  full.Token = "tok&en";
  full.Extension = ".mp4";  // never written
  full.Mode = fs::FileMode(0644);

  std::vector<FileInfo> cases = {full, FileInfo(), entry("dir", 4096, at(1704067200), "", true)};
  for (const std::string& name : kOddNames) {
    FileInfo f = full;
    f.Name = name;
    f.Path = "/" + name;
    f.Content = name;
    f.Token = name;
    f.Subtitles = {name};
    f.Checksums = {{name, name}};
    cases.push_back(f);
  }
  // Winter and summer time, a second before the change, whole seconds, negative sizes.
  cases.push_back(entry("winter", -1, at(1704067200, 999999999), "blob"));
  cases.push_back(entry("before the change", 0, at(1711846799, 5), "text"));
  cases.push_back(entry("after the change", 0, at(1711846800), "text"));
  cases.push_back(entry("1901", 1, at(-2147483648), "blob"));
  for (const FileInfo& f : cases) {
    EXPECT_EQ(written(f), encoded(f)) << f.Name;
  }
}

TEST_F(CentralEurope, AListingWithItsOwnItemsAsTheTableWritesIt) {
  FileInfo dir = entry("docs", 4096, at(1719835200, 7), "", true);
  dir.Path = "/docs";
  Listing listing;
  listing.Path = "/ignored";
  listing.NumDirs = 7;  // written as it is, whatever the items hold
  listing.NumFiles = 9;
  listing.Sorting.By = "na\"me";
  listing.Sorting.Asc = true;
  for (const std::string& name : kOddNames) {
    listing.Items.push_back(entry(name, 3, at(1700000000, 1), "text"));
  }
  listing.Items.push_back(entry("sub", 4096, at(1700000000), "", true));
  FileInfo video = entry("v.mkv", 10, at(1700000000), "video");
  video.Subtitles = {"/docs/v.srt"};
  video.IsSymlink = true;
  listing.Items.push_back(video);
  dir.Listing = listing;
  EXPECT_EQ(written(dir), encoded(dir));

  dir.Listing->Items.clear();
  dir.Listing->Sorting = {};
  EXPECT_EQ(written(dir), encoded(dir));
  dir.Path.clear();
  dir.Name.clear();
  EXPECT_EQ(written(dir), encoded(dir));
}

// A stored listing, and the request's copy FileInfoFaster hands out for the same view.
struct Stored {
  std::shared_ptr<const FileInfo> stored;

  static Stored Of(std::vector<FileInfo> items) {
    FileInfo dir = entry("docs", 4096, at(1719835200), "", true);
    Listing listing;
    listing.Items = std::move(items);
    listing.NumDirs = 100;  // the view counts for itself
    dir.Listing = std::move(listing);
    return Stored{std::make_shared<const FileInfo>(std::move(dir))};
  }

  // The description without items, as Describe gives it.
  FileInfo Bare(const std::string& path) const {
    FileInfo info = *stored;
    info.Path = path;
    info.Listing->Items.clear();
    info.Listing->NumDirs = info.Listing->NumFiles = 0;
    info.Listing->Sorting.By = "size";
    return info;
  }
};

TEST_F(CentralEurope, AListingReadThroughAViewAsItsCopyIsWritten) {
  std::vector<FileInfo> items;
  for (const std::string& name : kOddNames) items.push_back(entry(name, 1, at(1700000000), "text"));
  items.push_back(entry("hidden", 1, at(1700000000), "text"));
  items.push_back(entry("sub", 4096, at(1690000000), "", true));
  FileInfo video = entry("v.mkv", 10, at(1700000000), "video");
  video.Subtitles = {"/elsewhere/v.srt", "/elsewhere/v.vtt"};
  items.push_back(video);
  Stored s = Stored::Of(items);

  for (const std::string path : {"/docs", "/docs/", "docs/./x/..", "/", ""}) {
    DenyChecker checker({"/docs/hidden", "docs/hidden", "/docs/plain"});
    ListingView view(s.stored, path, &checker);
    FileInfo copy = s.Bare(path);
    view.CopyInto(*copy.Listing);
    ASSERT_FALSE(copy.Listing->Items.empty());
    EXPECT_EQ(written(s.Bare(path), &view), encoded(copy)) << path;
  }
}

TEST_F(CentralEurope, ALargeListingGoesOutInPieces) {
  std::vector<FileInfo> items;
  for (int i = 0; i < 4000; ++i) {
    items.push_back(entry("a rather long file name number " + std::to_string(i) + ".txt", i,
                          at(1700000000 + i * 3600, i), "text"));
  }
  Stored s = Stored::Of(items);
  ListingView view(s.stored, "/docs", nullptr);
  FileInfo copy = s.Bare("/docs");
  view.CopyInto(*copy.Listing);

  Collector out;
  ASSERT_TRUE(WriteDescriptionJSON(out, s.Bare("/docs"), &view).ok());
  EXPECT_EQ(out.all(), encoded(copy));
  ASSERT_GT(out.writes.size(), 2u);
  for (size_t i = 0; i + 1 < out.writes.size(); ++i) {
    EXPECT_GE(out.writes[i].size(), kDescriptionPiece);
    EXPECT_LT(out.writes[i].size(), kDescriptionPiece + 1024);
  }
}

TEST(DescriptionJson, TheFirstFailedWriteEndsTheText) {
  std::vector<FileInfo> items;
  for (int i = 0; i < 5000; ++i) items.push_back(entry(std::string(60, 'x'), i, at(0), "blob"));
  Stored s = Stored::Of(items);
  ListingView view(s.stored, "/docs", nullptr);
  Collector out(/*fail_at=*/1);
  Error err = WriteDescriptionJSON(out, s.Bare("/docs"), &view);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "client went away");
  EXPECT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.refused, 1);
}

}  // namespace
}  // namespace quenlow::files

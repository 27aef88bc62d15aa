/*
 * Checks how a path in a file tree becomes a description: its type, size, times, listing,
 * subtitles, checksums and JSON form. Most tests lay out real files in a temporary tree, fill in
 * options with opts(), pass them to NewFileInfo or NewStoredFileInfo, and compare the returned
 * description with expected values. Files have to exist before that call, since the description is
 * built from what is on disk at that moment. The fixture's tree, file system and refusing checker
 * are shared by its helpers; two tests at the end stand alone, on an in-memory tree and on bare
 * mode bits.
 */
#include "backend/files/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>

#include "backend/errors/errors.h"
#include "backend/files/files_test_util.h"
#include "platform/fs/mem_fs.h"
#include "platform/fs/open_regular.h"
#include "platform/fs/os_fs.h"
#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

using testing::DenyChecker;
using ::testing::ElementsAre;
using testing::TempTree;

// Keeps the listing's own order, so ElementsAre on the result checks the sorting as well as the
// membership.
std::vector<std::string> names(const Listing& l) {
  std::vector<std::string> out;
  for (const FileInfo& item : l.Items) out.push_back(item.Name);
  return out;
}

// Needs an expanded directory, because Listing is dereferenced unchecked. The pointer leads into
// that listing, so it lasts no longer than the description that owns it; an unknown name gives
// null.
const FileInfo* item(const FileInfo& dir, std::string_view name) {
  for (const FileInfo& i : dir.Listing->Items) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // usable root.
    ASSERT_FALSE(tree_.root().empty());
    fs_ = std::make_shared<fs::OsFs>(tree_.root());
  }

  // Modify starts as true, which is why text files come out as "text" below unless a test clears
  // it. The checker is passed by address and belongs to the fixture, so the options must not be
  // used after the test ends.
  FileOptions opts(std::string path, bool expand = true) {
    FileOptions o;
    o.Fs = fs_;
    o.Path = std::move(path);
    o.Modify = true;
    o.Expand = expand;
    o.Checker = &checker_;
    return o;
  }

  // Declared first and so destroyed last: the fixture lets go of fs_, which is rooted in this
  // directory, before the tree itself goes.
  TempTree tree_;
  std::shared_ptr<fs::Fs> fs_;
  // Matches by path prefix: this single entry refuses both /d/secret.txt and /d/secret-dir.
  DenyChecker checker_{{"/d/secret"}};
};

// Six entries are made in /d and two are refused. That leaves a.txt, B.txt and Z.mp3 as the three
// files and c as the one directory.
TEST_F(FileTest, ListingOrderFilterAndCounts) {
  tree_.dir("d");
  tree_.file("d/a.txt", "aa");
  tree_.file("d/B.txt", "b");
  tree_.file("d/secret.txt", "no");
  tree_.dir("d/secret-dir");
  tree_.dir("d/c");
  tree_.file("d/Z.mp3", "");
  Result<FileInfo> dir = NewFileInfo(opts("/d"));
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_TRUE(dir->IsDir);
  EXPECT_EQ(dir->Type, "");
  ASSERT_TRUE(dir->Listing);
  // Byte order: upper case before lower case; refused entries neither listed nor counted.
  EXPECT_THAT(names(*dir->Listing), ElementsAre("B.txt", "Z.mp3", "a.txt", "c"));
  EXPECT_EQ(dir->Listing->NumDirs, 1);
  EXPECT_EQ(dir->Listing->NumFiles, 3);
  EXPECT_EQ(dir->Listing->Path, "/d");
  EXPECT_EQ(item(*dir, "a.txt")->Size, 2);
  EXPECT_EQ(item(*dir, "a.txt")->Type, "text");
  EXPECT_EQ(item(*dir, "Z.mp3")->Type, "audio");
  EXPECT_EQ(item(*dir, "c")->Type, "");  // directory entries get no type
  EXPECT_TRUE(item(*dir, "c")->IsDir);
  // Listing entries carry neither a path nor a file system, so an entry is known by its name
  // within the listing's Path.
  EXPECT_EQ(item(*dir, "a.txt")->Path, "");
  EXPECT_FALSE(item(*dir, "a.txt")->Fs);

  // Without Expand the listing is absent, not empty, and the JSON has no items key. An expanded
  // empty directory differs: it writes an empty array.
  Result<FileInfo> plain = NewFileInfo(opts("/d", /*expand=*/false));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->Listing);
  EXPECT_EQ(plain->Type, "");
  Result<std::string> json = json::Encode(*plain);
  ASSERT_TRUE(json.ok());
  EXPECT_THAT(*json, ::testing::Not(::testing::HasSubstr("items")));
}

TEST_F(FileTest, RefusedAndMissingPaths) {
  tree_.dir("d");
  tree_.file("d/secret.txt", "no");
  // The file does exist, so EACCES here can come only from the checker.
  Result<FileInfo> refused = NewFileInfo(opts("/d/secret.txt"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Errno(), EACCES);
  EXPECT_EQ(refused.error().message(), "permission denied");

  Result<FileInfo> missing = NewFileInfo(opts("/d/none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(fs::IsNotExist(missing.error()));

  tree_.file("plain", "x");
  // A path that runs through a regular file fails with ENOTDIR, which is a different outcome from
  // a missing name in a real directory.
  Result<FileInfo> not_dir = NewFileInfo(opts("/plain/x"));
  EXPECT_EQ(not_dir.error().Errno(), ENOTDIR);

  // A null file system has to come back as an error result, not as a crash.
  FileOptions no_tree = opts("/d");
  no_tree.Fs = nullptr;
  EXPECT_FALSE(NewFileInfo(no_tree).ok());
}

TEST_F(FileTest, Types) {
  // The modify flag matters for text: a.json is "text" with it and "textImmutable" without it.
  const struct {
    std::string name;
    bool modify;
    std::string want;
  } cases[] = {
      {"report.pdf", true, "pdf"},
      {"report.PDF", true, "blob"},  // ".pdf" and the document list are case-sensitive
      {"letter.docx", true, "doc"},
      {"a.json", true, "text"},
      {"a.json", false, "textImmutable"},
      {"page.html", false, "textImmutable"},
      {"pic.PNG", true, "image"},
      {"song.mp3", true, "audio"},
      {"film.mp4", true, "video"},
      {"pack.tar", true, "archive"},
      {"Makefile", true, "blob"},
      {"data.bin", true, "blob"},
  };
  for (const auto& c : cases) {
    // Every file holds the same two bytes, so the differences in type must come from the name and
    // the flag, not from the content.
    tree_.file(c.name, "{}");
    FileOptions o = opts("/" + c.name);
    o.Modify = c.modify;
    Result<FileInfo> info = NewFileInfo(o);
    ASSERT_TRUE(info.ok()) << c.name;
    EXPECT_EQ(info->Type, c.want) << c.name << " modify=" << c.modify;
    EXPECT_EQ(info->Extension, std::string(fs::Ext(c.name))) << c.name;
    EXPECT_EQ(info->Content, "") << c.name;
  }
}

TEST_F(FileTest, TextContentOnlyWhenAskedAndNeverInListings) {
  tree_.dir("d");
  tree_.file("d/a.json", "{\"k\":1}");
  FileOptions o = opts("/d/a.json");
  o.Modify = false;
  o.Content = true;
  Result<FileInfo> info = NewFileInfo(o);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Type, "textImmutable");
  EXPECT_EQ(info->Content, "{\"k\":1}");

  // The same two options are now set on the directory. Its entries ignore both: a.json is plain
  // "text" with no content, although described by itself it was "textImmutable" with content.
  FileOptions dir = opts("/d");
  dir.Modify = false;
  dir.Content = true;
  Result<FileInfo> listed = NewFileInfo(dir);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(item(*listed, "a.json")->Type, "text");
  EXPECT_EQ(item(*listed, "a.json")->Content, "");

  // Content is for text files only.
  tree_.file("d/x.bin", "raw");
  FileOptions bin = opts("/d/x.bin");
  bin.Content = true;
  EXPECT_EQ(NewFileInfo(bin)->Content, "");
}

TEST_F(FileTest, OversizedTextContentIsRefused) {
  tree_.file("big.txt", "");
  // Grows the empty file to one byte over the limit without writing that much data. The file must
  // exist first, as truncate does not create it.
  ASSERT_EQ(::truncate(tree_.at("big.txt").c_str(), kMaxContentSize + 1), 0);
  FileOptions o = opts("/big.txt");
  o.Content = true;
  Result<FileInfo> info = NewFileInfo(o);
  ASSERT_FALSE(info.ok());
  EXPECT_THAT(info.error().message(), ::testing::HasSubstr("too large"));
  // The limit applies to loading content; the same file is described without trouble when content
  // is not asked for.
  o.Content = false;
  EXPECT_EQ(NewFileInfo(o)->Size, kMaxContentSize + 1);
}

TEST_F(FileTest, SymbolicLinks) {
  tree_.file("target.txt", "12345");
  tree_.dir("sub");
  tree_.link("target.txt", "link.mp3");
  tree_.link("nowhere", "dangling.txt");
  tree_.link("sub", "dirlink");
  // UTIME_OMIT leaves the access time alone. Link and target get different modification times,
  // 1000000000 and 1100000000 seconds, so a result shows whose time was used.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  // AT_SYMLINK_NOFOLLOW sets the time on the link itself; without it the call would change
  // target.txt.
  ASSERT_EQ(::utimensat(AT_FDCWD, tree_.at("link.mp3").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  struct timespec target_times[2] = {{0, UTIME_OMIT}, {1100000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree_.at("target.txt").c_str(), target_times, 0), 0);

  Result<FileInfo> root = NewFileInfo(opts("/"));
  ASSERT_TRUE(root.ok());
  const FileInfo* link = item(*root, "link.mp3");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsSymlink);
  EXPECT_EQ(link->Size, 5);                                              // the target's
  EXPECT_EQ(link->ModTime, fs::Time(std::chrono::seconds(1100000000)));  // the target's
  EXPECT_EQ(link->Type, "audio");                                        // its own name's
  // A link to nothing still appears in the listing under a type of its own, and does not make the
  // whole listing fail.
  const FileInfo* dangling = item(*root, "dangling.txt");
  EXPECT_TRUE(dangling->IsSymlink);
  EXPECT_EQ(dangling->Type, "invalid_link");
  const FileInfo* dirlink = item(*root, "dirlink");
  EXPECT_TRUE(dirlink->IsDir);
  EXPECT_TRUE(dirlink->IsSymlink);
  // dirlink and sub are directories; the two links and target.txt are files.
  EXPECT_EQ(root->Listing->NumDirs, 2);
  EXPECT_EQ(root->Listing->NumFiles, 3);

  // Described by itself, a link keeps its own name, time and mode.
  Result<FileInfo> self = NewFileInfo(opts("/link.mp3", /*expand=*/false));
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->Name, "link.mp3");
  EXPECT_EQ(self->ModTime, fs::Time(std::chrono::seconds(1000000000)));
  EXPECT_TRUE(IsSymlink(self->Mode));
  EXPECT_TRUE(self->IsSymlink);
  // The size is still the target's, the five bytes of "12345". The link's own size would be 10,
  // the length of the text "target.txt".
  EXPECT_EQ(self->Size, 5);
  EXPECT_FALSE(self->IsDir);
  // IsDir follows the target while IsSymlink tells of the link, so both are true at once.
  Result<FileInfo> dir_self = NewFileInfo(opts("/dirlink", /*expand=*/false));
  EXPECT_TRUE(dir_self->IsDir);
  EXPECT_TRUE(dir_self->IsSymlink);
  // A link to nothing described by itself is the missing target.
  EXPECT_TRUE(fs::IsNotExist(NewFileInfo(opts("/dangling.txt")).error()));
}

TEST_F(FileTest, NamedPipeIsBlobAndNeverRead) {
  tree_.fifo("pipe.txt");
  FileOptions o = opts("/pipe.txt");
  o.Content = true;  // reading would block: nobody holds the other end
  Result<FileInfo> info = NewFileInfo(o);
  ASSERT_TRUE(info.ok());
  // By its name this would be "text", but the pipe's mode decides, and a blob has no content to
  // load.
  EXPECT_EQ(info->Type, "blob");
  EXPECT_TRUE(IsNamedPipe(info->Mode));
  EXPECT_FALSE(IsSymlink(info->Mode));
  EXPECT_EQ(item(*NewFileInfo(opts("/")), "pipe.txt")->Type, "blob");
}

TEST_F(FileTest, Subtitles) {
  tree_.dir("movies");
  for (const char* name : {"film.mp4", "film.srt", "film.en.vtt", "film.txt", "filmography.lrc",
                           "Film.srt", "film.nfo", "other.srt"}) {
    tree_.file(std::string("movies/") + name, "");
  }
  tree_.dir("movies/film.dir.srt");
  Result<FileInfo> film = NewFileInfo(opts("/movies/film.mp4"));
  ASSERT_TRUE(film.ok());
  EXPECT_EQ(film->Type, "video");
  // Any order is accepted for a file described by itself; within a listing, below, the subtitles
  // are expected in name order.
  EXPECT_THAT(film->Subtitles,
              ::testing::UnorderedElementsAre("/movies/film.srt", "/movies/film.en.vtt",
                                              "/movies/film.txt", "/movies/filmography.lrc"));

  Result<FileInfo> dir = NewFileInfo(opts("/movies"));
  ASSERT_TRUE(dir.ok());
  EXPECT_THAT(item(*dir, "film.mp4")->Subtitles,
              ::testing::ElementsAre("/movies/film.en.vtt", "/movies/film.srt", "/movies/film.txt",
                                     "/movies/filmography.lrc"));
  EXPECT_TRUE(item(*dir, "film.srt")->Subtitles.empty());

  // The base is the name without its last extension only.
  tree_.file("movies/film.final.mp4", "");
  tree_.file("movies/film.final.srt", "");
  EXPECT_THAT(NewFileInfo(opts("/movies/film.final.mp4"))->Subtitles,
              ::testing::ElementsAre("/movies/film.final.srt"));

  // An unreadable holding directory: no subtitles, no error.
  FileInfo video;
  video.Name = "x.mp4";
  video.Type = "video";
  video.detectSubtitles(*fs_, "/missing");
  EXPECT_TRUE(video.Subtitles.empty());
}

// The time zone is fixed to UTC because the expected times are written with a Z suffix; the
// setting applies to the whole process.
TEST_F(FileTest, JsonForm) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  tree_.dir("d");
  tree_.file("d/a&b.txt", "hello");
  tree_.dir("d/e");
  // 1700000000 seconds is 22:13:20 on 14 November 2023 in UTC. The extra 250 milliseconds print as
  // .25, with no trailing zero.
  auto when = fs::Time(std::chrono::seconds(1700000000) + std::chrono::milliseconds(250));
  // Times are set after both entries exist, since creating an entry in /d updates the modification
  // time of /d.
  ASSERT_TRUE(fs_->Chtimes("/d/a&b.txt", when, when).ok());
  ASSERT_TRUE(fs_->Chtimes("/d/e", when, when).ok());
  ASSERT_TRUE(fs_->Chtimes("/d", when, when).ok());

  FileOptions o = opts("/d/a&b.txt");
  o.Token = "tok";
  Result<FileInfo> file = NewFileInfo(o);
  ASSERT_TRUE(file.ok());
  // Checksum stores its digest in the description, so it has to run before encoding for the
  // checksums key to appear.
  ASSERT_TRUE(file->Checksum("md5").ok());
  EXPECT_EQ(json::Encode(*file).value(),
            "{\"path\":\"/d/a\\u0026b.txt\",\"name\":\"a\\u0026b.txt\",\"size\":5,"
            "\"modified\":\"2023-11-14T22:13:20.25Z\",\"type\":\"text\","
            "\"checksums\":{\"md5\":\"5d41402abc4b2a76b9719d911017c592\"},\"token\":\"tok\"}");

  Result<FileInfo> dir = NewFileInfo(opts("/d"));
  ASSERT_TRUE(dir.ok());
  dir->Listing->Sorting.By = "name";
  // Directory sizes are the host file system's own.
  struct stat d_st, e_st;
  ASSERT_EQ(::stat(tree_.at("d").c_str(), &d_st), 0);
  ASSERT_EQ(::stat(tree_.at("d/e").c_str(), &e_st), 0);
  // Doubled braces are fmt's escape for literal ones. The two single pairs take the size of e
  // first and then that of /d, because the items come before the directory's own fields.
  EXPECT_EQ(
      json::Encode(*dir).value(),
      fmt::format("{{\"items\":["
                  "{{\"name\":\"a\\u0026b.txt\",\"size\":5,"
                  "\"modified\":\"2023-11-14T22:13:20.25Z\",\"type\":\"text\"}},"
                  "{{\"name\":\"e\",\"size\":{},\"modified\":\"2023-11-14T22:13:20.25Z\","
                  "\"isDir\":true,\"type\":\"\"}}],"
                  "\"numDirs\":1,\"numFiles\":1,\"sorting\":{{\"by\":\"name\",\"asc\":false}},"
                  "\"path\":\"/d\",\"name\":\"d\",\"size\":{},"
                  "\"modified\":\"2023-11-14T22:13:20.25Z\",\"isDir\":true,\"type\":\"\"}}",
                  e_st.st_size, d_st.st_size));

  tree_.dir("empty");
  ASSERT_TRUE(fs_->Chtimes("/empty", when, when).ok());
  EXPECT_THAT(json::Encode(*NewFileInfo(opts("/empty"))).value(),
              ::testing::StartsWith("{\"items\":[],\"numDirs\":0,\"numFiles\":0,"));
}

TEST_F(FileTest, Checksums) {
  tree_.file("abc.bin", "abc");
  tree_.dir("dir");
  const struct {
    std::string algo;
    std::string want;
  } cases[] = {
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  // One description serves the whole loop: each call adds its digest under the algorithm's name.
  Result<FileInfo> info = NewFileInfo(opts("/abc.bin"));
  ASSERT_TRUE(info.ok());
  for (const auto& c : cases) {
    ASSERT_TRUE(info->Checksum(c.algo).ok()) << c.algo;
    EXPECT_EQ(info->Checksums[c.algo], c.want);
  }
  EXPECT_EQ(info->Checksums.size(), 4u);  // earlier algorithms stay

  // Names must match exactly: upper case, a trailing space, an empty name and an unlisted
  // algorithm are each refused.
  for (const char* bad : {"SHA256", "sha384", "", "md5 "}) {
    EXPECT_EQ(info->Checksum(bad), errors::ErrInvalidOption) << bad;
  }
  // Still four, so a refused name leaves no entry behind.
  EXPECT_EQ(info->Checksums.size(), 4u);
  EXPECT_EQ(NewFileInfo(opts("/dir"))->Checksum("md5"), errors::ErrIsDirectory);
  // The directory check comes before the name check, so even an unknown algorithm reports a
  // directory.
  EXPECT_EQ(NewFileInfo(opts("/dir"))->Checksum("bogus"), errors::ErrIsDirectory);

  // The name is looked at before the file is touched.
  ASSERT_EQ(::unlink(tree_.at("abc.bin").c_str()), 0);
  EXPECT_EQ(info->Checksum("bogus"), errors::ErrInvalidOption);
  // A known name does reach the file, which is gone by now. The digest stored earlier survives the
  // failed call.
  EXPECT_TRUE(fs::IsNotExist(info->Checksum("md5")));
  EXPECT_EQ(info->Checksums["md5"], cases[0].want);

  FileInfo entry;  // a listing entry has no tree
  EXPECT_FALSE(entry.Checksum("md5").ok());
}

// A named pipe, or a link to a device, is refused without being opened for reading or read: the
// pipe would wait for a writer for ever, and a device such as /dev/zero never ends. Each call runs
// on a thread of its own so that a wait shows as a failure; the pipe is then given a writer (and
// so an end) to let the thread finish.
TEST_F(FileTest, ChecksumsOnlyOfRegularFiles) {
  ASSERT_EQ(::mkfifo(tree_.at("pipe").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("/dev/null", tree_.at("null").c_str()), 0);
  tree_.file("real.txt", "abc");
  ASSERT_EQ(::symlink("real.txt", tree_.at("link.txt").c_str()), 0);
  const struct {
    const char* path;
    bool regular;
  } cases[] = {{"/pipe", false}, {"/null", false}, {"/link.txt", true}, {"/real.txt", true}};
  for (const auto& c : cases) {
    Result<FileInfo> info = NewFileInfo(opts(c.path));
    ASSERT_TRUE(info.ok()) << c.path;
    // The thread uses info by reference, so it must finish before info goes out of scope;
    // done.get() below sees to that.
    auto done = std::async(std::launch::async, [&info] { return info->Checksum("md5"); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // A non-fatal failure, so that control goes on to release the waiting thread.
      ADD_FAILURE() << c.path << ": the checksum waits";
      // O_NONBLOCK makes this open return at once, and it fails if nobody is reading, hence the
      // check on fd. Closing the write end gives the reader its end of file; this must happen
      // before get(), which would otherwise wait too.
      const int fd = ::open(tree_.at("pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const Error err = done.get();
    if (c.regular) {
      EXPECT_TRUE(err.ok()) << c.path;
      EXPECT_EQ(info->Checksums["md5"], "900150983cd24fb0d6963f7d28e17f72") << c.path;
    } else {
      EXPECT_TRUE(Is(err, fs::ErrNotRegular)) << c.path << ": " << err.message();
      // The message names the path as it was asked for within the tree, not the place on the host.
      EXPECT_EQ(err.message(), std::string("open ") + c.path + ": not a regular file");
      EXPECT_TRUE(info->Checksums.empty()) << c.path;
    }
  }
}

// The content of a text name that leads to a pipe is empty, and nothing waits for a writer.
TEST_F(FileTest, ContentOnlyOfRegularFiles) {
  // Unlike the pipe that is itself named .txt, a link to a pipe is typed by its name as "text".
  // The type therefore does not rule out loading content, and the empty result has to come from
  // the loading step.
  ASSERT_EQ(::mkfifo(tree_.at("pipe").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("pipe", tree_.at("pipe.txt").c_str()), 0);
  FileOptions o = opts("/pipe.txt");
  o.Content = true;
  auto done = std::async(std::launch::async, [&o] { return NewFileInfo(o); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the content waits";
    const int fd = ::open(tree_.at("pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  Result<FileInfo> info = done.get();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Type, "text");
  EXPECT_EQ(info->Content, "");
}

// A file larger than any read buffer, against the coreutils digests of the same file.
TEST_F(FileTest, ChecksumsOfALargeFileMatchCoreutils) {
  std::string content;
  // Counts upwards as "0,1,2," until the size reaches at least 3145735 bytes. The text does not
  // repeat in blocks, so a dropped or swapped piece would change the digest.
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 7; ++i) content += std::to_string(i) + ",";
  tree_.file("large.bin", content);
  Result<FileInfo> info = NewFileInfo(opts("/large.bin"));
  ASSERT_TRUE(info.ok());
  for (std::string algo : {"md5", "sha1", "sha256", "sha512"}) {
    // Adding "sum" gives the tool's name, for example md5sum. The quotes keep the path a single
    // word for the shell.
    std::string command = algo + "sum '" + tree_.at("large.bin") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    char line[256] = {};
    // The digest comes first on the line and has at most 128 hex digits, so it fits even if a long
    // path is cut off.
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr) << command;
    ::pclose(pipe);
    std::string want(line, std::strcspn(line, " "));
    ASSERT_TRUE(info->Checksum(algo).ok()) << algo;
    EXPECT_EQ(info->Checksums[algo], want) << algo;
  }
}

TEST_F(FileTest, StoredDescriptionsAreTheSameForEveryone) {
  tree_.dir("d.mp4");
  tree_.file("d.mp4/secret.txt", "no");
  tree_.file("d.mp4/a.txt", "aa");
  tree_.file("t.txt", "text");
  // Whatever the asker may do or see, and whatever he asks for.
  FileOptions asked = opts("/d.mp4");
  asked.Modify = false;
  asked.Content = true;
  // Refuses every path, so any use of the checker would show as an error or a missing entry.
  DenyChecker everything{{"/"}};
  asked.Checker = &everything;

  Result<FileInfo> dir = NewStoredFileInfo(asked);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  // Zero calls shows that the checker is not consulted at all, rather than asked and overruled.
  EXPECT_EQ(everything.calls(), 0);
  // A directory is typed by its name, like a file, and lists every entry.
  EXPECT_EQ(dir->Type, "video");
  ASSERT_TRUE(dir->Listing);
  EXPECT_THAT(names(*dir->Listing), ElementsAre("a.txt", "secret.txt"));
  // Modify is false here, yet the type is not "textImmutable": a stored description does not
  // depend on the asker's rights.
  EXPECT_EQ(item(*dir, "a.txt")->Type, "text");

  // Reuses the same options, so content is still requested and the checker still refuses
  // everything.
  asked.Path = "/t.txt";
  Result<FileInfo> file = NewStoredFileInfo(asked);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file->Type, "text");
  EXPECT_EQ(file->Content, "");

  // The request's own description of the same directory: no type, the checker's entries only.
  DenyChecker secret{{"/d.mp4/secret"}};
  FileOptions own = opts("/d.mp4");
  own.Checker = &secret;
  Result<FileInfo> seen = NewFileInfo(own);
  ASSERT_TRUE(seen.ok()) << seen.error().message();
  EXPECT_EQ(seen->Type, "");
  EXPECT_THAT(names(*seen->Listing), ElementsAre("a.txt"));
}

// RealPath adds the root of an on-disk tree. On an in-memory tree, or with no file system at all,
// it gives back the path unchanged.
TEST_F(FileTest, RealPath) {
  tree_.file("a.txt", "");
  EXPECT_EQ(NewFileInfo(opts("/a.txt"))->RealPath(), tree_.root() + "/a.txt");
  FileOptions mem = opts("/x");
  mem.Fs = std::make_shared<fs::MemFs>();
  ASSERT_TRUE(fs::WriteFile(*mem.Fs, "/x", "1").ok());
  EXPECT_EQ(NewFileInfo(mem)->RealPath(), "/x");
  FileInfo none;
  none.Path = "/p";
  EXPECT_EQ(none.RealPath(), "/p");
}

TEST(FileMemTest, RootOfInMemoryTree) {
  FileOptions o;
  o.Fs = std::make_shared<fs::MemFs>();
  o.Expand = true;
  ASSERT_TRUE(fs::WriteFile(*o.Fs, "/a", "1").ok());
  // An empty path and "/" both mean the root, whose name is empty. The JSON keeps the name key
  // even so.
  for (const char* path : {"", "/"}) {
    o.Path = path;
    Result<FileInfo> root = NewFileInfo(o);
    ASSERT_TRUE(root.ok()) << path;
    EXPECT_EQ(root->Name, "");
    EXPECT_TRUE(root->IsDir);
    EXPECT_THAT(names(*root->Listing), ElementsAre("a"));
    EXPECT_THAT(json::Encode(*root).value(), ::testing::HasSubstr("\"name\":\"\""));
  }
}

// The type bits decide, whatever permissions are set beside them: 0777 alone is no link, and a
// mode with other type bits is no pipe.
TEST(FileModeTest, Flags) {
  EXPECT_TRUE(IsNamedPipe(fs::kModeNamedPipe | 0644));
  EXPECT_FALSE(IsNamedPipe(fs::kModeSymlink | fs::kModeDir));
  EXPECT_TRUE(IsSymlink(fs::kModeSymlink | 0777));
  EXPECT_FALSE(IsSymlink(fs::FileMode(0777)));
}

}  // namespace
}  // namespace quenlow::files

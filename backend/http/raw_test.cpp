// Raw download tests. Archives are read back by tools that share no code with the writers:
// unzip, GNU tar with gzip/bzip2/xz, the lz4 command and Python's zipfile and tarfile (plus a
// minimal Snappy framing reader) through platform/archive/testdata/read_archive.py; multipart
// replies by Python's email package (testdata/raw_multipart.py).
#include "backend/http/raw.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/file.h"
#include "backend/http/auth.h"
#include "backend/http/http_test_util.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/hex.h"
#include "platform/fs/os_fs.h"
#include "platform/log/log.h"
#include "platform/testutil/archive_check.h"
#include "platform/testutil/command.h"
#include "platform/testutil/temp_dir.h"
#include "platform/web/escape.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testutil::kPython;
// As a date this is Sun, 13 Sep 2020 12:26:40 GMT, the "Last-Modified" value the file tests
// expect; their conditional requests use the seconds 12:26:39 and 12:26:41 on either side of it.
constexpr int64_t kMtime = 1600000000;  // even, as zip keeps times in two-second steps

using Command = testutil::CommandResult;

// Runs cmd with its errors in its output.
Command RunShell(const std::string& cmd) { return testutil::RunCommand(cmd + " 2>&1"); }

// A directory on disk with an OsFs rooted at it.
class Tree {
 public:
  // dir_ is declared before fs_, so the directory exists by the time its path is handed to the
  // OsFs, and it is removed after this object has let go of its share of the file system.
  Tree() : dir_("raw_test_"), fs_(std::make_shared<fs::OsFs>(dir_.path())) {}

  // The parent directory must exist already. The stream is a temporary that closes at the end of
  // its statement, so the content is on disk before the mode is set. The separate chmod gives the
  // exact mode whatever the umask, which FileLine's default of "640" relies on.
  void File(const std::string& rel, const std::string& content, mode_t mode = 0640) const {
    std::ofstream(Os(rel), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    ::chmod(Os(rel).c_str(), mode);
  }
  // The mode passes through the umask: 0750 comes out unchanged under 022 or 027, and DirLine
  // expects exactly 750.
  void Dir(const std::string& rel) const { ::mkdir(Os(rel).c_str(), 0750); }
  // The target is stored as given and resolves from the link's own directory: "../outside.txt" in
  // docs/link.txt means outside.txt at the root. A target that does not exist is accepted, which
  // is how a dangling link is made.
  void Link(const std::string& rel, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), Os(rel).c_str()), 0);
  }
  void Fifo(const std::string& rel) const { ASSERT_EQ(::mkfifo(Os(rel).c_str(), 0640), 0); }
  // Sets every modification time (links followed) to kMtime.
  void Settle() const {
    // Call this after the last entry is made, because creating an entry renews its directory's
    // time. The walk lists links to directories without descending into them, so a link to an
    // ancestor cannot make it endless. The root directory itself is not visited, and the call's
    // failure on a dangling link is ignored.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
      ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
  }
  std::string Os(const std::string& rel) const { return dir_.Path(rel); }
  const std::shared_ptr<fs::Fs>& fs() const { return fs_; }

 private:
  testutil::TempDir dir_;
  std::shared_ptr<fs::Fs> fs_;
};

// The description rawHandler would hand on.
files::FileInfo Describe(const Tree& tree, const std::string& path) {
  files::FileOptions opts;
  opts.Fs = tree.fs();
  opts.Path = path;
  Result<files::FileInfo> info = files::stat(path, opts);
  // A failure is recorded without ending the test; the caller then works with an empty
  // description.
  EXPECT_TRUE(info.ok()) << path << ": " << info.error().message();
  return info.ok() ? *info : files::FileInfo{};
}

web::Request Get(const std::string& target) {
  Result<web::Request> r = web::NewRequest("GET", target);
  EXPECT_TRUE(r.ok()) << target;
  return *r;
}

std::string Sha256(const std::string& data) {
  return crypto::HexEncode(*crypto::Digest(crypto::HashAlgorithm::kSha256, data));
}

std::string Hex(const std::string& s) { return crypto::HexEncode(s); }

// Turns pairs of hex digits back into bytes: "612e" gives "a.". Testing i + 1 against the size
// leaves out an odd last digit and also covers the empty string, where size() - 1 would wrap
// around.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// A newline at the end adds no empty last line, but an empty line in the middle is kept:
// "a\n\nb\n" gives "a", "" and "b". Without a final newline, end becomes size(), pos moves past it
// and the loop ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// An archive member as read back: "name type size sha256 mode mtime" (sha256 "-" for a
// directory), sorted, so that the tree's listing order does not matter.
std::vector<std::string> ReadBack(const std::string& ext, const std::string& bytes) {
  // The archive goes into a scratch directory of its own, so it cannot turn up among the items of
  // the tree under test, and it is deleted on return. The extension tells the checker how to read
  // it.
  Tree scratch;
  const std::string path = scratch.Os("out" + ext);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const testutil::ArchiveCheck check = testutil::CheckArchive(ext, path);
  EXPECT_EQ(check.tool.status, 0) << check.tool.out;
  EXPECT_EQ(check.listing.status, 0) << check.listing.out;
  std::vector<std::string> members;
  for (const std::string& line : Lines(check.listing.out)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, type, size, sha, mode, mtime;
    in >> name >> type >> size >> sha >> mode >> mtime;
    // The listing carries names in hex so that a blank inside one survives the splitting above;
    // "sub/b c.txt" would otherwise fill two fields. It is decoded only after the split.
    members.push_back(Unhex(name) + " " + type + " " + size + " " + sha + " " + mode + " " + mtime);
  }
  // Whole lines are sorted, and expected lists must be written in that order. A directory comes
  // before its content because the blank after its name sorts below "/": "sub d ..." precedes
  // "sub/b.txt f ...".
  std::sort(members.begin(), members.end());
  return members;
}

// For "a.txt" with "alpha\n" this is "a.txt f 6 <digest> 640 1600000000". The time matches only if
// the tree was settled after its last change.
std::string FileLine(const std::string& name, const std::string& content,
                     const std::string& mode = "640") {
  return name + " f " + std::to_string(content.size()) + " " + Sha256(content) + " " + mode + " " +
         std::to_string(kMtime);
}
std::string DirLine(const std::string& name) {
  return name + " d 0 - 750 " + std::to_string(kMtime);
}

// Just the member names of a zip reply, sorted.
std::vector<std::string> ZipNames(const std::string& bytes) {
  std::vector<std::string> names;
  // The name is taken up to the first blank, so this suits members without blanks in their names:
  // "b c.txt" would come back as "b".
  for (const std::string& m : ReadBack(".zip", bytes)) names.push_back(m.substr(0, m.find(' ')));
  return names;
}

// The context of a request by a user whose tree is the given one, with his own rules.
struct Session {
  explicit Session(const Tree& tree, std::vector<rules::Rule> rules = {}) : d(env.NewData()) {
    auto user = std::make_shared<users::User>();
    user->ID = 1;
    user->Username = "ann";
    user->Perm.Download = true;
    user->Fs = tree.fs();
    user->Rules = std::move(rules);
    // rawDirHandler and addFile read from the tree of this user, not from the Fs in the
    // directory's description, so a test has to give both the same tree.
    d.user = user;
  }
  // Declared before d, which refers to it.
  testing::Env env;
  data d;
};

rules::Rule Deny(const std::string& path) {
  rules::Rule rule;
  rule.Path = path;
  rule.Allow = false;
  return rule;
}

TEST(SlashClean, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/b/", "/a/b"},
      {"//a//b", "/a/b"},
      {"./a/./b", "/a/b"},
      {"a/../b", "/b"},
      {"../../etc", "/etc"},
      {"/..", "/"},
      {"/a/b/../..", "/"},
      {"a b/c,d", "/a b/c,d"},
  };
  // A name without a leading slash gets one before it is cleaned, which is what stops a climb:
  // "../../etc" becomes "/../../etc", and ".." at the root goes nowhere, leaving "/etc".
  for (const auto& [in, want] : cases) EXPECT_EQ(slashClean(in), want) << in;
}

TEST(ParseQueryFiles, Table) {
  struct Case {
    std::string query;
    std::string dir;
    std::vector<std::string> want;
    std::string error;
  };
  // Each value is decoded twice, with the split at commas in between. "b%252Cc.txt" leaves the
  // query parser as "b%2Cc.txt", has no comma to split at, and becomes "b,c.txt"; "a%2Cb" is
  // already "a,b" at the split and gives two items. In "a," the second piece is empty, which
  // cleans to "/" and joins to the directory itself. "%25zz" reaches the second decoding as "%zz"
  // and fails there.
  const Case cases[] = {
      {"", "/docs", {"/docs"}, ""},
      {"files=", "/docs", {"/docs"}, ""},
      {"files=a,b", "/docs", {"/docs/a", "/docs/b"}, ""},
      {"files=a,", "/docs", {"/docs/a", "/docs"}, ""},
      {"files=a,b&files=c", "/docs", {"/docs/a", "/docs/b"}, ""},
      // The query parser reads "+" as a blank; an escaped one stays a plus sign.
      {"files=a+b", "/docs", {"/docs/a b"}, ""},
      {"files=a%2Bb", "/docs", {"/docs/a+b"}, ""},
      // A comma or percent sign inside a name arrives escaped twice.
      {"files=b%252Cc.txt,d", "/docs", {"/docs/b,c.txt", "/docs/d"}, ""},
      {"files=100%2525", "/", {"/100%"}, ""},
      {"files=a%2Cb", "/docs", {"/docs/a", "/docs/b"}, ""},
      {"files=%2E%2E/%2E%2E/etc,../x", "/docs", {"/docs/etc", "/docs/x"}, ""},
      {"files=sub/./b.txt", "/", {"/sub/b.txt"}, ""},
      {"files=%2525zz", "/docs", {"/docs/%zz"}, ""},
      {"files=ok,bad%25zz", "/docs", {}, "invalid URL escape \"%zz\""},
      {"files=%25", "/docs", {}, "invalid URL escape \"%\""},
  };
  for (const Case& c : cases) {
    web::Request r = Get("/x" + (c.query.empty() ? "" : "?" + c.query));
    // parseQueryFiles reads nothing but Path from the description, so no directory has to exist on
    // disk.
    files::FileInfo dir;
    dir.Path = c.dir;
    Result<std::vector<std::string>> got = parseQueryFiles(r, dir);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.query;
      EXPECT_EQ(got.error().message(), c.error) << c.query;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.query << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.query;
  }
}

TEST(ParseQueryAlgorithm, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ".zip"},
      {"?algo=", ".zip"},
      {"?algo=zip", ".zip"},
      {"?algo=true", ".zip"},
      {"?algo=tar", ".tar"},
      {"?algo=targz", ".tar.gz"},
      {"?algo=tarbz2", ".tar.bz2"},
      {"?algo=tarxz", ".tar.xz"},
      {"?algo=tarlz4", ".tar.lz4"},
      {"?algo=tarsz", ".tar.sz"},
      {"?algo=ZIP", ""},
      {"?algo=tar.gz", ""},
      {"?algo=gz", ""},
      {"?algo=zip%20", ""},
  };
  for (const auto& [query, ext] : cases) {
    Result<ArchiveFormat> got = parseQueryAlgorithm(Get("/x" + query));
    if (ext.empty()) {
      ASSERT_FALSE(got.ok()) << query;
      // The shared error value itself is compared, so callers can tell an unknown format from
      // other failures without looking at the text.
      EXPECT_EQ(got.error(), ErrFormatNotImplemented()) << query;
      EXPECT_EQ(got.error().message(), "format not implemented");
      continue;
    }
    ASSERT_TRUE(got.ok()) << query;
    EXPECT_EQ(got->Extension, ext) << query;
    EXPECT_EQ(archive::Extension(got->Format), ext) << query;
  }
}

TEST(SetContentDisposition, Table) {
  // The name is set straight on the description, so it can hold characters no file could have,
  // such as "/". The comma and semicolon are escaped while "$&+:=@" stay as they are, following
  // the rules for a URL path segment. Values such as "TRUE" and "1" do not count as inline.
  const struct {
    std::string name;
    std::string query;
    std::string want;
  } cases[] = {
      {"a b,c.txt", "", "attachment; filename*=utf-8''a%20b%2Cc.txt"},
      {"a b,c.txt", "?inline=true", "inline"},
      {"a b,c.txt", "?inline=TRUE", "attachment; filename*=utf-8''a%20b%2Cc.txt"},
      {"a b,c.txt", "?inline=1", "attachment; filename*=utf-8''a%20b%2Cc.txt"},
      {"x$&+:=@~-_.y", "", "attachment; filename*=utf-8''x$&+:=@~-_.y"},
      {"\xc3\xa9t\xc3\xa9 \"q\";/%.pdf", "",
       "attachment; filename*=utf-8''%C3%A9t%C3%A9%20%22q%22%3B%2F%25.pdf"},
  };
  for (const auto& c : cases) {
    web::Recorder w;
    files::FileInfo file;
    file.Name = c.name;
    setContentDisposition(w, Get("/x" + c.query), file);
    EXPECT_EQ(w.header().Get("Content-Disposition"), c.want) << c.name << c.query;
  }
}

// /docs with a.txt and sub/b.txt.
void MakeDocs(const Tree& tree) {
  // Directories are made before the files in them, since File creates no parents, and the times
  // are set last.
  tree.Dir("docs");
  tree.File("docs/a.txt", "alpha\n");
  tree.Dir("docs/sub");
  tree.File("docs/sub/b.txt", "bravo\n");
  tree.Settle();
}

TEST(RawDirHandler, NamesAndMembers) {
  Tree tree;
  MakeDocs(tree);
  // A status of 0 means the handler has written the reply itself. The number of paths asked for
  // decides the "_", even when one of them is missing. With one path, the common path is that
  // path: for the file a.txt the member takes the base name, and for the directory sub the member
  // name is empty, so only its content appears, as "b.txt". An empty member list leaves the
  // content unchecked.
  const struct {
    std::string query;
    int status;
    std::string disposition;
    std::vector<std::string> members;  // zip only
  } cases[] = {
      {"", 0, "docs.zip", {"a.txt", "sub", "sub/b.txt"}},
      {"?algo=zip", 0, "docs.zip", {"a.txt", "sub", "sub/b.txt"}},
      {"?files=a.txt,sub", 0, "_docs.zip", {"a.txt", "sub", "sub/b.txt"}},
      {"?files=a.txt", 0, "a.txt.zip", {"a.txt"}},
      {"?files=sub", 0, "sub.zip", {"b.txt"}},
      {"?files=sub/b.txt,a.txt", 0, "_docs.zip", {"a.txt", "sub/b.txt"}},
      {"?files=missing,a.txt", 0, "_docs.zip", {"a.txt"}},
      {"?algo=targz", 0, "docs.tar.gz", {}},
      {"?algo=ZIP", 500, "", {}},
      {"?algo=tar.gz", 500, "", {}},
      {"?files=%25zz", 500, "", {}},
  };
  for (const auto& c : cases) {
    Session s(tree);
    web::Recorder w;
    web::Request r = Get("/docs" + c.query);
    Reply reply = rawDirHandler(w, r, s.d, Describe(tree, "/docs"));
    EXPECT_EQ(reply.status, c.status) << c.query;
    // Both query values are parsed before any header is set, so a bad one leaves the reply
    // untouched and the caller can still send an error.
    if (c.status != 0) {
      EXPECT_FALSE(reply.err.ok()) << c.query;
      EXPECT_FALSE(w.wrote_header()) << c.query;
      EXPECT_THAT(w.body(), IsEmpty()) << c.query;
      EXPECT_FALSE(w.header().Has("Content-Disposition")) << c.query;
      continue;
    }
    EXPECT_TRUE(reply.err.ok()) << c.query << ": " << reply.err.message();
    EXPECT_EQ(w.status(), 200) << c.query;
    EXPECT_EQ(w.header().Get("Content-Disposition"),
              "attachment; filename*=utf-8''" + c.disposition)
        << c.query;
    EXPECT_FALSE(w.header().Has("Content-Type")) << c.query;
    if (!c.members.empty()) {
      EXPECT_EQ(ZipNames(w.body()), c.members) << c.query;
    }
  }
}

TEST(RawDirHandler, RootItemsAreNamedAfterTheDirectory) {
  Tree tree;
  MakeDocs(tree);
  // When the path ends in a separator, parent_path() drops just that separator, so filename() is
  // the temporary directory's own name. That is the name the root's description is expected to
  // carry.
  const std::string base = std::filesystem::path(tree.Os("")).parent_path().filename();
  Session s(tree);
  {
    web::Recorder w;
    web::Request r = Get("/?files=docs/a.txt,docs/sub");
    ASSERT_EQ(rawDirHandler(w, r, s.d, Describe(tree, "/")).status, 0);
    // The common prefix is /docs.
    EXPECT_EQ(w.header().Get("Content-Disposition"), "attachment; filename*=utf-8''_docs.zip");
    EXPECT_THAT(ZipNames(w.body()), ElementsAre("a.txt", "sub", "sub/b.txt"));
  }
  // A file at the top shortens the common path to the root, whose base name cannot name an
  // archive, so the directory's own name is used and the members keep their "docs/" prefix. The
  // tree is not settled because only names are compared.
  tree.File("top.txt", "top\n");
  web::Recorder w;
  web::Request r = Get("/?files=top.txt,docs");
  ASSERT_EQ(rawDirHandler(w, r, s.d, Describe(tree, "/")).status, 0);
  EXPECT_EQ(w.header().Get("Content-Disposition"),
            "attachment; filename*=utf-8''_" + web::PathEscape(base) + ".zip");
  EXPECT_THAT(ZipNames(w.body()),
              ElementsAre("docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt", "top.txt"));
}

TEST(RawDirHandler, EveryFormatReadsBack) {
  Tree tree;
  tree.Dir("docs");
  tree.File("docs/a.txt", "alpha\n");
  // Every third byte is pseudo-random and the others run through the alphabet by position (i = 1
  // gives 'b', i = 2 gives 'c', i = 4 gives 'e'), so the data compresses in part but not to almost
  // nothing. The fixed start value and the wrapping 32-bit arithmetic give the same bytes on every
  // run.
  std::string big;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245 + 12345;
    big += i % 3 == 0 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 26);
  }
  tree.File("docs/big.bin", big, 0600);
  tree.File("docs/pic.png", std::string(5000, 'p'));
  tree.Dir("docs/sub");
  tree.File("docs/sub/b c.txt", "");
  tree.Settle();
  // Listed in the order ReadBack sorts to. The differing mode of big.bin shows that permissions
  // are carried per member, and the empty file covers a member without data.
  const std::vector<std::string> want = {
      FileLine("a.txt", "alpha\n"), FileLine("big.bin", big, "600"),
      FileLine("pic.png", std::string(5000, 'p')), DirLine("sub"), FileLine("sub/b c.txt", "")};
  for (const std::string algo : {"zip", "tar", "targz", "tarbz2", "tarxz", "tarlz4", "tarsz"}) {
    Session s(tree);
    web::Recorder w;
    web::Request r = Get("/docs?algo=" + algo);
    Reply reply = rawDirHandler(w, r, s.d, Describe(tree, "/docs"));
    ASSERT_EQ(reply.status, 0) << algo;
    const std::string disposition = w.header().Get("Content-Disposition");
    const std::string prefix = "attachment; filename*=utf-8''docs";
    ASSERT_EQ(disposition.substr(0, prefix.size()), prefix) << algo;
    // What follows "docs" in the header, such as ".tar.gz", picks the reader, so a name that does
    // not fit the format of the bytes fails here too.
    EXPECT_EQ(ReadBack(disposition.substr(prefix.size()), w.body()), want) << algo;
  }
}

TEST(RawDirHandler, LinksPipesRulesAndCycles) {
  Tree tree;
  // This file and "other" lie outside docs and can get into the archive only through links. The
  // links are followed, so link.txt is expected as a plain file with this content and dirlink as
  // an ordinary directory.
  tree.File("outside.txt", "target content\n");
  tree.Dir("other");
  tree.File("other/o.txt", "other\n");
  tree.Dir("docs");
  tree.File("docs/a.txt", "alpha\n");
  tree.File("docs/secret.txt", "hidden\n");
  tree.Link("docs/link.txt", "../outside.txt");
  tree.Link("docs/dirlink", "../other");
  tree.Link("docs/dangling", "nowhere");
  tree.Fifo("docs/pipe");
  tree.Dir("docs/sub");
  tree.File("docs/sub/b.txt", "bravo\n");
  // ".." seen from docs/sub is docs, the directory the archive started from, and "." below is
  // docs/sub itself. A directory is put on the list of ancestors before its entries are visited,
  // so both are recognised by device and inode although their paths differ.
  tree.Link("docs/sub/up", "..");
  tree.Link("docs/sub/self", ".");
  tree.Link("docs/sub/pipelink", "../pipe");
  tree.Settle();

  Session s(tree, {Deny("/docs/secret.txt")});
  web::Recorder w;
  web::Request r = Get("/docs?algo=tar");
  log::Capture logs;
  Reply reply = rawDirHandler(w, r, s.d, Describe(tree, "/docs"));
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(ReadBack(".tar", w.body()),
            (std::vector<std::string>{FileLine("a.txt", "alpha\n"), DirLine("dirlink"),
                                      FileLine("dirlink/o.txt", "other\n"),
                                      FileLine("link.txt", "target content\n"), DirLine("sub"),
                                      FileLine("sub/b.txt", "bravo\n")}));
  std::vector<std::string> messages = logs.Messages();
  // The order in which a directory lists its entries is not fixed, so the messages are sorted
  // before they are compared by position.
  std::sort(messages.begin(), messages.end());
  // Three entries fail: the dangling link and the two links back up. The denied file, the pipe and
  // the link to the pipe are left out with success and so leave no message.
  ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
  EXPECT_THAT(messages[0], HasSubstr("Failed to archive /docs/dangling: stat /docs/dangling: "));
  EXPECT_EQ(messages[1],
            "Failed to archive /docs/sub/self: /docs/sub/self: link to a directory that is being "
            "archived above it");
  EXPECT_EQ(messages[2],
            "Failed to archive /docs/sub/up: /docs/sub/up: link to a directory that is being "
            "archived above it");
}

TEST(RawDirHandler, DeniedTopItemIsAbsentAndTheArchiveDelivered) {
  Tree tree;
  MakeDocs(tree);
  // The rule check comes first for an item and ends it with success, so sub is neither listed nor
  // logged, and b.txt below it is not reached. Asking for the same path directly through
  // rawHandler is a 403 instead.
  Session s(tree, {Deny("/docs/sub")});
  web::Recorder w;
  web::Request r = Get("/docs?files=a.txt,sub");
  log::Capture logs;
  ASSERT_EQ(rawDirHandler(w, r, s.d, Describe(tree, "/docs")).status, 0);
  EXPECT_EQ(w.status(), 200);
  EXPECT_THAT(ZipNames(w.body()), ElementsAre("a.txt"));
  EXPECT_THAT(logs.Messages(), IsEmpty());
}

// A reply whose client has gone after the first bytes.
class FailingWriter final : public web::ResponseWriter {
 public:
  web::Header& Header() override { return header_; }
  void WriteHeader(int) override {}
  Error Write(std::string_view) override {
    // Counts the writes that get as far as the reply, which shows whether the archiving code goes
    // on writing after the first error.
    ++writes;
    return Error::New("connection reset by peer");
  }
  int writes = 0;

 private:
  web::Header header_;
};

TEST(RawDirHandler, StopsWhenTheReplyFails) {
  Tree tree;
  tree.Dir("docs");
  // 50 files of 70000 bytes make 3.5 million bytes, so an archiver that went on after the failure
  // would write and log many more times.
  for (int i = 0; i < 50; ++i) tree.File("docs/f" + std::to_string(i), std::string(70000, 'x'));
  Session s(tree);
  FailingWriter w;
  web::Request r = Get("/docs?algo=tar");
  log::Capture logs;
  EXPECT_EQ(rawDirHandler(w, r, s.d, Describe(tree, "/docs")).status, 0);
  // ReplyStream keeps the first error and answers later writes with it, so neither the rest of the
  // member nor closing the archive reaches the reply again.
  EXPECT_EQ(w.writes, 1);
  // The one message is for the item being added when the write failed. The loop over the directory
  // then sees that the reply has failed and stops, and the directory itself returns success, so
  // nothing is logged for it.
  ASSERT_EQ(logs.Messages().size(), 1u);
  EXPECT_THAT(logs.Messages()[0], HasSubstr("connection reset by peer"));
}

// A reply that holds its first write until the test lets it go, so that several downloads are
// at work at the same moment.
class HeldReply final : public web::ResponseWriter {
 public:
  // Shared by all the replies of a test. mu guards both fields: held counts the replies waiting in
  // their first write, and open goes from false to true once, to let them go on.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int held = 0;
    bool open = false;
  };
  explicit HeldReply(Gate& gate) : gate_(gate) {}
  web::Header& Header() override { return header_; }
  void WriteHeader(int) override {}
  Error Write(std::string_view data) override {
    if (body_.empty()) {
      std::unique_lock lock(gate_.mu);
      ++gate_.held;
      // The test and the other held replies wait on the same condition variable. Waking just one
      // waiter could pick a reply, which would go back to sleep while the test missed the new
      // count.
      gate_.cv.notify_all();
      // The condition is checked before sleeping and after each wake-up, so a reply that arrives
      // once the gate is open passes straight through, and a wake-up meant for the test does no
      // harm.
      gate_.cv.wait(lock, [this] { return gate_.open; });
    }
    body_.append(data);
    return {};
  }
  const std::string& body() const { return body_; }

 private:
  Gate& gate_;
  web::Header header_;
  std::string body_;
};

// Linux keeps one directory per thread of the process here, so the number of entries is the number
// of threads, the calling one included.
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Downloads at work at the same time compress on one shared pool sized to the machine, not on a
// set of threads each; each archive still reads back whole.
TEST(RawDirHandler, DownloadsShareOneCompressionPool) {
  constexpr int kDownloads = 4;
  // hardware_concurrency() may return 0 when the number is unknown, hence the lower limit of one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  Tree tree;
  tree.Dir("docs");
  std::string noise;
  // i is converted to unsigned for the multiplication, which therefore wraps instead of
  // overflowing. The cast keeps the low eight bits after the shift, and the loop makes 1 MiB of
  // such bytes.
  for (int i = 0; i < (1 << 20); ++i) noise.push_back(static_cast<char>((i * 2654435761u) >> 13));
  tree.File("docs/big.bin", noise);
  tree.File("docs/small.txt", "small");
  // Taken before any download starts. If an earlier test in this process has already made the
  // pool, its threads are part of this number and the limit below still holds.
  const size_t before = ThreadCount();

  // Declared before the replies and the threads, which refer to it, so it outlives them.
  HeldReply::Gate gate;
  std::vector<std::unique_ptr<HeldReply>> replies;
  std::vector<std::thread> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    replies.push_back(std::make_unique<HeldReply>(gate));
    // The pointer is copied into the thread. It stays valid while the vector grows, because
    // growing moves the owning pointers and not the replies. The tree is captured by reference,
    // which holds because the threads are joined before the test ends.
    downloads.emplace_back([&tree, reply = replies.back().get()] {
      Session s(tree);
      web::Request r = Get("/docs?algo=zip");
      EXPECT_EQ(rawDirHandler(*reply, r, s.d, Describe(tree, "/docs")).status, 0);
    });
  }
  {
    std::unique_lock lock(gate.mu);
    // Counting threads makes sense only while all four downloads are in progress, so the test
    // waits until each is stuck in its first write.
    gate.cv.wait(lock, [&] { return gate.held == kDownloads; });
  }
  // The downloads' own threads, and at most one pool (made by the first download); a
  // sanitizer's runtime may start a thread of its own meanwhile.
  constexpr size_t kRuntimeThreads = 2;
  // With 8 cores the limit is before + 4 + 8 + 2 = before + 14, while four separate sets of 8
  // would come to before + 36. Even with one core a set each (before + 8) exceeds the limit
  // (before + 7).
  EXPECT_LE(ThreadCount(), before + kDownloads + cores + kRuntimeThreads);
  EXPECT_EQ(archivePool().threads(), cores);
  {
    // The flag is changed under the lock so that a reply between checking it and falling asleep
    // cannot miss the notification.
    std::lock_guard lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  // The bodies may be read only after the joins, when nothing writes to them any longer.
  for (std::thread& t : downloads) t.join();
  for (const auto& reply : replies) {
    EXPECT_THAT(ZipNames(reply->body()), ::testing::UnorderedElementsAre("big.bin", "small.txt"));
  }
}

TEST(AddFile, MemberNamesRelativeToTheCommonPath) {
  Tree tree;
  MakeDocs(tree);
  Session s(tree);
  io::StringWriter out;
  std::unique_ptr<archive::Writer> writer = *archive::NewWriter(archive::Format::kTar, out);
  // Four relations to the common path follow. An item equal to it is named "b.txt"; below "/docs"
  // the names become "sub" and "sub/b.txt"; an empty common path merely takes off the leading
  // slash, giving "docs/a.txt". The missing item returns its own error, adds no member, and leaves
  // the writer usable.
  ASSERT_TRUE(addFile(*writer, s.d, "/docs/sub/b.txt", "/docs/sub/b.txt").ok());
  ASSERT_TRUE(addFile(*writer, s.d, "/docs/sub", "/docs").ok());
  ASSERT_TRUE(addFile(*writer, s.d, "/docs/a.txt", "").ok());
  EXPECT_FALSE(addFile(*writer, s.d, "/docs/none", "/docs").ok());
  // The archive is complete only after Close, so the output is read back after it.
  ASSERT_TRUE(writer->Close().ok());
  EXPECT_EQ(
      ReadBack(".tar", out.data()),
      (std::vector<std::string>{FileLine("b.txt", "bravo\n"), FileLine("docs/a.txt", "alpha\n"),
                                DirLine("sub"), FileLine("sub/b.txt", "bravo\n")}));
}

// Gives n letters, running from a to z and starting over: 28 of them end in "zab". The text is
// predictable, so an expected range can be cut out with substr.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(RawFileHandler, RangesConditionsAndHeaders) {
  Tree tree;
  const std::string content = Digits(100);
  tree.File("a b,c.txt", content);
  tree.Settle();
  const files::FileInfo file = Describe(tree, "/a b,c.txt");
  // The content is 100 bytes long: "95-" gives the last five, and 200 lies past the end, hence
  // 416. The file's time is 12:26:40, so it is unchanged since 12:26:41 (304), changed since
  // 12:26:39 (200), and fails the demand to be unmodified since 12:26:39 (412). An empty
  // disposition is not checked.
  const struct {
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string disposition;
  } cases[] = {
      {"", {}, 200, content, "attachment; filename*=utf-8''a%20b%2Cc.txt"},
      {"?inline=true", {}, 200, content, "inline"},
      {"",
       {{"Range", "bytes=0-9"}},
       206,
       content.substr(0, 10),
       "attachment; filename*=utf-8''a%20b%2Cc.txt"},
      {"", {{"Range", "bytes=95-"}}, 206, content.substr(95), ""},
      {"", {{"Range", "bytes=200-300"}}, 416, "", ""},
      {"", {{"If-Modified-Since", "Sun, 13 Sep 2020 12:26:41 GMT"}}, 304, "", ""},
      {"", {{"If-Modified-Since", "Sun, 13 Sep 2020 12:26:39 GMT"}}, 200, content, ""},
      {"", {{"If-Unmodified-Since", "Sun, 13 Sep 2020 12:26:39 GMT"}}, 412, "", ""},
  };
  for (const auto& c : cases) {
    web::Recorder w;
    // Filled in beforehand to show that the handler replaces the value; the check below expects
    // "private" for the 304, 412 and 416 replies too.
    w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");
    web::Request r = Get("/x" + c.query);
    for (const auto& [k, v] : c.headers) r.header.Set(k, v);
    Reply reply = rawFileHandler(w, r, file);
    // Stays 0 even when the client gets 304, 412 or 416, because the serving code has written that
    // reply itself and the caller must not add another.
    EXPECT_EQ(reply.status, 0) << c.query;
    EXPECT_TRUE(reply.err.ok()) << c.query;
    EXPECT_EQ(w.status(), c.status) << c.query << " " << ::testing::PrintToString(c.headers);
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(w.body(), c.body);
      EXPECT_EQ(w.header().Get("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(w.header().Get("Accept-Ranges"), "bytes");
      EXPECT_EQ(w.header().Get("Last-Modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
      EXPECT_THAT(w.header().Get("Content-Type"), HasSubstr("text/plain"));
    }
    if (c.status == 206) {
      EXPECT_EQ(w.header().Get("Content-Range").substr(0, 6), "bytes ");
    }
    EXPECT_EQ(w.header().Get("Cache-Control"), "private") << c.query;
    if (!c.disposition.empty()) {
      EXPECT_EQ(w.header().Get("Content-Disposition"), c.disposition) << c.query;
    }
  }
}

TEST(RawFileHandler, MultipleRangesParseAsMultipart) {
  Tree tree;
  const std::string content = Digits(100);
  tree.File("data.bin", content);
  web::Recorder w;
  web::Request r = Get("/data.bin");
  // Covers two closed ranges and one counted from the end: "-3" means the last three of 100 bytes,
  // which come back as 97-99.
  r.header.Set("Range", "bytes=0-4,10-14,-3");
  ASSERT_EQ(rawFileHandler(w, r, Describe(tree, "/data.bin")).status, 0);
  ASSERT_EQ(w.status(), 206);
  const std::string type = w.header().Get("Content-Type");
  EXPECT_THAT(type, HasSubstr("multipart/byteranges; boundary="));
  EXPECT_EQ(w.header().Get("Content-Length"), std::to_string(w.body().size()));
  const std::string path = tree.Os("reply");
  std::ofstream(path, std::ios::binary)
      .write(w.body().data(), static_cast<std::streamsize>(w.body().size()));
  // The header value contains "; ", which the shell would take as the end of the command, so it
  // stands in single quotes. The script's path is relative, so the test must run in the directory
  // that holds testdata.
  Command py = RunShell(std::string(kPython) + " testdata/raw_multipart.py '" + type + "' " + path);
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_THAT(Lines(py.out), ElementsAre("bytes 0-4/100 text/plain " + Hex(content.substr(0, 5)),
                                         "bytes 10-14/100 text/plain " + Hex(content.substr(10, 5)),
                                         "bytes 97-99/100 text/plain " + Hex(content.substr(97))));
}

TEST(RawFileHandler, OnlyRegularFilesAreOpened) {
  Tree tree;
  tree.Fifo("pipe");
  tree.Link("pipelink", "pipe");
  tree.Dir("dir");
  tree.File("real", "real");
  tree.Link("reallink", "real");
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {"/pipe", 500},
      {"/pipelink", 500},
      {"/dir", 500},
      {"/reallink", 0},
  };
  for (const auto& c : cases) {
    web::Recorder w;
    web::Request r = Get(c.path);
    // A pipe that were opened for reading would wait here for a writer that never comes.
    Reply reply = rawFileHandler(w, r, Describe(tree, c.path));
    EXPECT_EQ(reply.status, c.status) << c.path;
    if (c.status == 0) {
      EXPECT_EQ(w.body(), "real");
      continue;
    }
    EXPECT_EQ(reply.err.message(), "open " + c.path + ": not a regular file");
    EXPECT_FALSE(w.wrote_header()) << c.path;
    EXPECT_FALSE(w.header().Has("Content-Disposition")) << c.path;
  }
  // Descriptions made while the paths were regular files, used after something else took
  // their place: the description is not trusted beyond choosing how to open.
  const struct {
    std::string path;
    std::function<void()> replace;
    int status;
  } stale[] = {
      {"/now-pipe", [&] { tree.Fifo("now-pipe"); }, 500},
      {"/now-pipelink", [&] { tree.Link("now-pipelink", "pipe"); }, 500},
      {"/now-dir", [&] { tree.Dir("now-dir"); }, 500},
      {"/now-reallink", [&] { tree.Link("now-reallink", "real"); }, 0},
  };
  for (const auto& c : stale) {
    // The order matters: the file is described while it is regular, then its name is removed so
    // that the replacement can be made under it, and only then is the old description used. The
    // replacements link to the "pipe" and "real" made above.
    tree.File(c.path.substr(1), "old");
    files::FileInfo described = Describe(tree, c.path);
    ASSERT_TRUE(described.Mode.IsRegular()) << c.path;
    ASSERT_EQ(::unlink(tree.Os(c.path.substr(1)).c_str()), 0);
    c.replace();
    web::Recorder w;
    web::Request r = Get(c.path);
    Reply reply = rawFileHandler(w, r, described);
    EXPECT_EQ(reply.status, c.status) << c.path;
    if (c.status == 0) {
      // The old content was three bytes and the new one is four, so getting "real" whole shows
      // that the length comes from the opened file and not from the description.
      EXPECT_EQ(w.body(), "real") << c.path;
    } else {
      EXPECT_FALSE(w.wrote_header()) << c.path;
    }
  }

  // Takes the description of a regular file and points it at a path that does not exist, so the
  // failure comes from the opening; its error number must survive up to the reply.
  files::FileInfo missing = Describe(tree, "/real");
  missing.Path = "/gone";
  web::Recorder w;
  web::Request r = Get("/gone");
  Reply reply = rawFileHandler(w, r, missing);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.err.Errno(), ENOENT);
}

// rawHandler behind the frame, with a session token of user 1.
class RawHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Dir("docs");
    tree_.File("docs/a.txt", Digits(40));
    tree_.File("docs/secret.txt", "hidden\n");
    tree_.Dir("docs/sub");
    tree_.File("docs/sub/b.txt", "bravo\n");
    tree_.Fifo("docs/pipe");
    users::User user;
    user.ID = 1;
    user.Username = "ann";
    user.Perm.Download = true;
    user.Fs = tree_.fs();
    user.Rules = std::vector<rules::Rule>{Deny("/docs/secret.txt")};
    // The user is stored under the ID that the token below is issued for. Tests that change the
    // stored user after SetUp therefore affect later requests made with the same token.
    env_.users->users[1] = user;
    data d = env_.NewData();
    web::Recorder w;
    web::Request r = Get("/login");
    ASSERT_EQ(printToken(w, r, d, user).status, 0);
    // The login reply's body is the token itself; Serve sends it along in "X-Auth".
    token_ = w.body();
  }

  web::Recorder Serve(const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    HttpHandler h = handle(rawHandler, "/api/raw", &env_.store, &env_.server);
    web::Request r = Get(target);
    r.header.Set("X-Auth", token_);
    for (const auto& [k, v] : headers) r.header.Set(k, v);
    web::Recorder w;
    h(w, r);
    return w;
  }

  Tree tree_;
  testing::Env env_;
  std::string token_;
};

TEST_F(RawHandlerTest, Replies) {
  // The archive leaves out the denied file and the pipe without complaint, while asking for the
  // denied file by its own path is a 403. A pipe gets its headers and an empty body. File content
  // replaces the "Cache-Control" value with "private"; archives and pipes keep the no-store one.
  // Empty disposition and cache fields are not checked.
  const struct {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;  // "*" for an archive
    std::string disposition;
    std::string cache;
  } cases[] = {
      {"/api/raw/docs/a.txt", {}, 200, Digits(40), "attachment; filename*=utf-8''a.txt", "private"},
      {"/api/raw/docs/a.txt",
       {{"Range", "bytes=0-9"}},
       206,
       Digits(10),
       "attachment; filename*=utf-8''a.txt",
       "private"},
      {"/api/raw/docs/a.txt?inline=true", {}, 200, Digits(40), "inline", "private"},
      {"/api/raw/docs",
       {},
       200,
       "*",
       "attachment; filename*=utf-8''docs.zip",
       "no-cache, no-store, must-revalidate"},
      {"/api/raw/docs/pipe",
       {},
       200,
       "",
       "attachment; filename*=utf-8''pipe",
       "no-cache, no-store, must-revalidate"},
      {"/api/raw/docs/missing", {}, 404, "404 Not Found\n", "", ""},
      {"/api/raw/docs/secret.txt", {}, 403, "403 Forbidden\n", "", ""},
      {"/api/raw/docs?algo=rar", {}, 500, "500 Internal Server Error\n", "", ""},
  };
  for (const auto& c : cases) {
    web::Recorder w = Serve(c.target, c.headers);
    EXPECT_EQ(w.status(), c.status) << c.target;
    if (c.body == "*") {
      EXPECT_THAT(ZipNames(w.body()), ElementsAre("a.txt", "sub", "sub/b.txt")) << c.target;
    } else {
      EXPECT_EQ(w.body(), c.body) << c.target;
    }
    if (!c.disposition.empty()) {
      EXPECT_EQ(w.header().Get("Content-Disposition"), c.disposition) << c.target;
    }
    if (!c.cache.empty()) {
      EXPECT_EQ(w.header().Get("Cache-Control"), c.cache) << c.target;
    }
  }
}

// A file's content never acts on the server's origin: sandboxed (but PDFs, which the browser's
// viewer must be able to show), and never sniffed into another type. Every way a content reply
// can go out carries the headers.
TEST_F(RawHandlerTest, FileContentIsSandboxedAndNeverSniffed) {
  tree_.Dir("shown");
  const std::string html = "<html><script>fetch('/api/users')</script></html>";
  tree_.File("shown/page.html", html);
  tree_.File("shown/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>");
  tree_.File("shown/noext", html);
  // Zero bytes say nothing about a type, so "video/mp4" can come only from the name. The file
  // without an extension is the opposite case: its type has to come from the content.
  tree_.File("shown/movie.mp4", std::string(64, '\0'));
  tree_.File("shown/doc.pdf", "%PDF-1.4\n%%EOF\n");
  tree_.File("shown/fake.pdf", html);
  // Puts the files' times in 2020, before the 2025 date in the conditional request below. With
  // their real creation times they would count as modified since then, and the reply would be 200
  // instead of 304.
  tree_.Settle();
  const struct {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* type;  // nullptr: not checked
    bool sandboxed;
  } cases[] = {
      {"/api/raw/shown/page.html?inline=true", {}, 200, "text/html", true},
      {"/api/raw/shown/page.html", {}, 200, "text/html", true},
      {"/api/raw/shown/pic.svg?inline=true", {}, 200, "image/svg+xml", true},
      {"/api/raw/shown/noext?inline=true", {}, 200, "text/html; charset=utf-8", true},
      {"/api/raw/shown/movie.mp4?inline=true", {}, 200, "video/mp4", true},
      {"/api/raw/shown/page.html?inline=true", {{"Range", "bytes=0-5"}}, 206, nullptr, true},
      {"/api/raw/shown/page.html?inline=true", {{"Range", "bytes=0-1,4-5"}}, 206, nullptr, true},
      {"/api/raw/shown/page.html?inline=true",
       {{"If-Modified-Since", "Wed, 01 Jan 2025 00:00:00 GMT"}},
       304,
       nullptr,
       true},
      {"/api/raw/shown/doc.pdf?inline=true", {}, 200, "application/pdf", false},
      // The name decides: HTML in a ".pdf" goes out as a PDF, which nosniff keeps it.
      {"/api/raw/shown/fake.pdf?inline=true", {}, 200, "application/pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    web::Recorder w = Serve(c.target, c.headers);
    EXPECT_EQ(w.status(), c.status);
    // Checked for the 206 and 304 replies as well as the full ones, since a header set on just one
    // of those paths would leave the others without it.
    EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
    if (c.sandboxed) {
      EXPECT_EQ(w.header().Get("Content-Security-Policy"), "sandbox");
    } else {
      EXPECT_FALSE(w.header().Has("Content-Security-Policy"));
    }
    if (c.type != nullptr) {
      EXPECT_EQ(w.header().Get("Content-Type"), c.type);
    }
  }
}

TEST_F(RawHandlerTest, WithoutDownloadPermissionIsAccepted) {
  // The token was issued while the permission was still granted, so the 202 shows that the
  // permission is taken from the stored user at the time of the request.
  env_.users->users[1].Perm.Download = false;
  web::Recorder w = Serve("/api/raw/docs/a.txt");
  EXPECT_EQ(w.status(), 202);
  EXPECT_EQ(w.body(), "202 Accepted\n");
  EXPECT_FALSE(w.header().Has("Content-Disposition"));
}

TEST_F(RawHandlerTest, WithoutTokenIsUnauthorized) {
  token_.clear();
  EXPECT_EQ(Serve("/api/raw/docs/a.txt").status(), 401);
}

}  // namespace
}  // namespace quenlow::http

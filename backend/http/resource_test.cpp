// Resource handler tests. Replies go through the request frame and the user guard with real
// tokens; files live in a temporary directory and are checked with the OS's own calls, digests
// with md5sum/sha256sum and file-system sizes with Python's os.statvfs.
#include "backend/http/resource.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/description_json.h"
#include "backend/files/file_cache.h"
#include "backend/http/http_test_util.h"
#include "backend/rules/rule.h"
#include "platform/fs/mem_fs.h"
#include "platform/fs/os_fs.h"
#include "platform/jwt/jws.h"
#include "platform/testutil/command.h"
#include "platform/testutil/scoped_zone.h"
#include "platform/web/body.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Send puts this in front of the path and also hands it to handle as the prefix, so the tests
// write paths as they stand in the user's own tree.
constexpr std::string_view kPrefix = "/api/resources";
constexpr std::string_view kKey = "test-signing-key";  // the key of testing::Env

using CommandTable = std::map<std::string, json::List<std::string>>;

// Error text is folded into the returned string, so a failed command explains itself in the
// message of the assertion that checks it. The exit status is dropped unless the caller passes a
// place for it.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  testutil::CommandResult c = testutil::RunCommand(cmd + " 2>&1");
  if (status != nullptr) *status = c.status;
  return c.out;
}

// A file that cannot be opened reads as an empty string, not as a failure. PutRunsTheSaveHooks
// counts on this when no command has written the log.
std::string ReadOs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The regular names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  // The iterator gives every entry but "." and "..", hidden ones included, so a temporary file
  // left behind by a write shows up in the comparisons. Its order is unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A request body made on the fly: size bytes, byte i being (i / 4096) % 251, with the largest
// piece any reader asked for and, optionally, a failure (fault) after fail_after bytes.
class GeneratedBody final : public io::Reader {
 public:
  // Without fail_after the fault is never returned and the body ends normally after size bytes.
  explicit GeneratedBody(uint64_t size, std::optional<uint64_t> fail_after = std::nullopt,
                         Error fault = Error::New("client went away"))
      : size_(size), fail_after_(fail_after), fault_(std::move(fault)) {}

  Result<size_t> Read(char* buf, size_t n) override {
    largest_request_ = std::max(largest_request_, n);
    // The bytes before the failure point are delivered first and the fault comes on the next call.
    // With fail_after 1000 and a buffer of 4096, the first read returns 1000 bytes and the second
    // returns fault_.
    if (fail_after_ && pos_ >= *fail_after_) return fault_;
    const uint64_t end = fail_after_ ? std::min(size_, *fail_after_) : size_;
    // Once pos_ has reached end, take is 0, and that zero count is the only sign of the end of the
    // body.
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, end - pos_));
    for (size_t done = 0; done < take;) {
      const uint64_t at = pos_ + done;
      // The byte value is constant within a block of 4096, so each memset runs to the next block
      // boundary at most. Starting at offset 4090 the first run is 6 bytes long, and the value is
      // worked out anew for the next.
      const size_t run = std::min<size_t>(take - done, 4096 - at % 4096);
      std::memset(buf + done, static_cast<int>(ByteAt(at)), run);
      done += run;
    }
    pos_ += take;
    return take;
  }

  // 251 is prime, so the pattern does not line up with pieces whose size is a power of two. A
  // piece displaced by 1 MiB, which is 256 blocks, would be off by 5 in its values and so be
  // noticed.
  static unsigned char ByteAt(uint64_t i) { return static_cast<unsigned char>((i / 4096) % 251); }
  size_t largest_request() const { return largest_request_; }

 private:
  uint64_t size_;
  std::optional<uint64_t> fail_after_;
  Error fault_;
  uint64_t pos_ = 0;
  size_t largest_request_ = 0;
};

// A directory on disk, a user "ann" (id 1, may modify, sorting by size ascending) and a user
// "viewer" (id 2, may not modify), both rooted at it, and the frame around the handlers.
class ResourceTest : public ::testing::Test {
 protected:
  // Zero is kept free, since Send takes user 0 to mean a request without a token.
  enum : uint64_t { kAnn = 1, kViewer = 2 };

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/resource_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    tree_ = std::make_shared<fs::OsFs>(root_);
    Dir("docs");
    // The mode 0640 differs from File's default of 0644, which lets PutReplacesTheContent tell a
    // kept mode from a newly chosen one.
    File("docs/a.txt", "old content", 0640);
    File("docs/bb.txt", "bigger content here");
    File("docs/c.bin", std::string(300, 'x'));

    users::User ann;
    ann.ID = kAnn;
    ann.Username = "ann";
    ann.Scope = ".";
    ann.Perm.Modify = true;
    ann.Sorting.By = "size";
    ann.Sorting.Asc = true;
    ann.Fs = tree_;
    env_.users->users[kAnn] = ann;
    // The copy is made after ann is complete, so the viewer shares her tree and sorting and only
    // the fields below differ. Rules that a test later gives to ann do not reach the viewer.
    users::User viewer = ann;
    viewer.ID = kViewer;
    viewer.Username = "viewer";
    viewer.Perm.Modify = false;
    env_.users->users[kViewer] = viewer;
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // clean-up.
    std::filesystem::remove_all(root_, ec);
  }

  std::string Os(const std::string& rel) const { return root_ + "/" + rel; }
  // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
  // goes on.
  void Dir(const std::string& rel) const { ASSERT_EQ(::mkdir(Os(rel).c_str(), 0750), 0); }
  void File(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the mode is set. chmod is not subject to the umask, so the file gets exactly the mode asked
    // for.
    std::ofstream(Os(rel), std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    ::chmod(Os(rel).c_str(), mode);
  }

  // Gives a reference to the saved settings themselves, so a test can change the hook commands in
  // place before its next request.
  settings::Settings& Stored() { return *env_.settings_back->saved; }

  std::string Token(uint64_t id) { return testing::UserToken(id, kKey); }

  // Runs one request through the frame and returns what was recorded. The frame is built anew for
  // each call from the env_ members, so tests may change users, settings or server between calls.
  web::Recorder Send(const handleFunc& fn, std::string method, std::string_view path, uint64_t user,
                     std::shared_ptr<io::Reader> body = nullptr) {
    Result<web::Request> r =
        web::NewRequest(std::move(method), std::string(kPrefix) + std::string(path), body);
    web::Recorder w;
    // ASSERT cannot be used in a function that returns a value, so a bad request is noted here and
    // the untouched recorder is returned.
    EXPECT_TRUE(r.ok()) << path;
    if (!r.ok()) return w;
    if (user != 0) r->header.Set("X-Auth", Token(user));
    handle(fn, std::string(kPrefix), &env_.store, &env_.server)(w, *r);
    return w;
  }

  web::Recorder Get(std::string_view path, uint64_t user = kAnn) {
    return Send(resourceGetHandler, "GET", path, user);
  }
  web::Recorder Put(std::string_view path, std::string body, uint64_t user = kAnn) {
    return Send(resourcePutHandler, "PUT", path, user,
                std::make_shared<io::StringReader>(std::move(body)));
  }

  // A body that is not a JSON object comes back as an empty object. Looking up a member with at()
  // then throws, which also ends the test as failed.
  static boost::json::object Json(const web::Recorder& w) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(w.body(), ec);
    EXPECT_FALSE(ec) << w.body();
    if (ec || !v.is_object()) return {};
    return v.as_object();
  }

  // The ETag of the file at rel as stat(2) sees it.
  std::string ExpectedTag(const std::string& rel) const {
    // stat follows links, so for a link this is the tag of its target. Time and size are joined in
    // hex without a separator: a time of 1000000000 ns and a size of 11 give "3b9aca00b" in
    // quotes.
    struct stat st;
    EXPECT_EQ(::stat(Os(rel).c_str(), &st), 0);
    const int64_t nanos = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return fmt::format("\"{:x}{:x}\"", nanos, st.st_size);
  }

  testing::Env env_;
  std::string root_;
  std::shared_ptr<fs::Fs> tree_;
};

TEST_F(ResourceTest, DirectoryCarriesTheUsersSortingAndIgnoresChecksum) {
  // The unknown algorithm crc32 is harmless here but earns a 400 on a file, as FileChecksums
  // shows: the parameter counts only for files.
  for (const char* query : {"", "?checksum=md5", "?checksum=crc32"}) {
    web::Recorder w = Get(std::string("/docs") + query);
    ASSERT_EQ(w.status(), 200) << query << " " << w.body();
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8");
    boost::json::object o = Json(w);
    EXPECT_EQ(boost::json::serialize(o.at("sorting")), R"({"by":"size","asc":true})");
    EXPECT_FALSE(o.contains("checksums")) << query;
    // The listing keeps its own order (by name), whatever the sorting preference says.
    std::vector<std::string> names;
    for (const auto& item : o.at("items").as_array()) {
      names.emplace_back(item.as_object().at("name").as_string());
    }
    EXPECT_THAT(names, ElementsAre("a.txt", "bb.txt", "c.bin")) << query;
  }
}

// The listing's bytes are those of the description's JSON form as the field table writes it
// (what the handler wrote before its entries were streamed), for entries of every kind: names
// that need escapes, links good and dangling, folders, a video with its subtitles, an entry a
// rule hides; in a zone with daylight time, and long enough to go out in several pieces.
TEST_F(ResourceTest, ListingBytesAreTheDescriptionsJsonForm) {
  // The rule is spelled out in POSIX form, so it does not depend on a zone database being
  // installed. The zone is set before the request and stays for the comparison, so both sides
  // format times alike.
  testutil::ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // File names on Linux may hold any bytes but a slash and NUL, so "bad\xff", which is not valid
  // UTF-8, can really occur in a listing.
  for (const char* name : {"q\"uote", "<tag>&amp;", "tab\tname", "caf\xc3\xa9", "bad\xff",
                           "movie.mp4", "movie.srt", "movie.vtt", "secret.txt", "notes.md"}) {
    File(std::string("docs/") + name, name);
  }
  Dir("docs/sub");
  ASSERT_EQ(::symlink("sub", Os("docs/lsub").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", Os("docs/la.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", Os("docs/dangling").c_str()), 0);
  Dir("big");
  // Each name is 47 bytes long, so the 1500 names alone come to 70500 bytes. The check against
  // kDescriptionPiece at the end makes sure that this is more than one piece.
  for (int i = 0; i < 1500; ++i) {
    File(fmt::format("big/a file name long enough to fill pieces {:04}.txt", i), "x");
  }
  // The rule names "/docs/secret", yet "secret.txt" has to vanish from the listing too: such a
  // rule covers the paths that begin with its text.
  env_.users->users[kAnn].Rules = std::vector<rules::Rule>{{false, false, "/docs/secret", {}}};

  for (const char* path : {"/docs", "/docs/", "/big"}) {
    web::Recorder w = Get(path);
    ASSERT_EQ(w.status(), 200) << path << " " << w.body();
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json; charset=utf-8");

    // ann's own rules, as the request's check applies them.
    struct UserRules final : rules::Checker {
      const users::User& user;
      explicit UserRules(const users::User& u) : user(u) {}
      bool Check(std::string_view p) override {
        // Starting from true lets through a path that no rule speaks about; Apply changes the
        // answer only through the reference.
        bool allowed = true;
        rules::Apply(user.Rules, p, allowed);
        return allowed;
      }
    } checker(env_.users->users[kAnn]);
    files::FileOptions opts;
    opts.Fs = tree_;
    opts.Path = path;
    opts.Modify = true;
    opts.Expand = true;
    opts.Checker = &checker;
    opts.Content = true;
    Result<files::FileInfo> before = files::FileInfoFaster(opts);
    ASSERT_TRUE(before.ok()) << before.error().message();
    // The options carry no sorting, so the expected description has to be given the user's
    // preference by hand, or the "sorting" member would differ from the reply's.
    before->Listing->Sorting = env_.users->users[kAnn].Sorting;
    Result<std::string> want = json::Encode(*before);
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(w.body(), *want) << path;
    EXPECT_EQ(w.body().find("secret"), std::string::npos) << path;
  }
  EXPECT_EQ(Json(Get("/big")).at("items").as_array().size(), 1500u);
  EXPECT_GT(Get("/big").body().size(), files::kDescriptionPiece);
}

TEST_F(ResourceTest, FileChecksums) {
  // md5sum prints the digest before the file name, and 128 bits make 32 hex digits; SHA-256 makes
  // 64. If the tool failed, the cut text would be part of an error message, which the pattern at
  // the end of the test rules out for md5.
  const std::string md5 = Shell("md5sum " + Os("docs/bb.txt")).substr(0, 32);
  const std::string sha256 = Shell("sha256sum " + Os("docs/bb.txt")).substr(0, 64);
  struct Case {
    std::string query;
    int status;
    std::optional<std::pair<std::string, std::string>> checksum;
  };
  // An empty value counts as no checksum asked for. Algorithm names are case-sensitive, so "MD5"
  // is refused where "md5" is served.
  const Case cases[] = {
      {"", 200, std::nullopt},
      {"?checksum=", 200, std::nullopt},
      {"?checksum=md5", 200, std::make_pair("md5", md5)},
      {"?checksum=sha256", 200, std::make_pair("sha256", sha256)},
      {"?checksum=crc32", 400, std::nullopt},
      {"?checksum=MD5", 400, std::nullopt},
  };
  for (const Case& c : cases) {
    web::Recorder w = Get("/docs/bb.txt" + c.query);
    ASSERT_EQ(w.status(), c.status) << c.query << " " << w.body();
    if (c.status == 400) {
      EXPECT_EQ(w.body(), "400 Bad Request\n");
      continue;
    }
    boost::json::object o = Json(w);
    EXPECT_EQ(o.at("name").as_string(), "bb.txt");
    if (!c.checksum) {
      EXPECT_FALSE(o.contains("checksums")) << c.query;
      continue;
    }
    const boost::json::object& sums = o.at("checksums").as_object();
    // Only the algorithm asked for is reported, not every one the server can compute.
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums.at(c.checksum->first).as_string(), c.checksum->second);
  }
  EXPECT_THAT(md5, MatchesRegex("[0-9a-f]{32}"));
}

TEST_F(ResourceTest, GetFailures) {
  // c.bin exists, so its 403 comes from the rule and is distinct from the 404 of a name that is
  // not there.
  env_.users->users[kAnn].Rules = std::vector<rules::Rule>{{false, false, "/docs/c.bin", {}}};
  EXPECT_EQ(Get("/docs/none").status(), 404);
  EXPECT_EQ(Get("/docs/c.bin").status(), 403);
  EXPECT_EQ(Get("/docs/a.txt", 0).status(), 401);
  // The description stays in the index after the file is gone, so the digest cannot be read.
  ASSERT_EQ(Get("/docs/bb.txt").status(), 200);
  ASSERT_EQ(::unlink(Os("docs/bb.txt").c_str()), 0);
  web::Recorder w = Get("/docs/bb.txt?checksum=sha1");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "500 Internal Server Error\n");
  // The algorithm is looked at first: an unknown one is the client's mistake, whatever the file.
  EXPECT_EQ(Get("/docs/bb.txt?checksum=crc32").status(), 400);
}

// A pipe would keep the request waiting for a writer, a device would be read for ever: neither
// is opened for its content, and the client is told his request cannot be met.
TEST_F(ResourceTest, ChecksumsOnlyOfRegularFiles) {
  ASSERT_EQ(::mkfifo(Os("docs/pipe").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("/dev/zero", Os("docs/zero").c_str()), 0);
  // Should either item ever be opened for its content, this test would tend to hang rather than
  // report a failed check.
  for (const char* path : {"/docs/pipe", "/docs/zero"}) {
    EXPECT_EQ(Get(std::string(path) + "?checksum=bogus").status(), 400) << path;
    web::Recorder w = Get(std::string(path) + "?checksum=md5");
    EXPECT_EQ(w.status(), 400) << path;
    EXPECT_EQ(w.body(), "400 Bad Request\n") << path;
    // Without a checksum the item is still described.
    EXPECT_EQ(Get(path).status(), 200) << path;
  }
}

TEST_F(ResourceTest, PutRefusalsTouchNothing) {
  env_.users->users[kAnn].Rules = std::vector<rules::Rule>{{false, false, "/docs/a.txt", {}}};
  struct Case {
    std::string path;
    uint64_t user;
    int status;
  };
  // PUT only replaces what exists, so a new name gets 404 even in an existing folder. A trailing
  // slash gets 405 even after the name of a regular file.
  const Case cases[] = {
      {"/docs/a.txt", kViewer, 403},                               // no Modify, no rule involved
      {"/docs/bb.txt", kViewer, 403}, {"/docs/a.txt", kAnn, 403},  // a rule denies it
      {"/docs/", kAnn, 405},          {"/docs/bb.txt/", kAnn, 405}, {"/docs/new.txt", kAnn, 404},
      {"/nodir/new.txt", kAnn, 404},  {"/docs/bb.txt", 0, 401},
  };
  const std::vector<std::string> before = Names(Os("docs"));
  for (const Case& c : cases) {
    web::Recorder w = Put(c.path, "new", c.user);
    EXPECT_EQ(w.status(), c.status) << c.path;
    EXPECT_FALSE(w.header().Has("ETag")) << c.path;
  }
  EXPECT_EQ(Names(Os("docs")), before);
  // writeFile creates missing parents, as the WriteFile tests show, so the handler must refuse
  // "/nodir/new.txt" before it gets that far. A stray "nodir" would appear here.
  EXPECT_EQ(Names(root_), std::vector<std::string>{"docs"});
  EXPECT_EQ(ReadOs(Os("docs/a.txt")), "old content");
  EXPECT_EQ(ReadOs(Os("docs/bb.txt")), "bigger content here");
}

TEST_F(ResourceTest, PutReplacesTheContent) {
  struct Case {
    std::string path;
    std::optional<std::string> body;  // none: a request without a body
  };
  // An empty body and a missing one both leave an empty file. The last content starts with a NUL,
  // so its length of 8 is given explicitly; without it the string would end before its first byte.
  const Case cases[] = {
      {"/docs/a.txt", std::string(255, 'z')},
      {"/docs/bb.txt", std::string()},
      {"/docs/c.bin", std::nullopt},
      {"/docs/a.txt", std::string("\0binary\xff", 8)},
  };
  for (const Case& c : cases) {
    std::shared_ptr<io::Reader> body;
    if (c.body) body = std::make_shared<io::StringReader>(*c.body);
    web::Recorder w = Send(resourcePutHandler, "PUT", c.path, kAnn, body);
    ASSERT_EQ(w.status(), 200) << c.path << " " << w.body();
    EXPECT_EQ(w.body(), "200 OK\n");
    // Os adds its own slash after the root, so the leading one is dropped here.
    const std::string rel = c.path.substr(1);
    EXPECT_EQ(ReadOs(Os(rel)), c.body.value_or("")) << c.path;
    EXPECT_EQ(w.header().Get("ETag"), ExpectedTag(rel)) << c.path;
  }
  // The size is the last part of the tag, so 255 bytes must make it end in "ff". This checks the
  // form without going through ExpectedTag.
  EXPECT_THAT(Put("/docs/a.txt", std::string(255, 'q')).header().Get("ETag"),
              MatchesRegex("\"[0-9a-f]+ff\""));
  // The replacement kept the permission bits, and no temporary file was left behind.
  struct stat st;
  ASSERT_EQ(::stat(Os("docs/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_THAT(Names(Os("docs")), ElementsAre("a.txt", "bb.txt", "c.bin"));
}

TEST_F(ResourceTest, PutFollowsLinksAndRefusesSpecialFiles) {
  ASSERT_EQ(::symlink("a.txt", Os("docs/link").c_str()), 0);
  web::Recorder w = Put("/docs/link", "through the link");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(ReadOs(Os("docs/a.txt")), "through the link");
  struct stat st;
  // lstat looks at the link itself. Renaming the new file onto the link's own name would have left
  // a regular file here and the old content in a.txt.
  ASSERT_EQ(::lstat(Os("docs/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(w.header().Get("ETag"), ExpectedTag("docs/a.txt"));

  ASSERT_EQ(::mkfifo(Os("docs/pipe").c_str(), 0640), 0);
  w = Put("/docs/pipe", "nothing");
  EXPECT_EQ(w.status(), 500);
  // The pipe must still be a pipe: the refusal has to come before anything is renamed over its
  // name.
  ASSERT_EQ(::lstat(Os("docs/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_THAT(Names(Os("docs")), ElementsAre("a.txt", "bb.txt", "c.bin", "link", "pipe"));
}

TEST_F(ResourceTest, PutRunsTheSaveHooks) {
  const std::string log = Os("hooks.log");
  // Each command appends its trigger and the file's content as it sees it.
  const std::string report = "/bin/sh -c 'echo \"$TRIGGER:$(cat \"$FILE\")\" >> " + log + "'";
  struct Case {
    std::string name;
    bool enabled;
    std::vector<std::string> before, after;
    int status;
    std::string content;  // of the file afterwards
    std::string log;
    bool etag;
  };
  // "false" always exits with a failure. Placed first, it must stop the report behind it, and
  // before the save it must stop the write as well. After the save the new content stays although
  // the reply is 500 without a tag. With execution disabled, the same failing commands have no
  // effect.
  const Case cases[] = {
      {"both", true, {report}, {report}, 200, "new", "before_save:old\nafter_save:new\n", true},
      {"disabled", false, {report, "false"}, {"false"}, 200, "new", "", true},
      {"before fails", true, {"false", report}, {report}, 500, "old", "", false},
      {"after fails", true, {report}, {"false", report}, 500, "new", "before_save:old\n", true},
  };
  for (const Case& c : cases) {
    // Every case starts from the old content and without a log, so nothing carries over from the
    // case before.
    File("docs/h.txt", "old");
    ::unlink(log.c_str());
    env_.server.EnableExec = c.enabled;
    Stored().Commands = CommandTable{{"before_save", c.before}, {"after_save", c.after}};
    web::Recorder w = Put("/docs/h.txt", "new");
    EXPECT_EQ(w.status(), c.status) << c.name << " " << w.body();
    EXPECT_EQ(ReadOs(Os("docs/h.txt")), c.content) << c.name;
    EXPECT_EQ(ReadOs(log), c.log) << c.name;
    if (c.etag) {
      EXPECT_EQ(w.header().Get("ETag"), ExpectedTag("docs/h.txt")) << c.name;
    } else {
      EXPECT_FALSE(w.header().Has("ETag")) << c.name;
    }
  }
}

TEST_F(ResourceTest, PutToADirectoryFailsAfterTheBeforeCommands) {
  // The markers lie beside docs and not in it, so they do not disturb the listing checked at the
  // end.
  const std::string marker = Os("before.ran");
  env_.server.EnableExec = true;
  Stored().Commands =
      CommandTable{{"before_save", std::vector<std::string>{"touch " + marker}},
                   {"after_save", std::vector<std::string>{"touch " + marker + "2"}}};
  // Without the trailing slash the path passes the check that answers 405 to "/docs/", so the
  // before command runs and the write itself fails. The after command is then not run.
  web::Recorder w = Put("/docs", "x");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "500 Internal Server Error\n");
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
  EXPECT_NE(::access((marker + "2").c_str(), F_OK), 0);
  EXPECT_THAT(Names(Os("docs")), ElementsAre("a.txt", "bb.txt", "c.bin"));
}

// A gigabyte moves through one bounded buffer and never sits in memory whole.
TEST_F(ResourceTest, PutStreamsTheBodyInBoundedPieces) {
  constexpr uint64_t kSize = uint64_t{1} << 30;
  auto body = std::make_shared<GeneratedBody>(kSize);
  web::Recorder w = Send(resourcePutHandler, "PUT", "/docs/c.bin", kAnn, body);
  ASSERT_EQ(w.status(), 200) << w.body();
  // The upper bound alone would also hold for a body that was never read, so the lower one is
  // checked too.
  EXPECT_GT(body->largest_request(), 0u);
  EXPECT_LE(body->largest_request(), kPutPieceSize);
  const std::string path = Os("docs/c.bin");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Samples stand in for reading the whole gigabyte back: both ends, the first change of value
  // between 4095 and 4096, and a place in the middle. The expected bytes are 0, 0, 1, 33 and 99.
  for (uint64_t at : {uint64_t{0}, uint64_t{4095}, uint64_t{4096}, kSize / 3, kSize - 1}) {
    unsigned char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(at)), 1);
    EXPECT_EQ(byte, GeneratedBody::ByteAt(at)) << at;
  }
  ::close(fd);
}

// A body that fails the way the network adapter's does (the client broke it off, sent a bad
// chunk or too much) is the client's fault; one that fails otherwise is the server's. Either way
// the old content stays.
TEST_F(ResourceTest, AnInterruptedPutKeepsTheOldContent) {
  // The first two faults carry one of the web errors under an added message, and the third carries
  // none; the status has to follow that difference.
  struct Case {
    const char* name;
    Error fault;
    int status;
  } cases[] = {
      {"broken off", Error::WithMessage("read request body: eof", web::ErrMalformedBody), 400},
      {"too large", Error::WithMessage("read request body: too large", web::ErrBodyTooLarge), 413},
      {"server side", Error::New("disk went away"), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault comes after 3 of 8 MiB, when a good part of the new content has already been taken
    // in.
    auto body = std::make_shared<GeneratedBody>(8 << 20, 3 << 20, c.fault);
    web::Recorder w = Send(resourcePutHandler, "PUT", "/docs/a.txt", kAnn, body);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_FALSE(w.header().Has("ETag"));
    EXPECT_EQ(ReadOs(Os("docs/a.txt")), "old content");
    EXPECT_THAT(Names(Os("docs")), ElementsAre("a.txt", "bb.txt", "c.bin"));
  }
}

TEST_F(ResourceTest, DiskUsage) {
  web::Recorder w = Send(diskUsage, "GET", "/docs/a.txt", kAnn);
  EXPECT_EQ(w.status(), 200);
  // A file is not an error here: the reply is 200 with both figures zero.
  EXPECT_EQ(w.body(), R"({"total":0,"used":0})");

  w = Send(diskUsage, "GET", "/docs", kAnn);
  ASSERT_EQ(w.status(), 200) << w.body();
  boost::json::object o = Json(w);
  ASSERT_EQ(o.size(), 2u);
  const uint64_t total = o.at("total").to_number<uint64_t>();
  const uint64_t used = o.at("used").to_number<uint64_t>();
  EXPECT_LE(used, total);
  EXPECT_GT(used, 0u);
  int status = -1;
  const std::string peer = Shell(
      "/usr/bin/python3 -c 'import os, sys; s = os.statvfs(sys.argv[1]); "
      "print(s.f_blocks * s.f_bsize)' " +
          Os("docs"),
      &status);
  ASSERT_EQ(status, 0) << peer;
  // Only the total is compared exactly, since other processes may change the used space between
  // the two readings. The newline is the one Python's print adds.
  EXPECT_EQ(std::to_string(total) + "\n", peer);

  EXPECT_EQ(Send(diskUsage, "GET", "/none", kAnn).status(), 404);
  env_.users->users[kAnn].Rules = std::vector<rules::Rule>{{false, false, "/docs", {}}};
  EXPECT_EQ(Send(diskUsage, "GET", "/docs", kAnn).status(), 403);
  // A tree in memory has no file system to measure.
  env_.users->users[kAnn].Rules.reset();
  env_.users->users[kAnn].Fs = std::make_shared<fs::MemFs>();
  EXPECT_EQ(Send(diskUsage, "GET", "/", kAnn).status(), 500);
}

// writeFile on a tree without OS paths, and the parts of it the handler never reaches.
TEST(WriteFile, InMemoryTree) {
  fs::MemFs tree;
  ASSERT_TRUE(tree.MkdirAll("/d", 0700).ok());
  ASSERT_TRUE(fs::WriteFile(tree, "/d/old.txt", "old", 0600).ok());

  io::StringReader fresh("fresh");
  Result<fs::FileStat> info = writeFile(tree, "/d/old.txt", fresh);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->name, "old.txt");
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(*fs::ReadFile(tree, "/d/old.txt"), "fresh");
  // The old file's 0600 outlives the replacement, while the new files below get 0775.
  EXPECT_EQ(tree.Stat("/d/old.txt")->mode.Perm(), fs::FileMode(0600));

  // New files and their parents are made with 0775 (no umask in memory).
  io::StringReader created("made");
  info = writeFile(tree, "/x/y/new.txt", created);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(*fs::ReadFile(tree, "/x/y/new.txt"), "made");
  EXPECT_EQ(tree.Stat("/x/y/new.txt")->mode.Perm(), fs::FileMode(0775));
  EXPECT_EQ(tree.Stat("/x/y")->mode.Perm(), fs::FileMode(0775));

  // The reader hands over 1000 bytes and then fails. Its error must come back with its message
  // unchanged, and the old file must still hold "fresh".
  GeneratedBody failing(1 << 20, 1000);
  info = writeFile(tree, "/d/old.txt", failing);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "client went away");
  EXPECT_EQ(*fs::ReadFile(tree, "/d/old.txt"), "fresh");

  io::StringReader dir("x");
  info = writeFile(tree, "/d", dir);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Errno(), EISDIR);
  EXPECT_EQ(info.error().message(), "open /d: is a directory");

  // This comes after the failed write and the refused one on the directory, so it also shows that
  // neither left a temporary file in /d.
  Result<std::vector<fs::FileStat>> left = fs::ReadDir(tree, "/d");
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "old.txt");
}

TEST(WriteFile, OnDiskNewFileDanglingLinkAndDirectory) {
  char tmpl[] = "/tmp/resource_write_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  fs::OsFs tree(root);
  // The umask can be read only by setting it, so it is put back at once. It belongs to the whole
  // process, and a file created between the two calls would get the wrong mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);

  io::StringReader created("made");
  Result<fs::FileStat> info = writeFile(tree, "/x/y/new.txt", created);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(ReadOs(root + "/x/y/new.txt"), "made");
  struct stat st;
  ASSERT_EQ(::stat((root + "/x/y/new.txt").c_str(), &st), 0);
  // With the common umask 022, for example, 0775 becomes 0755 for the file and its new parents
  // alike.
  EXPECT_EQ(st.st_mode & 0777, 0775u & ~mask);
  ASSERT_EQ(::stat((root + "/x/y").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u & ~mask);

  // A dangling link is written through, as opening it for writing would.
  ASSERT_EQ(::symlink("target.txt", (root + "/x/dangling").c_str()), 0);
  io::StringReader through("through");
  info = writeFile(tree, "/x/dangling", through);
  ASSERT_TRUE(info.ok()) << info.error().message();
  // The link's target is relative to the folder that holds the link, so the new file appears in x
  // and not in the root.
  EXPECT_EQ(ReadOs(root + "/x/target.txt"), "through");

  io::StringReader dir("x");
  info = writeFile(tree, "/x/y", dir);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "open /x/y: is a directory");

  // The link points to itself, so following it can never reach a file and the system gives up with
  // ELOOP.
  ASSERT_EQ(::symlink("loop", (root + "/x/loop").c_str()), 0);
  io::StringReader loop("x");
  info = writeFile(tree, "/x/loop", loop);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Errno(), ELOOP);

  EXPECT_THAT(Names(root + "/x"), ElementsAre("dangling", "loop", "target.txt", "y"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Writers of one file at once: each lands whole, the last rename wins, nothing is left over.
TEST(WriteFile, ConcurrentWritersNeverMix) {
  char tmpl[] = "/tmp/resource_race_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  auto tree = std::make_shared<fs::OsFs>(root);
  ASSERT_TRUE(fs::WriteFile(*tree, "/f", "old").ok());
  constexpr int kWriters = 4;
  // Each body is 1 MiB of a single letter, from a to d, so a file mixed from two writers would
  // equal none of them.
  std::vector<std::string> bodies;
  for (int i = 0; i < kWriters; ++i)
    bodies.push_back(std::string(1 << 20, static_cast<char>('a' + i)));
  // The vector is sized beforehand and each thread writes only its own slot, so no lock is needed.
  // The slots are read after the joins.
  std::vector<Error> errs(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      io::StringReader in(bodies[i]);
      Result<fs::FileStat> info = writeFile(*tree, "/f", in);
      if (!info.ok()) errs[i] = info.error();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Error& err : errs) EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(bodies, ::testing::Contains(ReadOs(root + "/f")));
  EXPECT_THAT(Names(root), ElementsAre("f"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

TEST(PreviewSize, TablesBothWays) {
  EXPECT_EQ(static_cast<int>(PreviewSize::kThumb), 0);
  EXPECT_EQ(static_cast<int>(PreviewSize::kBig), 1);
  // The sizes are checked beside the entries, so a value added to just one of the two tables fails
  // here.
  EXPECT_EQ(_PreviewSizeMap.size(), 2u);
  EXPECT_EQ(_PreviewSizeMap.at(PreviewSize::kThumb), "thumb");
  EXPECT_EQ(_PreviewSizeMap.at(PreviewSize::kBig), "big");
  EXPECT_EQ(_PreviewSizeValue.size(), 2u);
  EXPECT_EQ(_PreviewSizeValue.at("thumb"), PreviewSize::kThumb);
  EXPECT_EQ(_PreviewSizeValue.at("big"), PreviewSize::kBig);
}

}  // namespace
}  // namespace quenlow::http

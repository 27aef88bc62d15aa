#include "backend/http/public.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/public_share_checks.h"
#include "backend/settings/config.h"
#include "backend/storage/database/share_backend.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "platform/crypto/bcrypt.h"
#include "platform/fs/mem_fs.h"
#include "platform/testutil/command.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// Mounted as an embedding server would: the path after the prefix begins with the hash.
constexpr char kPrefix[] = "/api/public/share/";

// Runs a shell command; its standard output and whether it exited with status 0.
std::pair<std::string, bool> runCommand(const std::string& cmd) {
  testutil::CommandResult c = testutil::RunCommand(cmd);
  return {c.out, c.status == 0};
}

TEST(IfPathWithName, SplitsHashAndCleanSubPath) {
  struct Case {
    std::string path, hash, sub;
  };
  const std::vector<Case> cases = {
      {"h", "h", "/"},
      {"h/", "h", "/"},
      {"h/a.txt", "h", "/a.txt"},
      {"h//docs/./a.txt/", "h", "/docs/a.txt"},
      {"h/../../etc/passwd", "h", "/etc/passwd"},
      {"h/a/../../..", "h", "/"},
      {"/h/a", "", "/h/a"},
      {"", "", "/"},
  };
  for (const Case& c : cases) {
    web::Request r;
    r.url.path = c.path;
    EXPECT_THAT(ifPathWithName(r), Pair(c.hash, c.sub)) << c.path;
  }
}

TEST(ResolveSharePath, TargetsNeverLeaveTheSharedItem) {
  struct Case {
    std::string share, sub, target;
  };
  const std::vector<Case> cases = {
      {"/docs", "/", "/docs"},
      {"/docs", "/a.txt", "/docs/a.txt"},
      {"/docs", "/docs/a.txt", "/docs/a.txt"},
      {"/docs", "/docs", "/docs"},
      {"/docs", "/docsX/a.txt", "/docs/docsX/a.txt"},
      {"docs/", "/a.txt", "/docs/a.txt"},
      {"/x/../docs/.", "/docs/a.txt", "/docs/a.txt"},
      {"../docs", "/a.txt", "/docs/a.txt"},
      {"", "/", ""},
      {"/", "/", ""},
      {"", "/etc/passwd", "/etc/passwd"},
      {"/", "/a", "/a"},
      {"/docs", "../../etc", "/docs/etc"},
      {"/docs", "/docs/../etc", "/docs/etc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveSharePath(c.share, c.sub), c.target) << c.share << " + " << c.sub;
  }
}

// A real database in a directory of its own, the public user reading an in-memory tree, the
// configured root /srv. The tree:
//   /srv/docs/a.txt  /srv/docs/secret.txt (denied by a global rule on /docs/secret, matched
//   against paths of the tree of the public user, who owns the links no other user holds)
//   /srv/docs/docsX/a.txt
//   /srv/docs/etc/   /srv/docs/sub/b.txt  /srv/etc/passwd  /srv/photo.bin
class PublicShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/public_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    recordstore::Options options;
    options.no_sync = true;
    auto opened = recordstore::Store::Open(dir_ + "/db", options);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    auto made = database::NewStorage(db_);
    ASSERT_TRUE(made.ok()) << made.error().message();
    store_ = std::move(*made);

    settings::Settings s;
    s.Auth.Key = {'k', 'e', 'y'};
    rules::Rule deny;
    deny.Path = "/docs/secret";
    s.Rules = std::vector<rules::Rule>{deny};
    ASSERT_TRUE(store_.Settings->Save(s).ok());

    tree_ = std::make_shared<fs::MemFs>();
    ASSERT_TRUE(tree_->MkdirAll("/srv/docs/docsX", 0755).ok());
    ASSERT_TRUE(tree_->MkdirAll("/srv/docs/etc", 0755).ok());
    ASSERT_TRUE(tree_->MkdirAll("/srv/docs/sub", 0755).ok());
    ASSERT_TRUE(tree_->MkdirAll("/srv/etc", 0755).ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/docs/a.txt", "alpha beta gamma\n").ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/docs/secret.txt", "hidden\n").ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/docs/docsX/a.txt", "x\n").ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/docs/sub/b.txt", "bee\n").ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/etc/passwd", "root\n").ok());
    server_.Root = "/srv";
  }

  void TearDown() override {
    if (db_) (void)db_->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void savePublicUser() {
    users::User u;
    u.Username = kPublicUsername;
    u.Password = "guest";
    u.Scope = "./";
    ASSERT_TRUE(store_.Users->Save(u).ok());
  }

  void saveLink(const std::string& path, const std::string& hash = "",
                const std::string& token = "", int64_t expire = 0) {
    share::Link link;
    link.Hash = "h";
    link.Path = path;
    link.UserID = 1;
    link.PasswordHash = hash;
    link.Token = token;
    link.Expire = expire;
    ASSERT_TRUE(store_.Share->Save(link).ok());
  }

  // Serves target (below kPrefix) through the frame with the public user reading tree_.
  std::unique_ptr<web::Recorder> serve(const handleFunc& handler, const std::string& target,
                                       const std::function<void(web::Request&)>& modify = {}) {
    if (!wrapped_) {
      store_.Users = std::make_shared<customFSUser>(store_.Users, tree_);
      wrapped_ = true;
    }
    auto rec = std::make_unique<web::Recorder>();
    auto r = web::NewRequest("GET", kPrefix + target);
    EXPECT_TRUE(r.ok()) << target;
    if (!r.ok()) return rec;
    if (modify) modify(*r);
    handle(handler, kPrefix, &store_, &server_)(*rec, *r);
    return rec;
  }

  // The "path" member of a JSON description, or the body when it is not one.
  static std::string describedPath(const web::Recorder& rec) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(rec.body(), ec);
    if (ec || !v.is_object() || !v.as_object().contains("path")) return "body: " + rec.body();
    return std::string(v.as_object().at("path").as_string());
  }

  std::string dir_;
  std::shared_ptr<recordstore::Store> db_;
  storage::Storage store_;
  std::shared_ptr<fs::MemFs> tree_;
  settings::Server server_;
  bool wrapped_ = false;
};

TEST_F(PublicShareTest, SubPathsResolveUnderTheSharedDirectory) {
  savePublicUser();
  saveLink("/docs");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"h", "/srv/docs"},
      {"h/a.txt", "/srv/docs/a.txt"},
      {"h/docs/a.txt", "/srv/docs/a.txt"},
      {"h/docsX/a.txt", "/srv/docs/docsX/a.txt"},
      {"h/../etc", "/srv/docs/etc"},
      {"h/%2E%2E/%2E%2E/etc", "/srv/docs/etc"},
  };
  for (const auto& [target, path] : cases) {
    auto rec = serve(publicShareHandler, target);
    EXPECT_EQ(rec->status(), 200) << target;
    EXPECT_EQ(describedPath(*rec), path) << target;
  }
}

TEST_F(PublicShareTest, DescriptionCarriesRootedPathListingAndToken) {
  savePublicUser();
  const std::string hash = *crypto::BcryptHash("secret", crypto::kBcryptMinCost);
  saveLink("docs", hash, "123");
  auto rec = serve(publicShareHandler, "h?token=123");
  ASSERT_EQ(rec->status(), 200) << rec->body();
  EXPECT_EQ(rec->header().Get("Content-Type"), "application/json; charset=utf-8");
  boost::json::object o = boost::json::parse(rec->body()).as_object();
  EXPECT_EQ(o.at("path").as_string(), "/srv/docs");
  EXPECT_EQ(o.at("name").as_string(), "docs");
  EXPECT_EQ(o.at("token").as_string(), "123");
  EXPECT_TRUE(o.at("isDir").as_bool());
  std::vector<std::string> names;
  for (const auto& item : o.at("items").as_array()) {
    names.emplace_back(item.as_object().at("name").as_string());
  }
  // secret.txt is denied by the global rule and left out of the listing.
  EXPECT_THAT(names, ElementsAre("a.txt", "docsX", "etc", "sub"));
  EXPECT_THAT(rec->body(), Not(HasSubstr("secret")));
}

TEST_F(PublicShareTest, RefusalsAndTheirStatuses) {
  savePublicUser();
  saveLink("/docs");
  struct Case {
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"nohash", 404},         // no link has the hash
      {"h/secret.txt", 403},   // a global rule denies it
      {"h/missing.txt", 404},  // not in the tree
      {"/h", 404},             // the hash is the empty text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serve(publicShareHandler, c.target)->status(), c.status) << c.target;
    EXPECT_EQ(serve(publicDlHandler, c.target)->status(), c.status) << c.target;
  }
}

TEST_F(PublicShareTest, MissingPublicUserIsNotFound) {
  saveLink("/docs");
  auto rec = serve(publicShareHandler, "h");
  EXPECT_EQ(rec->status(), 404);
  EXPECT_EQ(rec->body(), "404 Not Found\n");
}

TEST_F(PublicShareTest, PublicUserWithoutTreeIsAServerError) {
  savePublicUser();
  saveLink("/docs");
  tree_ = nullptr;
  auto rec = serve(publicShareHandler, "h");
  EXPECT_EQ(rec->status(), 500);
}

TEST_F(PublicShareTest, VisitorsGetThePublicUsersSharedRecord) {
  // The real users store and tree: the public user's record is read once and shared, read-only,
  // as withUser shares the signed-in user's.
  savePublicUser();
  saveLink("/docs");
  server_.Root = dir_;
  std::filesystem::create_directories(dir_ + "/docs");
  std::vector<std::shared_ptr<const users::User>> seen;
  const handleFunc spy = withHashFile([&seen](web::ResponseWriter&, web::Request&, data& d) {
    seen.push_back(d.user);
    return Reply{200, {}};
  });
  for (int i = 0; i < 2; ++i) {
    web::Recorder w;
    auto r = web::NewRequest("GET", kPrefix + std::string("h"));
    ASSERT_TRUE(r.ok());
    handle(spy, kPrefix, &store_, &server_)(w, *r);
    EXPECT_EQ(w.status(), 200) << w.body();
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]->Username, kPublicUsername);
  EXPECT_EQ(seen[0].get(), seen[1].get());
}

TEST_F(PublicShareTest, ExpiredLinkIsNotFoundAndGone) {
  savePublicUser();
  saveLink("/docs", "", "", /*expire=*/1);
  EXPECT_EQ(serve(publicShareHandler, "h")->status(), 404);
  // Straight from the backend, which never purges: the share store deleted the link.
  Result<share::Link> left = database::shareBackend(db_).GetByHash("h");
  ASSERT_FALSE(left.ok());
  EXPECT_EQ(left.error(), errors::ErrNotExist);
}

TEST_F(PublicShareTest, VisitorAdmission) {
  savePublicUser();
  // Percent escapes and "+" for a blank are decoded before the comparison.
  const std::string hash = *crypto::BcryptHash("a b&c%", crypto::kBcryptMinCost);
  const std::string other = *crypto::BcryptHash("other", crypto::kBcryptMinCost);
  struct Case {
    std::string name, hash, token, query, password;
    bool send_password;
    int status;
  };
  const std::vector<Case> cases = {
      {"no password on the link", "", "", "", "", false, 200},
      {"nothing sent", hash, "123", "", "", false, 401},
      {"right token, wrong password", hash, "123", "token=123", "nope", true, 200},
      {"wrong token", hash, "123", "token=124", "", false, 401},
      {"token is not a prefix match", hash, "123", "token=12", "", false, 401},
      {"empty password header", hash, "123", "", "", true, 401},
      {"plain password", other, "123", "", "other", true, 200},
      {"escaped password", hash, "123", "", "a+b%26c%25", true, 200},
      {"wrong password", hash, "123", "", "a b&c", true, 401},
      {"undecodable password", hash, "123", "", "%zz", true, 400},
      {"stored hash is no bcrypt hash", "not-a-hash", "123", "", "x", true, 500},
      // A link with a password but no token is reached by its password only.
      {"empty token, none sent", hash, "", "", "", false, 401},
      {"empty token, empty one sent", hash, "", "token=", "", false, 401},
  };
  for (const Case& c : cases) {
    saveLink("/docs", c.hash, c.token);
    const std::string target = c.query.empty() ? "h" : "h?" + c.query;
    auto rec = serve(publicShareHandler, target, [&c](web::Request& r) {
      if (c.send_password) r.header.Set("X-SHARE-PASSWORD", c.password);
    });
    EXPECT_EQ(rec->status(), c.status) << c.name << ": " << rec->body();
  }
}

TEST(AuthenticateShareRequest, ReportsTheFailureItRefusesWith) {
  share::Link link;
  link.Hash = "h";
  link.PasswordHash = "$2a$10$short";
  link.Token = "123";
  web::Request r;
  r.header.Set("X-SHARE-PASSWORD", "%g1");
  Reply bad_escape = authenticateShareRequest(r, link);
  EXPECT_EQ(bad_escape.status, 400);
  EXPECT_THAT(bad_escape.err.message(), HasSubstr("invalid URL escape"));

  r.header.Set("X-SHARE-PASSWORD", "pw");
  Reply bad_hash = authenticateShareRequest(r, link);
  EXPECT_EQ(bad_hash.status, 500);
  EXPECT_TRUE(Is(bad_hash.err, crypto::ErrNotBcryptHash())) << bad_hash.err.message();
}

TEST_F(PublicShareTest, DownloadsAFileWithRanges) {
  savePublicUser();
  saveLink("/docs");
  auto rec = serve(publicDlHandler, "h/a.txt",
                   [](web::Request& r) { r.header.Set("Range", "bytes=6-9"); });
  EXPECT_EQ(rec->status(), 206);
  EXPECT_EQ(rec->body(), "beta");
  EXPECT_EQ(rec->header().Get("Content-Range"), "bytes 6-9/17");
  EXPECT_EQ(rec->header().Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(rec->header().Get("Cache-Control"), "private");
  EXPECT_EQ(rec->header().Get("Content-Disposition"), "attachment; filename*=utf-8''a.txt");

  auto whole = serve(publicDlHandler, "h/a.txt?inline=true");
  EXPECT_EQ(whole->status(), 200);
  EXPECT_EQ(whole->body(), "alpha beta gamma\n");
  EXPECT_EQ(whole->header().Get("Content-Disposition"), "inline");
  // A shared file's content never acts on the server's origin.
  for (const auto* reply : {rec.get(), whole.get()}) {
    EXPECT_EQ(reply->header().Get("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(reply->header().Get("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(PublicShareTest, DownloadsADirectoryAsAZip) {
  savePublicUser();
  saveLink("/docs");
  auto rec = serve(publicDlHandler, "h");
  ASSERT_EQ(rec->status(), 200);
  EXPECT_EQ(rec->header().Get("Content-Disposition"), "attachment; filename*=utf-8''docs.zip");

  const std::string zip = dir_ + "/docs.zip";
  std::ofstream(zip, std::ios::binary) << rec->body();
  auto [tested, ok] = runCommand("unzip -t " + zip);
  EXPECT_TRUE(ok) << tested;
  EXPECT_THAT(tested, HasSubstr("No errors detected"));
  // Names and contents from Python's reader; the denied file is not in the archive.
  auto [listing, listed] = runCommand(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(\" \".join(sorted(z.namelist()))); print(z.read(\"sub/b.txt\").decode(), end=\"\")' " +
      zip);
  EXPECT_TRUE(listed) << listing;
  EXPECT_EQ(listing, "a.txt docsX/ docsX/a.txt etc/ sub/ sub/b.txt\nbee\n");
}

// Users beside the public user, stored with a fixed hash: 1 admin (the whole root), 2 ann
// (/users/ann, who may not see /docs/private of her tree); the public user is 3. ann's tree:
//   /srv/users/ann/docs/a.txt  docs/secret/s.txt (the global rule on /docs/secret)
//   docs/private/p.txt (her own rule)
class OwnedShareTest : public PublicShareTest {
 protected:
  void SetUp() override {
    PublicShareTest::SetUp();
    saveUser("admin", "/", {});
    rules::Rule mine;
    mine.Path = "/docs/private";
    saveUser("ann", "/users/ann", {mine});
    savePublicUser();
    ASSERT_TRUE(tree_->MkdirAll("/srv/users/ann/docs/secret", 0755).ok());
    ASSERT_TRUE(tree_->MkdirAll("/srv/users/ann/docs/private", 0755).ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/users/ann/docs/a.txt", "a\n").ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/users/ann/docs/secret/s.txt", "s\n").ok());
    ASSERT_TRUE(fs::WriteFile(*tree_, "/srv/users/ann/docs/private/p.txt", "p\n").ok());
  }

  void saveUser(std::string name, std::string scope, std::vector<rules::Rule> rules) {
    users::User u;
    u.Username = std::move(name);
    u.Password = "$2a$10$not.a.real.hash.............................................";
    u.Scope = std::move(scope);
    u.Rules = std::move(rules);
    ASSERT_TRUE(db_->Save(u).ok());
  }

  // A link as share creation stores it: the public user's id.
  void saveOwnedLink(const std::string& path) {
    share::Link link;
    link.Hash = "h";
    link.Path = path;
    link.UserID = 3;
    ASSERT_TRUE(store_.Share->Save(link).ok());
  }
};

TEST_F(OwnedShareTest, VisitorsSeeWhatTheLinksOwnerSees) {
  saveOwnedLink("/users/ann/docs");  // ann shared her /docs
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"h", 200},
      {"h/a.txt", 200},
      {"h/secret/s.txt", 403},  // the global rule, on the path inside her tree
      {"h/secret", 403},
      {"h/private/p.txt", 403},  // her own rule
      {"h/missing", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve(publicShareHandler, c.target)->status(), c.status) << c.target;
    EXPECT_EQ(serve(publicDlHandler, c.target)->status(), c.status) << c.target;
  }

  boost::json::object o = boost::json::parse(serve(publicShareHandler, "h")->body()).as_object();
  std::vector<std::string> names;
  for (const auto& item : o.at("items").as_array()) {
    names.emplace_back(item.as_object().at("name").as_string());
  }
  EXPECT_THAT(names, ElementsAre("a.txt"));

  auto zip = serve(publicDlHandler, "h?algo=zip");
  ASSERT_EQ(zip->status(), 200);
  const std::string file = dir_ + "/docs.zip";
  std::ofstream(file, std::ios::binary) << zip->body();
  auto [listing, listed] = runCommand(
      "/usr/bin/python3 -c 'import sys, zipfile; "
      "print(\" \".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' " +
      file);
  EXPECT_TRUE(listed) << listing;
  EXPECT_EQ(listing, "a.txt\n");
}

TEST_F(OwnedShareTest, TheDeepestScopeOwnsALinkAndTheRootUserTheRest) {
  // The administrator's whole root also holds ann's docs, but she is who shares there: her
  // rule denies private/ to the visitors of a link on her tree.
  saveOwnedLink("/users/ann");
  EXPECT_EQ(serve(publicShareHandler, "h/docs/private/p.txt")->status(), 403);
  EXPECT_EQ(serve(publicShareHandler, "h/docs/a.txt")->status(), 200);
  // A link outside every scope but the root is the administrator's: the global rule on
  // /docs/secret meets /docs/secret.txt of the root's tree.
  saveOwnedLink("/docs");
  EXPECT_EQ(serve(publicShareHandler, "h/secret.txt")->status(), 403);
  EXPECT_EQ(serve(publicShareHandler, "h/a.txt")->status(), 200);
}

// A handler behind withHashFile with budgets of its own on a clock the test moves.
class GuessLimitTest : public PublicShareTest {
 protected:
  void SetUp() override {
    PublicShareTest::SetUp();
    savePublicUser();
    saveLink("/docs", *crypto::BcryptHash("right", crypto::kBcryptMinCost), "tok");
    handler_ = withHashFile(
        [](web::ResponseWriter&, web::Request&, data&) {
          return Reply{204, {}};
        },
        limits_);
  }

  // A visit from address with password (none when empty) or the query.
  std::unique_ptr<web::Recorder> visit(const std::string& address, const std::string& password,
                                       const std::string& query = "") {
    return serve(handler_, query.empty() ? "h" : "h?" + query, [&](web::Request& r) {
      r.remote_addr = address + ":40000";
      if (!password.empty()) r.header.Set("X-SHARE-PASSWORD", password);
    });
  }

  std::chrono::steady_clock::time_point now_{};
  ShareGuessLimits limits_{
      {.burst = 5, .per_minute = 10}, {.burst = 20, .per_minute = 30}, [this] { return now_; }};
  handleFunc handler_;
};

TEST_F(GuessLimitTest, AClientGuessesFiveTimesThenTenAMinute) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(visit("192.0.2.1", "wrong")->status(), 401) << i;
  auto refused = visit("192.0.2.1", "wrong");
  EXPECT_EQ(refused->status(), 429);
  EXPECT_EQ(refused->header().Get("Retry-After"), "6");
  EXPECT_EQ(refused->body(), "429 Too Many Requests\n");
  // Refused before the password is looked at, the right one too.
  EXPECT_EQ(visit("192.0.2.1", "right")->status(), 429);
  // The token needs no guessing, and other clients keep their own budget.
  EXPECT_EQ(visit("192.0.2.1", "", "token=tok")->status(), 204);
  EXPECT_EQ(visit("198.51.100.7", "right")->status(), 204);
  now_ += std::chrono::seconds(6);
  EXPECT_EQ(visit("192.0.2.1", "right")->status(), 204);
  // No password sent is no guess.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(visit("203.0.113.9", "")->status(), 401);
  EXPECT_EQ(visit("203.0.113.9", "right")->status(), 204);
}

TEST_F(GuessLimitTest, TheClientIsWhoTheServerSaysItIs) {
  // As behind a trusted proxy: the server names the client, not the connection's peer.
  limits_.client_address = [](const web::Request& r) { return r.header.Get("X-Client"); };
  for (int i = 0; i < 6; ++i) {
    auto rec = serve(handler_, "h", [i](web::Request& r) {
      r.remote_addr = "127.0.0.1:" + std::to_string(40000 + i);
      r.header.Set("X-Client", "192.0.2.1");
      r.header.Set("X-SHARE-PASSWORD", "wrong");
    });
    EXPECT_EQ(rec->status(), i < 5 ? 401 : 429) << i;
  }
  EXPECT_EQ(visit("127.0.0.1", "right")->status(), 204) << "another client behind the proxy";
}

TEST_F(GuessLimitTest, OneStrangerNeverLocksTheLinksVisitorsOut) {
  // Ten minutes of a guess every second from one address: his own budget stops him long before
  // the link's, so the visitor with the password gets in every time.
  int failures = 0;
  for (int second = 0; second < 600; ++second) {
    now_ += std::chrono::seconds(1);
    failures += visit("192.0.2.66", "guess")->status() == 401 ? 1 : 0;
    if (second % 30 == 0) {
      EXPECT_EQ(visit("198.51.100.7", "right")->status(), 204) << second;
    }
  }
  EXPECT_LE(failures, 5 + 100);
}

TEST_F(GuessLimitTest, ManyAddressesTogetherAreLimitedForAboutAMinute) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(visit("192.0.2." + std::to_string(i + 1), "guess")->status(), 401) << i;
  }
  auto refused = visit("198.51.100.7", "right");
  EXPECT_EQ(refused->status(), 429);
  EXPECT_EQ(refused->header().Get("Retry-After"), "2");
  EXPECT_EQ(visit("198.51.100.7", "", "token=tok")->status(), 204);
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(visit("198.51.100.7", "right")->status(), 204);
}

}  // namespace
}  // namespace quenlow::http

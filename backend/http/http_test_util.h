// Small in-memory stores for the tests of the frame and the guards, and the token and reply
// helpers every handler test uses.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/http/data.h"
#include "backend/settings/settings.h"
#include "backend/settings/storage.h"
#include "backend/storage/storage.h"
#include "backend/users/storage.h"
#include "backend/users/user.h"
#include "platform/jwt/jws.h"
#include "platform/testutil/command.h"
#include "platform/web/recorder.h"

namespace quenlow::http::testing {

// Seconds since the epoch.
inline int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A session token for user id, issued now and good for two hours, signed with key.
inline std::string UserToken(uint64_t id, std::string_view key) {
  const int64_t now = NowSeconds();
  const std::string claims =
      fmt::format(R"({{"user":{{"id":{}}},"exp":{},"iat":{}}})", id, now + 7200, now);
  Result<std::string> t = jwt::Sign(claims, key);
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : "";
}

// Whether python3-bcrypt, an independent implementation, takes hash as the hash of password.
// Both are single-quoted for the shell, so they hold no single quotes.
inline bool PeerChecks(const std::string& hash, const std::string& password) {
  return testutil::Python(
             "-c 'import sys, bcrypt; "
             "print(bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()))' " +
             testutil::ShellQuote(password) + " " + testutil::ShellQuote(hash)) == "True";
}

// The reply body as JSON; a test failure when it is not JSON.
inline boost::json::value ParseReply(const web::Recorder& w) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(w.body(), ec);
  EXPECT_FALSE(ec) << w.body();
  return v;
}

// Users by id with a last-update table the test sets directly. Records the base scope asked for.
class FakeUsers final : public users::Store {
 public:
  std::map<uint64_t, users::User> users;
  std::map<uint64_t, int64_t> updated;
  Error get_error;
  std::string last_base_scope;

  Error Delete(const users::Identifier&) override { return Error::New("not used"); }
  Result<users::User> Get(std::string_view base_scope, const users::Identifier& id) override {
    std::lock_guard<std::mutex> lock(mu_);
    last_base_scope = std::string(base_scope);
    if (!get_error.ok()) return get_error;
    const uint64_t* n = std::get_if<uint64_t>(&id);
    if (n == nullptr) return errors::ErrInvalidDataType;
    auto it = users.find(*n);
    if (it == users.end()) return errors::ErrNotExist;
    return it->second;
  }
  Result<std::vector<users::User>> Gets(std::string_view) override {
    return Error::New("not used");
  }
  int64_t LastUpdate(uint64_t id) const override {
    auto it = updated.find(id);
    return it == updated.end() ? 0 : it->second;
  }
  Error Save(users::User&) override { return Error::New("not used"); }
  Error Update(users::User&, const std::vector<std::string>&) override {
    return Error::New("not used");
  }

 private:
  std::mutex mu_;
};

// One settings record, or a failure to read it.
class MemSettings final : public settings::StorageBackend {
 public:
  Error Get(settings::Settings& out) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!fail.ok()) return fail;
    if (!saved) return errors::ErrNotExist;
    out = *saved;
    return {};
  }
  Error GetServer(settings::Server& out) override {
    out = settings::Server{};
    return errors::ErrNotExist;
  }
  Error Save(const settings::Settings& s) override {
    std::lock_guard<std::mutex> lock(mu_);
    saved = s;
    return {};
  }
  Error SaveServer(const settings::Server&) override { return Error::New("not used"); }

  std::optional<settings::Settings> saved;
  Error fail;

 private:
  std::mutex mu_;
};

inline json::Bytes KeyBytes(std::string_view text) { return json::Bytes(text.begin(), text.end()); }

// A store aggregate with fake users and in-memory settings (signing key "test-signing-key"), and
// a server section rooted at /srv.
struct Env {
  Env() {
    auto u = std::make_shared<FakeUsers>();
    users = u.get();
    store.Users = std::move(u);
    auto s = std::make_unique<MemSettings>();
    settings_back = s.get();
    settings::Settings initial;
    initial.Auth.Key = KeyBytes("test-signing-key");
    s->saved = initial;
    store.Settings = std::make_unique<settings::Storage>(std::move(s));
    server.Root = "/srv";
  }

  // A context as the frame builds it, from the stored settings.
  data NewData() {
    return data(
        RequestSettings(std::make_shared<settings::Settings>(*settings_back->saved), &server),
        &store);
  }

  // A context whose settings the test changes first (a request's own settings never change).
  data NewData(const std::function<void(settings::Settings&)>& change) {
    auto changed = std::make_shared<settings::Settings>(*settings_back->saved);
    change(*changed);
    return data(RequestSettings(std::move(changed), &server), &store);
  }

  storage::Storage store;
  settings::Server server;
  FakeUsers* users = nullptr;
  MemSettings* settings_back = nullptr;
};

}  // namespace quenlow::http::testing

#include "backend/storage/database/settings_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/settings/storage.h"
#include "backend/storage/database/config.h"
#include "backend/storage/database/test_util.h"

namespace quenlow::database {
namespace {

class SettingsBackendTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    back_ = std::make_unique<settingsBackend>(db_);
  }
  std::unique_ptr<settingsBackend> back_;
};

TEST_F(SettingsBackendTest, NothingSaved) {
  settings::Server server;
  server.Root = "/left/over";
  EXPECT_EQ(back_->GetServer(server), errors::ErrNotExist);
  EXPECT_EQ(server.Port, 8080);
  EXPECT_EQ(server.NumImageProcessors, 1);
  EXPECT_EQ(server.Root, "");

  settings::Settings s;
  s.Shell = std::vector<std::string>{"sh"};
  EXPECT_EQ(back_->Get(s), errors::ErrNotExist);
  EXPECT_EQ(s, settings::Settings{});
}

TEST_F(SettingsBackendTest, ServerDefaultsUnderStoredKeys) {
  struct Case {
    const char* name;
    const char* stored;
    int64_t port, processors;
    const char* root;
  };
  const Case cases[] = {
      {"keys absent", R"({"root":"/srv"})", 8080, 1, "/srv"},
      {"keys present", R"({"port":9000,"numImageProcessors":4,"root":"/srv"})", 9000, 4, "/srv"},
      {"zero is a value", R"({"port":0})", 0, 1, ""},
  };
  for (const Case& c : cases) {
    Result<boost::json::value> v = json::Parse(c.stored);
    ASSERT_TRUE(v.ok());
    ASSERT_TRUE(save(*db_, "server", *v).ok());
    settings::Server server;
    ASSERT_TRUE(back_->GetServer(server).ok()) << c.name;
    EXPECT_EQ(server.Port, c.port) << c.name;
    EXPECT_EQ(server.NumImageProcessors, c.processors) << c.name;
    EXPECT_EQ(server.Root, c.root) << c.name;
  }
}

TEST_F(SettingsBackendTest, RoundTripThroughTheStore) {
  std::unique_ptr<settings::Storage> store =
      settings::NewStorage(std::make_unique<settingsBackend>(db_));
  settings::Settings s;
  s.Auth.Key = json::Bytes{1, 2, 3};
  s.Auth.Method = "password";
  s.Server.Root = "/srv";
  ASSERT_TRUE(store->Save(s).ok());
  Result<settings::Settings> got = store->Get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Auth.Key, s.Auth.Key);
  EXPECT_EQ(got->Server.UserHomeBasePath, "/users");
  got->Server.UserHomeBasePath = "";
  EXPECT_EQ(json::Encode(*got).value(), json::Encode(s).value());

  settings::Server server;
  server.BaseURL = "/app/";
  server.Port = 8443;
  ASSERT_TRUE(store->SaveServer(server).ok());
  settings::Server read;
  ASSERT_TRUE(store->GetServer(read).ok());
  EXPECT_EQ(read.BaseURL, "/app");
  EXPECT_EQ(read.Port, 8443);
  EXPECT_EQ(read.NumImageProcessors, 0);  // stored as 0: the key is present
}

TEST_F(SettingsBackendTest, UndecodableValueIsNotMissing) {
  ASSERT_TRUE(save(*db_, "settings", std::string("a text")).ok());
  settings::Settings s;
  Error err = back_->Get(s);
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(Is(err, errors::ErrNotExist)) << err.message();
}

// Get keeps the last decoded settings; every write, through any handle, must show on the next
// Get, including one of the same length and one back to bytes seen before.
TEST_F(SettingsBackendTest, EveryStoredChangeShowsOnTheNextGet) {
  settingsBackend other(db_);
  struct Step {
    const char* name;
    const char* stored;  // raw JSON written straight into the config bucket; null: through other
    const char* method;  // expected Auth.Method; null: Get fails
  };
  const Step steps[] = {
      {"first", R"({"auth":{"method":"json"}})", "json"},
      {"unchanged", R"({"auth":{"method":"json"}})", "json"},
      {"same length", R"({"auth":{"method":"hook"}})", "hook"},
      {"through another backend", nullptr, "proxy"},
      {"does not decode", R"({"auth":{"method":7}})", nullptr},
      {"back to earlier bytes", R"({"auth":{"method":"json"}})", "json"},
      {"key added", R"({"auth":{"method":"json","signup":true}})", "json"},
  };
  for (const Step& step : steps) {
    if (step.stored != nullptr) {
      ASSERT_TRUE(db_->Set(kConfigBucket, "settings", json::Parse(step.stored).value()).ok())
          << step.name;
    } else {
      settings::Settings s;
      s.Auth.Method = step.method;
      ASSERT_TRUE(other.Save(s).ok()) << step.name;
    }
    settings::Settings got;
    Error err = back_->Get(got);
    if (step.method == nullptr) {
      EXPECT_FALSE(err.ok()) << step.name;
      continue;
    }
    ASSERT_TRUE(err.ok()) << step.name << ": " << err.message();
    EXPECT_EQ(got.Auth.Method, step.method) << step.name;
    settings::Settings fresh;
    ASSERT_TRUE(other.Get(fresh).ok()) << step.name;
    EXPECT_EQ(got, fresh) << step.name;
    Result<std::shared_ptr<const settings::Settings>> shared = back_->GetShared();
    ASSERT_TRUE(shared.ok()) << step.name;
    EXPECT_EQ(**shared, got) << step.name;
  }
  settings::Settings last;
  ASSERT_TRUE(back_->Get(last).ok());
  EXPECT_TRUE(last.Auth.Signup);
}

// Requests share one settings object while the stored bytes stay the same; a save anywhere gives
// a new one on the next read, and the home base default is filled in without being stored.
TEST_F(SettingsBackendTest, SharedSettingsFollowTheStoredBytes) {
  settings::Storage store(std::make_unique<settingsBackend>(db_));
  settingsBackend other(db_);
  settings::Settings s;
  s.Auth.Method = "json";
  s.Auth.Key = {1, 2, 3};
  ASSERT_TRUE(other.Save(s).ok());

  auto first = store.Shared();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->Server.UserHomeBasePath, "/users");
  auto again = store.Shared();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());

  s.Auth.Method = "proxy";
  ASSERT_TRUE(other.Save(s).ok());
  auto changed = store.Shared();
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ((*changed)->Auth.Method, "proxy");
  EXPECT_EQ((*first)->Auth.Method, "json") << "a request's settings never change under it";
  settings::Settings stored;
  ASSERT_TRUE(other.Get(stored).ok());
  EXPECT_EQ(stored.Server.UserHomeBasePath, "");
}

// While nothing is committed the remembered settings are the answer; a commit of anything makes
// the next read look at the stored bytes again (the same object while they are unchanged), and a
// change written straight into the file, past every backend, shows at once.
TEST_F(SettingsBackendTest, CommitsOfAnyKindAreSeenByTheNextRead) {
  settings::Settings s;
  s.Auth.Method = "json";
  ASSERT_TRUE(back_->Save(s).ok());
  auto first = back_->GetShared();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(back_->GetShared()->get(), first->get());

  ASSERT_TRUE(db_->Set(kConfigBucket, "unrelated", std::string("x")).ok());
  EXPECT_EQ(back_->GetShared()->get(), first->get()) << "same bytes, same object";

  ASSERT_TRUE(db_->kv()
                  .Update([](kvfile::Tx& tx) -> Error {
                    kvfile::Bucket* config = tx.Bucket(kConfigBucket);
                    if (config == nullptr) return Error::New("no config bucket");
                    return config->Put("settings", R"({"auth":{"method":"proxy"}})");
                  })
                  .ok());
  auto changed = back_->GetShared();
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ((*changed)->Auth.Method, "proxy");
  EXPECT_EQ(back_->GetShared()->get(), changed->get());
  settings::Settings copy;
  ASSERT_TRUE(back_->Get(copy).ok());
  EXPECT_EQ(copy.Auth.Method, "proxy");

  ASSERT_TRUE(db_->Close().ok());
  EXPECT_FALSE(back_->GetShared().ok()) << "a closed database answers as before: with an error";
}

// Readers share the decoded settings while a writer changes them: each read is one of the saved
// versions, never a mix.
TEST_F(SettingsBackendTest, ConcurrentGetsBesideSaves) {
  const char* methods[] = {"json", "proxy", "noauth"};
  std::vector<std::thread> readers;
  std::atomic<bool> mixed{false};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        settings::Settings got;
        if (!back_->Get(got).ok()) continue;  // nothing saved yet
        bool known = false;
        for (const char* m : methods) known |= got.Auth.Method == m && got.Auth.Shell == m;
        if (!known) mixed = true;
      }
    });
  }
  settingsBackend writer(db_);
  for (int i = 0; i < 60; ++i) {
    settings::Settings s;
    s.Auth.Method = s.Auth.Shell = methods[i % 3];
    ASSERT_TRUE(writer.Save(s).ok());
  }
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(mixed);
}

}  // namespace
}  // namespace quenlow::database

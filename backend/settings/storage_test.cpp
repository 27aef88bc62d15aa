/*
 * Runs Storage over an in-memory backend to check what it adds to plain storing: the key check,
 * the defaults filled in on save, the home base path reported on read, and the cleaned base URL.
 * The fixture gives the backend to the store but keeps a raw pointer to it, so tests can look at
 * what was stored, plant records directly, or make a save of the settings fail.
 */
#include "backend/settings/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/errors/errors.h"

namespace quenlow::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Holds what was saved, as the database backend holds it in its config bucket.
class MemBackend final : public StorageBackend {
 public:
  Error Get(Settings& out) override {
    // Cleared before the check, so a failed read leaves a zero record rather than the caller's old
    // values.
    out = Settings();
    if (!settings) return errors::ErrNotExist;
    out = *settings;
    return {};
  }
  Error GetServer(Server& out) override {
    out = Server();
    // The defaults go in first because out must hold them even when ErrNotExist is returned. A
    // stored section then replaces them entirely, so its own Port wins even when it is 0.
    out.Port = 8080;
    out.NumImageProcessors = 1;
    if (!server) return errors::ErrNotExist;
    out = *server;
    return {};
  }
  Error Save(const Settings& s) override {
    // Fails before storing, so settings keeps its former value.
    if (!fail.ok()) return fail;
    settings = s;
    return {};
  }
  Error SaveServer(const Server& s) override {
    server = s;
    return {};
  }

  std::optional<Settings> settings;
  std::optional<Server> server;
  Error fail;
};

class SettingsStorageTest : public ::testing::Test {
 protected:
  SettingsStorageTest() {
    auto back = std::make_unique<MemBackend>();
    // Taken before the move; it stays valid as long as store_, which owns the backend.
    back_ = back.get();
    store_ = std::make_unique<Storage>(std::move(back));
  }

  // The least that Save accepts: everything but the key is left at its initial value.
  static Settings Keyed() {
    Settings s;
    s.Auth.Key = {1, 2, 3};
    return s;
  }

  MemBackend* back_;
  std::unique_ptr<Storage> store_;
};

TEST_F(SettingsStorageTest, SaveWithoutKeyStoresNothing) {
  Settings s;
  EXPECT_EQ(store_->Save(s), errors::ErrEmptyKey);
  EXPECT_EQ(store_->Save(s).message(), "empty key");
  EXPECT_EQ(s, Settings()) << "nothing is filled in either";
  EXPECT_FALSE(back_->settings.has_value());
}

TEST_F(SettingsStorageTest, SaveFillsTheDefaults) {
  Settings s = Keyed();
  s.Commands.emplace();
  (*s.Commands)["before_save"] = std::vector<std::string>{"echo saving"};
  ASSERT_TRUE(store_->Save(s).ok());

  ASSERT_TRUE(back_->settings.has_value());
  const Settings& stored = *back_->settings;
  EXPECT_EQ(stored, s) << "the caller sees what was stored";
  EXPECT_EQ(stored.UserDefaults.Locale, "en");
  EXPECT_EQ(stored.UserDefaults.ViewMode, "normal");
  EXPECT_EQ(stored.UserDefaults.Commands, std::vector<std::string>{});
  EXPECT_EQ(stored.Rules, std::vector<rules::Rule>{});
  EXPECT_EQ(stored.Shell, std::vector<std::string>{});
  using List = json::List<std::string>;
  // Typed as List, so the comparison tells an empty list from a null one.
  const List none = std::vector<std::string>{};
  // ElementsAre checks order too: std::map sorts its keys, which puts the five "after_" entries
  // before the five "before_" ones.
  EXPECT_THAT(
      *stored.Commands,
      ElementsAre(Pair("after_copy", none), Pair("after_delete", none), Pair("after_rename", none),
                  Pair("after_save", none), Pair("after_upload", none), Pair("before_copy", none),
                  Pair("before_delete", none), Pair("before_rename", none),
                  Pair("before_save", List(std::vector<std::string>{"echo saving"})),
                  Pair("before_upload", none)));
  // The filled-in lists must reach JSON as [] and not as null.
  Result<std::string> json = json::Encode(*stored.Commands);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, R"({"after_copy":[],"after_delete":[],"after_rename":[],"after_save":[],)"
                   R"("after_upload":[],"before_copy":[],"before_delete":[],"before_rename":[],)"
                   R"("before_save":["echo saving"],"before_upload":[]})");
}

TEST_F(SettingsStorageTest, SaveKeepsWhatIsThere) {
  Settings s = Keyed();
  s.UserDefaults.Locale = "fr";
  s.UserDefaults.ViewMode = "mosaic";
  s.UserDefaults.Commands = std::vector<std::string>{"ls"};
  s.Shell = std::vector<std::string>{"/bin/sh", "-c"};
  s.Commands.emplace();
  (*s.Commands)["after_save"] = std::nullopt;  // an entry present but null stays so
  (*s.Commands)["on_login"] = std::vector<std::string>{"x"};
  ASSERT_TRUE(store_->Save(s).ok());
  EXPECT_EQ(s.UserDefaults.Locale, "fr");
  EXPECT_EQ(s.UserDefaults.ViewMode, "mosaic");
  EXPECT_EQ(s.UserDefaults.Commands, std::vector<std::string>{"ls"});
  EXPECT_EQ(s.Shell, (std::vector<std::string>{"/bin/sh", "-c"}));
  // Ten hook keys plus "on_login"; "after_save" is already one of the ten, so its null entry adds
  // none.
  EXPECT_EQ(s.Commands->size(), 11u);
  EXPECT_EQ(s.Commands->at("after_save"), std::nullopt);
  EXPECT_EQ(s.Commands->at("on_login"), std::vector<std::string>{"x"});
}

TEST_F(SettingsStorageTest, SaveFillsTheCallersRecordEvenWhenTheBackendFails) {
  back_->fail = Error::New("read-only database");
  Settings s = Keyed();
  EXPECT_EQ(store_->Save(s), back_->fail);
  EXPECT_EQ(s.UserDefaults.Locale, "en");
  // Five events, each with a "before_" and an "after_" key.
  EXPECT_EQ(s.Commands->size(), 10u);
}

TEST_F(SettingsStorageTest, GetReportsTheHomeBasePathDefault) {
  EXPECT_EQ(store_->Get().error(), errors::ErrNotExist);

  Settings s = Keyed();
  // Planted in the backend directly, with the home base path left empty.
  back_->settings = s;
  Result<Settings> got = store_->Get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Server.UserHomeBasePath, "/users");
  EXPECT_EQ(back_->settings->Server.UserHomeBasePath, "") << "nothing is written back";

  back_->settings->Server.UserHomeBasePath = "/home";
  got = store_->Get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Server.UserHomeBasePath, "/home");
}

TEST_F(SettingsStorageTest, ServerSection) {
  Server server;
  EXPECT_EQ(store_->GetServer(server), errors::ErrNotExist);
  // Filled in although the call reported ErrNotExist.
  EXPECT_EQ(server.Port, 8080);
  EXPECT_EQ(server.NumImageProcessors, 1);

  const struct {
    const char* in;
    const char* want;
  } cases[] = {{"/app//", "/app/"}, {"/app/", "/app"}, {"/app", "/app"}, {"", ""}};
  for (const auto& c : cases) {
    Server s;
    s.BaseURL = c.in;
    ASSERT_TRUE(store_->SaveServer(s).ok());
    // The caller's own record is cleaned, and the read below shows that the same value was stored.
    EXPECT_EQ(s.BaseURL, c.want) << c.in;
    Server read;
    ASSERT_TRUE(store_->GetServer(read).ok());
    EXPECT_EQ(read.BaseURL, c.want) << c.in;
  }
  EXPECT_THAT(back_->server->Root, IsEmpty());
}

}  // namespace
}  // namespace quenlow::settings

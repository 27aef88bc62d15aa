// The fixture base of the handler tests that run on a real database file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "backend/settings/settings.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "backend/storage/storage.h"

namespace quenlow::http::testing {

// Each test gets a fresh database file, <tmp>/<prefix>-<pid>-<test name>/quenlow.db, with the
// stores on it. A fixture calls OpenDatabase at the start of its SetUp (under
// ASSERT_NO_FATAL_FAILURE), may swap stores in store_ afterwards and keep files of its own in
// dir_; TearDown closes the stores and removes the directory. One test thread at a time.
class DatabaseTest : public ::testing::Test {
 protected:
  void OpenDatabase(std::string_view prefix) {
    dir_ = std::filesystem::temp_directory_path() /
           (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    auto db = recordstore::Store::Open((dir_ / "quenlow.db").string(), {.no_sync = true});
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    Result<storage::Storage> s = database::NewStorage(db_);
    ASSERT_TRUE(s.ok()) << s.error().message();
    store_ = std::move(*s);
  }

  void TearDown() override {
    store_ = storage::Storage{};
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<recordstore::Store> db_;
  storage::Storage store_;
  settings::Server server_;
};

}  // namespace quenlow::http::testing

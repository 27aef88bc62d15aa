// Scratch database files for the backends' tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "backend/storage/recordstore/store.h"

namespace quenlow::database::testing {

// Gives each test an open record store in a directory named after process, suite and test, so that
// tests running side by side do not share a file.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("database-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quenlow.db").string();
    auto s = recordstore::Store::Open(path_, {.no_sync = true});
    ASSERT_TRUE(s.ok()) << s.error().message();
    db_ = std::move(*s);
  }
  void TearDown() override {
    // Drops only this reference; a backend in a derived fixture keeps its own until the fixture is
    // destroyed.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<recordstore::Store> db_;
};

}  // namespace quenlow::database::testing

// Test helpers of the files package: a host directory tree to describe, and rule checkers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend/rules/checker.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_test_util.h"

namespace quenlow::files::testing {

// A temporary host directory with helpers that create things in it by relative path.
class TempTree {
 public:
  const std::string& root() const { return dir_.path(); }
  std::string at(std::string_view rel) const { return root() + "/" + std::string(rel); }

  void file(std::string_view rel, std::string_view content) const {
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  void dir(std::string_view rel) const { ::mkdir(at(rel).c_str(), 0755); }
  void link(std::string_view target, std::string_view rel) const {
    (void)!::symlink(std::string(target).c_str(), at(rel).c_str());
  }
  void fifo(std::string_view rel) const { ::mkfifo(at(rel).c_str(), 0600); }

 private:
  fs::testing::TempDir dir_;
};

// Refuses every path that begins with one of the given prefixes; counts its calls. Safe for
// concurrent use (it only reads its prefixes).
class DenyChecker : public rules::Checker {
 public:
  explicit DenyChecker(std::vector<std::string> denied = {}) : denied_(std::move(denied)) {}
  bool Check(std::string_view path) override {
    calls_.fetch_add(1);
    for (const std::string& d : denied_) {
      if (path.starts_with(d)) return false;
    }
    return true;
  }
  int64_t calls() const { return calls_.load(); }

 private:
  std::vector<std::string> denied_;
  std::atomic<int64_t> calls_{0};
};

// A clock that moves only when told to.
class FakeClock {
 public:
  fs::Time now() const { return fs::Time(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }

 private:
  std::atomic<int64_t> ns_{int64_t{1700000000} * 1000000000};
};

}  // namespace quenlow::files::testing

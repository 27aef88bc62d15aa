// Helpers shared by the store's tests: a scratch directory and short-hands for opening.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backend/storage/kvfile/db.h"

namespace quenlow::kvfile::testing {

// Each instance owns a newly made directory, so tests running side by side never share a database
// file.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six X characters in place, so it needs this mutable copy.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvfile-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form reports a failed removal here instead of throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Uses EXPECT because ASSERT cannot return from a non-void function. After a failed open the
// caller gets nullptr.
inline std::unique_ptr<DB> MustOpen(const std::string& path, Options options = {}) {
  auto db = DB::Open(path, 0600, options);
  EXPECT_TRUE(db.ok()) << db.error().message();
  return db.ok() ? std::move(*db) : nullptr;
}

inline std::string ReadFile(const std::string& path) {
  // Opening at the end makes tellg give the file size for the buffer.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string data(size_t(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), std::streamsize(data.size()));
  return data;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

}  // namespace quenlow::kvfile::testing

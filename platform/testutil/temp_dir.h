// A fresh directory under /tmp for one test, removed with everything in it when the object goes.
// Test-only. Not copyable; one thread builds it, any may read what it names.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::testutil {

class TempDir {
 public:
  // Makes /tmp/<prefix>XXXXXX; path() is empty when that failed.
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The OS path of rel inside the directory.
  std::string Path(std::string_view rel) const;
  // Writes content to rel (whose parent exists) and returns its OS path.
  std::string File(std::string_view rel, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace quenlow::testutil

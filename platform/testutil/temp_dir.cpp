/*
 * Makes a uniquely named directory and deletes the whole tree on destruction; an empty path_ marks
 * a failed creation and turns the clean-up off.
 */
#include "platform/testutil/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace quenlow::testutil {

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form reports filesystem errors through ec, not by an exception leaving the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::File(std::string_view rel, std::string_view content) const {
  std::string p = Path(rel);
  std::ofstream(p, std::ios::binary).write(content.data(), std::streamsize(content.size()));
  return p;
}

}  // namespace quenlow::testutil

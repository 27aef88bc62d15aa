/*
 * Turns a program name into the path of an executable file. LookPath hands PATH to LookPathIn,
 * which either checks a name with a slash directly or walks the list from left to right; both ways
 * accept a file through CheckExecutable. An unset PATH counts as an empty list.
 */
#include "platform/proc/lookpath.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace quenlow::proc {

const Error ErrNotFound = Error::New("executable file not found in $PATH");

namespace {

// Success when path names a regular file with an execute bit, else the reason it does not.
Error CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::Os(errno, "stat", path);
  if (S_ISDIR(st.st_mode)) return Error::Os(EISDIR);
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return Error::Os(EACCES);
  return {};
}

}  // namespace

Result<std::string> LookPathIn(std::string_view name, std::string_view path_list) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (Error err = CheckExecutable(path); !err.ok()) {
      return Error::WithMessage(fmt::format("\"{}\": {}", name, err.message()), err);
    }
    return path;
  }
  // An empty list must skip the loop: its single empty entry would otherwise be searched as the
  // current directory.
  if (!name.empty() && !path_list.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t colon = path_list.find(':', start);
      std::string_view dir = path_list.substr(
          start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      if (dir.empty()) dir = ".";
      std::string candidate = fmt::format("{}/{}", dir, name);
      // The reason for a rejected candidate is dropped, so a file without an execute bit ends in
      // ErrNotFound when no later directory has a match.
      if (CheckExecutable(candidate).ok()) return candidate;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return Error::WithMessage(fmt::format("\"{}\": {}", name, ErrNotFound.message()), ErrNotFound);
}

Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path != nullptr ? path : "");
}

}  // namespace quenlow::proc

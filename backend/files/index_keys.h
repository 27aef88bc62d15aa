// Index keys of directories under an index root: "/" for the root itself, else the location
// relative to it without leading or trailing "/" (docs, docs/sub). See makeIndexPath.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::files {

// The key of name inside the directory of key parent.
inline std::string childKey(std::string_view parent, std::string_view name) {
  std::string key;
  if (parent == "/") {
    key.assign(name);
    return key;
  }
  key.reserve(parent.size() + 1 + name.size());
  key.append(parent).append("/").append(name);
  return key;
}

// The key of the directory holding key ("/" for a key of one element and for "/" itself).
inline std::string parentKey(std::string_view key) {
  size_t slash = key.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(key.substr(0, slash));
}

// The last element of key.
inline std::string_view baseName(std::string_view key) {
  size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// Whether key lies strictly below the directory dir. Keys of paths outside the root (which keep
// their full text and so begin with "/") and of trees without operating-system paths (which
// begin with a NUL byte) lie below nothing.
inline bool isBelow(std::string_view key, std::string_view dir) {
  if (key.empty() || key[0] == '/' || key[0] == '\0') return false;
  if (dir == "/") return true;
  return key.size() > dir.size() && key.starts_with(dir) && key[dir.size()] == '/';
}

// The operating-system path of key under root.
inline std::string keyPath(std::string_view root, std::string_view key) {
  std::string path(root);
  if (key == "/") return path;
  if (!path.ends_with('/')) path.push_back('/');
  path.append(key);
  return path;
}

}  // namespace quenlow::files

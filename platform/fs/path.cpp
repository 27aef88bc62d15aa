#include "platform/fs/path.h"

#include <vector>

namespace quenlow::fs {
namespace {

// Whether Clean gives path back as it is: most paths handed around already are, and need no
// more than a copy.
bool alreadyClean(std::string_view path) {
  if (path == "/" || path == ".") return true;
  if (path.empty() || path.back() == '/') return false;
  for (size_t i = path[0] == '/' ? 1 : 0; i <= path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view elem = path.substr(i, end - i);
    if (elem.empty() || elem == "." || elem == "..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

std::string Clean(std::string_view path) {
  if (alreadyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  // Leading ".." elements of a relative path are the only ".." ever kept in out.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result;
  result.reserve(path.size());
  if (rooted) result.push_back('/');
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result.push_back('/');
    result.append(out[k]);
  }
  if (result.empty()) return ".";
  return result;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  size_t size = 0;
  for (std::string_view e : elems) size += e.size() + 1;
  joined.reserve(size);
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    // One "/" between elements ("/srv" and "/docs" too), so that the result is often clean
    // already; Clean would drop the second one anyway.
    if (any && joined.back() != '/' && e.front() != '/') joined.push_back('/');
    if (any && joined.back() == '/' && e.front() == '/') e.remove_prefix(1);
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  if (alreadyClean(joined)) return joined;
  return Clean(joined);
}

std::pair<std::string_view, std::string_view> Split(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  std::string_view dir = Split(path).first;
  // Without its last "/" the folder is often clean already; Clean would drop it anyway.
  if (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return Clean(dir);
}

std::string_view Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace quenlow::fs

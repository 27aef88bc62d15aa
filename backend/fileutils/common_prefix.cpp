#include "backend/fileutils/common_prefix.h"

#include <algorithm>

#include "platform/fs/path.h"

namespace quenlow::fileutils {

std::string CommonPrefix(char sep, const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  if (paths.size() == 1) return fs::Clean(paths[0]);

  // A separator after each path makes a path that is whole prefix of another count as a shared
  // directory (/a/b and /a/b/c share /a/b) while /a/b and /a/bc share only /a.
  std::string common = fs::Clean(paths[0]);
  common.push_back(sep);
  for (size_t i = 1; i < paths.size(); ++i) {
    std::string other = fs::Clean(paths[i]);
    other.push_back(sep);
    if (other.size() < common.size()) common.resize(other.size());
    auto diff = std::mismatch(common.begin(), common.end(), other.begin());
    common.erase(diff.first, common.end());
  }
  size_t last = common.rfind(sep);
  if (last != std::string::npos) common.erase(last);
  return common;
}

}  // namespace quenlow::fileutils

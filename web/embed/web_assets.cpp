/*
 * Finds a built file by binary search, so the table must be sorted by path.
 */
#include "web/embed/web_assets.h"

#include <algorithm>

namespace quenlow::webassets {

const Asset* Find(std::span<const Asset> assets, std::string_view path) {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // An absent path lands on its next greater neighbour or the end.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace quenlow::webassets

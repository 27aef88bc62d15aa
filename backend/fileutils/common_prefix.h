// The directory that several paths have in common, for archives of many selected files.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlow::fileutils {

// The common leading part of paths, cut back to the last separator sep (an ASCII character)
// that they share. No paths give ""; one path gives that path lexically cleaned. The comparison
// is by characters after cleaning, so /a/b/c and /a/b/d give /a/b, /a/bc and /a/bd give /a,
// /a and /b give "" (only the root is shared), and the relative names abc and abd give ab
// (no separator is left to cut at).
std::string CommonPrefix(char sep, const std::vector<std::string>& paths);

}  // namespace quenlow::fileutils

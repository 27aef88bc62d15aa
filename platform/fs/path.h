// Lexical operations on slash-separated paths, with the semantics of Go's "path" package.
//
// Nothing here touches a file system: the functions only rewrite text, so ".." next to a symbolic
// link is resolved lexically. All functions are pure and safe to call from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quenlow::fs {

// The shortest path equivalent to path by purely lexical processing: repeated slashes merged,
// "." elements dropped, each ".." removing the element before it, a ".." at the start of a rooted
// path dropped, no trailing slash except for "/". The empty path becomes ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when every element is empty.
std::string Join(std::initializer_list<std::string_view> elems);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

// Splits just after the last "/": {dir, file} with dir + file == path. Without a "/" dir is empty.
std::pair<std::string_view, std::string_view> Split(std::string_view path);

// The last element, trailing slashes removed first. "" gives "."; a path of only slashes gives "/".
std::string Base(std::string_view path);

// Everything but the last element, cleaned. "" gives "."; "/a" gives "/".
std::string Dir(std::string_view path);

// The extension of the last element: from its last "." on, or "" when it has none.
std::string_view Ext(std::string_view path);

// Whether path begins with "/".
inline bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace quenlow::fs

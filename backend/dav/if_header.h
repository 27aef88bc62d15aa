// The WebDAV "If" request header (RFC 4918 section 10.4): lists of conditions on lock tokens
// and entity tags, optionally tagged with the resource they are about.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::dav {

struct IfCondition {
  bool negated = false;
  bool is_etag = false;
  std::string value;  // the state token (without <>) or the entity tag (with its quotes)
};

struct IfList {
  std::string resource;  // the tag's URL; "" for the request's own resource
  std::vector<IfCondition> conditions;
};

struct IfHeader {
  std::vector<IfList> lists;
  // Every state token named, negated or not: the lock tokens the request submits.
  std::set<std::string> Tokens() const;
};

// Parses the header's value; nullopt for a value that breaks the grammar.
std::optional<IfHeader> ParseIf(std::string_view value);

// What a condition is checked against: for a resource tag ("" for the request's resource),
// whether state token names a lock on it, and its entity tag ("" when it has none).
struct IfResolver {
  std::function<bool(const std::string& resource, const std::string& token)> has_token;
  std::function<std::string(const std::string& resource)> etag;
};

// Whether the header holds: some list has every condition true.
bool Evaluate(const IfHeader& h, const IfResolver& resolve);

}  // namespace quenlow::dav

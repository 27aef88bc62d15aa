/*
 * Parses query strings into a multimap of keys to value lists and writes them back out. Both
 * parsers share one loop that keeps good pairs and remembers the first error: the strict one then
 * drops everything on an error, the lenient one ignores it.
 */
#include "platform/web/values.h"

#include "platform/web/escape.h"

namespace quenlow::web {
namespace {

// Parses query into out; returns the first error met, going on past bad pairs.
Error ParseInto(std::string_view query, Values& out) {
  Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Tested before unescaping, so an escaped "%3B" passes. In "a=1;b=2&c=3" only c is kept.
    if (pair.find(';') != std::string_view::npos) {
      if (first.ok()) first = Error::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Only the first "=" splits: "a=b=c" has the value "b=c", and "a" alone has an empty value.
    size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    Result<std::string> key = QueryUnescape(raw_key);
    if (!key.ok()) {
      if (first.ok()) first = key.error();
      continue;
    }
    Result<std::string> value = QueryUnescape(raw_value);
    if (!value.ok()) {
      if (first.ok()) first = value.error();
      continue;
    }
    out.Add(*key, std::move(*value));
  }
  return first;
}

}  // namespace

std::string Values::Get(std::string_view key) const {
  const std::vector<std::string>& values = All(key);
  return values.empty() ? std::string() : values.front();
}

// A missing key yields a shared static empty list, so the reference stays valid; one to a stored
// list ends when its key is deleted.
const std::vector<std::string>& Values::All(std::string_view key) const {
  static const std::vector<std::string> kNone;
  auto it = map_.find(std::string(key));
  return it == map_.end() ? kNone : it->second;
}

bool Values::Has(std::string_view key) const { return map_.find(std::string(key)) != map_.end(); }

void Values::Set(std::string_view key, std::string value) {
  std::vector<std::string>& values = map_[std::string(key)];
  values.clear();
  values.push_back(std::move(value));
}

void Values::Add(std::string_view key, std::string value) {
  map_[std::string(key)].push_back(std::move(value));
}

void Values::Del(std::string_view key) { map_.erase(std::string(key)); }

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : map_) {
    std::string escaped_key = QueryEscape(key);
    for (const std::string& value : values) {
      // Each pair writes at least "=", so out is empty only before the first pair.
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

Result<Values> ParseQuery(std::string_view query) {
  Values values;
  if (Error err = ParseInto(query, values); !err.ok()) return err;
  return values;
}

Values ParseQueryLenient(std::string_view query) {
  Values values;
  (void)ParseInto(query, values);
  return values;
}

}  // namespace quenlow::web

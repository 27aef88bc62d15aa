// Query strings and form bodies: keys with one or more values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::web {

// Decoded key/value pairs of a query string or form body. Keys are compared exactly; each key
// keeps its values in the order they appeared.
//
// Thread-safety: a value type; concurrent reads are safe, writes need external synchronisation.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // The first value of key, or "" when absent.
  std::string Get(std::string_view key) const;
  // Every value of key in order; empty when absent.
  const std::vector<std::string>& All(std::string_view key) const;
  bool Has(std::string_view key) const;

  void Set(std::string_view key, std::string value);
  void Add(std::string_view key, std::string value);
  void Del(std::string_view key);

  // The form encoding ("a=1&b=x+y"): keys in ascending order, each value of a key in order, keys
  // and values escaped with QueryEscape. Empty for no values.
  std::string Encode() const;

  bool empty() const { return map_.empty(); }
  const Map& map() const { return map_; }

 private:
  Map map_;
};

// Parses a query string (without "?"): pairs separated by "&", key and value separated by the
// first "=", both decoded with QueryUnescape. Empty pairs are skipped. A pair whose key holds ";"
// ("invalid semicolon separator in query") or a malformed escape is an error.
Result<Values> ParseQuery(std::string_view query);

// Like ParseQuery, but a bad pair is dropped and the others are kept.
Values ParseQueryLenient(std::string_view query);

}  // namespace quenlow::web

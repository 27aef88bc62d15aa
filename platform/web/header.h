// HTTP header fields.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::web {

// The canonical form of a header name: the first letter and every letter after a hyphen in upper
// case, the other letters in lower case ("x-auth" -> "X-Auth", "CONTENT-TYPE" -> "Content-Type").
// Bytes that are not letters are kept as they are.
std::string CanonicalHeaderKey(std::string_view key);

// A set of header fields: names compared without regard to case, each name with one or more
// values in the order they were added. Names are kept in canonical form, so iteration yields
// them canonical and in ascending order.
//
// Thread-safety: a value type; concurrent reads are safe, writes need external synchronisation.
class Header {
 public:
  // Transparent: a lookup compares the canonical form of the name asked for, made on the stack
  // for names of ordinary length, with no copy on the heap.
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Replaces every value of key with value.
  void Set(std::string_view key, std::string value);
  // Appends value to the values of key.
  void Add(std::string_view key, std::string value);
  // Removes key and all its values.
  void Del(std::string_view key);

  // The first value of key, or "" when the header is absent.
  std::string Get(std::string_view key) const;
  // Every value of key in order; empty when absent.
  const std::vector<std::string>& Values(std::string_view key) const;
  bool Has(std::string_view key) const;

  bool empty() const { return fields_.empty(); }
  // The fields by canonical name.
  const Map& fields() const { return fields_; }

 private:
  // The values of key, made empty when it is new.
  std::vector<std::string>& slot(std::string_view key);

  Map fields_;
};

}  // namespace quenlow::web

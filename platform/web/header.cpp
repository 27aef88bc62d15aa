#include "platform/web/header.h"

namespace quenlow::web {

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view key, std::string value) {
  std::vector<std::string>& values = fields_[CanonicalHeaderKey(key)];
  values.clear();
  values.push_back(std::move(value));
}

void Header::Add(std::string_view key, std::string value) {
  fields_[CanonicalHeaderKey(key)].push_back(std::move(value));
}

void Header::Del(std::string_view key) { fields_.erase(CanonicalHeaderKey(key)); }

std::string Header::Get(std::string_view key) const {
  const std::vector<std::string>& values = Values(key);
  return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& Header::Values(std::string_view key) const {
  static const std::vector<std::string> kNone;
  auto it = fields_.find(CanonicalHeaderKey(key));
  return it == fields_.end() ? kNone : it->second;
}

bool Header::Has(std::string_view key) const {
  return fields_.find(CanonicalHeaderKey(key)) != fields_.end();
}

}  // namespace quenlow::web

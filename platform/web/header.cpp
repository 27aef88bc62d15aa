#include "platform/web/header.h"

#include <algorithm>

namespace quenlow::web {

namespace {

// The byte of a canonical name at a position, given whether it follows a hyphen (or starts it).
char canonicalByte(char c, bool upper) {
  if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = canonicalByte(c, upper);
    upper = c == '-';
  }
  return out;
}

bool Header::CanonicalLess::operator()(std::string_view a, std::string_view b) const {
  bool upper_a = true, upper_b = true;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(canonicalByte(a[i], upper_a));
    const auto cb = static_cast<unsigned char>(canonicalByte(b[i], upper_b));
    if (ca != cb) return ca < cb;
    upper_a = a[i] == '-';
    upper_b = b[i] == '-';
  }
  return a.size() < b.size();
}

std::vector<std::string>& Header::slot(std::string_view key) {
  auto it = fields_.find(key);
  if (it == fields_.end()) {
    it = fields_.emplace(CanonicalHeaderKey(key), std::vector<std::string>()).first;
  }
  return it->second;
}

void Header::Set(std::string_view key, std::string value) {
  std::vector<std::string>& values = slot(key);
  values.clear();
  values.push_back(std::move(value));
}

void Header::Add(std::string_view key, std::string value) { slot(key).push_back(std::move(value)); }

void Header::Del(std::string_view key) {
  auto it = fields_.find(key);
  if (it != fields_.end()) fields_.erase(it);
}

std::string Header::Get(std::string_view key) const {
  const std::vector<std::string>& values = Values(key);
  return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& Header::Values(std::string_view key) const {
  static const std::vector<std::string> kNone;
  auto it = fields_.find(key);
  return it == fields_.end() ? kNone : it->second;
}

bool Header::Has(std::string_view key) const { return fields_.find(key) != fields_.end(); }

}  // namespace quenlow::web

#include "platform/web/header.h"

namespace quenlow::web {

namespace {

// The byte of a canonical name at a position, given whether it follows a hyphen (or starts it).
char canonicalByte(char c, bool upper) {
  if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Writes the canonical form of key to out, which has room for key.size() bytes.
void canonicalInto(std::string_view key, char* out) {
  bool upper = true;
  for (size_t i = 0; i < key.size(); ++i) {
    out[i] = canonicalByte(key[i], upper);
    upper = out[i] == '-';
  }
}

// Calls fn with the canonical form of key: on the stack for names of ordinary length.
template <class Fn>
decltype(auto) withCanonical(std::string_view key, Fn&& fn) {
  constexpr size_t kShort = 64;
  if (key.size() <= kShort) {
    char buf[kShort];
    canonicalInto(key, buf);
    return fn(std::string_view(buf, key.size()));
  }
  const std::string canonical = CanonicalHeaderKey(key);
  return fn(std::string_view(canonical));
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key.size(), '\0');
  canonicalInto(key, out.data());
  return out;
}

std::vector<std::string>& Header::slot(std::string_view key) {
  return withCanonical(key, [this](std::string_view name) -> std::vector<std::string>& {
    auto it = fields_.find(name);
    if (it == fields_.end()) {
      it = fields_.emplace(std::string(name), std::vector<std::string>()).first;
    }
    return it->second;
  });
}

void Header::Set(std::string_view key, std::string value) {
  std::vector<std::string>& values = slot(key);
  values.clear();
  values.push_back(std::move(value));
}

void Header::Add(std::string_view key, std::string value) { slot(key).push_back(std::move(value)); }

void Header::Del(std::string_view key) {
  withCanonical(key, [this](std::string_view name) {
    auto it = fields_.find(name);
    if (it != fields_.end()) fields_.erase(it);
  });
}

std::string Header::Get(std::string_view key) const {
  const std::vector<std::string>& values = Values(key);
  return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& Header::Values(std::string_view key) const {
  static const std::vector<std::string> kNone;
  return withCanonical(key, [this](std::string_view name) -> const std::vector<std::string>& {
    auto it = fields_.find(name);
    return it == fields_.end() ? kNone : it->second;
  });
}

bool Header::Has(std::string_view key) const {
  return withCanonical(
      key, [this](std::string_view name) { return fields_.find(name) != fields_.end(); });
}

}  // namespace quenlow::web

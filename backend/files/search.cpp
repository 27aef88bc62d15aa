#include "backend/files/search.h"

#include <string.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// Lowers src[0, n) into dst, which must have room for 2 * n bytes (no lower-case form takes
// more than twice the bytes of its upper-case one). Returns the bytes written.
size_t lowerRaw(const char* src, size_t n, char* dst) {
  char* out = dst;
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: names are mostly ASCII, and this is the hot loop of a search.
    if (i + 8 <= n) {
      uint64_t v;
      std::memcpy(&v, src + i, 8);
      if ((v & kHighBits) == 0) {
        const uint64_t above_z = v + (0x7F - 'Z') * kOnes;
        const uint64_t from_a = v + (0x80 - 'A') * kOnes;
        v |= ((from_a ^ above_z) & kHighBits) >> 2;
        std::memcpy(out, &v, 8);
        out += 8;
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(src[i]);
    if (c < 0x80) {
      *out++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(src + i),
                         static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len <= 0) {
      // Not UTF-8: the byte stands for itself.
      *out++ = static_cast<char>(c);
      ++i;
      continue;
    }
    out += utf8proc_encode_char(utf8proc_tolower(cp), reinterpret_cast<utf8proc_uint8_t*>(out));
    i += static_cast<size_t>(len);
  }
  return static_cast<size_t>(out - dst);
}

bool containsText(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The location of an index key below scope, without the trailing "/" a result path gets;
// nullopt outside the scope.
std::optional<std::string_view> belowScope(std::string_view pathName, std::string_view scope) {
  std::string_view p = trimSlashes(pathName);
  if (!scope.empty()) {
    if (!p.starts_with(scope)) return std::nullopt;
    if (p.size() != scope.size() && p[scope.size()] != '/') return std::nullopt;
    p.remove_prefix(scope.size());
  }
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return p;
}

// The type options as bits, in the order of AllFiletypeOptions.
using TypeBits = uint8_t;
static_assert(AllFiletypeOptions.size() <= 8);

int optionBit(std::string_view option) {
  for (size_t i = 0; i < AllFiletypeOptions.size(); ++i) {
    if (AllFiletypeOptions[i] == option) return static_cast<int>(i);
  }
  return -1;
}

TypeBits typeBitsOf(std::string_view extension) {
  TypeBits bits = 0;
  for (size_t i = 0; i < AllFiletypeOptions.size(); ++i) {
    if (IsMatchingType(extension, AllFiletypeOptions[i])) bits |= TypeBits(1u << i);
  }
  return bits;
}

// The extension of a name: from its last "." on, or empty.
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Signed 64-bit bounds in megabytes can exceed the byte range; compare without overflow.
__int128 megabytes(int64_t n) { return static_cast<__int128>(n) * bytesInMegabyte; }

// One term of one search with the options' conditions, prepared once so that the per-name work
// is a lowering and a substring search. Not thread-safe (it reuses its buffers).
class TermMatcher {
 public:
  TermMatcher(std::string_view root, std::string_view term, const SearchOptions& options)
      : root_(root), exact_(conditionValue(options, "exact")) {
    term_ = exact_ ? std::string(term) : toLower(term);
    for (const auto& [key, want] : options.Conditions) {
      if (key == "exact") continue;
      Condition c;
      c.want = want;
      if (key == "larger") {
        c.kind = Condition::kLarger;
        c.bound = megabytes(options.LargerThan);
      } else if (key == "smaller") {
        c.kind = Condition::kSmaller;
        c.bound = megabytes(options.SmallerThan);
      } else if (key == "dir") {
        c.kind = Condition::kDir;
      } else {
        c.kind = Condition::kFlag;
        c.bit = optionBit(key);
      }
      conditions_.push_back(c);
    }
  }

  // Whether any name of a ";"-joined list can contain the term. Lowering is per character, so
  // the lowered list is the lowered names joined: a list without the term has no name with it.
  bool mayMatchAny(std::string_view names) { return containsText(lowered(names), term_); }

  enum class Outcome { kNoTerm, kFailed, kMatch };

  // Whether the entry named name, found at at_dir "/" at_name below the root (at_name alone
  // when at_dir is empty), contains the term and passes the conditions; its type bits in *bits
  // unless the name lacks the term.
  Outcome matches(std::string_view name, bool is_dir, TypeBits* bits, std::string_view at_dir,
                  std::string_view at_name) {
    if (!containsText(lowered(name), term_)) return Outcome::kNoTerm;
    *bits = typeBits(extensionOf(name));
    int64_t size = 0;
    for (const Condition& c : conditions_) {
      bool pass = false;
      switch (c.kind) {
        case Condition::kLarger:
        case Condition::kSmaller:
          // Read at most once per candidate; a size of 0 may be a failed read, so read it again.
          if (size == 0) {
            size =
                getFileSize(root_, at_dir.empty() ? std::string(at_name) : join(at_dir, at_name));
          }
          pass = c.kind == Condition::kLarger ? size > c.bound : size < c.bound;
          break;
        case Condition::kDir:
          pass = is_dir == c.want;
          break;
        case Condition::kFlag:
          pass = (c.bit >= 0 && ((*bits >> c.bit) & 1) != 0) == c.want;
          break;
      }
      if (!pass) return Outcome::kFailed;
    }
    return Outcome::kMatch;
  }

 private:
  struct Condition {
    enum Kind { kLarger, kSmaller, kDir, kFlag } kind = kFlag;
    bool want = true;
    int bit = -1;
    __int128 bound = 0;
  };

  static bool conditionValue(const SearchOptions& options, const std::string& key) {
    auto it = options.Conditions.find(key);
    return it != options.Conditions.end() && it->second;
  }

  static std::string join(std::string_view dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir).append("/").append(name);
    return path;
  }

  std::string_view lowered(std::string_view text) {
    if (exact_) return text;
    if (buffer_.size() < 2 * text.size()) buffer_.resize(2 * text.size());
    return {buffer_.data(), lowerRaw(text.data(), text.size(), buffer_.data())};
  }

  TypeBits typeBits(std::string_view extension) {
    auto it = types_.find(std::string(extension));
    if (it != types_.end()) return it->second;
    TypeBits bits = typeBitsOf(extension);
    types_.emplace(std::string(extension), bits);
    return bits;
  }

  std::string root_;
  bool exact_;
  std::string term_;
  std::vector<Condition> conditions_;
  std::vector<char> buffer_;
  // The type bits of each extension met so far (the media-type lookup is the costly part).
  std::unordered_map<std::string, TypeBits> types_;
};

void addBits(TypeBits bits, TypeFlags& flags) {
  for (size_t i = 0; i < AllFiletypeOptions.size(); ++i) {
    if ((bits >> i) & 1) flags[std::string(AllFiletypeOptions[i])] = true;
  }
}

TypeFlags flagsOf(TypeBits bits, bool is_dir) {
  TypeFlags flags;
  addBits(bits, flags);
  flags["dir"] = is_dir;
  return flags;
}

size_t partCount(const std::string& path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

}  // namespace

SearchSessions::Ticket SearchSessions::Begin(const SessionKey& key, std::string hash) {
  Ticket ticket;
  ticket.hash_ = hash;
  const uint64_t mine = next_generation_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (key.id.empty()) return ticket;
  std::unique_lock lock(mu_);
  Entry& entry = entries_[key];
  if (!entry.generation) entry.generation = std::make_shared<std::atomic<uint64_t>>(0);
  entry.hash = std::move(hash);
  entry.generation->store(mine, std::memory_order_release);
  ticket.generation_ = entry.generation;
  ticket.mine_ = mine;
  return ticket;
}

std::string SearchSessions::CurrentHash(const SessionKey& key) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? std::string() : it->second.hash;
}

uint64_t SearchSessions::begun() const { return next_generation_.load(std::memory_order_relaxed); }

SearchSessions& sessionInProgress() {
  // Never destroyed: a search may still run on a detached thread while the process ends.
  static SearchSessions* sessions = new SearchSessions();
  return *sessions;
}

SearchResults Search(Index& index, std::string_view search, std::string_view scope,
                     const SessionKey& session, SearchSessions& sessions) {
  scope = trimSlashes(scope);
  const SearchSessions::Ticket ticket = sessions.Begin(session, generateRandomHash(4));
  const SearchOptions options = ParseSearch(search);

  SearchResults results;
  // Type bits per result path, turned into flags once at the end.
  std::unordered_map<std::string, std::pair<TypeBits, bool>> bits_of;
  int count = 0;
  auto record = [&](std::string path, TypeBits bits, bool is_dir) {
    bits_of.insert_or_assign(path, std::make_pair(bits, is_dir));
    results.paths.push_back(std::move(path));
    ++count;
  };

  for (const std::string& term : options.Terms) {
    if (term.empty()) continue;
    TermMatcher matcher(index.Root, term, options);
    std::unique_lock lock(index.mu);
    for (const auto& [key, dir] : index.Directories) {
      if (!ticket.current()) return {};
      if (count > maxSearchResults) break;
      std::optional<std::string_view> below = belowScope(key, scope);
      if (!below) continue;

      TypeBits bits = 0;
      if (matcher.matches(getLastPathComponent(key), true, &bits, {}, key) ==
          TermMatcher::Outcome::kMatch) {
        std::string path(*below);
        path.push_back('/');
        record(std::move(path), bits, true);
      }
      if (!matcher.mayMatchAny(dir.Files)) continue;

      std::string_view rest = dir.Files;
      while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view name = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (name.empty()) continue;
        if (!ticket.current()) return {};
        if (count > maxSearchResults) break;
        if (matcher.matches(name, false, &bits, key, name) == TermMatcher::Outcome::kMatch) {
          std::string path;
          path.reserve(below->size() + 1 + name.size());
          path.append(*below).append("/").append(name);
          record(std::move(path), bits, false);
        }
      }
    }
  }

  std::stable_sort(
      results.paths.begin(), results.paths.end(),
      [](const std::string& a, const std::string& b) { return partCount(a) < partCount(b); });
  for (const auto& [path, found] : bits_of) {
    results.fileTypes.emplace(path, flagsOf(found.first, found.second));
  }
  return results;
}

std::string scopedPathNameFilter(std::string_view pathName, std::string_view scope, bool isDir) {
  std::optional<std::string_view> below = belowScope(pathName, scope);
  if (!below) return std::string();
  std::string path(*below);
  if (isDir) path.push_back('/');
  return path;
}

std::pair<bool, TypeFlags> containsSearchTerm(std::string_view root, std::string_view pathName,
                                              std::string_view searchTerm,
                                              const SearchOptions& options, bool isDir,
                                              TypeFlags fileTypes) {
  TermMatcher matcher(root, searchTerm, options);
  TypeBits bits = 0;
  const TermMatcher::Outcome outcome =
      matcher.matches(getLastPathComponent(pathName), isDir, &bits, {}, pathName);
  if (outcome == TermMatcher::Outcome::kNoTerm) return {false, TypeFlags()};
  addBits(bits, fileTypes);
  fileTypes["dir"] = isDir;
  return {outcome == TermMatcher::Outcome::kMatch, std::move(fileTypes)};
}

int64_t getFileSize(std::string_view root, std::string_view filepath) {
  std::string path;
  path.reserve(root.size() + 1 + filepath.size());
  path.append(root).append("/").append(filepath);
  Result<fs::FileInfo> info = fs::OsStat(path);
  return info.ok() ? info->size : 0;
}

std::string getLastPathComponent(std::string_view path) { return fs::Base(path); }

std::string generateRandomHash(int length) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mutex mu;
  static std::mt19937_64* generator = new std::mt19937_64(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string hash;
  hash.reserve(static_cast<size_t>(std::max(length, 0)));
  std::lock_guard lock(mu);
  for (int i = 0; i < length; ++i) hash.push_back(kAlphabet[pick(*generator)]);
  return hash;
}

void lowerInto(std::string_view text, std::string& out) {
  const size_t base = out.size();
  out.resize(base + 2 * text.size());
  out.resize(base + lowerRaw(text.data(), text.size(), out.data() + base));
}

std::string toLower(std::string_view text) {
  std::string out;
  lowerInto(text, out);
  return out;
}

}  // namespace quenlow::files

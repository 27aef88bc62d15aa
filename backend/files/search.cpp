#include "backend/files/search.h"

#include <string.h>
#include <utf8proc.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <shared_mutex>
#include <optional>
#include <random>
#include <utility>

#include "backend/files/search_digest.h"
#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"
#include "platform/text/ascii_case.h"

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


enum class Found { kNo, kYes, kUnknown };

// A folded needle's scan over text: candidates are positions whose first and last bytes equal
// the needle's once bit 5 is set (which folds A-Z onto a-z and maps nothing else onto a letter),
// each then checked byte by byte. Scans blocks from *i while a whole block fits, leaving *i at
// the first position not scanned and the high bits of every byte scanned in *seen.
struct FoldedNeedle {
  std::string_view text;
  std::string_view needle;

  bool matchesAt(size_t p) const {
    for (size_t k = 0; k < needle.size(); ++k) {
      if (text::LowerAscii(text[p + k]) != needle[k]) return false;
    }
    return true;
  }

  // Checks the candidates of one block; true on a match.
  bool candidates(size_t i, unsigned mask) const {
    while (mask != 0) {
      if (matchesAt(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
      mask &= mask - 1;
    }
    return false;
  }
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool scanAvx2(const FoldedNeedle& f, size_t* i, bool* seen) {
  const size_t n = f.text.size();
  const size_t m = f.needle.size();
  const char* h = f.text.data();
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i first = _mm256_set1_epi8(static_cast<char>(f.needle[0] | 0x20));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(f.needle[m - 1] | 0x20));
  __m256i high = _mm256_setzero_si256();
  bool found = false;
  for (; *i + (m - 1) + 32 <= n; *i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + *i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + *i + m - 1));
    high = _mm256_or_si256(high, a);
    const auto mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fold), first),
                                              _mm256_cmpeq_epi8(_mm256_or_si256(b, fold), last))));
    if (mask != 0 && f.candidates(*i, mask)) {
      found = true;
      break;
    }
  }
  *seen = *seen || _mm256_movemask_epi8(high) != 0;
  return found;
}

bool haveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

#if defined(__SSE2__)
bool scanSse2(const FoldedNeedle& f, size_t* i, bool* seen) {
  const size_t n = f.text.size();
  const size_t m = f.needle.size();
  const char* h = f.text.data();
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(f.needle[0] | 0x20));
  const __m128i last = _mm_set1_epi8(static_cast<char>(f.needle[m - 1] | 0x20));
  __m128i high = _mm_setzero_si128();
  bool found = false;
  for (; *i + (m - 1) + 16 <= n; *i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + *i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + *i + m - 1));
    high = _mm_or_si128(high, a);
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold), first),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, fold), last))));
    if (mask != 0 && f.candidates(*i, mask)) {
      found = true;
      break;
    }
  }
  *seen = *seen || _mm_movemask_epi8(high) != 0;
  return found;
}
#endif

// Whether text lowered contains needle, for a non-empty ASCII needle already in lower case,
// without lowering text: kUnknown when text holds a byte beyond ASCII and no match was seen (a
// character beyond ASCII may lower to an ASCII one, "İ" to "i"). ASCII bytes lower on their own,
// so a match among them is a match of the lowered text whatever else the text holds.
Found findFoldedAscii(std::string_view text, std::string_view needle) {
  const FoldedNeedle f{text, needle};
  size_t i = 0;
  bool beyond_ascii = false;
  if (text.size() >= needle.size()) {
#if defined(__x86_64__)
    if (haveAvx2() && scanAvx2(f, &i, &beyond_ascii)) return Found::kYes;
#endif
#if defined(__SSE2__)
    if (scanSse2(f, &i, &beyond_ascii)) return Found::kYes;
#endif
  }
  for (size_t p = i; p + needle.size() <= text.size(); ++p) {
    if (f.matchesAt(p)) return Found::kYes;
  }
  if (beyond_ascii || !text::IsAscii(text.substr(i))) return Found::kUnknown;
  return Found::kNo;
}

bool containsText(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// getLastPathComponent without a copy.
std::string_view lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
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
    ascii_term_ = text::IsAscii(term_);
    pairs_ = TermPairs::Of(term, exact_);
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
  bool mayMatchAny(std::string_view names) { return contains(names); }

  // Whether a directory's names, by their digest alone, may contain the term: false when they
  // surely do not, without reading them.
  bool digestMayMatch(const Directory& dir) const {
    return NameDigest::MayHold(dir.digest.get(), dir.Files, pairs_);
  }

  enum class Outcome { kNoTerm, kFailed, kMatch };

  // Whether the entry named name, found at at_dir "/" at_name below the root (at_name alone
  // when at_dir is empty), contains the term and passes the conditions; its type bits in *bits
  // unless the name lacks the term.
  Outcome matches(std::string_view name, bool is_dir, TypeBits* bits, std::string_view at_dir,
                  std::string_view at_name) {
    if (!contains(name)) return Outcome::kNoTerm;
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

  // Whether text, lowered unless exact, contains the term.
  bool contains(std::string_view text) {
    if (exact_ || term_.empty()) return containsText(text, term_);
    if (ascii_term_) {
      const Found found = findFoldedAscii(text, term_);
      if (found != Found::kUnknown) return found == Found::kYes;
    } else if (text::IsAscii(text)) {
      // ASCII lowers to ASCII, which cannot hold a term beyond it.
      return false;
    }
    return containsText(lowered(text), term_);
  }

  std::string_view lowered(std::string_view text) {
    if (exact_) return text;
    if (buffer_.size() < 2 * text.size()) buffer_.resize(2 * text.size());
    return {buffer_.data(), lowerRaw(text.data(), text.size(), buffer_.data())};
  }

  TypeBits typeBits(std::string_view extension) {
    // Neighbouring names mostly share their extension.
    if (have_last_ && extension == last_extension_) return last_bits_;
    last_extension_.assign(extension);
    have_last_ = true;
    last_bits_ = lookupTypeBits(extension);
    return last_bits_;
  }

  TypeBits lookupTypeBits(std::string_view extension) {
    auto it = types_.find(std::string(extension));
    if (it != types_.end()) return it->second;
    TypeBits bits = typeBitsOf(extension);
    types_.emplace(std::string(extension), bits);
    return bits;
  }

  std::string root_;
  bool exact_;
  std::string term_;
  bool ascii_term_ = false;
  TermPairs pairs_;
  std::vector<Condition> conditions_;
  std::vector<char> buffer_;
  // The type bits of each extension met so far (the media-type lookup is the costly part).
  std::unordered_map<std::string, TypeBits> types_;
  bool have_last_ = false;
  std::string last_extension_;
  TypeBits last_bits_ = 0;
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

// The entries of a table in an order that lets a pass over them seldom wait on memory. The
// entries lie scattered on the heap; walking them as a list reaches each through the one before
// it, one memory latency per entry. Gathering them bucket by bucket makes the fetches
// independent of each other so they overlap, and once their addresses are known a pass can
// fetch entries ahead of its work. Whether a pass reads an entry's names is decided (by
// read_names, from the entry and what it points to) a few places ahead as well, so that only
// the names it will read are fetched.
template <typename Table, typename ReadNames>
class EntryWalk {
 public:
  using Entry = typename Table::value_type;

  EntryWalk(const Table& table, ReadNames read_names)
      : table_(table), read_names_(std::move(read_names)) {}

  // The next entry, or null after the last; *names tells whether its names are to be read.
  // Asks for the ones a few places ahead: the entry itself kFar places ahead, the key and the
  // digest of the one kMid places ahead (whose entry is by then at hand), and the names of the
  // one kNear places ahead when they are to be read (its digest is at hand by then). Entries
  // are gathered a few buckets at a time into a window that is reused, so that a pass that
  // stops early does not pay for the whole table and no pass makes an allocation the size of
  // the table (freeing one hands its pages back to the system, and the next pass faults them in
  // again, every thread of the process interrupted each time).
  const Entry* next(bool* names) {
    if (window_.size() <= next_ + kFar && bucket_ < table_.bucket_count()) refill();
    if (next_ >= window_.size()) return nullptr;
    if (next_ + kFar < window_.size()) {
      const char* e = reinterpret_cast<const char*>(window_[next_ + kFar].entry);
      for (size_t line = 0; line < sizeof(Entry); line += 64) __builtin_prefetch(e + line);
    }
    if (next_ + kMid < window_.size()) {
      const Entry* e = window_[next_ + kMid].entry;
      __builtin_prefetch(e->first.data());
      if (e->second.digest) e->second.digest->prefetch();
    }
    if (next_ + kNear < window_.size()) decide(window_[next_ + kNear], true);
    Slot& slot = window_[next_++];
    decide(slot, false);
    *names = slot.names == kRead;
    return slot.entry;
  }

 private:
  static constexpr size_t kFar = 16;
  static constexpr size_t kMid = 8;
  static constexpr size_t kNear = 4;
  static constexpr size_t kBucketsAtATime = 256;
  enum : uint8_t { kUndecided, kRead, kSkip };

  struct Slot {
    const Entry* entry;
    uint8_t names;
  };

  void decide(Slot& slot, bool fetch) {
    if (slot.names != kUndecided) return;
    slot.names = read_names_(*slot.entry) ? kRead : kSkip;
    if (!fetch || slot.names == kSkip) return;
    const std::string& files = slot.entry->second.Files;
    for (size_t line = 0; line < files.size(); line += 64) __builtin_prefetch(files.data() + line);
  }

  // Drops the entries handed out already and gathers the next buckets' behind the rest, until
  // more than kFar are ahead or the buckets run out.
  void refill() {
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
    while (window_.size() <= kFar && bucket_ < table_.bucket_count()) {
      const size_t end = std::min(table_.bucket_count(), bucket_ + kBucketsAtATime);
      // First the buckets' first entries, each found through an entry of another bucket: these
      // fetches do not depend on each other, and each entry found is asked for with the hash the
      // table keeps after it (which tells where its bucket's chain ends). Then each bucket's
      // chain, whose entries are by then mostly at hand.
      firsts_.clear();
      for (size_t b = bucket_; b < end; ++b) {
        auto it = table_.begin(b);
        if (it == table_.end(b)) continue;
        const char* e = reinterpret_cast<const char*>(&*it);
        __builtin_prefetch(e);
        __builtin_prefetch(e + sizeof(Entry));
        firsts_.emplace_back(b, it);
      }
      for (auto [b, it] : firsts_) {
        for (; it != table_.end(b); ++it) window_.push_back(Slot{&*it, kUndecided});
      }
      bucket_ = end;
    }
  }

  const Table& table_;
  ReadNames read_names_;
  size_t bucket_ = 0;
  size_t next_ = 0;
  std::vector<Slot> window_;
  // refill's non-empty buckets and their first entries.
  std::vector<std::pair<size_t, typename Table::const_local_iterator>> firsts_;
};

size_t partCount(const std::string& path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

}  // namespace

SearchSessions::Ticket& SearchSessions::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    end();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    generation_ = std::move(other.generation_);
    other.generation_ = nullptr;
    mine_ = other.mine_;
    hash_ = std::move(other.hash_);
  }
  return *this;
}

void SearchSessions::Ticket::end() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->End(key_, mine_);
}

SearchSessions::Ticket SearchSessions::Begin(const SessionKey& key, std::string hash) {
  Ticket ticket;
  ticket.hash_ = hash;
  if (!key.id.empty()) {
    sync::WriterLock lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() && entries_.size() < max_entries_) {
      it = entries_.emplace(key, Entry{{}, std::make_shared<std::atomic<uint64_t>>(0)}).first;
    }
    if (it != entries_.end()) {
      // Drawn under the lock, so that the search that writes the entry last holds the newest.
      const uint64_t mine = ++last_generation_;
      it->second.hash = std::move(hash);
      it->second.generation->store(mine, std::memory_order_release);
      ticket.owner_ = this;
      ticket.key_ = key;
      ticket.generation_ = it->second.generation;
      ticket.mine_ = mine;
    }
  }
  begun_.fetch_add(1, std::memory_order_release);
  return ticket;
}

void SearchSessions::End(const SessionKey& key, uint64_t generation) {
  sync::WriterLock lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.generation->load(std::memory_order_relaxed) == generation) {
    entries_.erase(it);
  }
}

size_t SearchSessions::size() const {
  sync::ReaderLock lock(mu_);
  return entries_.size();
}

std::string SearchSessions::CurrentHash(const SessionKey& key) const {
  sync::ReaderLock lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? std::string() : it->second.hash;
}

uint64_t SearchSessions::begun() const { return begun_.load(std::memory_order_acquire); }

SearchSessions& sessionInProgress() {
  // Never destroyed: a search may still run on a detached thread while the process ends.
  static SearchSessions* sessions = new SearchSessions();
  return *sessions;
}

SearchResults Search(Index& index, std::string_view search, std::string_view scope,
                     const SessionKey& session, SearchSessions& sessions,
                     const ResultFilter& shown) {
  scope = trimSlashes(scope);
  const SearchSessions::Ticket ticket = sessions.Begin(session, generateRandomHash(4));
  const SearchOptions options = ParseSearch(search);

  SearchResults results;
  // Type bits per result path, turned into flags once at the end.
  std::unordered_map<std::string, std::pair<TypeBits, bool>> bits_of;
  int count = 0;
  auto record = [&](std::string path, TypeBits bits, bool is_dir) {
    if (shown && !shown(path, is_dir)) return;
    bits_of.insert_or_assign(path, std::make_pair(bits, is_dir));
    results.paths.push_back(std::move(path));
    ++count;
  };

  for (const std::string& term : options.Terms) {
    if (term.empty()) continue;
    TermMatcher matcher(index.Root, term, options);
    sync::ReaderLock lock(index.mu);
    EntryWalk walk(index.Directories, [&matcher](const auto& entry) {
      return matcher.digestMayMatch(entry.second);
    });
    bool read_names = false;
    while (const auto* entry = walk.next(&read_names)) {
      const auto& [key, dir] = *entry;
      if (!ticket.current()) return {};
      if (count > maxSearchResults) break;
      std::optional<std::string_view> below = belowScope(key, scope);
      if (!below) continue;

      TypeBits bits = 0;
      if (matcher.matches(lastElement(key), true, &bits, {}, key) == TermMatcher::Outcome::kMatch) {
        std::string path(*below);
        path.push_back('/');
        record(std::move(path), bits, true);
      }
      if (!read_names || !matcher.mayMatchAny(dir.Files)) continue;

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
  Result<fs::FileStat> info = fs::OsStat(path);
  return info.ok() ? info->size : 0;
}

std::string getLastPathComponent(std::string_view path) { return std::string(lastElement(path)); }

std::string generateRandomHash(int length) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  static sync::Mutex mu;
  static std::mt19937_64* generator PT_GUARDED_BY(mu) = new std::mt19937_64(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string hash;
  hash.reserve(static_cast<size_t>(std::max(length, 0)));
  sync::MutexLock lock(mu);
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

// What a search finds, checked against a plain reading of every name: random trees edited through
// each of the index's writers (whole listings, single names, stored entries, removals and
// renames), searched for random terms. The digests and the walk's window only decide what a
// search may pass over; this finds any name they make it miss.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "backend/files/index_keys.h"
#include "backend/files/indexing.h"
#include "backend/files/search.h"
#include "backend/files/search_digest.h"
#include "platform/sync/mutex.h"

namespace quenlow::files {
namespace {

// Pieces of names: ASCII in both cases, characters beyond ASCII whose lower case is ASCII
// ("İ", the Kelvin sign) or of another length ("Ⱥ"), bytes that are not UTF-8, spaces.
const std::vector<std::string> kPieces = {
    "a",  "B",      "c",   "Do",           "eF",     "x",   "-",   " ",    ".jpg", ".TXT",
    "ß",  "İ",      "é",   "É",            "\xE2\x84\xAA" /* K */, "Ⱥ",   "ⱥ",   "\xC3",
    "\xFF", "\xA9", "k",   "ab",           "AB",     "1",   "22",  "_",
};

class Trees {
 public:
  explicit Trees(uint32_t seed) : rng_(seed) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

  std::string name() {
    std::string out;
    const size_t pieces = 1 + below(6);
    for (size_t i = 0; i < pieces; ++i) out += kPieces[below(kPieces.size())];
    return out;
  }

  // A term: a piece of a name that is there (maybe in another case), or a made-up one.
  std::string term(const std::vector<std::string>& names) {
    std::string t;
    const std::string& from = names.empty() ? std::string() : names[below(names.size())];
    if (!from.empty() && chance(75)) {
      const size_t at = below(from.size());
      t = from.substr(at, 1 + below(from.size() - at));
    } else {
      t = name();
    }
    if (chance(30)) {
      for (char& c : t) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
      }
    }
    return t;
  }

  std::mt19937 rng_;
};

std::vector<std::string> split(const std::string& files) {
  std::vector<std::string> names;
  size_t from = 0;
  while (from <= files.size() && !files.empty()) {
    const size_t semi = std::min(files.find(';', from), files.size());
    if (semi > from) names.push_back(files.substr(from, semi - from));
    from = semi + 1;
  }
  return names;
}

// Every directory name and file name of the index.
std::vector<std::string> allNames(Index& index) {
  std::vector<std::string> names;
  sync::ReaderLock lock(index.mu);
  for (const auto& [key, dir] : index.Directories) {
    names.push_back(std::string(baseName(key)));
    for (std::string& n : split(dir.Files)) names.push_back(std::move(n));
  }
  return names;
}

// What a search for query below scope finds, by reading every name of every entry.
std::vector<std::string> plainSearch(Index& index, const std::string& query,
                                     const std::string& scope) {
  const SearchOptions options = ParseSearch(query);
  std::vector<std::string> found;
  sync::ReaderLock lock(index.mu);
  for (const std::string& term : options.Terms) {
    if (term.empty()) continue;
    for (const auto& [key, dir] : index.Directories) {
      const std::string at = scopedPathNameFilter(key, scope, true);
      if (at.empty()) continue;
      if (containsSearchTerm(index.Root, key, term, options, true).first) found.push_back(at);
      for (const std::string& name : split(dir.Files)) {
        if (containsSearchTerm(index.Root, name, term, options, false).first) {
          found.push_back(at + name);
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string listOf(const std::vector<std::string>& names) {
  std::string files;
  for (const std::string& n : names) {
    if (!files.empty()) files.push_back(';');
    files += n;
  }
  return files;
}

// One random edit through one of the index's writers.
void edit(Index& index, Trees& trees) {
  std::vector<std::string> keys;
  {
    sync::ReaderLock lock(index.mu);
    for (const auto& [key, dir] : index.Directories) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  const std::string key = keys[trees.below(keys.size())];
  const size_t kind = trees.below(100);
  if (kind < 15) {
    // A whole listing read again: new names and maybe a new subdirectory.
    std::vector<std::string> names;
    const size_t n = trees.chance(30) ? trees.below(8) : trees.below(120);
    for (size_t i = 0; i < n; ++i) names.push_back(trees.name());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    DirectoryListing listing;
    listing.files = listOf(names);
    listing.fileCount = static_cast<int64_t>(names.size());
    {
      sync::ReaderLock lock(index.mu);
      listing.subdirs = index.Directories.at(key).Subdirs;
    }
    if (trees.chance(40)) {
      const std::string sub = "d" + std::to_string(trees.below(1000)) + trees.name();
      auto at = std::lower_bound(
          listing.subdirs.begin(), listing.subdirs.end(), sub,
          [](const Subdirectory& s, const std::string& n) { return s.name < n; });
      if (at == listing.subdirs.end() || at->name != sub) {
        listing.subdirs.insert(at, Subdirectory{sub, 0});
      }
    }
    std::vector<Subdirectory> subdirs = listing.subdirs;
    PutOutcome out = index.putDirectory(key, std::move(listing), index.changeSeq());
    ASSERT_EQ(out.kind, PutOutcome::Kind::kStored);
    for (const std::string& child : out.added) {
      ASSERT_EQ(index.putDirectory(child, DirectoryListing{}, index.changeSeq()).kind,
                PutOutcome::Kind::kStored);
    }
  } else if (kind < 75) {
    // Single names join or leave: one, or many at once (the one pass over the names).
    std::vector<std::string> present;
    {
      sync::ReaderLock lock(index.mu);
      present = split(index.Directories.at(key).Files);
    }
    std::vector<NameState> changes;
    const size_t n = trees.chance(70) ? 1 + trees.below(3) : 9 + trees.below(30);
    for (size_t i = 0; i < n; ++i) {
      if (!present.empty() && trees.chance(35)) {
        changes.push_back({present[trees.below(present.size())], NameState::Kind::kGone, 0});
      } else {
        changes.push_back({trees.name(), NameState::Kind::kFile, 0});
      }
    }
    ASSERT_EQ(index.putNames(key, changes, index.changeSeq()).kind, NamesOutcome::Kind::kStored);
  } else if (kind < 85) {
    // An entry stored as it is (the description's own path).
    std::vector<std::string> names;
    const size_t n = trees.below(120);
    for (size_t i = 0; i < n; ++i) names.push_back(trees.name());
    Directory entry;
    {
      sync::ReaderLock lock(index.mu);
      entry = index.Directories.at(key);
    }
    entry.Files = listOf(names);
    index.SetDirectoryInfo(key, std::move(entry));
  } else if (kind < 92) {
    if (key != "/") index.removeTree(key);
  } else if (key != "/") {
    index.renameTree(key, childKey(parentKey(key), "r" + std::to_string(trees.below(1000))));
  }
}

TEST(SearchDifferential, FindsWhatAPlainReadingOfEveryNameFinds) {
  int compared = 0;
  int nonempty = 0;
  int digested = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Trees trees(seed);
    Index index("/nonexistent-root");
    ASSERT_EQ(index.putDirectory("/", DirectoryListing{}, index.changeSeq()).kind,
              PutOutcome::Kind::kStored);
    if (seed % 6 == 0) {
      // Many entries: the walk gathers them into its window a few buckets at a time.
      for (int d = 0; d < 300; ++d) {
        std::string files = trees.name();
        if (trees.chance(50)) files += ";" + trees.name();
        index.SetDirectoryInfo("many/m" + std::to_string(d), Directory{{}, files});
      }
    }
    SearchSessions sessions;
    for (int step = 0; step < 120; ++step) {
      edit(index, trees);
      if (HasFatalFailure()) return;
      if (step % 3 != 0) continue;
      const std::vector<std::string> names = allNames(index);
      {
        sync::ReaderLock lock(index.mu);
        for (const auto& [key, dir] : index.Directories) digested += dir.digest != nullptr;
      }
      for (int q = 0; q < 6; ++q) {
        std::string query = trees.term(names);
        const size_t form = trees.below(10);
        if (form == 0) query = "case:exact " + query;
        if (form == 1) query = query + "|" + trees.term(names);
        if (form == 2) query = "\"" + query + " " + trees.term(names) + "\"";
        if (form == 3) query = "type:image " + query;
        if (form == 4) query = "type:file " + query;
        std::string scope;
        if (trees.chance(15)) {
          sync::ReaderLock lock(index.mu);
          auto it = index.Directories.begin();
          std::advance(it, trees.below(index.Directories.size()));
          scope = it->first == "/" ? "" : it->first;
        }
        const std::vector<std::string> want = plainSearch(index, query, scope);
        if (want.size() > static_cast<size_t>(maxSearchResults)) continue;
        std::vector<std::string> got = Search(index, query, scope, {1, ""}, sessions).paths;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "query [" << query << "] in [" << scope << "]";
        ++compared;
        if (!want.empty()) ++nonempty;
      }
    }
  }
  // The comparisons were many, and most found something.
  EXPECT_GT(compared, 1200);
  EXPECT_GT(nonempty, compared / 2);
  // And many entries had digests to pass over with.
  EXPECT_GT(digested, 500);
}

}  // namespace
}  // namespace quenlow::files

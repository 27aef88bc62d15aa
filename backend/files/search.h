// Search over an index: the names of the directories and files under a scope that contain a
// term of the user's query line, with their type flags.
//
//   SearchResults found = Search(*index, "type:image cat|dog", "users/ann", {user.ID, sid});
//
// A search walks only the indexer's directory entries (Index::Directories) and their Files,
// never the stored descriptions. It makes one pass per non-empty term, each under the index's
// lock held shared (searches run side by side; the session table has a lock of its own), stops
// collecting once more than maxSearchResults paths are found (so up to 101 paths come back) and
// sorts the paths from shallow to deep.
//
// Search sessions: a client names its session with an identifier. A new search of the same
// session (the same acting user and the same non-empty identifier) supersedes the running one,
// which returns nothing at its next candidate, so a client that types a new query never waits for
// its old one. A search without an identifier is never superseded.
//
// Thread-safety: Search, the session table and the helpers may be used from any number of
// threads at once. The results belong to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/files/conditions.h"
#include "backend/files/indexing.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::files {

// More results than this end a search (the path that passes it is still kept).
inline constexpr int maxSearchResults = 100;

// Whether each type option (and "dir") holds for a result.
using TypeFlags = std::unordered_map<std::string, bool>;

// Who a search belongs to: the acting user and the identifier his client sent ("" for none).
struct SessionKey {
  uint64_t user = 0;
  std::string id;

  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

struct SessionKeyHash {
  size_t operator()(const SessionKey& key) const {
    return std::hash<std::string>()(key.id) ^
           (std::hash<uint64_t>()(key.user) * 0x9E3779B97F4A7C15u);
  }
};

// The table of running searches: per session, the hash of its current search. Each search
// replaces its session's entry, and the entry goes when the session's current search ends, so
// the table holds only searches that run. It holds at most maxEntries sessions; a search that
// finds it full runs untracked (nothing can supersede it), which only ever happens when that many
// searches run at once.
//
// Thread-safety: safe for concurrent use; a newer search writes its entry while older ones
// check theirs between candidates (a check is one atomic load).
class SearchSessions {
 public:
  static constexpr size_t kDefaultMaxEntries = 4096;

  // A search's claim on its session: current() turns false once a newer search of the same
  // session has begun. Ending the claim (destroying it) removes the session's entry when this
  // search is still the session's current one. Movable, not copyable; the table must outlive it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { end(); }

    bool current() const {
      return generation_ == nullptr || generation_->load(std::memory_order_acquire) == mine_;
    }
    const std::string& hash() const { return hash_; }

   private:
    friend class SearchSessions;
    void end();

    SearchSessions* owner_ = nullptr;
    SessionKey key_;
    std::shared_ptr<const std::atomic<uint64_t>> generation_;
    uint64_t mine_ = 0;
    std::string hash_;
  };

  explicit SearchSessions(size_t maxEntries = kDefaultMaxEntries) : max_entries_(maxEntries) {}
  SearchSessions(const SearchSessions&) = delete;
  SearchSessions& operator=(const SearchSessions&) = delete;

  // Records hash as key's current search and returns its ticket. A key with an empty identifier
  // is not recorded, nor is a new key while the table is full: such a ticket stays current.
  Ticket Begin(const SessionKey& key, std::string hash) EXCLUDES(mu_);

  // The hash of key's current search, or "" when it has none.
  std::string CurrentHash(const SessionKey& key) const EXCLUDES(mu_);

  // How many searches have begun so far (each counted once its entry is in place).
  uint64_t begun() const;

  // How many sessions have an entry now.
  size_t size() const EXCLUDES(mu_);

 private:
  struct Entry {
    std::string hash;
    std::shared_ptr<std::atomic<uint64_t>> generation;
  };

  // Removes key's entry when generation is still its current search.
  void End(const SessionKey& key, uint64_t generation) EXCLUDES(mu_);

  const size_t max_entries_;
  mutable sync::SharedMutex mu_;
  std::unordered_map<SessionKey, Entry, SessionKeyHash> entries_ GUARDED_BY(mu_);
  // Tells two searches of one session apart even when they draw the same hash.
  uint64_t last_generation_ GUARDED_BY(mu_) = 0;
  std::atomic<uint64_t> begun_{0};
};

// The process-wide table; it lives until the process ends.
SearchSessions& sessionInProgress();

struct SearchResults {
  // Result paths relative to the scope: a directory's ends with "/", a file directly in the
  // scope directory begins with "/". Ordered by the number of "/"-separated parts, fewest first;
  // within one depth, in the order they were found.
  std::vector<std::string> paths;
  // The type flags of each result path.
  std::unordered_map<std::string, TypeFlags> fileTypes;
};

// Decides whether a found result may be shown, given its result path (as SearchResults has it)
// and whether it is a directory. Called while the search holds the index's lock shared, maybe
// from several searches at once; it must not take that lock itself.
using ResultFilter = std::function<bool(const std::string& path, bool isDir)>;

// Searches index for the query line (ParseSearch) below scope (a location relative to the
// index root; leading and trailing "/" ignored, "" for the whole tree) on behalf of session.
// Sizes for size conditions are read at index.Root. A superseded search returns empty results.
// Results that shown refuses are left out and not counted towards the limit.
SearchResults Search(Index& index, std::string_view search, std::string_view scope,
                     const SessionKey& session, SearchSessions& sessions = sessionInProgress(),
                     const ResultFilter& shown = {});

// The result path of the index key pathName under scope (already without leading and trailing
// "/"), with "/" appended when isDir; "" when pathName lies outside the scope. With the scope
// users/ann: users/ann/docs gives docs/, users/ann gives "/", users/anna/x gives "".
std::string scopedPathNameFilter(std::string_view pathName, std::string_view scope, bool isDir);

// Whether the entry at pathName (relative to root) matches searchTerm and the options'
// conditions, and its type flags: fileTypes with every type option of the name's extension set
// true and "dir" set to isDir (empty flags when the name does not contain the term). Names and
// terms are compared in Unicode lower case unless the condition "exact" is true. The size, read
// at root only when a size condition needs it, counts as 0 when it cannot be read.
std::pair<bool, TypeFlags> containsSearchTerm(std::string_view root, std::string_view pathName,
                                              std::string_view searchTerm,
                                              const SearchOptions& options, bool isDir,
                                              TypeFlags fileTypes = {});

// The size in bytes the operating system reports for root "/" filepath (links followed); 0 when
// the report fails.
int64_t getFileSize(std::string_view root, std::string_view filepath);

// The last element of path: trailing "/" removed; "" gives "."; a path of only "/" gives "/".
std::string getLastPathComponent(std::string_view path);

// length characters drawn uniformly from a-z and 0-9 with the process-wide pseudo-random
// generator. Not a secret.
std::string generateRandomHash(int length);

// Text in Unicode lower case (simple per-character mapping; bytes that are not UTF-8 are kept as
// they are), appended to out.
void lowerInto(std::string_view text, std::string& out);
std::string toLower(std::string_view text);

}  // namespace quenlow::files

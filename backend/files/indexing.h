// The search index: an in-memory picture of one directory tree (the root path), and the
// registry of indexes, one per root, created on first use and never removed.
//
// An index holds two tables:
//  - Directories, under the reader/writer lock `mu`, filled by the indexer (indexer.h): one
//    entry per directory under Root, keyed by its location relative to Root ("/" for Root
//    itself, else no leading or trailing "/"), whose Files holds the names of the directory's
//    files joined with ";". This is what a search walks (holding mu shared). Passes
//    (indexer.h), the watcher (watcher.h) and this system's own operations (changes.h) update it
//    in place, one directory at a time.
//  - the stored descriptions of described paths (FileInfoFaster, file_cache.h), reached only
//    through the metadata operations below and kept apart from Directories, so that a search
//    never takes a described file for a directory and a new pass never loses them. They have a
//    lock of their own: a listing that reads or stores a description never waits for the
//    searches that hold mu shared for a whole walk, nor for a writer of Directories queued
//    behind them.
//
// Index keys come from makeIndexPath.
//
// Thread-safety: Index and IndexRegistry guard themselves. Members GUARDED_BY(mu) may only be
// read with mu held (shared or exclusive) and written with mu held exclusively; clang's
// -Wthread-safety checks it (take mu with sync::ReaderLock / sync::WriterLock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/files/file.h"
#include "backend/files/name_filter.h"
#include "backend/files/search_digest.h"
#include "platform/fs/fs.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"
#include "platform/sync/writer_first_shared_mutex.h"

namespace quenlow::files {

// The current time; replaceable so that tests can move time without waiting.
using Clock = std::function<fs::Time()>;

// A subdirectory as its parent's listing names it: its name and the inode number the listing
// gave (0 when not known yet). A name that comes back with another inode is another directory.
struct Subdirectory {
  std::string name;
  uint64_t ino = 0;
  friend bool operator==(const Subdirectory&, const Subdirectory&) = default;
};

// One entry of an index.
struct Directory {
  // Stored descriptions by index key; absent until first needed. Entries of Directories never
  // have any (see the file comment). Stored descriptions are immutable once stored and shared
  // by the readers that hold them.
  std::optional<std::unordered_map<std::string, std::shared_ptr<const FileInfo>>> Metadata;
  // The names of the directory's files (not its subdirectories) joined with ";".
  std::string Files;
  // Entries of Directories: the subdirectories the last read of the directory found, sorted by
  // name. Each that has an entry of its own is listed here.
  std::vector<Subdirectory> Subdirs{};
  // Entries of Directories: the change sequence number of the last write of the entry
  // (Index::changeSeq).
  uint64_t changed = 0;
  // Entries of Directories: the change sequence number of the last write of the entry as a
  // whole (a read of the directory stored, the entry moved). Single names looked at before it
  // must not be stored over it (putNames); single names stored by others may.
  uint64_t listed = 0;
  // Entries of Directories: names left out of Files because they contain ";".
  int64_t skipped = 0;
  // Entries of Directories: the digest of Files for searches (search_digest.h), renewed by the
  // index's writers whenever they write Files; null for short lists.
  std::shared_ptr<const NameDigest> digest{};
};

// One read of a directory, as Index::putDirectory stores it.
struct DirectoryListing {
  std::string files;                  // the names of its files joined with ";"
  std::vector<Subdirectory> subdirs;  // sorted by name
  int64_t fileCount = 0;
  int64_t skipped = 0;  // names left out because they contain ";"
};

// What Index::putDirectory did.
struct PutOutcome {
  enum class Kind {
    kStored,
    // The entry changed, or an entry was removed, after the listing's read began: read again.
    kConflict,
    // The parent has no entry (it has gone): nothing stored.
    kNoParent,
  };
  Kind kind = Kind::kStored;
  // Keys of the entries removed because their directory left the listing (with everything
  // below them).
  std::vector<std::string> removed;
  // Keys of the listed subdirectories that have no entry yet: to be read.
  std::vector<std::string> added;
};

// What one look at a single name of a directory found (Index::putNames).
struct NameState {
  enum class Kind { kGone, kFile, kDirectory };
  std::string name;
  Kind kind = Kind::kGone;
  uint64_t ino = 0;  // of a directory
};

// What Index::putNames did.
struct NamesOutcome {
  enum class Kind {
    kStored,
    // The entry changed, or an entry was removed, after the names were looked at: look again.
    kConflict,
    // The directory has no entry: nothing stored.
    kNoEntry,
  };
  Kind kind = Kind::kStored;
  // Keys of the entries removed (a directory gone, or replaced by a file or another directory),
  // with everything below them.
  std::vector<std::string> removed;
  // Keys of the named directories that have no entry yet: to be read.
  std::vector<std::string> added;
  // Keys of the named directories that keep their entries.
  std::vector<std::string> kept;
};

class Index {
 public:
  explicit Index(std::string root, Clock clock = {});
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // The directory whose tree the index pictures (an OS path). Never changes.
  const std::string Root;

  // Guards the members below (not the stored descriptions). Searches read under it shared, many
  // at once; a writer that waits goes before later readers (WriterFirstSharedMutex), so searches
  // that follow each other never hold the index's updates off. No thread may take it shared
  // twice.
  mutable sync::WriterFirstSharedMutex mu;

  // The indexer's entries (see the file comment). Written through putDirectory, removeTree and
  // renameTree, which keep the counts below true.
  std::unordered_map<std::string, Directory> Directories GUARDED_BY(mu);
  // What Directories holds: the directories under Root (Root not counted), the files (entries
  // that are not directories) and the names left out because they contain ";".
  int64_t NumDirs GUARDED_BY(mu) = 0;
  int64_t NumFiles GUARDED_BY(mu) = 0;
  int64_t NumSkipped GUARDED_BY(mu) = 0;
  // An indexing pass is running.
  bool inProgress GUARDED_BY(mu) = false;
  // The end of the last indexing pass; zero before the first.
  fs::Time LastIndexed GUARDED_BY(mu){};

  // The stored descriptions. Each operation takes the descriptions' lock (shared to read,
  // exclusively to change), never mu.
  // A copy of the stored description of key, and whether there is one.
  std::pair<FileInfo, bool> GetMetadataInfo(const std::string& key) const
      EXCLUDES(descriptions_mu_);
  // The stored description itself, without copying it (null when there is none).
  std::shared_ptr<const FileInfo> storedMetadata(const std::string& key) const
      EXCLUDES(descriptions_mu_);
  // Stores info under key, stamped with the current time, creating the key's entry when
  // needed; returns whether it was stored (always true).
  bool UpdateFileMetadata(const std::string& key, FileInfo info) EXCLUDES(descriptions_mu_);
  // UpdateFileMetadata for a key that has an entry for stored descriptions already: false, and
  // nothing stored, when it has none.
  bool SetFileMetadata(const std::string& key, FileInfo info) EXCLUDES(descriptions_mu_);
  // Forgets the stored description of key (a path found to be gone); returns whether there was
  // one.
  bool DropFileMetadata(const std::string& key) EXCLUDES(descriptions_mu_);
  // Forgets the stored descriptions of key and of every key under it ("/" forgets all); returns
  // how many there were. Advances descriptionEpoch().
  size_t DropFileMetadataTree(const std::string& key) EXCLUDES(descriptions_mu_);
  // Puts entry under key in Directories, replacing what was there. Takes mu exclusively.
  void SetDirectoryInfo(const std::string& key, Directory entry) EXCLUDES(mu);

  // Entries of Directories, updated in place (index_entries.cpp). A writer reads a directory
  // after noting changeSeq() and stores what it read with putDirectory, which refuses (kConflict)
  // when the entry was written or any entry was removed since: the writer reads again. So of two
  // writers the one whose read began last wins, and a read made before a directory went never
  // brings it back.
  uint64_t changeSeq() const { return seq_.load(std::memory_order_acquire); }
  // Stores listing as the entry of key (see PutOutcome). A new entry other than Root's needs its
  // parent's entry. Subdirectories that left the listing, or came back as other directories
  // (another inode), are removed with everything below them. Takes mu exclusively.
  PutOutcome putDirectory(const std::string& key, DirectoryListing listing, uint64_t read_seq)
      EXCLUDES(mu);
  // Removes the entry of key and every entry below it, and key from its parent's subdirectories;
  // returns the removed keys. Takes mu exclusively.
  std::vector<std::string> removeTree(const std::string& key) EXCLUDES(mu);
  // Moves the entry of from and every entry below it to to (a directory renamed inside the
  // tree), replacing what was at to; returns the (old, new) keys moved. Nothing moves when from
  // has no entry or to's parent has none (then from's entries are removed, and returned with an
  // empty new key). Takes mu exclusively.
  std::vector<std::pair<std::string, std::string>> renameTree(const std::string& from,
                                                              const std::string& to) EXCLUDES(mu);
  // Brings single names of key's entry in step with what names says of them, without a listing
  // of the whole directory: a file's name is added to Files (or left there), a gone name leaves
  // Files or Subdirs (a subdirectory with everything below it), a directory joins Subdirs (one
  // listed under another inode is another directory: the old entries go). Names hold no ";"
  // and no "/". Refuses (kConflict) when the entry was written as a whole (Directory::listed)
  // or any entry was removed after read_seq; names of the entry stored meanwhile by other
  // writers of single names do not conflict (each name's writers take turns: lockNames).
  // Takes mu exclusively.
  NamesOutcome putNames(const std::string& key, const std::vector<NameState>& names,
                        uint64_t read_seq) EXCLUDES(mu);
  // The number of names (files and subdirectories) in key's entry; -1 when it has none. Takes
  // mu shared.
  int64_t entryCount(const std::string& key) const EXCLUDES(mu);
  // Whether key has an entry in Directories. Takes mu shared.
  bool hasDirectory(const std::string& key) const EXCLUDES(mu);

  // Taken by writers of single names (name_sync.h) around their look at the disk and
  // putNames: the writers of one name take turns, so that a name looked at later is never
  // stored before one looked at earlier; writers of other names go on side by side. Locks the
  // shares of names (inside the directory of key dir) in one order, so any number of writers
  // may hold some at once. The turns are given up when the NameTurns goes.
  class NameTurns {
   public:
    NameTurns(NameTurns&&) = default;
    NameTurns& operator=(NameTurns&&) = delete;
    NameTurns(const NameTurns&) = delete;

   private:
    friend class Index;
    NameTurns() = default;
    std::vector<std::unique_lock<std::mutex>> held_;
  };
  [[nodiscard]] NameTurns lockNames(const std::string& dir, const std::vector<std::string>& names);

  // Directory reads made to fill or update the entries (tree_sync.h): what changes cost.
  void countDirectoryRead() { reads_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t directoryReads() const { return reads_.load(std::memory_order_relaxed); }

  // Stored descriptions of paths that changed on disk (index_entries.cpp). Each drop, and each
  // DropFileMetadataTree, advances descriptionEpoch(), so that a refresh whose read began before
  // it does not store what it read (storeDescriptionSince). Takes the descriptions' lock
  // exclusively.
  void dropDescriptions(const std::vector<std::string>& keys) EXCLUDES(descriptions_mu_);
  uint64_t descriptionEpoch() const { return epoch_.load(std::memory_order_acquire); }
  // UpdateFileMetadata, unless a description was dropped since epoch was read: false then, and
  // nothing is stored. Takes the descriptions' lock exclusively.
  bool storeDescriptionSince(const std::string& key, FileInfo info, uint64_t epoch)
      EXCLUDES(descriptions_mu_);

  // Where changes made by this system's own operations go first (changes.h): the watcher of the
  // tree when one runs, so that the watches follow; null otherwise. Thread-safe.
  class ChangeSink {
   public:
    virtual ~ChangeSink() = default;
    // Brings the entries of keys (directories, or paths whose parent directory changed) up to
    // date before returning.
    virtual void pathsChanged(const std::vector<std::string>& keys) = 0;
  };
  void setChangeSink(std::shared_ptr<ChangeSink> sink) EXCLUDES(sink_mu_);
  std::shared_ptr<ChangeSink> changeSink() const EXCLUDES(sink_mu_);

  // Claims the background refresh of key: false while another one runs, so that a busy stale
  // path starts one refresh rather than one per request. Each true is ended by endRefresh.
  bool beginRefresh(const std::string& key) EXCLUDES(refreshing_mu_);
  void endRefresh(const std::string& key) EXCLUDES(refreshing_mu_);

  // The index's clock.
  fs::Time Now() const { return clock_(); }

 private:
  Clock clock_;
  sync::Mutex refreshing_mu_;
  // Keys whose background refresh is running.
  std::unordered_set<std::string> refreshing_ GUARDED_BY(refreshing_mu_);
  // The stored descriptions' lock; held only for a lookup or a change of described_, never
  // together with mu.
  mutable sync::SharedMutex descriptions_mu_;
  // Entries that carry stored descriptions, by index key.
  std::unordered_map<std::string, Directory> described_ GUARDED_BY(descriptions_mu_);
  // SetFileMetadata's step.
  bool setStoredLocked(const std::string& key, FileInfo info) REQUIRES(descriptions_mu_);

  // Written with mu held exclusively, read without it.
  std::atomic<uint64_t> seq_{0};
  // The change sequence number of the last removal or move of an entry.
  uint64_t removed_seq_ GUARDED_BY(mu) = 0;
  std::atomic<uint64_t> epoch_{0};
  std::atomic<uint64_t> reads_{0};
  // The locks of lockNames, each shared by the names that hash to it. They guard no member
  // (they only make the writers of one name take turns), so there is nothing for the
  // thread-safety analysis to check: plain std::mutex, held through NameTurns.
  static constexpr size_t kNameLocks = 64;
  std::array<std::mutex, kNameLocks> name_mus_;
  // Filters of the names of large entries that single names joined or left (putNames), by key;
  // dropped whenever such an entry is written otherwise or removed.
  std::unordered_map<std::string, NameFilter> name_filters_ GUARDED_BY(mu);

  mutable sync::Mutex sink_mu_;
  std::shared_ptr<ChangeSink> sink_ GUARDED_BY(sink_mu_);

  // The bodies of removeTree and renameTree.
  void removeTreeLocked(const std::string& key, std::vector<std::string>& removed) REQUIRES(mu);
  void forgetEntryLocked(const Directory& entry, bool is_root) REQUIRES(mu);
};

// The index key of path under root: "/" for root itself (also with a trailing "/"); root and
// the "/" after it removed from the front and one trailing "/" from the end; a path outside root
// keeps its text. /srv/docs/a.txt gives docs/a.txt under /srv; /srvx/a stays /srvx/a.
std::string makeIndexPath(std::string_view path, std::string_view root);

// The registry of indexes and the root path.
class IndexRegistry {
 public:
  // server_root gives the configured server root ("" when none), read whenever an index is
  // created. clock is handed to every index (default: the system clock).
  explicit IndexRegistry(std::function<std::string()> server_root, Clock clock = {});
  IndexRegistry(const IndexRegistry&) = delete;
  IndexRegistry& operator=(const IndexRegistry&) = delete;

  // The index whose Root is root. When there is none, the configured server root (when set,
  // cleaned) becomes the root path, and the index of the root path is returned, created and
  // registered if there is none yet. Finding and creating are one step: concurrent first calls
  // get one index.
  std::shared_ptr<Index> GetIndex(std::string_view root) EXCLUDES(indexesMutex_);

  // The root path: "/srv" until an index is created under a configured server root.
  std::string rootPath() const EXCLUDES(indexesMutex_);

  // The index of the root path (GetIndex(rootPath()) in one step).
  std::shared_ptr<Index> rootIndex() EXCLUDES(indexesMutex_);

 private:
  std::shared_ptr<Index> findLocked(std::string_view root) const REQUIRES_SHARED(indexesMutex_);

  std::function<std::string()> server_root_;
  Clock clock_;
  mutable sync::SharedMutex indexesMutex_;
  // Never shrinks.
  std::vector<std::shared_ptr<Index>> indexes_ GUARDED_BY(indexesMutex_);
  std::string rootPath_ GUARDED_BY(indexesMutex_) = "/srv";
};

// The process-wide registry, whose configured server root is that of settings::Config. It lives
// until the process ends.
IndexRegistry& Indexes();

// On the process-wide registry: Indexes().GetIndex(root), Indexes().rootPath().
std::shared_ptr<Index> GetIndex(std::string_view root);
std::string rootPath();

}  // namespace quenlow::files

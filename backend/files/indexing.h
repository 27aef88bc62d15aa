// The search index: an in-memory picture of one directory tree (the root path), and the
// registry of indexes, one per root, created on first use and never removed.
//
// An index holds two tables under one reader/writer lock `mu`:
//  - Directories, filled by the indexer (indexer.h): one entry per directory under Root, keyed
//    by its location relative to Root ("/" for Root itself, else no leading or trailing "/"),
//    whose Files holds the names of the directory's files joined with ";". This is what a search
//    walks (holding mu exclusively) and what an indexing pass replaces as a whole.
//  - the stored descriptions of described paths (FileInfoFaster, file_cache.h), reached only
//    through the metadata operations below and kept apart from Directories, so that a search
//    never takes a described file for a directory and a new pass never loses them.
//
// Index keys come from makeIndexPath.
//
// Thread-safety: Index and IndexRegistry guard themselves. Members marked "guarded by mu" may
// only be read with mu held (shared or exclusive) and written with mu held exclusively.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/files/file.h"
#include "platform/fs/fs.h"

namespace quenlow::files {

// The current time; replaceable so that tests can move time without waiting.
using Clock = std::function<fs::Time()>;

// One entry of an index.
struct Directory {
  // Stored descriptions by index key; absent until first needed. Entries of Directories never
  // have any (see the file comment). Stored descriptions are immutable once stored and shared
  // by the readers that hold them.
  std::optional<std::unordered_map<std::string, std::shared_ptr<const FileInfo>>> Metadata;
  // The names of the directory's files (not its subdirectories) joined with ";".
  std::string Files;
};

// One element of quickList.
struct File {
  std::string Name;
  bool IsDir = false;
};

// The flat list of a tree's entries, packed (each name once, plus an offset and a bit) so that
// a tree of millions of files costs little beyond the names themselves. Plain value.
class QuickList {
 public:
  size_t size() const { return dirs_.size(); }
  bool empty() const { return dirs_.empty(); }
  File at(size_t i) const;
  std::string_view name(size_t i) const;
  bool isDir(size_t i) const { return dirs_[i]; }

  void push_back(std::string_view name, bool is_dir);
  // Room for count more names of name_bytes bytes in all.
  void reserve(size_t name_bytes, size_t count);
  // Moves every element of other to the end of this list.
  void append(QuickList&& other);
  void clear();
  void shrink_to_fit();
  // The bytes of all names together.
  size_t nameBytes() const;
  // Bytes held on the heap.
  size_t memoryUsage() const;

 private:
  std::string names_;
  // End offset in names_ of each name.
  std::vector<uint64_t> ends_;
  std::vector<bool> dirs_;
};

class Index {
 public:
  explicit Index(std::string root, Clock clock = {});
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // The directory whose tree the index pictures (an OS path). Never changes.
  const std::string Root;

  // Guarded by mu. The indexer's entries (see the file comment).
  std::unordered_map<std::string, Directory> Directories;
  // Guarded by mu. Maintained by the indexer: the directories under Root (Root not counted) and
  // the files (entries that are not directories) its last pass found, and the names it had to
  // leave out because they contain ";".
  int64_t NumDirs = 0;
  int64_t NumFiles = 0;
  int64_t NumSkipped = 0;
  // Guarded by mu. An indexing pass is running.
  bool inProgress = false;
  // Guarded by mu. Every entry of the tree the last pass found.
  QuickList quickList;
  // Guarded by mu. The end of the last indexing pass; zero before the first.
  fs::Time LastIndexed{};

  // Guards everything above and the stored descriptions.
  mutable std::shared_mutex mu;

  // A copy of the stored description of key, and whether there is one. Takes mu shared.
  std::pair<FileInfo, bool> GetMetadataInfo(const std::string& key) const;
  // The stored description itself, without copying it (null when there is none). Takes mu
  // shared.
  std::shared_ptr<const FileInfo> storedMetadata(const std::string& key) const;
  // Stores info under key, stamped with the current time, creating the key's entry when
  // needed; returns whether it was stored (always true). Takes mu exclusively.
  bool UpdateFileMetadata(const std::string& key, FileInfo info);
  // The storing step of UpdateFileMetadata, for a caller that holds mu exclusively: false when
  // key has no entry for stored descriptions.
  bool SetFileMetadata(const std::string& key, FileInfo info);
  // Forgets the stored description of key (a path found to be gone); returns whether there was
  // one. Takes mu exclusively.
  bool DropFileMetadata(const std::string& key);
  // Forgets the stored descriptions of key and of every key under it ("/" forgets all); returns
  // how many there were. Takes mu exclusively.
  size_t DropFileMetadataTree(const std::string& key);
  // Puts entry under key in Directories, replacing what was there. Takes mu exclusively.
  void SetDirectoryInfo(const std::string& key, Directory entry);

  // Claims the background refresh of key: false while another one runs, so that a busy stale
  // path starts one refresh rather than one per request. Each true is ended by endRefresh.
  bool beginRefresh(const std::string& key);
  void endRefresh(const std::string& key);

  // The index's clock.
  fs::Time Now() const { return clock_(); }

 private:
  Clock clock_;
  std::mutex refreshing_mu_;
  // Guarded by refreshing_mu_. Keys whose background refresh is running.
  std::unordered_set<std::string> refreshing_;
  // Guarded by mu. Entries that carry stored descriptions, by index key.
  std::unordered_map<std::string, Directory> described_;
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
  std::shared_ptr<Index> GetIndex(std::string_view root);

  // The root path: "/srv" until an index is created under a configured server root.
  std::string rootPath() const;

  // The index of the root path (GetIndex(rootPath()) in one step).
  std::shared_ptr<Index> rootIndex();

 private:
  std::shared_ptr<Index> findLocked(std::string_view root) const;

  std::function<std::string()> server_root_;
  Clock clock_;
  mutable std::shared_mutex indexesMutex_;
  // Guarded by indexesMutex_. Never shrinks.
  std::vector<std::shared_ptr<Index>> indexes_;
  // Guarded by indexesMutex_.
  std::string rootPath_ = "/srv";
};

// The process-wide registry, whose configured server root is that of settings::Config. It lives
// until the process ends.
IndexRegistry& Indexes();

// On the process-wide registry: Indexes().GetIndex(root), Indexes().rootPath().
std::shared_ptr<Index> GetIndex(std::string_view root);
std::string rootPath();

}  // namespace quenlow::files

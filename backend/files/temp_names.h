// The names of the server's own temporary files: uploads being received, copies being made,
// entries moved aside while they are replaced.
//
// Such a file lives beside its final place in a user's tree, so it must never show: listings,
// the index, archives and searches leave it out, and a start removes those an earlier run left
// behind (a run killed in the middle of an upload). A user may name his own files anything, so a
// temporary name carries proof that this server made it: the run that made it, authenticated
// with a secret key kept beside the database (the tag, an HMAC of the run, computed once per
// run, so making a name costs no cryptography), and a counter that keeps the names of one run
// apart. A name that merely looks alike (made by hand or uploaded) fails the check and stays an
// ordinary file.
//
//   .NAME.<run 8 hex><counter 12 hex><tag 16 hex>.quenlow-tmp
//
// NAME is the final name (cut to keep the whole within NAME_MAX), for the administrator who looks
// at the folder.
//
// Thread-safety: TempNames guards its key; any number of threads may use it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::files {

class TempNames {
 public:
  // A fresh random key and run.
  TempNames();

  // Replaces the key (the persistent one, read at start before any name is made).
  void UseKey(std::string key) EXCLUDES(mu_);

  // A new temporary name for a file whose final name is base.
  Result<std::string> Make(std::string_view base) const;

  // Whether name was made by this server under the current key, by any run.
  bool IsTemp(std::string_view name) const;
  // Whether name was made by this server in an earlier run (so nobody is still writing it).
  bool IsStale(std::string_view name) const;

  // This run's identifier (8 hex digits).
  const std::string& run() const { return run_; }

 private:
  // The hex part of a name of the right shape, or "".
  static std::string_view hexPart(std::string_view name);
  // The tag of a run under the current key ("" when it cannot be computed).
  std::string tag(std::string_view run) const EXCLUDES(mu_);
  std::string ownTag() const EXCLUDES(mu_);

  const std::string run_;
  mutable std::atomic<uint64_t> counter_{0};
  mutable sync::SharedMutex mu_;
  std::string key_ GUARDED_BY(mu_);
  std::string own_tag_ GUARDED_BY(mu_);
};

// The process-wide names, used by every writer and reader of user trees. Never destroyed.
TempNames& ServerTempNames();

// Shorthand for ServerTempNames().IsTemp(name).
bool IsTempName(std::string_view name);

// Reads the key kept in the file at path, creating it (0600, random) when it is missing, and
// gives it to ServerTempNames().
Error LoadTempNameKey(const std::string& path);

// What a sweep removed.
struct SweepStats {
  uint64_t removed = 0;
  uint64_t failed = 0;
};

// Removes, under the OS directory root, every entry with a stale temporary name (a directory with
// all it holds), without following links. Entries it cannot remove are counted and skipped.
SweepStats SweepStaleTemps(const std::string& root);

}  // namespace quenlow::files

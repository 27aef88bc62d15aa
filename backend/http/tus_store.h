// The partial resumable uploads, kept on disk outside every user's tree so that they survive a
// restart: for each upload, ID.info (who, where to, how long; JSON) and ID.data (the bytes
// received so far, whose length is the upload's offset; made 0664 before the umask, the bits the
// finished file keeps, inside the private folder).
//
// An upload belongs to the user who created it and to one destination path; any other user
// cannot see it. One that has made no progress for the expiry time (24 hours) is gone: it is
// refused when asked for and removed by Sweep.
//
// Thread-safety: TusStore holds only its folder and clock; any number of threads may use it.
// Appends to one upload are serialised by an exclusive flock(2) on its data file, taken without
// waiting (a second writer at the same moment is refused).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/error/error.h"
#include "platform/fs/fs.h"
#include "platform/io/io.h"
#include "platform/proc/unique_fd.h"

namespace quenlow::http {

// What an upload is for.
struct TusUpload {
  std::string id;
  uint64_t user = 0;
  // The destination inside the user's tree (cleaned).
  std::string path;
  uint64_t length = 0;
  bool override = false;
  // The client's Upload-Metadata, kept to be given back.
  std::string metadata;
};

// An upload opened for appending: its data file locked for this writer alone.
class TusWriter {
 public:
  TusWriter(proc::UniqueFd fd, uint64_t offset) : fd_(std::move(fd)), offset_(offset) {}
  uint64_t offset() const { return offset_; }
  // Appends in until it ends, at most limit bytes. Every byte that arrived is kept and counted
  // (a body that breaks off still moves the offset); more than limit bytes is an error with
  // nothing of this call kept. The data is flushed to the disk before Append returns.
  Error Append(io::Reader& in, uint64_t limit);
  // Whether the last Append failed because the body ran past its limit.
  bool overran() const { return overran_; }

 private:
  proc::UniqueFd fd_;
  uint64_t offset_;
  bool overran_ = false;
};

class TusStore {
 public:
  using Clock = std::function<fs::Time()>;
  static constexpr std::chrono::hours kExpiry{24};

  // dir must exist (0700). clock defaults to the system clock.
  explicit TusStore(std::string dir, Clock clock = {});

  // Records a new upload (its id drawn here) with no bytes yet.
  Result<TusUpload> Create(TusUpload upload);
  // The upload with id, when it exists and has not expired; ENOENT otherwise.
  Result<TusUpload> Load(const std::string& id) const;
  // The bytes received so far.
  Result<uint64_t> Offset(const std::string& id) const;
  // When the upload expires, from its last progress.
  Result<fs::Time> Expires(const std::string& id) const;
  // Opens the upload for appending; EBUSY while another writer holds it.
  Result<TusWriter> OpenWriter(const std::string& id) const;
  // The OS path of the received bytes (moved away when the upload completes).
  std::string DataPath(const std::string& id) const;
  // Forgets the upload and its bytes.
  Error Remove(const std::string& id) const;
  // Removes every expired upload (and stray halves of pairs); returns how many.
  int Sweep() const;

 private:
  std::string infoPath(const std::string& id) const;
  bool expired(const struct stat& data) const;

  std::string dir_;
  Clock clock_;
};

// Whether id has the shape of an upload id (32 lower-case hex digits).
bool IsTusID(std::string_view id);

}  // namespace quenlow::http

/*
 * Keeps each unfinished upload as two files in one directory, ID.data with the bytes and ID.info
 * with a JSON record. Progress is not stored separately: the data file's size is the offset and
 * its modification time starts the expiry period, so both survive a restart. Create makes the
 * pair, Load checks the id and returns the record, OpenWriter locks the data file for TusWriter to
 * append, and Remove or Sweep deletes the pair. Offset, Expires, OpenWriter and Remove do not
 * check the id themselves, so they need one already checked or made by Create.
 */
#include "backend/http/tus_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/crypto/hex.h"
#include "platform/crypto/random.h"
#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"

namespace quenlow::http {
namespace {

constexpr size_t kBuffer = 1 << 20;
constexpr size_t kIDBytes = 16;
// Info files are small; anything larger is not one of ours.
constexpr size_t kInfoMax = 64 * 1024;

// write may take less than asked: if 60 of 100 bytes go out, the pointer moves on by 60 and the
// loop writes the other 40.
Error writeAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::Os(errno, "write", path);
    }
    data += w;
    n -= size_t(w);
  }
  return {};
}

// Writes beside the target and renames over it, so a reader never finds a half-written record. The
// sync comes first so that the final name does not appear on disk ahead of the contents.
Error writeFileDurably(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  proc::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return Error::Os(errno, "open", tmp);
  if (Error err = writeAll(fd.get(), text.data(), text.size(), tmp); !err.ok()) return err;
  if (::fsync(fd.get()) != 0) return Error::Os(errno, "sync", tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Error::Os(errno, "rename", tmp);
  return {};
}

Result<std::string> readSmallFile(const std::string& path) {
  proc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Error::Os(errno, "open", path);
  std::string out(kInfoMax, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Os(errno, "read", path);
    }
    if (n == 0) break;
    got += size_t(n);
    // A full buffer counts as too large, even at exactly 64 KiB. The loop must stop here: a read
    // into zero remaining bytes would return 0 and pass for the end of the file.
    if (got == out.size()) return Error::New(path + ": too large for an upload record");
  }
  out.resize(got);
  return out;
}

std::string encode(const TusUpload& u) {
  boost::json::object o;
  o["user"] = u.user;
  o["path"] = u.path;
  o["length"] = u.length;
  o["override"] = u.override;
  o["metadata"] = u.metadata;
  return boost::json::serialize(o);
}

// A JSON number that is a whole non-negative count (the parser keeps small ones signed).
std::optional<uint64_t> unsignedOf(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return v->as_uint64();
  if (v->is_int64() && v->as_int64() >= 0) return uint64_t(v->as_int64());
  return std::nullopt;
}

Result<TusUpload> decode(const std::string& id, const std::string& text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  const Error bad = Error::New("upload " + id + ": damaged record");
  if (ec || !v.is_object()) return bad;
  const boost::json::object& o = v.as_object();
  const auto* user = o.if_contains("user");
  const auto* path = o.if_contains("path");
  const auto* length = o.if_contains("length");
  const auto* override = o.if_contains("override");
  const auto* metadata = o.if_contains("metadata");
  std::optional<uint64_t> user_id = unsignedOf(user), size = unsignedOf(length);
  if (!user_id || path == nullptr || !path->is_string() || !size || override == nullptr ||
      !override->is_bool() || metadata == nullptr || !metadata->is_string()) {
    return bad;
  }
  TusUpload u;
  u.id = id;
  u.user = *user_id;
  u.path = std::string(path->as_string());
  u.length = *size;
  u.override = override->as_bool();
  u.metadata = std::string(metadata->as_string());
  return u;
}

}  // namespace

// Admits just 32 lowercase hex digits, so an id from a request cannot hold a slash or dot that
// would lead out of the directory.
bool IsTusID(std::string_view id) {
  if (id.size() != kIDBytes * 2) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Appends pieces until the reader reports 0 bytes. With limit 6 at offset 4, a piece of 4 moves
// the offset to 8; a next piece of 3 would make 7, so the file is cut back to 4. After a read
// error, by contrast, the pieces already written stay and count.
Error TusWriter::Append(io::Reader& in, uint64_t limit) {
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  const uint64_t start = offset_;
  Error failed;
  for (;;) {
    Result<size_t> n = in.Read(buf.get(), kBuffer);
    if (!n.ok()) {
      failed = n.error();
      break;
    }
    if (*n == 0) break;
    if (offset_ - start + *n > limit) {
      // Beyond the declared length: nothing of this request counts.
      overran_ = true;
      offset_ = start;
      if (::ftruncate(fd_.get(), off_t(start)) != 0) return Error::Os(errno, "truncate", "");
      return Error::New("the body runs past the upload's length");
    }
    if (Error err = writeAll(fd_.get(), buf.get(), *n, ""); !err.ok()) {
      // What was written in part is cut back to the last whole piece.
      (void)!::ftruncate(fd_.get(), off_t(offset_));
      failed = err;
      break;
    }
    offset_ += *n;
  }
  // Runs after a failed read or write too, because the kept bytes are reported as the new offset.
  // An earlier error wins over a sync error.
  if (::fdatasync(fd_.get()) != 0 && failed.ok()) failed = Error::Os(errno, "sync", "");
  return failed;
}

TusStore::TusStore(std::string dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::string TusStore::infoPath(const std::string& id) const { return fs::Join(dir_, id + ".info"); }
std::string TusStore::DataPath(const std::string& id) const {
  return fs::Join(dir_, id + ".data");
}

// Measured from the last write, so each chunk prolongs the upload. At exactly kExpiry it is still
// alive.
bool TusStore::expired(const struct stat& data) const {
  return clock_() - fs::FromTimespec(data.st_mtim) > kExpiry;
}

Result<TusUpload> TusStore::Create(TusUpload upload) {
  Result<std::string> raw = crypto::RandomBytes(kIDBytes);
  if (!raw.ok()) return raw.error();
  upload.id = crypto::HexEncode(*raw);
  const std::string data = DataPath(upload.id);
  // O_EXCL refuses an existing file, so two uploads cannot share an id. Until the record follows,
  // Load fails for this id.
  proc::UniqueFd fd(::open(data.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664));
  if (!fd.valid()) return Error::Os(errno, "open", data);
  if (Error err = writeFileDurably(infoPath(upload.id), encode(upload)); !err.ok()) {
    ::unlink(data.c_str());
    return err;
  }
  return upload;
}

Result<TusUpload> TusStore::Load(const std::string& id) const {
  if (!IsTusID(id)) return Error::Os(ENOENT, "open", id);
  struct stat st;
  if (::stat(DataPath(id).c_str(), &st) != 0) return Error::Os(errno, "open", id);
  if (expired(st)) {
    (void)Remove(id);
    return Error::Os(ENOENT, "open", id);
  }
  Result<std::string> text = readSmallFile(infoPath(id));
  if (!text.ok()) return text.error();
  return decode(id, *text);
}

Result<uint64_t> TusStore::Offset(const std::string& id) const {
  struct stat st;
  if (::stat(DataPath(id).c_str(), &st) != 0) return Error::Os(errno, "stat", id);
  return uint64_t(st.st_size);
}

Result<fs::Time> TusStore::Expires(const std::string& id) const {
  struct stat st;
  if (::stat(DataPath(id).c_str(), &st) != 0) return Error::Os(errno, "stat", id);
  return fs::FromTimespec(st.st_mtim) + kExpiry;
}

Result<TusWriter> TusStore::OpenWriter(const std::string& id) const {
  const std::string path = DataPath(id);
  proc::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Error::Os(errno, "open", id);
  // LOCK_NB makes a second writer fail at once rather than wait, and EBUSY tells callers it was a
  // lock conflict. The lock goes when the descriptor moved into the TusWriter is closed.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return Error::Os(errno == EWOULDBLOCK ? EBUSY : errno, "lock", id);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::Os(errno, "stat", id);
  // The upload may have completed or gone between the open and the lock.
  if (st.st_nlink == 0) return Error::Os(ENOENT, "open", id);
  return TusWriter(std::move(fd), uint64_t(st.st_size));
}

// Missing files are no error, so removing twice works. Both unlinks are tried even if one fails,
// and the first failure is returned.
Error TusStore::Remove(const std::string& id) const {
  Error err;
  if (::unlink(infoPath(id).c_str()) != 0 && errno != ENOENT) err = Error::Os(errno, "remove", id);
  if (::unlink(DataPath(id).c_str()) != 0 && errno != ENOENT && err.ok()) {
    err = Error::Os(errno, "remove", id);
  }
  return err;
}

int TusStore::Sweep() const {
  DIR* dir = ::opendir(dir_.c_str());
  if (dir == nullptr) return 0;
  // Both files of a pair give the same id, so a set visits each upload once. Collecting first also
  // keeps deletions out of the directory scan.
  std::set<std::string> ids;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos && IsTusID(name.substr(0, dot))) {
      ids.emplace(name.substr(0, dot));
    }
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& id : ids) {
    struct stat data, info;
    const bool has_data = ::stat(DataPath(id).c_str(), &data) == 0;
    const bool has_info = ::stat(infoPath(id).c_str(), &info) == 0;
    // A pair cut in half by a crash during creation is removed once it is old enough that no
    // creation can still be under way.
    const bool stray = has_data != has_info && clock_() - fs::FromTimespec(
                                                   has_data ? data.st_mtim : info.st_mtim) >
                                                   std::chrono::minutes(10);
    // A lone data file 11 minutes old goes, one 9 minutes old stays. A complete pair is judged by
    // the data file's time alone.
    if ((has_data && has_info && expired(data)) || stray) {
      if (Remove(id).ok()) ++removed;
      (void)::unlink((infoPath(id) + ".new").c_str());
    }
  }
  return removed;
}

}  // namespace quenlow::http

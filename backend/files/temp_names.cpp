/*
 * Makes names for temporary files and recognises them later by recomputing a keyed tag from the
 * run written in the name. Make joins the run, a counter and the cached own_tag_; IsTemp takes the
 * hex part out again and compares tags, and IsStale also asks that the run is not this one.
 * LoadTempNameKey belongs before the first Make, because UseKey changes the tag and names made
 * under the former key stop matching. SweepStaleTemps removes what IsStale accepts, so it too
 * depends on the loaded key.
 */
#include "backend/files/temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/crypto/hex.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/random.h"
#include "platform/fs/os_tree.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace quenlow::files {
namespace {

constexpr std::string_view kSuffix = ".quenlow-tmp";
constexpr size_t kRunHex = 8;
constexpr size_t kCountHex = 12;
// 48 bits are 12 hex digits, so the counter fits kCountHex and the tag keeps its place in the
// name.
constexpr uint64_t kCounterMask = (uint64_t(1) << 48) - 1;
constexpr size_t kTagHex = 16;
// 8 + 12 + 16 = 36 digits. With two dots, the 12-character suffix and a base cut to 180, a name
// has at most 230 bytes.
constexpr size_t kHex = kRunHex + kCountHex + kTagHex;
// Leaves room for the rest of the name within NAME_MAX (255).
constexpr size_t kBaseMax = 180;
constexpr size_t kKeyBytes = 32;

std::string randomHex(size_t bytes) {
  Result<std::string> raw = crypto::RandomBytes(bytes);
  // The OS random source does not fail on Linux; a fixed value would only weaken the tag.
  return raw.ok() ? crypto::HexEncode(*raw) : std::string(bytes * 2, '0');
}

bool isLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

TempNames::TempNames() : run_(randomHex(kRunHex / 2)), key_(randomHex(kKeyBytes)) {
  own_tag_ = tag(run_);
}

void TempNames::UseKey(std::string key) {
  {
    sync::WriterLock lock(mu_);
    key_ = std::move(key);
  }
  // Computed between the two locks because tag takes mu_ itself.
  const std::string fresh = tag(run_);
  sync::WriterLock lock(mu_);
  own_tag_ = fresh;
}

// The key is copied under the lock, so the HMAC runs without holding it.
std::string TempNames::tag(std::string_view run) const {
  std::string key;
  {
    sync::ReaderLock lock(mu_);
    key = key_;
  }
  Result<std::string> mac = crypto::Hmac(crypto::HashAlgorithm::kSha256, key, run);
  if (!mac.ok()) return {};
  return crypto::HexEncode(*mac).substr(0, kTagHex);
}

std::string TempNames::ownTag() const {
  sync::ReaderLock lock(mu_);
  return own_tag_;
}

Result<std::string> TempNames::Make(std::string_view base) const {
  const std::string mac = ownTag();
  if (mac.empty()) return Error::New("cannot make a temporary name");
  // Unique within the run by the counter, across runs by the run (and O_EXCL where they are
  // created, for the rest).
  const uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed) & kCounterMask;
  return fmt::format(".{}.{}{:012x}{}{}", base.substr(0, kBaseMax), run_, n, mac, kSuffix);
}

// Measured from the end, so dots inside the base do not matter. The + 2 stands for the leading dot
// and the one before the digits, which must be two different characters. The result points into
// the storage behind name.
std::string_view TempNames::hexPart(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return {};
  name.remove_suffix(kSuffix.size());
  if (name.size() < kHex + 2 || name[name.size() - kHex - 1] != '.') return {};
  std::string_view hex = name.substr(name.size() - kHex);
  return isLowerHex(hex) ? hex : std::string_view();
}

bool TempNames::IsTemp(std::string_view name) const {
  std::string_view hex = hexPart(name);
  if (hex.empty()) return false;
  const std::string_view run = hex.substr(0, kRunHex);
  const std::string_view mac = hex.substr(kRunHex + kCountHex);
  // Names of this run use the cached tag; for another run the tag costs an HMAC per call.
  const std::string want = run == run_ ? ownTag() : tag(run);
  return !want.empty() && want == mac;
}

bool TempNames::IsStale(std::string_view name) const {
  return IsTemp(name) && hexPart(name).substr(0, kRunHex) != run_;
}

TempNames& ServerTempNames() {
  static TempNames* names = new TempNames();
  return *names;
}

bool IsTempName(std::string_view name) { return ServerTempNames().IsTemp(name); }

Error LoadTempNameKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    const std::string key = randomHex(kKeyBytes);
    const std::string tmp = path + ".new";
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return Error::Os(errno, "open", tmp);
    const bool written = ::write(out, key.data(), key.size()) == ssize_t(key.size()) &&
                         ::fsync(out) == 0;
    const int e = errno;
    ::close(out);
    if (!written) return Error::Os(e, "write", tmp);
    // Another process that raced us keeps its key: link refuses an existing name.
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      const int le = errno;
      ::unlink(tmp.c_str());
      return Error::Os(le, "link", path);
    }
    ::unlink(tmp.c_str());
    // Read back from the file, since after EEXIST the key there is not the one generated above.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return Error::Os(errno, "open", path);
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  const int e = errno;
  ::close(fd);
  if (n < 0) return Error::Os(e, "read", path);
  // A key file written above holds 64 hex characters; fewer than 16 bytes are refused.
  if (n < 16) return Error::New(fmt::format("{}: the key is too short", path));
  ServerTempNames().UseKey(std::string(buf, size_t(n)));
  return {};
}

namespace {

// Names are collected first and removed once the directory is closed, so the listing is not
// changed while it is read and no descriptor stays open through the recursion. A directory that
// cannot be opened is passed over without counting as failed.
void sweepDir(const std::string& path, SweepStats& stats) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> subdirs;
  std::vector<std::string> stale;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (ServerTempNames().IsStale(name)) {
      stale.emplace_back(name);
      continue;
    }
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems give no type. The lookup does not follow links, so a link to a directory
    // is not entered.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (is_dir) subdirs.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    if (Error err = fs::RemoveTree(fs::Join(path, name)); !err.ok()) {
      ++stats.failed;
      log::Printf("files: cannot remove the leftover %s: %v", fs::Join(path, name).c_str(), err);
    } else {
      ++stats.removed;
    }
  }
  for (const std::string& name : subdirs) sweepDir(fs::Join(path, name), stats);
}

}  // namespace

SweepStats SweepStaleTemps(const std::string& root) {
  SweepStats stats;
  sweepDir(root, stats);
  return stats;
}

}  // namespace quenlow::files

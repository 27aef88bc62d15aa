#include "backend/fileutils/receive.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "backend/files/temp_names.h"
#include "platform/fs/early_writeback.h"
#include "platform/fs/os_tree.h"
#include "platform/fs/path.h"
#include "platform/proc/unique_fd.h"
#include "platform/web/body.h"

namespace quenlow::fileutils {
namespace {

// Random names practically never collide; a few retries cover one that does.
constexpr int kTempAttempts = 8;
// A body this small is read onto the stack: most uploads are, and need no large buffer.
constexpr size_t kSmallBody = 16 << 10;

// A new file at a fresh temporary path beside dst; closed and removed on every way out, unless
// it was put in place.
class TempFile {
 public:
  explicit TempFile(std::string name) : name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Beside dst as it is written: a ".." after a linked folder means what the kernel makes of
  // it, so the path is not cleaned.
  Error Open(const std::string& dst, mode_t perm) {
    const auto [dir, base] = fs::Split(dst);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      Result<std::string> name = files::ServerTempNames().Make(base);
      if (!name.ok()) return name.error();
      std::string path = std::string(dir) + *name;
      int fd;
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(path);
        return {};
      }
      if (errno != EEXIST) return fail("open");
    }
    return Error::Os(EEXIST, "open", name_);
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }

  // An OS error of op on the file, named as the caller names it.
  Error fail(const char* op) const { return Error::Os(errno, op, name_); }

  Error Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail("close");
    return {};
  }

  // The file now lives elsewhere: nothing to remove.
  void Keep() { path_.clear(); }

 private:
  std::string name_;
  int fd_ = -1;
  std::string path_;
};

Error writeAll(const TempFile& file, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(file.fd(), data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return file.fail("write");
    }
    data += w;
    n -= size_t(w);
  }
  return {};
}

// Reads from in into buf until size bytes are there or in has ended (ended set then). A socket
// hands over what has arrived, often a few kilobytes: filling first keeps the disk's writes
// large.
Result<size_t> fill(io::Reader& in, char* buf, size_t size, bool& ended) {
  size_t filled = 0;
  while (filled < size) {
    Result<size_t> n = in.Read(buf + filled, size - filled);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      ended = true;
      break;
    }
    filled += *n;
  }
  return filled;
}

// Moves the pipe's n bytes into the file.
Error drainInto(const TempFile& file, int pipe_read, size_t n) {
  while (n > 0) {
    const ssize_t m = ::splice(pipe_read, nullptr, file.fd(), nullptr, n, SPLICE_F_MOVE);
    if (m < 0) {
      if (errno == EINTR) continue;
      return file.fail("write");
    }
    if (m == 0) return Error::Os(EIO, "write", file.name());  // the pipe held less than it said
    n -= size_t(m);
  }
  return {};
}

// A pipe for moving a body from the socket to the file, as large as the system lets one be.
struct BodyPipe {
  proc::UniqueFd read_end, write_end;
  size_t capacity = 0;

  // False when no pipe can be had (the process is out of descriptors, say).
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
    // A failure (a user over his share of pipe memory) keeps the default size.
    (void)::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(kReceivePiece));
    const int size = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    if (size <= 0) return false;
    capacity = static_cast<size_t>(size);
    return true;
  }
};

// The rest of a body that can be spliced, after head (already read): socket to pipe to file,
// never through this process's memory. False, with nothing moved, when the connection does
// not offer it or no pipe can be had (the body is read then).
Result<bool> spliceRest(const TempFile& file, web::SpliceableBody& body, std::string_view head,
                        fs::EarlyWriteback* ahead) {
  BodyPipe pipe;
  if (!pipe.Open()) return false;
  Result<size_t> n = body.Splice(pipe.write_end.get(), pipe.capacity);
  if (!n.ok() && Is(n.error(), web::ErrSpliceNotOffered)) return false;
  if (Error err = writeAll(file, head.data(), head.size()); !err.ok()) return err;
  if (ahead != nullptr) ahead->Wrote(head.size());
  for (;;) {
    if (!n.ok()) return n.error();
    if (*n == 0) return true;
    if (Error err = drainInto(file, pipe.read_end.get(), *n); !err.ok()) return err;
    if (ahead != nullptr) ahead->Wrote(*n);
    n = body.Splice(pipe.write_end.get(), pipe.capacity);
  }
}

// The rest of a body after head (already read), through a buffer, in writes of up to
// kReceivePiece.
Error readRest(const TempFile& file, io::Reader& in, std::string_view head,
               fs::EarlyWriteback* ahead) {
  std::unique_ptr<char[]> buf(new char[kReceivePiece]);
  std::memcpy(buf.get(), head.data(), head.size());
  size_t held = head.size();
  for (bool ended = false; !ended;) {
    Result<size_t> more = fill(in, buf.get() + held, kReceivePiece - held, ended);
    if (!more.ok()) return more.error();
    held += *more;
    if (Error err = writeAll(file, buf.get(), held); !err.ok()) return err;
    if (ahead != nullptr) ahead->Wrote(held);
    held = 0;
  }
  return {};
}

// Copies all of in into the file, starting the disk's writing of each window as it fills when
// the file will be flushed. A small body is read onto the stack and written at once; a larger
// one is spliced where the connection offers it, and read in large pieces otherwise.
Error copyBody(const TempFile& file, io::Reader& in, bool flushed) {
  bool ended = false;
  char small[kSmallBody];
  Result<size_t> first = fill(in, small, sizeof small, ended);
  if (!first.ok()) return first.error();
  const std::string_view head(small, *first);
  if (ended) return writeAll(file, head.data(), head.size());

  fs::EarlyWriteback writeback(file.fd());
  fs::EarlyWriteback* ahead = flushed ? &writeback : nullptr;
  if (auto* spliceable = dynamic_cast<web::SpliceableBody*>(&in)) {
    Result<bool> spliced = spliceRest(file, *spliceable, head, ahead);
    if (!spliced.ok()) return spliced.error();
    if (*spliced) return {};
  }
  return readRest(file, in, head, ahead);
}

// Gives the new file the permission bits and, where the process may, the owner of like.
Error takeOver(const TempFile& file, const struct stat& like) {
  struct stat now;
  if (::fstat(file.fd(), &now) == 0 && (now.st_uid != like.st_uid || now.st_gid != like.st_gid)) {
    // Only a privileged process may give the file back to its owner; otherwise it stays the
    // process's, as any new file would.
    const int rc = ::fchown(file.fd(), like.st_uid, like.st_gid);
    (void)rc;
  }
  if (::fchmod(file.fd(), like.st_mode & 0777) != 0) return file.fail("chmod");
  return {};
}

}  // namespace

Result<struct stat> Receive(const std::string& dst, io::Reader& in, const ReceiveOptions& opts) {
  TempFile tmp(opts.name.empty() ? dst : std::string(opts.name));
  // A replacement is private until it has taken the old file's bits.
  if (Error err = tmp.Open(dst, opts.like != nullptr ? 0600 : opts.perm); !err.ok()) return err;
  if (opts.like != nullptr) {
    if (Error err = takeOver(tmp, *opts.like); !err.ok()) return err;
  }
  if (Error err = copyBody(tmp, in, opts.sync); !err.ok()) return err;
  if (opts.sync) {
    // The bits and owner changed too: they are flushed with the data then.
    const int rc = opts.like != nullptr ? ::fsync(tmp.fd()) : ::fdatasync(tmp.fd());
    if (rc != 0) return tmp.fail("sync");
  }
  struct stat st;
  if (::fstat(tmp.fd(), &st) != 0) return tmp.fail("stat");
  if (Error err = tmp.Close(); !err.ok()) return err;
  if (opts.replace) {
    if (::rename(tmp.path().c_str(), dst.c_str()) != 0) return tmp.fail("rename");
  } else if (Error err = fs::RenameNoReplace(tmp.path(), dst); !err.ok()) {
    return err;
  }
  tmp.Keep();
  return st;
}

}  // namespace quenlow::fileutils

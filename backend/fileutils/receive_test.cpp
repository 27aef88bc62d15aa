#include "backend/fileutils/receive.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/testutil/temp_dir.h"
#include "platform/web/body.h"

namespace quenlow::fileutils {
namespace {

using ::testing::ElementsAre;

// A body of size bytes (byte i is i * 7 % 251), handed out in reads of at most chunk bytes; it
// fails with fault after fail_at bytes when that is set. Remembers the largest read asked for.
class Body final : public io::Reader {
 public:
  Body(size_t size, size_t chunk, std::optional<size_t> fail_at = std::nullopt)
      : size_(size), chunk_(chunk), fail_at_(fail_at) {}

  static char ByteAt(size_t i) { return static_cast<char>(i * 7 % 251); }
  static std::string Content(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = ByteAt(i);
    return s;
  }

  Result<size_t> Read(char* buf, size_t n) override {
    largest_ = std::max(largest_, n);
    if (fail_at_ && at_ >= *fail_at_) return Error::New("client went away");
    size_t give = std::min({n, chunk_, size_ - at_});
    if (fail_at_) give = std::min(give, *fail_at_ - at_);
    for (size_t i = 0; i < give; ++i) buf[i] = ByteAt(at_ + i);
    at_ += give;
    return give;
  }

  size_t largest() const { return largest_; }

 private:
  size_t size_;
  size_t chunk_;
  std::optional<size_t> fail_at_;
  size_t at_ = 0;
  size_t largest_ = 0;
};

// Body that also splices (as the network adapter's does for a plain socket): each Splice writes
// up to max of the next bytes, in pieces of at most chunk, into the pipe. Checks what the
// contract asks of the caller: an empty pipe and a max within its capacity.
class SpliceableBody final : public io::Reader, public web::SpliceableBody {
 public:
  SpliceableBody(size_t size, size_t chunk, bool offered, std::optional<size_t> fail_at)
      : bytes_(size, chunk, fail_at), chunk_(chunk), offered_(offered) {}

  Result<size_t> Read(char* buf, size_t n) override {
    ++reads_;
    return bytes_.Read(buf, n);
  }

  Result<size_t> Splice(int pipe_fd, size_t max) override {
    if (!offered_) return web::ErrSpliceNotOffered;
    int queued = -1;
    if (::ioctl(pipe_fd, FIONREAD, &queued) != 0 || queued != 0) caller_faults_++;
    const int capacity = ::fcntl(pipe_fd, F_GETPIPE_SZ);
    if (capacity <= 0 || max > static_cast<size_t>(capacity)) caller_faults_++;
    std::string piece(std::min(max, chunk_), '\0');
    Result<size_t> n = bytes_.Read(piece.data(), piece.size());
    if (!n.ok()) return n;
    ++splices_;
    if (::write(pipe_fd, piece.data(), *n) != static_cast<ssize_t>(*n)) caller_faults_++;
    return n;
  }

  int reads() const { return reads_; }
  int splices() const { return splices_; }
  int caller_faults() const { return caller_faults_; }

 private:
  Body bytes_;
  size_t chunk_;
  bool offered_;
  int reads_ = 0;
  int splices_ = 0;
  int caller_faults_ = 0;
};

std::string ReadOs(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Bodies of every size class (empty, within the first small piece, across it, across several
// large pieces, in small and large reads) arrive whole, in reads no larger than one piece, as a
// new file with the permission bits asked for, and nothing else is left in the folder.
TEST(ReceiveTest, BodiesOfEverySizeArriveWhole) {
  const struct {
    size_t size;
    size_t chunk;
  } cases[] = {
      {0, 1},
      {4096, 4096},
      {4096, 100},
      {16 << 10, 16 << 10},
      {(16 << 10) + 1, 7000},
      {kReceivePiece, 65536},
      {2 * kReceivePiece + 12345, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " in reads of " + std::to_string(c.chunk));
    testutil::TempDir dir("receive_test_");
    const std::string dst = dir.Path("f.bin");
    Body body(c.size, c.chunk);
    ReceiveOptions opts;
    opts.perm = 0640;
    Result<struct stat> st = Receive(dst, body, opts);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(static_cast<size_t>(st->st_size), c.size);
    EXPECT_EQ(st->st_mode & 0777, 0640u & ~Umask());
    EXPECT_TRUE(ReadOs(dst) == Body::Content(c.size));
    EXPECT_LE(body.largest(), kReceivePiece);
    EXPECT_THAT(Names(dir.path()), ElementsAre("f.bin"));
  }
}

// Without replace an existing file stays and the answer is EEXIST; with it the new content
// takes its place; with like, the new file takes the old one's permission bits and owner.
TEST(ReceiveTest, ExistingTargets) {
  testutil::TempDir dir("receive_test_");
  const std::string dst = dir.File("f.txt", "old");
  ASSERT_EQ(::chmod(dst.c_str(), 0604), 0);

  Body refused(10, 10);
  Result<struct stat> st = Receive(dst, refused, ReceiveOptions{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Errno(), EEXIST);
  EXPECT_EQ(ReadOs(dst), "old");

  Body replacing(10, 10);
  ReceiveOptions replace;
  replace.replace = true;
  replace.perm = 0600;
  st = Receive(dst, replacing, replace);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(ReadOs(dst), Body::Content(10));
  EXPECT_EQ(st->st_mode & 0777, 0600u & ~Umask());

  struct stat old;
  ASSERT_EQ(::chmod(dst.c_str(), 0654), 0);
  ASSERT_EQ(::stat(dst.c_str(), &old), 0);
  Body like_old(20000, 3000);
  ReceiveOptions keep = replace;
  keep.like = &old;
  st = Receive(dst, like_old, keep);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(ReadOs(dst), Body::Content(20000));
  EXPECT_EQ(st->st_mode & 07777, 0654u);
  EXPECT_EQ(st->st_uid, old.st_uid);
  EXPECT_EQ(st->st_gid, old.st_gid);
  EXPECT_NE(st->st_ino, old.st_ino);
  EXPECT_THAT(Names(dir.path()), ElementsAre("f.txt"));
}

// A body that fails, in its first small piece or after large pieces were written, leaves the
// target as it was (or absent), no temporary file, and its own error.
TEST(ReceiveTest, ABrokenBodyChangesNothing) {
  for (size_t fail_at : {size_t{0}, size_t{100}, size_t{3} * kReceivePiece + 5}) {
    SCOPED_TRACE(fail_at);
    testutil::TempDir dir("receive_test_");
    const std::string old = dir.File("old.txt", "old content");
    for (const bool replace : {false, true}) {
      const std::string dst = replace ? old : dir.Path("new.txt");
      Body body(4 * kReceivePiece, 1 << 20, fail_at);
      ReceiveOptions opts;
      opts.replace = replace;
      Result<struct stat> st = Receive(dst, body, opts);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), "client went away");
    }
    EXPECT_EQ(ReadOs(old), "old content");
    EXPECT_THAT(Names(dir.path()), ElementsAre("old.txt"));
  }
}

// Errors name the file as the caller asks; a missing folder is ENOENT before any byte is read.
TEST(ReceiveTest, ErrorsNameTheFileAsAsked) {
  testutil::TempDir dir("receive_test_");
  Body body(10, 10);
  ReceiveOptions opts;
  opts.name = "/docs/x.txt";
  Result<struct stat> st = Receive(dir.Path("missing/x.txt"), body, opts);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Errno(), ENOENT);
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("/docs/x.txt"));
  EXPECT_EQ(body.largest(), 0u);
}

// A body beyond the first small piece moves through a pipe where the connection offers it (the
// first piece read, the rest spliced, in order), and is read where it does not; a failure part
// way leaves nothing.
TEST(ReceiveTest, LargerBodiesAreSplicedWhereOffered) {
  const struct {
    size_t size;
    size_t chunk;
    bool offered;
    std::optional<size_t> fail_at;
  } cases[] = {
      {(16 << 10) + 1, 4096, true, std::nullopt},
      {3 * kReceivePiece + 7, 65536, true, std::nullopt},
      {3 * kReceivePiece + 7, 1 << 20, true, std::nullopt},
      {2 * kReceivePiece, 65536, false, std::nullopt},
      {3 * kReceivePiece, 65536, true, kReceivePiece + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.offered ? " spliced" : " read"));
    testutil::TempDir dir("receive_test_");
    const std::string dst = dir.Path("f.bin");
    SpliceableBody body(c.size, c.chunk, c.offered, c.fail_at);
    Result<struct stat> st = Receive(dst, body, ReceiveOptions{});
    EXPECT_EQ(body.caller_faults(), 0);
    if (c.fail_at) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), "client went away");
      EXPECT_TRUE(Names(dir.path()).empty());
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_TRUE(ReadOs(dst) == Body::Content(c.size));
    EXPECT_EQ(c.offered, body.splices() > 0);
    if (c.offered) {
      EXPECT_LE(body.reads(), 16);  // the first piece only
    }
    EXPECT_THAT(Names(dir.path()), ElementsAre("f.bin"));
  }
}

}  // namespace
}  // namespace quenlow::fileutils

/*
 * Keeps a tree of shared nodes in memory and serves path calls and open handles from it under one
 * reader/writer lock. Path calls turn their argument into a rooted, cleaned path, take the lock
 * and walk down from the root; those that add or drop an entry update the parent's map and its
 * modification time together. An open handle shares ownership of both the state and its node, so
 * it needs no path after the open. Errors carry the path as the caller wrote it, not the cleaned
 * one.
 */
#include "platform/fs/mem_fs.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "platform/fs/path.h"
#include "platform/sync/mutex.h"

namespace quenlow::fs {
namespace {

// One file or directory; files use data and directories use children. A node's name must equal its
// key in the parent's map, because Remove and Rename erase by that name. Nodes hold no pointer to
// their parent, so ownership runs downwards only and forms no cycle.
struct Node {
  std::string name;  // the element name; "" for the root
  FileMode mode;     // permission bits, plus kModeDir for directories
  Time mod_time;
  std::string data;
  // The transparent std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<Node>, std::less<>> children;

  bool IsDir() const { return mode.IsDir(); }
  FileStat Info() const {
    return FileStat{name, IsDir() ? 0 : static_cast<int64_t>(data.size()), mode, mod_time};
  }
};

Time Now() { return std::chrono::system_clock::now(); }

// The mode bits MemFs keeps from a caller's permission argument.
FileMode KeptPerm(FileMode perm) {
  // Bits outside this mask are dropped, so a caller passing kModeDir to OpenFile still gets a
  // plain file.
  return perm & (kModePerm | kModeSetuid | kModeSetgid | kModeSticky);
}

// The elements of a cleaned rooted path ("/" has none).
std::vector<std::string_view> Elements(std::string_view clean) {
  std::vector<std::string_view> out;
  // Starts past the leading slash. "/a/bc" gives "a" from 1 to 2, then "bc" from 3 to 5, and i = 6
  // ends the loop. The pieces are views, so the string behind clean must outlive them.
  size_t i = 1;
  while (i < clean.size()) {
    size_t end = clean.find('/', i);
    if (end == std::string_view::npos) end = clean.size();
    out.push_back(clean.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Adding the slash before cleaning makes an empty or relative argument rooted, so "" means the
// root and a leading ".." has nothing to climb to.
std::string Rooted(std::string_view path) { return Clean(std::string("/").append(path)); }

}  // namespace

// Every node of the tree is guarded by mu. The analysis checks that the walks and the open
// handles' node() and mutableNode() are reached under it; it cannot see a node itself.
struct MemFs::State {
  State() : root(std::make_shared<Node>()) {
    root->mode = kModeDir | 0755;
    root->mod_time = Now();
  }

  sync::SharedMutex mu;
  const std::shared_ptr<Node> root;

  // Looks up the node at a cleaned path.
  Result<std::shared_ptr<Node>> Find(std::string_view clean, const char* op,
                                     std::string_view path) const REQUIRES_SHARED(mu) {
    std::shared_ptr<Node> cur = root;
    for (std::string_view elem : Elements(clean)) {
      // Tested before the lookup so that passing through a file gives ENOTDIR and a missing name
      // gives ENOENT. OpenFile and Mkdir depend on the difference: they go on to create only after
      // ENOENT.
      if (!cur->IsDir()) return Error::Os(ENOTDIR, op, std::string(path));
      auto it = cur->children.find(elem);
      if (it == cur->children.end()) return Error::Os(ENOENT, op, std::string(path));
      cur = it->second;
    }
    return cur;
  }

  // The directory that holds the last element of a cleaned path other than "/".
  Result<std::shared_ptr<Node>> FindParent(std::string_view clean, const char* op,
                                           std::string_view path) const REQUIRES_SHARED(mu) {
    Result<std::shared_ptr<Node>> parent = Find(Dir(clean), op, path);
    if (!parent.ok()) return parent;
    // Find checks a node only before stepping below it, so the node it returns may be a file.
    // After this test callers can treat the result as a directory.
    if (!(*parent)->IsDir()) return Error::Os(ENOTDIR, op, std::string(path));
    return parent;
  }
};

namespace {

// An open handle on one node. Offset, flags and directory listing belong to the handle and are not
// protected by the lock, while the node's content is shared between handles and is reached under
// it.
class MemFile final : public File {
 public:
  MemFile(std::shared_ptr<MemFs::State> state, std::shared_ptr<Node> node, std::string name,
          int flags)
      : state_(std::move(state)), node_(std::move(node)), name_(std::move(name)), flags_(flags) {}

  const std::string& Name() const override { return name_; }

  Result<size_t> Read(char* buf, size_t n) override {
    Result<size_t> got = ReadAt(buf, n, offset_);
    if (got.ok()) offset_ += static_cast<int64_t>(*got);
    return got;
  }

  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    if (closed_) return Error::Os(EBADF, "read", name_);
    if (!readable()) return Error::Os(EBADF, "read", name_);
    if (off < 0) return Error::Os(EINVAL, "readat", name_);
    sync::ReaderLock lock(state_->mu);
    if (node().IsDir()) return Error::Os(EISDIR, "read", name_);
    const std::string& data = node().data;
    // At or past the end the result is zero bytes, not an error. The test must precede the
    // subtraction below, which would wrap round for a larger off. With 10 bytes of data, off 8 and
    // n 4, take is min(4, 2) = 2.
    if (static_cast<uint64_t>(off) >= data.size()) return size_t{0};
    size_t take = std::min(n, data.size() - static_cast<size_t>(off));
    std::memcpy(buf, data.data() + off, take);
    return take;
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (closed_) return Error::Os(EBADF, "seek", name_);
    int64_t base = 0;
    if (whence == Whence::kCurrent) {
      base = offset_;
    } else if (whence == Whence::kEnd) {
      sync::ReaderLock lock(state_->mu);
      base = node().IsDir() ? 0 : static_cast<int64_t>(node().data.size());
    }
    // A position past the end is accepted. A sum that overflows int64_t or falls below zero is
    // refused, and offset_ then keeps its old value.
    int64_t pos;
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0) {
      return Error::Os(EINVAL, "seek", name_);
    }
    offset_ = pos;
    return pos;
  }

  Error Write(std::string_view data) override {
    if (closed_ || !writable()) return Error::Os(EBADF, "write", name_);
    sync::WriterLock lock(state_->mu);
    std::string& content = mutableNode().data;
    // Moving to the end under the writer lock keeps two appending handles from overwriting each
    // other's bytes.
    if (flags_ & O_APPEND) offset_ = static_cast<int64_t>(content.size());
    size_t at = static_cast<size_t>(offset_);
    try {
      // resize fills a gap with zero bytes: 3 bytes of content, offset 5 and 2 new bytes grow it
      // to 7, with bytes 3 and 4 zero. The range replaced below then lies wholly inside the
      // string. If resize throws, the content is unchanged.
      if (content.size() < at + data.size()) content.resize(at + data.size());
    } catch (const std::exception&) {  // length_error or bad_alloc past a far seek
      return Error::Os(EFBIG, "write", name_);
    }
    content.replace(at, data.size(), data);
    offset_ += static_cast<int64_t>(data.size());
    mutableNode().mod_time = Now();
    return {};
  }

  Error Truncate(int64_t size) override {
    if (closed_) return Error::Os(EBADF, "truncate", name_);
    if (!writable() || size < 0) return Error::Os(EINVAL, "truncate", name_);
    sync::WriterLock lock(state_->mu);
    try {
      // Growing pads with zero bytes. offset_ stays where it was, even when the file becomes
      // shorter than that.
      mutableNode().data.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
      return Error::Os(EFBIG, "truncate", name_);
    }
    mutableNode().mod_time = Now();
    return {};
  }

  Result<FileStat> Stat() override {
    if (closed_) return Error::Os(EBADF, "stat", name_);
    sync::ReaderLock lock(state_->mu);
    // The name is the node's current one, so after a Rename it can differ from Name(), which keeps
    // the path given to the open.
    return node().Info();
  }

  Result<std::vector<FileStat>> ReadDir(int n) override {
    if (Error err = snapshot(); !err.ok()) return err;
    // With 5 entries and n = 2, successive calls give 2, 2, 1 and then 0 entries; n <= 0 gives all
    // that remain.
    size_t end = n <= 0 ? entries_.size() : std::min(entries_.size(), next_ + n);
    std::vector<FileStat> out(entries_.begin() + next_, entries_.begin() + end);
    next_ = end;
    return out;
  }

  Result<std::vector<std::string>> ReadDirNames(int n) override {
    Result<std::vector<FileStat>> entries = ReadDir(n);
    if (!entries.ok()) return entries.error();
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (FileStat& e : *entries) names.push_back(std::move(e.name));
    return names;
  }

  Error Close() override {
    if (closed_) return Error::Os(EBADF, "close", name_);
    closed_ = true;
    entries_.clear();
    return {};
  }

 private:
  bool readable() const { return (flags_ & O_ACCMODE) != O_WRONLY; }
  // The handle's file, under the tree's lock (held exclusively to change it).
  const Node& node() const REQUIRES_SHARED(state_->mu) { return *node_; }
  Node& mutableNode() REQUIRES(state_->mu) { return *node_; }
  bool writable() const { return (flags_ & O_ACCMODE) != O_RDONLY; }

  // The directory's entries as of the first read, as a directory stream would give them.
  Error snapshot() {
    if (closed_) return Error::Os(EBADF, "readdirent", name_);
    // The listing is taken once per handle, so entries added or removed between batches cannot
    // shift next_ and cause skips or repeats.
    if (taken_) return {};
    sync::ReaderLock lock(state_->mu);
    if (!node().IsDir()) return Error::Os(ENOTDIR, "readdirent", name_);
    entries_.reserve(node().children.size());
    for (const auto& [name, child] : node().children) entries_.push_back(child->Info());
    taken_ = true;
    return {};
  }

  const std::shared_ptr<MemFs::State> state_;
  const std::shared_ptr<Node> node_;  // reached through node() and mutableNode() only
  std::string name_;
  int flags_;
  int64_t offset_ = 0;
  bool closed_ = false;
  bool taken_ = false;
  std::vector<FileStat> entries_;
  size_t next_ = 0;
};

}  // namespace

MemFs::MemFs() : state_(std::make_shared<State>()) {}

Result<FileStat> MemFs::Stat(std::string_view path) {
  std::string clean = Rooted(path);
  sync::ReaderLock lock(state_->mu);
  Result<std::shared_ptr<Node>> node = state_->Find(clean, "stat", path);
  if (!node.ok()) return node.error();
  return (*node)->Info();
}

Result<std::unique_ptr<File>> MemFs::OpenFile(std::string_view path, int flags, FileMode perm) {
  std::string clean = Rooted(path);
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  // Held exclusively even for a read-only open, so that lookup, truncation and creation form one
  // step and two O_EXCL creates of the same path cannot both succeed.
  sync::WriterLock lock(state_->mu);
  std::shared_ptr<Node> node;
  Result<std::shared_ptr<Node>> found = state_->Find(clean, "open", path);
  if (found.ok()) {
    node = *found;
    // Comes before the directory test, so an exclusive create over a directory gives EEXIST rather
    // than EISDIR.
    if ((flags & O_CREAT) && (flags & O_EXCL)) return Error::Os(EEXIST, "open", std::string(path));
    if (node->IsDir() && (writable || (flags & O_CREAT))) {
      return Error::Os(EISDIR, "open", std::string(path));
    }
    if ((flags & O_TRUNC) && writable && !node->data.empty()) {
      node->data.clear();
      node->mod_time = Now();
    }
  } else {
    // ENOENT can mean the last element or one before it. FindParent settles which, and fails in
    // its turn when the directory itself is missing.
    if (found.error().Errno() != ENOENT || !(flags & O_CREAT)) return found.error();
    Result<std::shared_ptr<Node>> parent = state_->FindParent(clean, "open", path);
    if (!parent.ok()) return parent.error();
    node = std::make_shared<Node>();
    node->name = Base(clean);
    node->mode = KeptPerm(perm);
    node->mod_time = Now();
    (*parent)->children[node->name] = node;
    (*parent)->mod_time = node->mod_time;
  }
  return std::unique_ptr<File>(
      std::make_unique<MemFile>(state_, std::move(node), std::string(path), flags));
}

Error MemFs::Mkdir(std::string_view path, FileMode perm) {
  std::string clean = Rooted(path);
  sync::WriterLock lock(state_->mu);
  Result<std::shared_ptr<Node>> found = state_->Find(clean, "mkdir", path);
  if (found.ok()) return Error::Os(EEXIST, "mkdir", std::string(path));
  if (found.error().Errno() != ENOENT) return found.error();
  Result<std::shared_ptr<Node>> parent = state_->FindParent(clean, "mkdir", path);
  if (!parent.ok()) return parent.error();
  auto dir = std::make_shared<Node>();
  dir->name = Base(clean);
  dir->mode = kModeDir | KeptPerm(perm);
  dir->mod_time = Now();
  (*parent)->children[dir->name] = dir;
  (*parent)->mod_time = dir->mod_time;
  return {};
}

Error MemFs::MkdirAll(std::string_view path, FileMode perm) {
  std::string clean = Rooted(path);
  sync::WriterLock lock(state_->mu);
  // cur is a directory at every step. ENOTDIR can arise only before the first creation, since
  // everything below a new directory is new too, so a call that fails this way leaves the tree as
  // it was. "/" has no elements and succeeds.
  std::shared_ptr<Node> cur = state_->root;
  for (std::string_view elem : Elements(clean)) {
    auto it = cur->children.find(elem);
    if (it != cur->children.end()) {
      if (!it->second->IsDir()) return Error::Os(ENOTDIR, "mkdir", std::string(path));
      cur = it->second;
      continue;
    }
    auto dir = std::make_shared<Node>();
    dir->name = std::string(elem);
    dir->mode = kModeDir | KeptPerm(perm);
    dir->mod_time = Now();
    cur->children[dir->name] = dir;
    cur->mod_time = dir->mod_time;
    cur = dir;
  }
  return {};
}

Error MemFs::Remove(std::string_view path) {
  std::string clean = Rooted(path);
  // The root has no entry in a parent's map that could be erased.
  if (clean == "/") return Error::Os(EBUSY, "remove", std::string(path));
  sync::WriterLock lock(state_->mu);
  Result<std::shared_ptr<Node>> node = state_->Find(clean, "remove", path);
  if (!node.ok()) return node.error();
  if ((*node)->IsDir() && !(*node)->children.empty()) {
    return Error::Os(ENOTEMPTY, "remove", std::string(path));
  }
  Result<std::shared_ptr<Node>> parent = state_->FindParent(clean, "remove", path);
  if (!parent.ok()) return parent.error();
  (*parent)->children.erase((*node)->name);
  (*parent)->mod_time = Now();
  return {};
}

Error MemFs::Rename(std::string_view from, std::string_view to) {
  std::string src = Rooted(from);
  std::string dst = Rooted(to);
  auto fail = [&](int errnum) { return Error::Os(errnum, "rename", std::string(from)); };
  if (src == "/" || dst == "/") return fail(EBUSY);
  sync::WriterLock lock(state_->mu);
  Result<std::shared_ptr<Node>> node = state_->Find(src, "rename", from);
  if (!node.ok()) return node.error();
  Result<std::shared_ptr<Node>> src_parent = state_->FindParent(src, "rename", from);
  if (!src_parent.ok()) return src_parent.error();
  Result<std::shared_ptr<Node>> dst_parent = state_->FindParent(dst, "rename", from);
  if (!dst_parent.ok()) return dst_parent.error();
  std::string leaf = Base(dst);
  auto existing = (*dst_parent)->children.find(leaf);
  if (existing != (*dst_parent)->children.end()) {
    const std::shared_ptr<Node>& target = existing->second;
    // Both paths name the same entry, so nothing changes, not even the times. Without this return,
    // renaming a non-empty directory to itself would fail with ENOTEMPTY below.
    if (target == *node) return {};
    if ((*node)->IsDir() && !target->IsDir()) return fail(ENOTDIR);
    if (!(*node)->IsDir() && target->IsDir()) return fail(EISDIR);
    if (target->IsDir() && !target->children.empty()) return fail(ENOTEMPTY);
  }
  // A directory cannot move into itself.
  if (dst.size() > src.size() && dst.compare(0, src.size(), src) == 0 && dst[src.size()] == '/') {
    // Attaching it there would cut the subtree off from the root and make it own itself. From
    // "/a", the target "/a/b" is refused because dst[2] is a slash, while "/ab" passes because
    // dst[2] is 'b'.
    return fail(EINVAL);
  }
  std::shared_ptr<Node> moved = *node;
  (*src_parent)->children.erase(moved->name);
  // Changed only after the erase above, which needed the old name as its key. The assignment below
  // replaces a target that passed the checks.
  moved->name = leaf;
  (*dst_parent)->children[leaf] = moved;
  Time now = Now();
  (*src_parent)->mod_time = now;
  (*dst_parent)->mod_time = now;
  return {};
}

// Nodes store no access time, so that argument is ignored.
Error MemFs::Chtimes(std::string_view path, Time /*atime*/, Time mtime) {
  std::string clean = Rooted(path);
  sync::WriterLock lock(state_->mu);
  Result<std::shared_ptr<Node>> node = state_->Find(clean, "chtimes", path);
  if (!node.ok()) return node.error();
  (*node)->mod_time = mtime;
  return {};
}

}  // namespace quenlow::fs

/*
 * Opens, locks and maps one database file, hands out transactions on it and closes it again. Init
 * takes the lock, finds the page size, maps the file, picks the newer good meta and, for a
 * writable handle, loads the freelist. Begin copies the current meta and mapping into a
 * transaction; Grow, Remap and Publish replace file size, mapping and meta, and EndTx unregisters
 * the transaction. mu_ guards this state, and cv_ serves writers waiting their turn and Close.
 */
#include "backend/storage/kvfile/db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "backend/storage/kvfile/freelist.h"
#include "backend/storage/kvfile/mapping.h"
#include "backend/storage/kvfile/walker.h"

namespace quenlow::kvfile {
namespace {

// A power of two has one set bit, which ps & (ps - 1) clears: 4096 & 4095 is 0, while 5000 & 4999
// leaves 4992.
bool PageSizeOk(uint32_t ps) {
  return ps >= detail::kMinPageSize && ps <= detail::kMaxPageSize && (ps & (ps - 1)) == 0;
}

// Loops because pread may return fewer bytes than asked. End of file is not an error: the loop
// stops with *got below n, so the caller has to compare *got with what it needs.
Error ReadAt(int fd, uint8_t* buf, size_t n, uint64_t offset, const std::string& path,
             size_t* got) {
  *got = 0;
  while (*got < n) {
    ssize_t r = pread(fd, buf + *got, n - *got, off_t(offset + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::Os(errno, "read", path);
    }
    if (r == 0) break;
    *got += size_t(r);
  }
  return {};
}

// A meta fit to be the current one: valid, and pointing inside the file.
Error CheckMeta(const detail::Meta& m, uint32_t page_size, uint64_t file_size, int slot) {
  if (Error e = detail::ValidateMeta(m); !e.ok()) return e;
  auto bad = [&](const char* what) {
    return Wrapf(fmt::format("meta page {}: {}: %w", slot, what), ErrInvalid);
  };
  if (m.page_size != page_size) return bad("page size differs from the other meta");
  // hwm is one past the highest page id in use, and two metas and a root make 3 the minimum.
  // Dividing the file size avoids the overflow that hwm * page_size could have: 16384 bytes of
  // 4096-byte pages allow hwm up to 4.
  if (m.hwm < 3 || m.hwm > file_size / page_size) return bad("high water mark past the file");
  if (m.root < 2 || m.root >= m.hwm) return bad("root page out of range");
  if (m.freelist != detail::kNoFreelist && (m.freelist < 2 || m.freelist >= m.hwm)) {
    return bad("freelist page out of range");
  }
  return {};
}

}  // namespace

DB::DB(std::string path, const Options& options) : path_(std::move(path)), options_(options) {}

DB::~DB() { (void)Close(); }

Result<std::unique_ptr<DB>> DB::Open(const std::string& path, mode_t mode, const Options& options) {
  std::unique_ptr<DB> db(new DB(path, options));
  // On failure db is destroyed here, and its Close gives back the descriptor, and the lock with
  // it, if the file was opened.
  if (Error e = db->Init(mode); !e.ok()) return e;
  return db;
}

Error DB::Init(mode_t mode) {
  const bool ro = options_.read_only;
  fd_ = ::open(path_.c_str(), ro ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd_ < 0) return Error::Os(errno, "open", path_);
  // The lock comes before fstat: of two processes creating the same file, the second must see the
  // size the first one left, not an empty file to initialise again.
  if (Error e = detail::LockFile(fd_, !ro, options_.lock_timeout); !e.ok()) return e;

  struct stat st;
  if (fstat(fd_, &st) != 0) return Error::Os(errno, "stat", path_);
  auto size = uint64_t(st.st_size);
  if (size == 0) {
    if (ro) return ErrFileSizeTooSmall;
    if (Error e = InitEmptyFile(); !e.ok()) return e;
    size = 4 * uint64_t(page_size_);
  } else {
    auto ps = ReadPageSize(size);
    if (!ps.ok()) return ps.error();
    page_size_ = *ps;
  }
  // LoadMetas reads a meta at page_size_ in the mapping, so both meta pages have to lie inside the
  // file.
  if (size < 2 * uint64_t(page_size_)) return ErrFileSizeTooSmall;
  file_size_ = size;

  auto map_size = detail::MappingSize(size);
  if (!map_size.ok()) return map_size.error();
  auto map = detail::Mapping::Map(fd_, *map_size);
  if (!map.ok()) return map.error();
  map_ = std::move(*map);
  if (Error e = LoadMetas(); !e.ok()) return e;

  if (ro) return {};
  freelist_ = std::make_unique<detail::Freelist>();
  if (Error e = LoadFreelist(); !e.ok()) return e;
  if (meta_.freelist == detail::kNoFreelist) {
    // A file kept without a freelist gets one now, by an empty commit.
    return Update([](Tx&) { return Error(); });
  }
  return {};
}

// Lays out pages 0 and 1 as metas, 2 as an empty freelist and 3 as an empty leaf for the root,
// hence hwm 4. The metas get txids 0 and 1, so LoadMetas picks the second.
Error DB::InitEmptyFile() {
  uint32_t ps = options_.page_size ? options_.page_size : uint32_t(sysconf(_SC_PAGESIZE));
  if (!PageSizeOk(ps)) return Error::New(fmt::format("unsupported page size {}", ps));
  page_size_ = ps;
  std::vector<uint8_t> buf(4 * size_t(ps), 0);
  for (uint64_t i = 0; i < 2; ++i) {
    detail::Meta m;
    m.page_size = ps;
    m.root = 3;
    m.freelist = 2;
    m.hwm = 4;
    m.txid = i;
    detail::EncodeMetaPage(m, i, buf.data() + i * ps);
  }
  detail::WritePageHeader(buf.data() + 2 * ps, 2, detail::kFreelistPage, 0, 0);
  detail::WritePageHeader(buf.data() + 3 * ps, 3, detail::kLeafPage, 0, 0);
  if (Error e = detail::PWriteAll(fd_, buf.data(), buf.size(), 0, path_.c_str()); !e.ok()) return e;
  return Sync();
}

Result<uint32_t> DB::ReadPageSize(uint64_t file_size) {
  uint8_t buf[4096];
  size_t got = 0;
  if (Error e = ReadAt(fd_, buf, sizeof buf, 0, path_, &got); !e.ok()) return e;
  const size_t need = detail::kPageHeaderSize + detail::kMetaSize;
  if (got >= need) {
    detail::Meta m = detail::DecodeMeta(buf);
    if (detail::ValidateMeta(m).ok() && PageSizeOk(m.page_size)) return m.page_size;
  }
  // The first page is damaged: look for the second meta where each page size would put it.
  for (int i = 0; i < 15; ++i) {
    uint64_t offset = uint64_t(1024) << i;
    // In a 4096-byte file offsets 1024 and 2048 are tried, and 4096 ends the search. The first
    // test keeps the unsigned subtraction from wrapping.
    if (offset >= file_size || file_size - offset <= 1024) break;
    if (Error e = ReadAt(fd_, buf, need, offset, path_, &got); !e.ok()) return e;
    if (got < need) break;
    detail::Meta m = detail::DecodeMeta(buf);
    if (detail::ValidateMeta(m).ok() && PageSizeOk(m.page_size)) return m.page_size;
  }
  return ErrInvalid;
}

Error DB::LoadMetas() {
  const uint8_t* base = map_->data();
  detail::Meta m0 = detail::DecodeMeta(base);
  detail::Meta m1 = detail::DecodeMeta(base + page_size_);
  Error e0 = CheckMeta(m0, page_size_, file_size_, 0);
  Error e1 = CheckMeta(m1, page_size_, file_size_, 1);
  if (!e0.ok() && !e1.ok()) return e0;
  // The higher txid is the later commit; with one bad meta the other stands in, even if it is the
  // older.
  if (e0.ok() && e1.ok()) {
    meta_ = m0.txid > m1.txid ? m0 : m1;
  } else {
    meta_ = !e0.ok() ? m1 : m0;
  }
  return {};
}

Error DB::LoadFreelist() {
  if (meta_.freelist == detail::kNoFreelist) {
    // Every page that the tree does not use is free.
    Tx tx(this, false, meta_, map_, std::min(map_->size(), file_size_));
    tx.open_ = false;  // never registered; nothing to end
    std::vector<bool> used(meta_.hwm, false);
    used[0] = used[1] = true;
    Error e = detail::Walker(tx).MarkTreePages(&used);
    if (!e.ok()) return e;
    std::vector<uint64_t> free;
    for (uint64_t id = 2; id < meta_.hwm; ++id) {
      if (!used[id]) free.push_back(id);
    }
    freelist_->Reset(std::move(free));
    return {};
  }
  auto page = detail::LocatePage(map_->data(), std::min(map_->size(), file_size_), page_size_,
                                 meta_.hwm, meta_.freelist);
  if (!page.ok()) return page.error();
  return freelist_->Read(*page, meta_.hwm);
}

Result<std::unique_ptr<Tx>> DB::Begin(bool writable) {
  sync::UniqueLock lk(mu_);
  if (closed_ || fd_ < 0) return ErrDatabaseNotOpen;
  if (!writable) {
    // Registered under the same lock that reads meta_, so no writer can release this snapshot's
    // pages in between.
    ++readers_[meta_.txid];
    ++open_txs_;
    // The snapshot is taken; the transaction itself is built outside the lock, which every
    // reader and the writer share.
    const detail::Meta meta = meta_;
    // This reference keeps the mapping alive for the reader when Remap replaces map_.
    std::shared_ptr<const detail::Mapping> map = map_;
    const uint64_t limit = std::min(map_->size(), file_size_);
    lk.Unlock();
    return std::unique_ptr<Tx>(new Tx(this, false, meta, std::move(map), limit));
  }
  if (options_.read_only) return ErrDatabaseReadOnly;
  // A thread that still holds a write transaction would wait here for itself. Close wakes the wait
  // too, hence the second look at closed_.
  cv_.wait(lk.native(), [&]() REQUIRES(mu_) { return !writer_active_ || closed_; });
  if (closed_) return ErrDatabaseNotOpen;
  if (!poisoned_.ok()) return poisoned_;
  writer_active_ = true;
  ++open_txs_;
  // Pages freed by a transaction no open reader predates can be handed out again.
  uint64_t oldest =
      readers_.empty() ? meta_.txid : std::min(readers_.begin()->first, meta_.txid);
  // With meta_.txid 9 and readers at 7 and 9, oldest is 7.
  freelist_->Release(oldest);
  detail::Meta m = meta_;
  // Changes a copy: meta_ keeps its txid until Publish, so a rollback has nothing to undo here.
  m.txid += 1;
  return std::unique_ptr<Tx>(new Tx(this, true, m, map_, std::min(map_->size(), file_size_)));
}

void DB::EndTx(const Tx& tx) {
  sync::WriterLock lk(mu_);
  if (tx.writable()) {
    writer_active_ = false;
  } else if (auto it = readers_.find(tx.id()); it != readers_.end()) {
    if (--it->second == 0) readers_.erase(it);
  }
  --open_txs_;
  // Only a waiting writer (for the write lock) and Close (for the last transaction) wait on cv_;
  // a reader ending among others frees nothing either waits for. The notice goes out under the
  // lock: once Close sees no transaction left the DB may be destroyed.
  if (tx.writable() || open_txs_ == 0) cv_.notify_all();
}

void DB::Publish(const detail::Meta& meta) {
  sync::WriterLock lk(mu_);
  meta_ = meta;
  generation_.fetch_add(1, std::memory_order_release);
}

uint64_t DB::writerMapSize() const { return map_->size(); }

Error DB::Remap(uint64_t needed) {
  if (needed <= writerMapSize()) return {};
  auto size = detail::MappingSize(needed);
  if (!size.ok()) return size.error();
  auto map = detail::Mapping::Map(fd_, *size);
  if (!map.ok()) return map.error();
  sync::WriterLock lk(mu_);
  map_ = std::move(*map);
  return {};
}

Error DB::Grow(uint64_t needed) {
  if (needed <= writerFileSize()) return {};
  uint64_t size = detail::GrownFileSize(needed, writerMapSize());
  if (ftruncate(fd_, off_t(size)) != 0) return Error::Os(errno, "truncate", path_);
  if (!options_.no_sync && fsync(fd_) != 0) return Error::Os(errno, "sync", path_);
  sync::WriterLock lk(mu_);
  file_size_ = size;
  return {};
}

Error DB::Sync() {
  if (options_.no_sync) return {};
  if (fdatasync(fd_) != 0) return Error::Os(errno, "sync", path_);
  return {};
}

Error DB::View(const std::function<Error(Tx&)>& fn) {
  auto tx = Begin(false);
  if (!tx.ok()) return tx.error();
  (*tx)->managed_ = true;
  Error e = fn(**tx);
  (*tx)->managed_ = false;
  Error fault = (*tx)->err();
  (void)(*tx)->Rollback();
  return !fault.ok() ? fault : e;
}

Error DB::Update(const std::function<Error(Tx&)>& fn) {
  auto tx = Begin(true);
  if (!tx.ok()) return tx.error();
  (*tx)->managed_ = true;
  Error e = fn(**tx);
  (*tx)->managed_ = false;
  // A fault rolls back even when fn reports success, so nothing built on a failed read is
  // committed.
  if (!e.ok() || !(*tx)->err().ok()) {
    Error fault = (*tx)->err();
    (void)(*tx)->Rollback();
    return !fault.ok() ? fault : e;
  }
  return (*tx)->Commit();
}

Error DB::Close() {
  sync::UniqueLock lk(mu_);
  // Without closed_, a negative fd_ means the open itself failed; the destructor's call then
  // succeeds with nothing to do.
  if (fd_ < 0) return closed_ ? ErrDatabaseNotOpen : Error();
  // Set before waiting: new Begins are refused, and writers queued on cv_ wake and fail, so
  // open_txs_ can fall to 0.
  closed_ = true;
  generation_.fetch_add(1, std::memory_order_release);
  cv_.notify_all();
  cv_.wait(lk.native(), [&]() REQUIRES(mu_) { return open_txs_ == 0; });
  map_.reset();
  int fd = fd_;
  // Cleared before the call, so a failed close is not tried again on a descriptor number that may
  // be reused.
  fd_ = -1;
  if (::close(fd) != 0) return Error::Os(errno, "close", path_);
  return {};
}

}  // namespace quenlow::kvfile

// Decorating file trees: FsWrapper forwards every operation to another tree, so a decorator
// overrides only what it changes; CountingFs counts the calls that reach the tree, so a test can
// tell that an answer came from a cache without touching the files.
//
// Thread-safety: as safe as the wrapped tree; the counters are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/fs/fs.h"

namespace quenlow::fs {

class FsWrapper : public Fs {
 public:
  explicit FsWrapper(std::shared_ptr<Fs> base) : base_(std::move(base)) {}

  Fs& base() const { return *base_; }

  std::string_view Name() const override { return base_->Name(); }
  Result<FileStat> Stat(std::string_view path) override { return base_->Stat(path); }
  bool HasLstat() const override { return base_->HasLstat(); }
  Result<FileStat> Lstat(std::string_view path) override { return base_->Lstat(path); }
  Result<std::unique_ptr<File>> Open(std::string_view path) override { return base_->Open(path); }
  Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags, FileMode perm) override {
    return base_->OpenFile(path, flags, perm);
  }
  Error Mkdir(std::string_view path, FileMode perm) override { return base_->Mkdir(path, perm); }
  Error MkdirAll(std::string_view path, FileMode perm) override {
    return base_->MkdirAll(path, perm);
  }
  Error Remove(std::string_view path) override { return base_->Remove(path); }
  Error Rename(std::string_view from, std::string_view to) override {
    return base_->Rename(from, to);
  }
  Error Chtimes(std::string_view path, Time atime, Time mtime) override {
    return base_->Chtimes(path, atime, mtime);
  }
  Result<std::string> RealPath(std::string_view path) override { return base_->RealPath(path); }

 private:
  std::shared_ptr<Fs> base_;
};

class CountingFs final : public FsWrapper {
 public:
  enum Op {
    kStat,
    kLstat,
    kOpen,
    kOpenFile,
    kMkdir,
    kMkdirAll,
    kRemove,
    kRename,
    kChtimes,
    kRealPath,
    kNumOps
  };

  using FsWrapper::FsWrapper;

  // Calls of one operation since construction or the last Reset.
  int64_t Count(Op op) const { return counts_[op].load(); }
  // Calls of every operation that reads or changes the tree (RealPath is lexical and not
  // counted here).
  int64_t Touches() const;
  void Reset();

  Result<FileStat> Stat(std::string_view path) override;
  Result<FileStat> Lstat(std::string_view path) override;
  Result<std::unique_ptr<File>> Open(std::string_view path) override;
  Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags, FileMode perm) override;
  Error Mkdir(std::string_view path, FileMode perm) override;
  Error MkdirAll(std::string_view path, FileMode perm) override;
  Error Remove(std::string_view path) override;
  Error Rename(std::string_view from, std::string_view to) override;
  Error Chtimes(std::string_view path, Time atime, Time mtime) override;
  Result<std::string> RealPath(std::string_view path) override;

 private:
  void bump(Op op) { counts_[op].fetch_add(1); }

  std::array<std::atomic<int64_t>, kNumOps> counts_{};
};

}  // namespace quenlow::fs

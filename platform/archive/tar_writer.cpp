#include "platform/archive/tar_writer.h"

#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/archive/gzip_stream.h"
#include "platform/archive/member.h"
#include "platform/archive/snappy_stream.h"

namespace quenlow::archive {
namespace {

// Writes at least this large skip the gathering buffer.
constexpr size_t kDirectWrite = 16384;

// Frees an archive_entry on every way out.
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

Error LibarchiveError(struct archive* a, std::string_view op) {
  const char* msg = archive_error_string(a);
  return Error::New(fmt::format("tar: {}: {}", op, msg != nullptr ? msg : "unknown error"));
}

// Sets up the libarchive side of the chain.
Error Configure(struct archive* a, Format format) {
  auto check = [a](int rc, std::string_view op) -> Error {
    return rc == ARCHIVE_OK ? Error() : LibarchiveError(a, op);
  };
  if (Error err = check(archive_write_set_format_pax_restricted(a), "set format"); !err.ok())
    return err;
  switch (format) {
    case Format::kTarBz2:
      if (Error err = check(archive_write_add_filter_bzip2(a), "bzip2"); !err.ok()) return err;
      return check(archive_write_set_filter_option(a, "bzip2", "compression-level", "6"),
                   "bzip2 level");
    case Format::kTarXz:
      // xz's own default (6) needs about 95 MiB for its match finder; 3 keeps a download within
      // about 34 MiB for a ratio within a few percent of it.
      if (Error err = check(archive_write_add_filter_xz(a), "xz"); !err.ok()) return err;
      return check(archive_write_set_filter_option(a, "xz", "compression-level", "3"), "xz level");
    case Format::kTarLz4:
      if (Error err = check(archive_write_add_filter_lz4(a), "lz4"); !err.ok()) return err;
      return check(archive_write_set_filter_option(a, "lz4", "compression-level", "9"),
                   "lz4 level");
    default:
      return {};
  }
}

}  // namespace

TarWriter::TarWriter(io::Writer& out, std::unique_ptr<StreamFilter> filter)
    : sink_(filter ? filter.get() : &out), filter_(std::move(filter)) {}

Result<std::unique_ptr<TarWriter>> TarWriter::New(Format format, io::Writer& out,
                                                  sync::ThreadPool* pool) {
  std::unique_ptr<StreamFilter> filter;
  if (format == Format::kTarGz) {
    filter = std::make_unique<GzipStream>(out, pool, Z_DEFAULT_COMPRESSION);
  } else if (format == Format::kTarSz) {
    filter = std::make_unique<SnappyStream>(out);
  }
  std::unique_ptr<TarWriter> w(new TarWriter(out, std::move(filter)));
  ArchivePtr a(archive_write_new());
  if (!a) return Error::New("tar: cannot allocate the archive");
  if (Error err = Configure(a.get(), format); !err.ok()) return err;
  // No blocking: content is not copied into 10 KiB records, and the archive ends after its end
  // marker (padding after a compressed stream would be trailing garbage to its readers).
  if (archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK) {
    return LibarchiveError(a.get(), "set block size");
  }
  if (archive_write_open(a.get(), w.get(), nullptr, &TarWriter::WriteCallback, nullptr) !=
      ARCHIVE_OK) {
    Error err = !w->sink_err_.ok() ? w->sink_err_ : LibarchiveError(a.get(), "open");
    return err;
  }
  w->archive_ = a.release();
  return w;
}

TarWriter::~TarWriter() {
  if (!closed_ && archive_ != nullptr) (void)Close();
  if (archive_ != nullptr) archive_write_free(archive_);
}

la_ssize_t TarWriter::WriteCallback(struct archive* a, void* self, const void* buf, size_t n) {
  auto* w = static_cast<TarWriter*>(self);
  if (!w->sink_err_.ok()) return -1;
  std::string_view data(static_cast<const char*>(buf), n);
  Error err;
  if (n >= kDirectWrite) {
    err = w->FlushPending();
    if (err.ok()) err = w->sink_->Write(data);
  } else {
    w->pending_.append(data);
    if (w->pending_.size() >= kDirectWrite) err = w->FlushPending();
  }
  if (!err.ok()) {
    w->sink_err_ = err;
    archive_set_error(a, EIO, "%s", err.message().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

Error TarWriter::FlushPending() {
  if (pending_.empty()) return {};
  Error err = sink_->Write(pending_);
  pending_.clear();
  return err;
}

Error TarWriter::Failure(std::string_view op) {
  fatal_ = !sink_err_.ok() ? sink_err_ : LibarchiveError(archive_, op);
  return fatal_;
}

Error TarWriter::WriteHeader(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode) {
  EntryPtr entry(archive_entry_new());
  if (!entry) return Error::New("tar: cannot allocate an entry");
  std::string path(name);
  // The name's bytes are kept as given. Outside a UTF-8 locale libarchive cannot vouch for them
  // and marks non-ASCII names "hdrcharset=BINARY"; it must not be given a UTF-8-only name then,
  // which its pax writer dereferences as a missing locale form.
  archive_entry_copy_pathname(entry.get(), path.c_str());
  archive_entry_set_mode(entry.get(), mode);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
  int rc = archive_write_header(archive_, entry.get());
  if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return {};
  // A refused entry leaves the archive usable; anything worse ends it.
  if (rc == ARCHIVE_FAILED && sink_err_.ok()) return LibarchiveError(archive_, "write header");
  return Failure("write header");
}

Error TarWriter::AddDirectory(std::string_view name, int64_t mtime, uint32_t mode) {
  if (closed_) return ErrClosed;
  if (!fatal_.ok()) return fatal_;
  Result<std::string> clean = CleanMemberName(name);
  if (!clean.ok()) return clean.error();
  return WriteHeader(*clean + "/", 0, mtime, S_IFDIR | (mode & 07777));
}

Error TarWriter::AddFile(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode,
                         io::Reader& content) {
  if (closed_) return ErrClosed;
  if (!fatal_.ok()) return fatal_;
  Result<std::string> clean = CleanMemberName(name);
  if (!clean.ok()) return clean.error();
  if (Error err = WriteHeader(*clean, size, mtime, S_IFREG | (mode & 07777)); !err.ok()) return err;
  auto write = [this](std::string_view data) -> Error {
    while (!data.empty()) {
      la_ssize_t n = archive_write_data(archive_, data.data(), data.size());
      if (n <= 0) return Failure("write data");
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
  uint64_t copied = 0;
  Error read_err = CopyContent(content, size, write, &copied);
  if (!fatal_.ok()) return fatal_;
  // The header promised size bytes: a reader that ended or failed early is made up with zeros so
  // the members after this one stay where readers expect them.
  std::string zeros(std::min<uint64_t>(size - copied, 64 * 1024), '\0');
  while (copied < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size - copied, zeros.size()));
    if (Error err = write(std::string_view(zeros.data(), n)); !err.ok()) return err;
    copied += n;
  }
  if (archive_write_finish_entry(archive_) != ARCHIVE_OK) return Failure("finish entry");
  return read_err;
}

Error TarWriter::Close() {
  if (closed_) return ErrClosed;
  closed_ = true;
  if (!fatal_.ok()) return fatal_;
  if (archive_write_close(archive_) != ARCHIVE_OK) return Failure("close");
  if (Error err = FlushPending(); !err.ok()) return fatal_ = err;
  if (filter_) {
    if (Error err = filter_->Close(); !err.ok()) return fatal_ = err;
  }
  return {};
}

}  // namespace quenlow::archive

// Streaming archive writers: zip and tar (alone or compressed with gzip, bzip2, xz, LZ4 or the
// Snappy framing format), written onto any io::Writer as members are added.
//
// Members are added one at a time; a file's content is pulled from its reader in bounded chunks
// and compressed on the way, so memory stays bounded whatever the size of the tree (a zip writer
// also keeps its central directory, a few dozen bytes per member, until Close). Member names are
// relative, "/"-separated, and must not contain empty, "." or ".." elements.
//
// After the first failure of the output stream every call returns that failure: the archive is
// broken and the caller should stop. A file whose reader fails or ends before the promised size
// still leaves a well-formed archive (tar pads the member with zero bytes; zip records the bytes it
// got) and the call returns the error (ErrShortContent when the reader ended early).
//
// Thread-safety: a Writer is used by one thread at a time. Compressing writers may hand blocks to
// the workers of a shared pool (Options::pool); those never touch the output stream, which is
// written only from the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error/error.h"
#include "platform/io/io.h"
#include "platform/sync/thread_pool.h"

namespace quenlow::archive {

enum class Format { kZip, kTar, kTarGz, kTarBz2, kTarXz, kTarLz4, kTarSz };

// The file-name extension of an archive of the format, with its leading dot (".tar.gz").
std::string_view Extension(Format format);

// Returned by every call on a writer that has been closed.
inline const Error ErrClosed = Error::New("archive writer is closed");
// A file's reader ended before the size given for it.
inline const Error ErrShortContent = Error::New("file content is shorter than its size");

struct Options {
  // The workers that compress zip and tar.gz blocks (several workers still produce one standard
  // stream), shared with every other writer that uses the same pool: each writer at work gets its
  // turn. Null compresses on the calling thread. The pool must outlive the writer.
  sync::ThreadPool* pool = nullptr;
};

class Writer {
 public:
  // Finishes the archive if Close has not been called (its error is lost), then frees everything.
  virtual ~Writer() = default;

  // Adds a directory member. mtime is in Unix seconds; mode's permission bits are kept.
  virtual Error AddDirectory(std::string_view name, int64_t mtime, uint32_t mode) = 0;
  // Adds a regular file of size bytes read from content (exactly size bytes are taken).
  virtual Error AddFile(std::string_view name, uint64_t size, int64_t mtime, uint32_t mode,
                        io::Reader& content) = 0;
  // Writes the trailer and flushes every compression stream. The output stream stays open.
  virtual Error Close() = 0;
};

// A writer of the given format onto out, which must outlive the writer.
Result<std::unique_ptr<Writer>> NewWriter(Format format, io::Writer& out, Options options = {});

}  // namespace quenlow::archive

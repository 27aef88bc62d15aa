// Putting a stream of bytes (a request body) at a path so that nothing is ever seen half
// written: the bytes go into a new server temporary file beside the target (files::TempNames,
// never listed and swept at start), in large writes, are flushed to the disk, and the file
// appears at the target in one rename. When the stream fails or breaks off, the temporary goes
// and the target is untouched. Every upload and every save of a file's content goes through
// Receive (POST, PUT, WebDAV, tus's completion aside, which moves a file already whole).
//
//   fileutils::ReceiveOptions opts;
//   opts.replace = true;
//   Result<struct stat> st = fileutils::Receive("/srv/ann/a.txt", body, opts);
//
// Paths are operating-system paths; the caller has confined them to the user's scope.
//
// Thread-safety: a plain function without state. Concurrent writers of one target each land
// whole: the last rename wins, and no reader sees a mix.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/io/io.h"

namespace quenlow::fileutils {

// The most of a body held in memory at once, and the size of each write of it to the disk.
inline constexpr size_t kReceivePiece = size_t{1} << 20;

// How Receive stores a body.
struct ReceiveOptions {
  // Replace an existing file at dst (rename over it); otherwise an existing dst is EEXIST.
  bool replace = false;
  // Permission bits of the new file, before the umask (unless like is given).
  mode_t perm = 0664;
  // Flush the data to the disk before the file appears.
  bool sync = true;
  // The file being replaced, when the new one is to take its permission bits and, where the
  // process may set them, its owner and group. Its metadata is then flushed with the data.
  const struct stat* like = nullptr;
  // How errors name the file (dst when empty).
  std::string_view name;
};

// Streams in into a temporary file beside dst and, once in has ended, puts it at dst. Returns
// the report on the new file. The first error of in is returned as it is.
Result<struct stat> Receive(const std::string& dst, io::Reader& in, const ReceiveOptions& opts);

}  // namespace quenlow::fileutils

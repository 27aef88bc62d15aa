// Resource handlers: a logged-in user's access to his own file tree.
//
//   handle(resourceGetHandler, "/api/resources", &store, &server)  // describe a path as JSON
//   handle(resourcePutHandler, "/api/resources", &store, &server)  // replace a file's content
//   handle(diskUsage, "/api/usage", &store, &server)               // size and use of its disk
//
// The request path (prefix stripped by the frame) is the path inside the acting user's tree.
//
// A PUT never truncates the file it replaces: the body goes into a temporary file beside the
// real target (links followed) and is renamed over it only once the whole body has arrived and
// has been flushed, so a client that disconnects or a full disk leaves the old content whole.
// The body moves in pieces of at most kPutPieceSize (written to disk a whole piece at a time),
// so its length does not bound memory use. The
// replacement is a new file: it keeps the target's permission bits (and, where the process may
// set them, its owner and group), but other hard links to the old file keep the old content.
//
// Thread-safety: the handlers and writeFile keep no state and may run on any number of threads.
// Writes of the same file are not serialised: the last rename wins, and neither sees a mix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/fileutils/receive.h"
#include "backend/http/data.h"
#include "platform/error/error.h"
#include "platform/fs/fs.h"
#include "platform/io/io.h"
#include "platform/json/json.h"

namespace quenlow::http {

// The most of a PUT's body held at once, and the size of each write of it to disk.
inline constexpr size_t kPutPieceSize = fileutils::kReceivePiece;

// withUser around the description of the request path (listing for a directory, type and text
// content for a file) as the JSON form of files::FileInfo. A directory's listing carries the
// user's Sorting and keeps its entries in listed order. For anything else the query value
// "checksum" (when not empty) adds that digest: (400, success) for an algorithm other than
// md5, sha1, sha256 or sha512 (exact case), (500, err) when the file cannot be read. A missing
// path is 404, one a rule denies 403.
extern const handleFunc resourceGetHandler;

// withUser around the replacement of an existing file's content by the request body, inside
// the "save" hooks of the request's runner. (403, success) without the Modify permission or
// when a rule denies the path; (405, success) for a path ending in "/"; (404, success) for a
// missing path, nothing created; (500, err) when the path cannot be checked otherwise. Then the
// hooks' outcome mapped by errToStatus: a failing "before" command writes nothing; a failing
// write leaves the old file as it was and runs no "after" command. On a successful write the
// "ETag" header (modification time in nanoseconds and size, both lower-case hexadecimal, in
// double quotes) is set before the "after" commands run.
extern const handleFunc resourcePutHandler;

// withUser around the size of the file system holding the request path, as DiskUsageResponse;
// {"total":0,"used":0} for anything but a directory. A missing path is 404, one a rule denies
// 403, a tree without operating-system paths (nothing to measure) 500.
extern const handleFunc diskUsage;

// The reply of diskUsage, in bytes. JSON: {"total":N,"used":M}. Used counts every block not
// free, including the free ones reserved for the administrator as free.
struct DiskUsageResponse {
  uint64_t Total = 0;
  uint64_t Used = 0;

  static const json::Table<DiskUsageResponse>& JsonTable();
};

// The content of the existing file at path replaced by body inside the "save" hooks (Modify
// and the rules): what a PUT does, for every protocol that saves files. Sets "ETag".
Reply saveFile(web::ResponseWriter& w, data& d, const std::string& path, io::Reader& body);

// Puts the content of in at dst in tree: creates dst's directory and its parents (0775 before
// the umask), writes in into a new temporary file in the directory of the real target (links
// at the end of dst followed, also a dangling one, whose target is created), flushes it to
// disk, gives it the target's permission bits (0775 before the umask for a new file) and
// renames it over the target. Returns the report on the written file (named after dst's last
// element). On any failure the temporary file is removed and the target is untouched. A target
// that is a directory is the OS error EISDIR ("open <dst>: is a directory"); one that is neither
// a regular file nor a directory (pipe, socket, device) is refused ("open <dst>: not a regular
// file"). The first error of in is returned as it is. A file written on disk is reported to the
// index (files::PathsChanged), so that listings answered from stored descriptions show it.
Result<fs::FileStat> writeFile(fs::Fs& tree, std::string_view dst, io::Reader& in);

// The "ETag" of a written file: its modification time in nanoseconds and its size, both in
// lower-case hexadecimal, in double quotes.
std::string etagOf(const fs::FileStat& info);

// The sizes of image previews.
enum class PreviewSize : int { kThumb = 0, kBig = 1 };

// Preview size to name (0 "thumb", 1 "big") and back. Filled during static initialisation and
// only read afterwards; not for use from other static initialisers.
extern const std::unordered_map<PreviewSize, std::string> _PreviewSizeMap;
extern const std::unordered_map<std::string, PreviewSize> _PreviewSizeValue;

}  // namespace quenlow::http

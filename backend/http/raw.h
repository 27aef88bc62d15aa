// Raw download: the unchanged content of a file, or a directory (or a selection of items inside
// it) as an archive streamed into the reply as it is built.
//
//   handle(rawHandler, "/api/raw", &store, &server)   // the logged-in user's own tree
//   rawFileHandler(w, r, file)                         // any caller holding a file's description
//   rawDirHandler(w, r, d, dir)                        // d.user's tree is the one archived
//
// Query options: "files" (comma-separated items of a directory to archive; the whole directory
// when absent or empty), "algo" (the archive format, see parseQueryAlgorithm) and "inline"
// ("true" to show a file in the browser instead of saving it).
//
// Only regular files are ever opened for their content (after following links): opening a named
// pipe for reading waits for a writer, which would hold the request's thread for ever.
//
// Thread-safety: the handlers keep no state; each request works on its own data, reply and open
// files, so they may run on any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/files/file.h"
#include "backend/http/data.h"
#include "platform/archive/archive.h"
#include "platform/error/error.h"
#include "platform/io/io.h"
#include "platform/sync/thread_pool.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::http {

// withUser around the raw download of the request path in the acting user's tree: (202,
// success) for a user without the Download permission; the description's failure mapped by
// errToStatus (404 for a missing path, 403 for one a rule denies); for a named pipe only the
// "Content-Disposition" header and an empty 200 reply; else rawDirHandler or rawFileHandler.
extern const handleFunc rawHandler;

// Serves the content of the regular file file.Path of file.Fs, following links: "Content-
// Disposition" (setContentDisposition), "Cache-Control" "private", then ranges, conditional
// requests on file.ModTime and a "Content-Type" from file.Name or the content
// (web::ServeContent). (500, err) when the tree has no such regular file or it cannot be
// opened, nothing written; otherwise (0, success) whatever the serving did, as the reply has
// begun and can only be cut short.
Reply rawFileHandler(web::ResponseWriter& w, web::Request& r, const files::FileInfo& file);

// Streams the items of the directory file selected by "files" as an archive of the "algo"
// format, read from the tree of d.user (which must be set). The archive is named after the items'
// common directory (or file.Name when that is the root), with "_" in front for several items;
// "Content-Disposition" is set before the first byte. (500, err), nothing written, for a bad
// "files" or "algo" value or when the writer cannot be created. Once the archive has begun the
// status is 200: items that fail are logged ("Failed to archive %s: %v") and left out.
Reply rawDirHandler(web::ResponseWriter& w, web::Request& r, data& d, const files::FileInfo& file);

// Sets "Content-Disposition": "inline" when the query value "inline" is exactly "true", else
// "attachment; filename*=utf-8''" and file.Name escaped as a URL path segment (RFC 6266 with
// the RFC 5987 encoding).
void setContentDisposition(web::ResponseWriter& w, const web::Request& r,
                           const files::FileInfo& file);

// The full paths to archive from the query value "files" (already decoded once by the query
// parser), split at ",": each piece with "+" kept as a plus sign and percent escapes decoded
// once more, made absolute and clean, and joined to dir.Path; in the order given. An absent or
// empty value gives dir.Path alone. The first undecodable piece is the error.
Result<std::vector<std::string>> parseQueryFiles(const web::Request& r, const files::FileInfo& dir);

// The workers that compress every archive download (zip and tar.gz blocks): one per hardware
// thread, shared by all downloads, each of which gets its turn, so that N downloads at once share
// the cores instead of starting N sets of threads. The handlers are package-level values that run
// until the process ends, with no owner to hand them a pool, so the pool is made on the first
// archive (a function-local static) and never destroyed: a download may still run while the
// process ends.
sync::ThreadPool& archivePool();

// An archive format picked by "algo": its name extension and the writer format.
struct ArchiveFormat {
  std::string Extension;
  archive::Format Format;

  // A new writer of the format onto out, which must outlive it, compressing on archivePool().
  Result<std::unique_ptr<archive::Writer>> NewWriter(io::Writer& out) const;
};

// "format not implemented", for an "algo" value outside the table.
const Error& ErrFormatNotImplemented();

// The format named by the exact query value "algo": "", "zip" and "true" give zip; "tar",
// "targz", "tarbz2", "tarxz", "tarlz4" and "tarsz" the tar formats; anything else is
// ErrFormatNotImplemented.
Result<ArchiveFormat> parseQueryAlgorithm(const web::Request& r);

// name as a clean absolute path that never climbs above "/".
std::string slashClean(std::string_view name);

// Puts the item at path of d.user's tree, and for a directory everything below it, into writer;
// member names are relative to commonPath (an item equal to it is named by its base name, and a
// directory equal to it gets no member of its own). Items the rule check of d denies are left
// out silently, as are pipes, sockets and devices; links are followed, but a directory already
// being archived higher on the same path (a link to an ancestor) is an error instead of an
// endless descent. Failures below the item are logged and skipped; the item's own failure is
// returned.
Error addFile(archive::Writer& writer, data& d, const std::string& path,
              const std::string& commonPath);

}  // namespace quenlow::http

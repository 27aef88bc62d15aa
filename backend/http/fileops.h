// File operations on a logged-in user's tree: uploads, new folders, delete, rename (move) and
// copy, each inside the command hooks of its event.
//
//   POST   /api/resources/PATH                         new file from the body       Create
//   POST   /api/resources/PATH/                        new folder (parents made)     Create
//   DELETE /api/resources/PATH                         file, or folder and all in it Delete
//   PATCH  /api/resources/PATH?action=rename&destination=DEST                       Rename
//   PATCH  /api/resources/PATH?action=copy&destination=DEST                         Create
//
// override=true lets POST, rename and copy replace an existing destination (a POST that replaces
// a file also needs Modify, and so does a copy that replaces). Replies (the frame's plain text):
// 201 for a new file or folder, 200 for a replaced file or a finished delete, rename or copy
// (files with the "ETag" a PUT gives); 400 for a bad action or destination, 403 for a missing
// permission, a path a rule denies (the source, the destination, or anything inside a folder
// the operation takes along) or the scope root itself, 404 for a missing source, 409 when the
// destination exists, or a parent of it is a file.
//
// Every path is the request's path inside the user's tree, cleaned as the tree cleans it, so no
// spelling ("..", escapes, an absolute destination) leaves the scope. A folder cannot go into
// itself. The named entry is what is acted on: a symbolic link is removed, moved and copied as a
// link. The changes are atomic and lossless (fileutils/place.h) and are told to the file layer
// (files::PathsChanged) before the reply, so listings and searches show them at once.
//
// Events and their hook variables: "upload" (FILE the new entry), "delete" (FILE), "rename" and
// "copy" (FILE the source, DESTINATION the destination). A failing "before" command changes
// nothing.
//
// Thread-safety: the handlers keep no state.
#pragma once

#include <string>
#include <string_view>

#include "backend/http/data.h"
#include "platform/fs/fs.h"

namespace quenlow::http {

extern const handleFunc resourcePostHandler;
extern const handleFunc resourceDeleteHandler;
extern const handleFunc resourcePatchHandler;

// The operations behind the handlers, for every protocol that works on the same tree (WebDAV
// too): each makes its handler's permission checks, rule checks, hooks and file-layer reports,
// on paths inside the user's tree, and returns its handler's reply.
//   makeFolder   the folder at path and its parents ("upload", Create; override: an existing
//                folder is 200)
//   deleteEntry  the entry at path and all it holds ("delete", Delete)
//   moveOrCopy   path to destination ("rename" with Rename, or "copy" with Create; override
//                lets an existing destination be replaced)
//   copyFolderAlone  the copy of a folder without what it holds: an empty folder with its
//                permission bits at destination, as a "copy" (the rules are not asked about
//                the members, which stay behind); a file is copied as moveOrCopy copies it
Reply makeFolder(data& d, std::string_view path, bool override);
Reply deleteEntry(data& d, std::string_view path);
Reply moveOrCopy(data& d, std::string_view path, std::string_view destination, bool rename,
                 bool override);
Reply copyFolderAlone(data& d, std::string_view path, std::string_view destination,
                      bool override);

// Where an upload goes, once its checks passed.
struct UploadTarget {
  // The cleaned path inside the user's tree, and its OS path.
  std::string path;
  std::string os;
  // A file is there now (and the upload may replace it).
  bool exists = false;
};

// The checks of a file upload to path before any of the body is read: Create (and Modify to
// replace), the rules, a destination that exists without override or is a folder. (0, success)
// with out filled, or the refusal.
Reply checkUpload(data& d, std::string_view path, bool override, UploadTarget& out);

// Runs the "upload" hooks around store, which puts the new file at target.os and reports it;
// then tells the file layer and sets "ETag". Returns the reply: 201 for a new file, 200 for a
// replaced one.
Reply runUpload(web::ResponseWriter& w, data& d, const UploadTarget& target,
                const std::function<Result<struct stat>()>& store);

}  // namespace quenlow::http

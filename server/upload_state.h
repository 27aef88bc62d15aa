// The server's own state for uploads, kept beside the database and outside every user's tree:
// the key that marks the server's temporary file names, and the partial resumable uploads.
//
//   <database>.uploads/            0700
//     tempname.key                 0600, made on first start
//     tus/                         one pair of files per resumable upload
//
// Thread-safety: prepareUploadState runs once at start, before requests are served.
#pragma once

#include <string>

#include "platform/error/error.h"

namespace quenlow::server {

// The folder of the upload state of the database at database, and its folder of resumable
// uploads.
std::string uploadStateDir(const std::string& database);
std::string tusDir(const std::string& database);

// Makes the state folder, loads (or makes) the temporary-name key, and starts a background
// sweep of root that removes the temporary files an earlier run left behind.
Error prepareUploadState(const std::string& database, const std::string& root);

}  // namespace quenlow::server

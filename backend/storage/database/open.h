// Opening the database file for the programs that use it (the server and the command line),
// with the two failures people meet most said plainly.
//
// Thread-safety: plain functions.
#pragma once

#include <memory>
#include <string>

#include "backend/storage/recordstore/store.h"
#include "platform/error/error.h"

namespace quenlow::database {

struct OpenOptions {
  // Create the file when it is missing; otherwise a missing file fails ("no such database
  // file"), so that a mistyped path never leaves an empty database behind.
  bool create = false;
  bool read_only = false;
};

// Opens the file at path. Errors name the path: "PATH: in use by another process; is a server
// running?" when the lock is held elsewhere, "PATH: no such database file" when it is missing
// and create is off, "PATH: " and the store's message otherwise.
Result<std::shared_ptr<recordstore::Store>> OpenFile(const std::string& path,
                                                     OpenOptions options = {});

}  // namespace quenlow::database

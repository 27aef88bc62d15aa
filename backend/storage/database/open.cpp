/*
 * Opens the record store at a path, first checking that the file exists unless it may be created.
 */
#include "backend/storage/database/open.h"

#include <sys/stat.h>

#include <cerrno>

#include "backend/storage/kvfile/errors.h"

namespace quenlow::database {

Result<std::shared_ptr<recordstore::Store>> OpenFile(const std::string& path,
                                                     OpenOptions options) {
  struct stat st;
  if (!options.create && stat(path.c_str(), &st) != 0) {
    // Stat can fail for other reasons, such as a directory that may not be searched, so only
    // ENOENT is reported as missing.
    if (errno == ENOENT) return Error::New(path + ": no such database file");
    return Error::Os(errno, "stat", path);
  }
  Result<std::unique_ptr<recordstore::Store>> db =
      recordstore::Store::Open(path, {.read_only = options.read_only});
  if (!db.ok()) {
    if (Is(db.error(), kvfile::ErrTimeout)) return Error::New(path + ": " + kvfile::kInUseMessage);
    return Error::WithMessage(path + ": " + db.error().message(), db.error());
  }
  return std::shared_ptr<recordstore::Store>(std::move(*db));
}

}  // namespace quenlow::database

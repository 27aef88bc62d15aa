/*
 * Prepares the upload folders beside the database, then the key for temporary names, and last
 * starts the sweep of leftovers. A failure in the folders or the key is returned to the caller,
 * while a sweep that cannot start is only logged. The sweep runs detached and may still be working
 * after prepareUploadState has returned.
 */
#include "server/upload_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "backend/files/temp_names.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace quenlow::server {
namespace {

// EEXIST is also reported for a file or a link at path, hence the second look; lstat does not
// follow links, so even a link to a folder is refused with ENOTDIR.
Error makePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error::Os(errno, "mkdir", path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Error::Os(errno, "stat", path);
  if (!S_ISDIR(st.st_mode)) return Error::Os(ENOTDIR, "mkdir", path);
  return {};
}

}  // namespace

std::string uploadStateDir(const std::string& database) { return database + ".uploads"; }
std::string tusDir(const std::string& database) {
  return fs::Join(uploadStateDir(database), "tus");
}

Error prepareUploadState(const std::string& database, const std::string& root) {
  const std::string dir = uploadStateDir(database);
  if (Error err = makePrivateDir(dir); !err.ok()) return err;
  if (Error err = makePrivateDir(tusDir(database)); !err.ok()) return err;
  if (Error err = files::LoadTempNameKey(fs::Join(dir, "tempname.key")); !err.ok()) return err;
  try {
    // Touches only its own copy of the root and the process-wide names and logger.
    std::thread([root] {
      files::SweepStats stats = files::SweepStaleTemps(root);
      if (stats.removed > 0 || stats.failed > 0) {
        log::Printf("files: removed %d temporary files left by an earlier run (%d could not be)",
                    int(stats.removed), int(stats.failed));
      }
    }).detach();
  } catch (const std::system_error& e) {
    log::Printf("files: cannot start the sweep of temporary files: %s", e.what());
  }
  return {};
}

}  // namespace quenlow::server

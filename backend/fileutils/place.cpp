#include "backend/fileutils/place.h"

#include <stdio.h>

#include <cerrno>

#include "backend/files/temp_names.h"
#include "platform/fs/os_tree.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace quenlow::fileutils {
namespace {

Error renameOs(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::Os(errno, "rename", from);
  return {};
}

// Removes what is left of a replaced or abandoned entry; a failure only leaves a temporary that
// the next start sweeps.
void discard(const std::string& temp) {
  if (Error err = fs::RemoveTree(temp); !err.ok() && err.Errno() != ENOENT) {
    log::Printf("files: cannot remove %s: %v", temp.c_str(), err);
  }
}

}  // namespace

Result<std::string> TempBeside(const std::string& os_path) {
  const std::string clean = fs::Clean(os_path);
  Result<std::string> name = files::ServerTempNames().Make(fs::Base(clean));
  if (!name.ok()) return name.error();
  return fs::Join(fs::Dir(clean), *name);
}

Error Place(const std::string& from, const std::string& dst, bool replace) {
  if (!replace) return fs::RenameNoReplace(from, dst);
  Error swapped = fs::RenameExchange(from, dst);
  if (swapped.ok()) {
    // from now names the old entry: out of sight first, then gone.
    const bool hidden = files::IsTempName(fs::Base(fs::Clean(from)));
    std::string old = from;
    if (!hidden) {
      Result<std::string> aside = TempBeside(from);
      if (aside.ok() && renameOs(from, *aside).ok()) old = *aside;
    }
    discard(old);
    return {};
  }
  // Nothing to swap with: the destination went meanwhile.
  if (swapped.Errno() == ENOENT) return fs::RenameNoReplace(from, dst);
  if (swapped.Errno() != ENOTSUP) return swapped;
  // No swap on this file system: the old entry steps aside, and comes back if the new one
  // cannot take its place.
  Result<std::string> aside = TempBeside(dst);
  if (!aside.ok()) return aside.error();
  if (Error err = renameOs(dst, *aside); !err.ok()) return err;
  if (Error err = fs::RenameNoReplace(from, dst); !err.ok()) {
    (void)renameOs(*aside, dst);
    return err;
  }
  discard(*aside);
  return {};
}

Error Remove(const std::string& os_path) {
  Result<std::string> aside = TempBeside(os_path);
  if (!aside.ok()) return aside.error();
  if (Error err = fs::RenameNoReplace(os_path, *aside); !err.ok()) return err;
  if (Error err = fs::RemoveTree(*aside); !err.ok()) {
    if (Error back = fs::RenameNoReplace(*aside, os_path); !back.ok()) {
      log::Printf("files: cannot put back %s: %v", os_path.c_str(), back);
    }
    return err;
  }
  return {};
}

Error Copy(const std::string& src, const std::string& dst, bool replace) {
  Result<std::string> temp = TempBeside(dst);
  if (!temp.ok()) return temp.error();
  Result<fs::CopyStats> copied = fs::CopyTree(src, *temp);
  if (!copied.ok()) {
    discard(*temp);
    return copied.error();
  }
  if (Error err = Place(*temp, dst, replace); !err.ok()) {
    discard(*temp);
    return err;
  }
  return {};
}

Error Move(const std::string& src, const std::string& dst, bool replace) {
  Error err = Place(src, dst, replace);
  if (err.Errno() != EXDEV) return err;
  if (Error copied = Copy(src, dst, replace); !copied.ok()) return copied;
  return fs::RemoveTree(src);
}

}  // namespace quenlow::fileutils

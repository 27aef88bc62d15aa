#include "backend/http/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "backend/files/changes.h"
#include "backend/files/temp_names.h"
#include "backend/fileutils/place.h"
#include "backend/http/auth.h"
#include "backend/http/resource.h"
#include "backend/http/utils.h"
#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"

namespace quenlow::http {
namespace {

constexpr fs::FileMode kNewDirPerm = 0775;

// The status of a failed operation: a parent that is a file, or a file where a folder is
// wanted, is a conflict; the rest as errToStatus says.
int opStatus(const Error& err) {
  const int e = err.Errno();
  if (e == ENOTDIR || e == EISDIR || e == ENOTEMPTY) return 409;
  return errToStatus(err);
}

Reply failed(const Error& err) { return {opStatus(err), err}; }

// A path of the user's tree and its OS path.
struct Located {
  std::string path;
  std::string os;
};

Result<Located> locate(const data& d, std::string_view path) {
  if (!d.user->Fs) return Error::New("user " + d.user->Username + " has no file tree");
  Located out;
  out.path = fs::Join("/", path);
  Result<std::string> os = d.user->Fs->RealPath(out.path);
  if (!os.ok()) return os.error();
  out.os = std::move(*os);
  return out;
}

// lstat(2): the entry itself, a link not followed. False when there is none.
bool entryAt(const std::string& os, struct stat& st) { return ::lstat(os.c_str(), &st) == 0; }

bool anyRules(const data& d) {
  const auto& global_rules = d.settings.stored().Rules;
  const bool global = global_rules && !global_rules->empty();
  const bool own = d.user->Rules && !d.user->Rules->empty();
  return global || own;
}

// Whether the rules allow every path inside the folder at os (tree path path). Links are not
// followed; an unreadable folder counts as allowed, since the operation itself will fail there.
bool allowsEverythingUnder(data& d, const std::string& path, const std::string& os) {
  int fd = ::open(os.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return true;
  }
  std::vector<std::string> subdirs;
  bool allowed = true;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || files::IsTempName(name)) continue;
    const std::string child = fs::Join(path, name);
    if (!d.Check(child)) {
      allowed = false;
      break;
    }
    struct stat st;
    if (::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      subdirs.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (size_t i = 0; allowed && i < subdirs.size(); ++i) {
    allowed = allowsEverythingUnder(d, fs::Join(path, subdirs[i]), fs::Join(os, subdirs[i]));
  }
  return allowed;
}

// The rules allow the entry and, for a folder, all it holds.
bool rulesAllow(data& d, const Located& at, const struct stat& st) {
  if (!d.Check(at.path)) return false;
  if (!S_ISDIR(st.st_mode) || !anyRules(d)) return true;
  return allowsEverythingUnder(d, at.path, at.os);
}

bool overrideAsked(const web::Request& r) { return r.Query().Get("override") == "true"; }

// The highest folder above os that does not exist yet (the first one MkdirAll of its parent
// would make), or os itself when its parent exists: the path whose change the file layer must
// hear of, so that the listing above it shows the new folders too.
std::string changedRoot(const std::string& os) {
  std::string top = os;
  std::string dir = fs::Dir(os);
  struct stat st;
  while (dir != top && dir != "/" && ::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    top = dir;
    dir = fs::Dir(dir);
  }
  return top;
}

// Makes the folder that will hold at (and its parents) through the user's tree.
Error makeParents(const data& d, const Located& at) {
  return d.user->Fs->MkdirAll(fs::Dir(at.path), kNewDirPerm);
}

Reply createFolder(data& d, const Located& at, bool override) {
  struct stat st;
  if (entryAt(at.os, st)) {
    if (S_ISDIR(st.st_mode) && override) return {200, {}};
    return {409, {}};
  }
  bool made = false;
  Error err = d.runner().RunHook(
      [&]() -> Error {
        const std::string changed = changedRoot(at.os);
        if (Error e = d.user->Fs->MkdirAll(at.path, kNewDirPerm); !e.ok()) return e;
        made = true;
        files::PathsChanged({changed});
        return {};
      },
      "upload", at.path, "", *d.user);
  if (!err.ok()) return failed(err);
  return {made ? 201 : 200, {}};
}

Reply resourcePost(web::ResponseWriter& w, web::Request& r, data& d) {
  if (!d.user->Perm.Create) return {403, {}};
  const bool override = overrideAsked(r);
  const bool folder = r.url.path.empty() || r.url.path.ends_with('/');
  if (folder) {
    return makeFolder(d, r.url.path, override);
  }
  UploadTarget target;
  if (Reply refused = checkUpload(d, r.url.path, override, target); refused.status != 0) {
    return refused;
  }
  io::StringReader empty("");
  io::Reader& body = r.body ? *r.body : empty;
  return runUpload(w, d, target, [&]() -> Result<struct stat> {
    fileutils::ReceiveOptions opts;
    opts.replace = override;
    return fileutils::Receive(target.os, body, opts);
  });
}

Reply resourceDelete(web::ResponseWriter&, web::Request& r, data& d) {
  return deleteEntry(d, r.url.path);
}

Reply resourcePatch(web::ResponseWriter&, web::Request& r, data& d) {
  const web::Values query = r.Query();
  const std::string action = query.Get("action");
  const bool rename = action == "rename";
  if (!rename && action != "copy") return {400, {}};
  if (!(rename ? d.user->Perm.Rename : d.user->Perm.Create)) return {403, {}};
  const std::string destination = query.Get("destination");
  if (destination.empty()) return {400, {}};
  const bool override = query.Get("override") == "true";

  return moveOrCopy(d, r.url.path, destination, rename, override);
}

}  // namespace

Reply makeFolder(data& d, std::string_view path, bool override) {
  if (!d.user->Perm.Create) return {403, {}};
  Result<Located> at = locate(d, path);
  if (!at.ok()) return {500, at.error()};
  if (!d.Check(at->path)) return {403, {}};
  return createFolder(d, *at, override);
}

Reply deleteEntry(data& d, std::string_view path) {
  if (!d.user->Perm.Delete) return {403, {}};
  Result<Located> at = locate(d, path);
  if (!at.ok()) return {500, at.error()};
  if (at->path == "/") return {403, {}};
  if (!d.Check(at->path)) return {403, {}};
  struct stat st;
  if (!entryAt(at->os, st)) return {404, {}};
  if (!rulesAllow(d, *at, st)) return {403, {}};
  Error err = d.runner().RunHook(
      [&]() -> Error {
        if (Error e = fileutils::Remove(at->os); !e.ok()) return e;
        files::PathsChanged({at->os});
        return {};
      },
      "delete", at->path, "", *d.user);
  if (!err.ok()) return failed(err);
  return {200, {}};
}

namespace {

// Where a move or copy goes, once its checks passed.
struct Transfer {
  Located src;
  Located dst;
  bool exists = false;  // something is at dst now (and may be replaced)
};

// The checks of a move or copy. members: what a folder holds goes along, so the rules must
// allow all of it.
Reply checkTransfer(data& d, std::string_view path, std::string_view destination, bool rename,
                    bool override, bool members, Transfer& out) {
  if (!(rename ? d.user->Perm.Rename : d.user->Perm.Create)) return {403, {}};
  Result<Located> src = locate(d, path);
  if (!src.ok()) return {500, src.error()};
  Result<Located> dst = locate(d, destination);
  if (!dst.ok()) return {500, dst.error()};
  // The scope root can neither move nor be replaced.
  if ((rename && src->path == "/") || dst->path == "/") return {403, {}};
  if (!d.Check(src->path) || !d.Check(dst->path)) return {403, {}};
  // Onto itself, or a folder into itself.
  if (dst->path == src->path || dst->path.starts_with(src->path == "/" ? "/" : src->path + "/")) {
    return {400, {}};
  }
  struct stat st;
  if (!entryAt(src->os, st)) return {404, {}};
  if (members ? !rulesAllow(d, *src, st) : !d.Check(src->path)) return {403, {}};
  struct stat old;
  out.exists = entryAt(dst->os, old);
  if (out.exists) {
    if (!override) return {409, {}};
    if (!rename && !d.user->Perm.Modify) return {403, {}};
    if (!rulesAllow(d, *dst, old)) return {403, {}};
  }
  out.src = std::move(*src);
  out.dst = std::move(*dst);
  return {0, {}};
}

// Runs the "rename" or "copy" hooks around place, which puts the entry at t.dst.os (replacing
// what is there when t.exists), and tells the file layer.
Reply runTransfer(data& d, const Transfer& t, bool rename, const std::function<Error()>& place) {
  Error err = d.runner().RunHook(
      [&]() -> Error {
        const std::string changed = changedRoot(t.dst.os);
        if (changed != t.dst.os) {
          if (Error e = makeParents(d, t.dst); !e.ok()) return e;
        }
        if (Error e = place(); !e.ok()) return e;
        if (rename) {
          files::PathsChanged({t.src.os, changed});
        } else {
          files::PathsChanged({changed});
        }
        return {};
      },
      rename ? "rename" : "copy", t.src.path, t.dst.path, *d.user);
  if (!err.ok()) return failed(err);
  return {200, {}};
}

// A new empty folder at dst with the permission bits of src: made under a temporary name and
// put in place in one step.
Error placeEmptyFolderLike(const std::string& src, const std::string& dst, bool replace) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return Error::Os(errno, "stat", src);
  Result<std::string> temp = fileutils::TempBeside(dst);
  if (!temp.ok()) return temp.error();
  if (::mkdir(temp->c_str(), st.st_mode & 07777) != 0) return Error::Os(errno, "mkdir", *temp);
  Error err = fileutils::Place(*temp, dst, replace);
  if (!err.ok()) ::rmdir(temp->c_str());
  return err;
}

}  // namespace

Reply moveOrCopy(data& d, std::string_view path, std::string_view destination, bool rename,
                 bool override) {
  Transfer t;
  if (Reply refused = checkTransfer(d, path, destination, rename, override, true, t);
      refused.status != 0) {
    return refused;
  }
  return runTransfer(d, t, rename, [&]() -> Error {
    return rename ? fileutils::Move(t.src.os, t.dst.os, override)
                  : fileutils::Copy(t.src.os, t.dst.os, override);
  });
}

Reply copyFolderAlone(data& d, std::string_view path, std::string_view destination,
                      bool override) {
  Transfer t;
  if (Reply refused = checkTransfer(d, path, destination, false, override, false, t);
      refused.status != 0) {
    return refused;
  }
  struct stat st;
  const bool folder = ::lstat(t.src.os.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folder) {
    return runTransfer(d, t, false, [&]() -> Error {
      return placeEmptyFolderLike(t.src.os, t.dst.os, override);
    });
  }
  return moveOrCopy(d, path, destination, false, override);
}

Reply checkUpload(data& d, std::string_view path, bool override, UploadTarget& out) {
  if (!d.user->Perm.Create) return {403, {}};
  Result<Located> at = locate(d, path);
  if (!at.ok()) return {500, at.error()};
  if (at->path == "/") return {409, {}};
  if (!d.Check(at->path)) return {403, {}};
  struct stat st;
  out.exists = entryAt(at->os, st);
  if (out.exists) {
    // A folder is never replaced by an upload.
    if (S_ISDIR(st.st_mode) || !override) return {409, {}};
    if (!d.user->Perm.Modify) return {403, {}};
  }
  out.path = std::move(at->path);
  out.os = std::move(at->os);
  return {0, {}};
}

Reply runUpload(web::ResponseWriter& w, data& d, const UploadTarget& target,
                const std::function<Result<struct stat>()>& store) {
  Error err = d.runner().RunHook(
      [&]() -> Error {
        const std::string changed = changedRoot(target.os);
        // Only missing parents need making (a stat per element saved on every upload).
        if (changed != target.os) {
          if (Error e = d.user->Fs->MkdirAll(fs::Dir(target.path), kNewDirPerm); !e.ok()) return e;
        }
        Result<struct stat> written = store();
        if (!written.ok()) return written.error();
        files::PathsChanged({changed});
        w.Header().Set("ETag", etagOf(fs::FromStat(fs::Base(target.path), *written)));
        return {};
      },
      "upload", target.path, "", *d.user);
  if (!err.ok()) return failed(err);
  return {target.exists ? 200 : 201, {}};
}

const handleFunc resourcePostHandler = withUser(resourcePost);
const handleFunc resourceDeleteHandler = withUser(resourceDelete);
const handleFunc resourcePatchHandler = withUser(resourcePatch);

}  // namespace quenlow::http

/*
 * Keeps each resource's properties in a small file of length-prefixed fields, at a path derived
 * from the resource's own. Put writes the fields in the order namespace, name, value, and Get must
 * read them in that same order. Moved, Copied and Removed treat a resource's own file and the
 * folder of those below it as a pair, under the lock that Put takes too.
 */
#include "backend/dav/dead_props.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "backend/fileutils/place.h"
#include "platform/fs/path.h"

namespace quenlow::dav {
namespace {

// The side-tree path of os with its elements turned into folders: "/a/b" -> "/a.d/b".
std::string mirror(const std::string& os) {
  // With the suffixes of ownFile and belowDir, "/a" has the file "/a.p" and the folder "/a.d", so
  // "/a/b" is kept in "/a.d/b.p". The differing suffixes let file and folder stand side by side.
  std::string out;
  std::string_view rest = os;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find('/');
    const std::string_view element = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!out.empty() || !element.empty()) {
      if (!out.empty()) out += ".d";
      out += '/';
      out += element;
    }
  }
  return out;
}

void putField(std::string& out, std::string_view field) {
  // "DAV:" is written as "4:DAV:". Since the length says where a field ends, its text may hold
  // colons or any other bytes.
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

bool getField(std::string_view& in, std::string& field) {
  const size_t colon = in.find(':');
  // At most 20 digits, as many as the largest 64-bit size has.
  if (colon == std::string_view::npos || colon == 0 || colon > 20) return false;
  size_t n = 0;
  for (char c : in.substr(0, colon)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  in.remove_prefix(colon + 1);
  // A file cut short ends the reading here instead of giving a shortened field.
  if (n > in.size()) return false;
  field.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

Error makeDirs(const std::string& dir) {
  std::string part;
  // For "/x/y" this makes "/x", then "/x/y". Starting at 1 skips the empty path before the leading
  // slash.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error::Os(errno, "mkdir", part);
      }
    }
  }
  return {};
}

}  // namespace

std::string DeadProps::ownFile(const std::string& os) const { return dir_ + mirror(os) + ".p"; }
std::string DeadProps::belowDir(const std::string& os) const { return dir_ + mirror(os) + ".d"; }

bool DeadProps::AnyBelow(const std::string& os) const {
  struct stat st;
  // Put removes only files, so the folder can outlast its last property; true means no more than
  // "perhaps".
  return ::stat(belowDir(os).c_str(), &st) == 0;
}

DeadProps::Props DeadProps::Get(const std::string& os) const {
  Props props;
  std::ifstream in(ownFile(os), std::ios::binary);
  if (!in) return props;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  std::string_view rest = text;
  std::string ns, name, value;
  // Stops at the first damaged field and keeps the properties read in full before it.
  while (!rest.empty() && getField(rest, ns) && getField(rest, name) && getField(rest, value)) {
    props[{ns, name}] = value;
  }
  return props;
}

Error DeadProps::Put(const std::string& os, const Props& props) {
  sync::MutexLock lock(mu_);
  const std::string file = ownFile(os);
  if (props.empty()) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return Error::Os(errno, "unlink", file);
    }
    return {};
  }
  if (Error err = makeDirs(fs::Dir(file)); !err.ok()) return err;
  std::string text;
  for (const auto& [key, value] : props) {
    putField(text, key.first);
    putField(text, key.second);
    putField(text, value);
  }
  const std::string temp = file + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Returning before the rename leaves the old set in place when the write fails.
    if (!out) return Error::New("cannot write " + temp);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return Error::Os(errno, "rename", file);
  return {};
}

void DeadProps::Moved(const std::string& from, const std::string& to) {
  sync::MutexLock lock(mu_);
  carry(from, to, fileutils::Move);
}

void DeadProps::Copied(const std::string& from, const std::string& to) {
  sync::MutexLock lock(mu_);
  carry(from, to, fileutils::Copy);
}

void DeadProps::carry(const std::string& from, const std::string& to, Transfer transfer) {
  for (const auto& [src, dst] : {std::pair{ownFile(from), ownFile(to)},
                                 std::pair{belowDir(from), belowDir(to)}}) {
    struct stat st;
    // Without a source, whatever an overwritten target had must go, or its old properties would
    // show up on the new resource.
    if (::lstat(src.c_str(), &st) != 0) {
      (void)fileutils::Remove(dst);
      continue;
    }
    // The target's parent may have no folder in the side tree yet, as folders are made only when
    // needed.
    if (!makeDirs(fs::Dir(dst)).ok()) continue;
    (void)transfer(src, dst, true);
  }
}

void DeadProps::Removed(const std::string& os) {
  sync::MutexLock lock(mu_);
  (void)fileutils::Remove(ownFile(os));
  (void)fileutils::Remove(belowDir(os));
}

}  // namespace quenlow::dav

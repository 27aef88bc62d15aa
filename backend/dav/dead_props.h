// Dead properties (RFC 4918 section 4): properties a client stores on a resource and the server
// keeps as given.
//
// They live in a side tree beside the database, <database>.dav/props, never in the database
// file: each resource's properties are one small file whose path mirrors the resource's OS path
// (element "x" of a folder path becomes "x.d", the resource itself "x.p"), so a folder's move,
// copy or removal takes the properties of everything below it along in one rename, copy or
// removal, without a walk, and the database's buckets stay as they are. A file is replaced
// whole under a temporary name, so a crash leaves the old or the new set.
//
// A property is kept as its whole element, serialised with every namespace it uses declared on
// it, so its value (mixed content, child elements, namespaces, xml:lang) comes back as it was.
//
// Thread-safety: every member may be called from any thread. One mutex (mu_) orders the changes
// of the side tree: every method that writes there takes it, and nothing writes there without
// it (checked by the thread-safety annotations). Readers need none: a set's file is only ever
// replaced whole.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::dav {

class DeadProps {
 public:
  // (namespace URI, local name) to the serialised element.
  using Props = std::map<std::pair<std::string, std::string>, std::string>;

  // dir is the side tree's root; it is made when the first property is stored.
  explicit DeadProps(std::string dir) : dir_(std::move(dir)) {}

  // The properties of the resource at the OS path os; empty when it has none.
  Props Get(const std::string& os) const;
  // Whether any resource directly or further below the folder at os may have properties; a
  // listing asks once per folder instead of once per entry.
  bool AnyBelow(const std::string& os) const;
  // Replaces them (an empty set removes the file).
  Error Put(const std::string& os, const Props& props) EXCLUDES(mu_);

  // The resource at from (and all below it) moved to, or was copied to, to; or was removed.
  void Moved(const std::string& from, const std::string& to) EXCLUDES(mu_);
  void Copied(const std::string& from, const std::string& to) EXCLUDES(mu_);
  void Removed(const std::string& os) EXCLUDES(mu_);

 private:
  using Transfer = Error (*)(const std::string& src, const std::string& dst, bool replace);
  // Moves or copies the properties of from (its own and those below it) to to; a side that
  // has none clears the other.
  void carry(const std::string& from, const std::string& to, Transfer transfer) REQUIRES(mu_);
  // The file of os's own properties and the folder of those below it.
  std::string ownFile(const std::string& os) const;
  std::string belowDir(const std::string& os) const;

  const std::string dir_;
  sync::Mutex mu_;
};

}  // namespace quenlow::dav

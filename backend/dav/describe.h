// The <D:response> of one resource in a PROPFIND reply: the live properties (RFC 4918 section
// 15, and the quota properties of RFC 4331) and the dead ones, as the request asked for them.
//
// A listing writes one response per entry, so the describer appends straight to the reply's
// buffer and keeps what entries share (dates of the same second, the media type of the last
// extension, the quota) instead of making strings per property.
//
// Thread-safety: a Describer belongs to one request.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/dav/prop_text.h"
#include "backend/dav/state.h"

namespace quenlow::dav {

// The live properties, in the order allprop lists them; the quota ones only when named.
enum class Live {
  kResourceType,
  kContentLength,
  kLastModified,
  kEtag,
  kContentType,
  kCreationDate,
  kDisplayName,
  kSupportedLock,
  kLockDiscovery,
  kQuotaAvailable,
  kQuotaUsed,
};

// The live property of that name in the DAV: namespace, if there is one.
std::optional<Live> LiveNamed(std::string_view ns, std::string_view name);

// What a PROPFIND asks for.
struct Asked {
  enum class Mode { kAll, kNames, kProps };
  struct Name {
    std::string ns;
    std::string name;
    std::optional<Live> live;  // when it names a live property
  };
  Mode mode = Mode::kAll;
  std::vector<Name> props;  // kProps: what was named; kAll: the "include" list
};

// One resource as a reply describes it. The texts are views the caller keeps alive.
struct Entry {
  std::string_view path;  // tree path (set only where it is needed: a folder walked into)
  std::string_view os;    // OS path
  std::string_view name;  // the display name ("" for the tree's root)
  std::string_view href;  // escaped for XML already; folders end with "/"
  bool is_dir = false;          // a collection (a link to a folder is one)
  int64_t size = 0;             // in bytes; a link's is its target's
  struct timespec modified {};  // the last modification
  int64_t born = 0;             // creation time, Unix seconds
  bool may_have_props = true;   // false when its folder has no dead properties below it
  bool dir() const { return is_dir; }
};

// Fills the report of e from statx(2) of name under the folder dirfd (AT_FDCWD for a path);
// links are followed, and a dangling one reports itself. False when there is nothing there.
bool StatEntry(int dirfd, const char* name, Entry& e);

class Describer {
 public:
  Describer(Request& q, const Asked& asked) : q_(q), asked_(asked) {}

  // Appends e's <D:response> to out.
  void Append(std::string& out, const Entry& e);

 private:
  // Appends the element of live property p of e; false when e has none (a folder's length).
  bool appendLive(std::string& out, const Entry& e, Live p);
  // The allprop response of an entry without dead properties, on a tree without locks: the
  // common listing, written at one stretch into room made once.
  void appendPlainAllprop(std::string& out, const Entry& e);
  // The media type of e's name, escaped.
  std::string_view contentTypeOf(const Entry& e);
  const DeadProps::Props& deadOf(const Entry& e);
  uint64_t quota(Live p);

  Request& q_;
  const Asked& asked_;
  DateText dates_;
  std::string missing_;  // the 404 propstat's properties of the entry being written
  DeadProps::Props dead_;
  bool dead_read_ = false;
  std::string last_ext_ = "\x01";  // no extension has this
  std::string last_type_;          // its media type, escaped
  struct Quota {
    uint64_t available = 0;
    uint64_t used = 0;
  };
  std::optional<Quota> quota_;
};

// The empty element of a property name, as a propname or 404 propstat lists it.
void AppendEmptyElement(std::string& out, std::string_view ns, std::string_view name);

}  // namespace quenlow::dav

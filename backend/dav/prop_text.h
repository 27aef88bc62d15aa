// The pieces of text a PROPFIND reply repeats for every entry, appended straight to the reply's
// buffer: no temporary string per property.
//
// Thread-safety: the functions keep no state; a DateText belongs to one reply.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quenlow::dav {

// Appends one path element as an href holds it inside XML: percent-encoded as
// web::PathEscape encodes it, then escaped for element content ("&" as "&amp;").
void AppendHrefSegment(std::string& out, std::string_view segment);

// Appends the entity tag of an entry last modified at modified, of size bytes (the one raw
// downloads and the API give). Its quotes need no escaping in element content, and its digits
// are hexadecimal, so it is element content as it stands.
void AppendEtag(std::string& out, const struct timespec& modified, int64_t size);
// The same written at at, which has room for kMaxEtag bytes; returns the end.
inline constexpr size_t kMaxEtag = 2 + 2 * 17;
char* PutEtag(char* at, const struct timespec& modified, int64_t size);

// The dates of a listing: entries of one folder often share their second, so the text of the
// last second asked is kept for each form.
class DateText {
 public:
  // "Sun, 06 Nov 1994 08:49:37 GMT" (HTTP's IMF-fixdate) of Unix seconds.
  void AppendHttp(std::string& out, int64_t seconds);
  // "1994-11-06T08:49:37Z" (RFC 3339) of Unix seconds.
  void AppendIso(std::string& out, int64_t seconds);
  // The same texts, valid until the next call for the same form.
  std::string_view Http(int64_t seconds);
  std::string_view Iso(int64_t seconds);

 private:
  struct Last {
    int64_t seconds = INT64_MIN;
    std::string text;
  };
  Last http_;
  Last iso_;
};

}  // namespace quenlow::dav

// Evaluation of conditional request headers (RFC 9110 section 13) for a representation with a
// modification time and, optionally, an entity tag.
#pragma once

#include <string_view>

#include "platform/web/http_date.h"
#include "platform/web/request.h"

namespace quenlow::web {

// True when modtime says nothing: the zero time point, which is the Unix epoch itself.
bool IsUnknownTime(Time modtime);

// Strong and weak entity-tag comparison; a malformed tag never matches.
bool ETagStrongMatch(std::string_view a, std::string_view b);
bool ETagWeakMatch(std::string_view a, std::string_view b);

struct PreconditionOutcome {
  enum class Kind {
    kProceed,      // serve the request
    kNotModified,  // reply 304
    kFailed,       // reply 412
  };
  Kind kind = Kind::kProceed;
  // Whether the "Range" header is to be honoured ("If-Range" did not rule it out).
  bool honour_range = true;
};

// Evaluates "If-Match", "If-Unmodified-Since", "If-None-Match", "If-Modified-Since" and
// "If-Range" in the order the standard prescribes. etag is the representation's entity tag
// ("" when none); times are compared in whole seconds; unparsable dates are ignored.
PreconditionOutcome EvaluatePreconditions(const Request& r, std::string_view etag, Time modtime);

}  // namespace quenlow::web

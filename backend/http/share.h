// Share management: the share permission guard and the handlers that list, create and delete
// share links.
//
// Links are created for the public user ("publicUser"), the account that public share access
// acts as; the first creation that finds him missing makes him, with a random password nobody
// learns and only the create and download permissions. A link's Path is the shared item under
// the server root: the creator's scope joined with the request path, both cleaned as absolute
// paths, so a link never names anything outside its creator's tree.
//
// Thread-safety: the handlers keep no state of their own. Making the public user is serialised
// across the process, so creations racing while he is missing store him once and all give their
// links his ID.
#pragma once

#include <string>

#include "backend/http/data.h"
#include "backend/share/link.h"
#include "platform/error/error.h"

namespace quenlow::http {

// withUser around a check of the acting user's Share permission: (403, success) without it,
// else what fn returns.
handleFunc withPermShare(handleFunc fn);

// The links the acting user may manage, by the right deletion checks: every link for an
// administrator, the links whose path lies inside his scope for anyone else (links carry the
// public user's id, not their creator's). Sorted by UserID, then Expire (permanent links first).
// A JSON array, [] for none.
extern const handleFunc shareListHandler;

// The links the acting user may manage whose Path is the request path placed in his scope as
// creation places it (so /docs/ and docs find the links made for /docs), in store order; []
// for none.
extern const handleFunc shareGetsHandler;

// Deletes the link whose hash is the request path without one trailing and one leading "/".
// (400, success) for an empty hash. An administrator may delete any link; anyone else only a
// link inside his own scope, (403, success) otherwise. A hash that no link has is (200,
// success), as is a deletion.
extern const handleFunc shareDeleteHandler;

// Creates a link for the request path from the JSON CreateBody in the request body and replies
// with it as JSON. A path the creator's rules deny (data's Check) is (403, success): a link
// shows its visitors what its creator may see. A body that does not decode is (400, "failed to
// decode body: ..."); an "expires" that is not a decimal integer, or whose duration does not fit
// 64-bit nanoseconds, is (500, the parse error).
extern const handleFunc sharePostHandler;

// The outcome of getSharePasswordHash: hash is empty (with status 0 and no error) for a body
// without password; on failure status is 500 and err says why.
struct SharePasswordHash {
  std::string hash;
  int status = 0;
  Error err;
};

// The bcrypt hash at cost 10 of body's Password; failures are wrapped as
// "failed to hash password: %w". The password appears in no error.
SharePasswordHash getSharePasswordHash(const share::CreateBody& body);

}  // namespace quenlow::http

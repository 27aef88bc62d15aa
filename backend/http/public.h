// Public share access: anonymous visitors reach one shared file or directory through the hash of
// its share link, without a session token.
//
//   handle(publicShareHandler, "/api/public/share", &store, &server)  // the JSON description
//   handle(publicDlHandler, "/api/public/dl", &store, &server)        // the content
//
// The path a handler sees (after the route prefix) is the link's hash, optionally followed by a
// path below the shared item: "h", "h/a.txt", "h/docs/a.txt". withHashFile admits the visitor
// (by the link's token or password), acts as the user "publicUser" and describes the target
// through the file layer; the two handlers turn that description into their reply.
//
// The server root of this run (Root of the request's server section) is put in front of
// every path asked for, because the public user's tree is rooted at the whole file system. What a
// visitor may see is what the link's owner may see (share_owner.h): the global rules and the
// owner's rules on the item's path inside the owner's tree, for the description, its listing, the
// download and every archive member.
//
// Thread-safety: each request reads the link, the public user and the owners afresh and works on
// its own data; the only state shared between requests is the guessing budgets, which guard
// themselves. Any number of requests may run at once.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "backend/http/data.h"
#include "backend/share/link.h"
#include "backend/users/reserved.h"
#include "platform/ratelimit/limiter.h"
#include "platform/web/request.h"

namespace quenlow::http {

// The user name of the account that acts for share visitors.
using users::kPublicUsername;

// Splits the decoded request path at its first "/": the hash before it (the whole path when
// there is none, "" when the path begins with "/") and the rest as a clean absolute path that
// never climbs above "/" ("/" when there is no rest).
std::pair<std::string, std::string> ifPathWithName(const web::Request& r);

// Where a visitor's sub-path lands for a link on share_path: the item itself for "/", the
// sub-path as it is when it already names the shared item or something below it, else the
// sub-path below the shared item. Both paths are cleaned as absolute paths first, and a
// link on the root counts as "". The result never holds a ".." element.
std::string resolveSharePath(std::string_view share_path, std::string_view sub_path);

// Whether the request may see link: (0, success) admits. A link without password hash admits
// everyone. Otherwise the query value "token" admits when it equals the link's non-empty token
// (compared in constant time); else the header "X-SHARE-PASSWORD", decoded as a query component,
// is checked against the bcrypt hash: (401, success) for a missing, empty or wrong password,
// (400, the decoding error) for a header that does not decode, (500, the comparison error) for a
// stored hash that is not a usable bcrypt hash.
Reply authenticateShareRequest(const web::Request& r, const share::Link& link);

// The budgets of failed share-password guesses, one per client address and one per link. A guess spends from both; a client out of budget is refused before his link's
// budget is touched, and a link allows more failures a minute than one client may make, so one
// stranger alone can never use up a link's budget and lock its visitors out; many addresses
// guessing together can, for as long as they keep failing and about a minute after.
// Defaults: a client 5 failures in a row, then 10 a minute; a link 20, then 30 a minute.
struct ShareGuessLimits {
  ShareGuessLimits();
  ShareGuessLimits(ratelimit::Limiter::Options client, ratelimit::Limiter::Options link,
                   ratelimit::Limiter::Clock clock);

  ratelimit::Limiter by_client;
  ratelimit::Limiter by_link;
  // Who the client is: by default the host of the connection's peer. An embedding server behind
  // reverse proxies it trusts puts its own reading here once, before requests are served.
  std::function<std::string(const web::Request&)> client_address;
};

// The budgets every share wrapper made without its own shares: the public handlers of one
// process answer for all links together.
ShareGuessLimits& defaultShareGuessLimits();

// The share wrapper: resolves the link from the path (404 for an unknown or expired hash), admits
// the visitor (authenticateShareRequest's refusal as it is; a password guess beyond the budgets of
// limits is (429, success) with "Retry-After", before any password is checked), reads the public
// user (404 when he is missing) into data's user, finds the link's owners (share_owner.h), whose
// view data's Check gives from then on, describes the target with FileInfoFaster (404 for a
// missing target, 403 for one the owners may not see) and calls fn with the description, a
// files::FileInfo, in data's raw.
handleFunc withHashFile(handleFunc fn, ShareGuessLimits& limits);
// withHashFile with defaultShareGuessLimits.
handleFunc withHashFile(handleFunc fn);

// The description of the shared target as JSON; its "path" is the configured root followed by
// the target and its "token" the link's token.
extern const handleFunc publicShareHandler;

// The content of the shared target: a directory as an archive (rawDirHandler, with the public
// user acting), a file as it is with ranges (rawFileHandler). "files", "algo" and "inline" apply
// as they do for the raw download.
extern const handleFunc publicDlHandler;

}  // namespace quenlow::http

/*
 * Answers a search with a JSON array of what the file index finds below the request's path. For
 * each request searchHandlerOn asks its function for the index, builds the scope and gives
 * files::Search a filter with the acting user's rules. A null index yields an empty array.
 * searchHandler adds the withUser guard; without a user the handler answers 500.
 */
#include "backend/http/search.h"

#include <boost/json/value.hpp>
#include <map>
#include <utility>
#include <vector>

#include "backend/files/search.h"
#include "backend/http/auth.h"
#include "platform/fs/path.h"

namespace quenlow::http {

std::string searchScope(std::string_view user_scope, std::string_view request_path) {
  // A cleaned scope of "/" is emptied, so "/docs" does not turn into "//docs". Scope "ann" with
  // path "docs" gives "/ann/docs".
  std::string scope = fs::Clean(std::string("/").append(user_scope));
  if (scope == "/") scope.clear();
  if (!request_path.starts_with('/')) scope.push_back('/');
  scope.append(request_path);
  return scope;
}

handleFunc searchHandlerOn(std::function<std::shared_ptr<files::Index>()> index) {
  return [index = std::move(index)](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    if (!d.user) return {500, Error::New("search without an acting user")};
    const std::string query = r.Query().Get("query");
    const files::SessionKey session{d.user->ID, r.header.Get("SessionId")};
    const std::string scope = searchScope(d.user->Scope, r.url.path);

    // A result is shown when the acting user's rules allow its path in his own tree, as every
    // other handler checks them.
    const std::string& start = r.url.path;
    const files::ResultFilter allowed = [&d, &start](const std::string& path, bool) {
      return d.Check(fs::Join({"/", start, path}));
    };
    std::shared_ptr<files::Index> searched = index();
    files::SearchResults found;
    if (searched) {
      found = files::Search(*searched, query, scope, session, files::sessionInProgress(), allowed);
    }

    // Ordered maps: the members come out in ascending order of their names.
    std::vector<std::map<std::string, boost::json::value>> results;
    results.reserve(found.paths.size());
    for (std::string& path : found.paths) {
      std::map<std::string, boost::json::value> result;
      result["dir"] = true;
      auto flags = found.fileTypes.find(path);
      if (flags != found.fileTypes.end()) {
        result["dir"] = false;
        for (const auto& [name, set] : flags->second) {
          if (set) result[name] = true;
        }
      }
      // The path is moved out only now, because the lookup in fileTypes above still needs it as
      // the key.
      result["path"] = std::move(path);
      results.push_back(std::move(result));
    }
    return renderJSON(w, r, results);
  };
}

const handleFunc searchHandler =
    withUser(searchHandlerOn([] { return files::Indexes().rootIndex(); }));

}  // namespace quenlow::http

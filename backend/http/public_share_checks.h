// The built-in scenario checks of the public share handlers: twelve sub-scenarios, each a fresh
// database file with a share link, the public user and the settings, one request served through
// the request frame by one of the two public handlers, and the status compared with the one
// expected for that kind of share protection.
//
//   quenlow::testing::Main(argc, argv, publicShareSuite());
//
// Sub-scenarios are named "<handler name>: <scenario name>", for example
// "public dl handler: Private share, authentication via token".
//
// Thread-safety: the scenario functions are run by the harness, each sub-scenario on a thread of
// its own; they share only read-only fixtures and the file layer's self-guarding index.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/http/data.h"
#include "backend/users/storage.h"
#include "platform/fs/fs.h"
#include "platform/testing/main.h"
#include "platform/testing/t.h"
#include "platform/web/request.h"

namespace quenlow::http {

// The package path the report's verdict line names.
inline constexpr char kChecksImportPath[] = "quenlow/backend/http";

// Changes a request being built by newHTTPRequest.
using RequestModifier = std::function<void(web::Request&)>;

// A "GET" request for the bare target "h" (its URL path is "h": a hash with no leading "/") with
// an empty body, changed by each modifier in order. A request that cannot be built is a fatal
// report ("failed to construct request: ...") placed at the caller.
web::Request newHTTPRequest(testing::T& t, const std::vector<RequestModifier>& requestModifiers,
                            std::source_location at = std::source_location::current());

// A users store that hands out its own file tree: Get asks the wrapped store and, on success,
// gives the user fs instead of the tree the wrapped store made. Every other operation is the
// wrapped store's.
//
// Thread-safety: as thread-safe as the wrapped store; its own members never change.
class customFSUser final : public users::Store {
 public:
  customFSUser(std::shared_ptr<users::Store> store, std::shared_ptr<fs::Fs> fs)
      : store_(std::move(store)), fs_(std::move(fs)) {}

  Result<users::User> Get(std::string_view base_scope, const users::Identifier& id) override;

  Error Delete(const users::Identifier& id) override { return store_->Delete(id); }
  Result<std::vector<users::User>> Gets(std::string_view base_scope) override {
    return store_->Gets(base_scope);
  }
  int64_t LastUpdate(uint64_t id) const override { return store_->LastUpdate(id); }
  Error Save(users::User& user) override { return store_->Save(user); }
  Error Update(users::User& user, const std::vector<std::string>& fields) override {
    return store_->Update(user, fields);
  }

 private:
  const std::shared_ptr<users::Store> store_;
  const std::shared_ptr<fs::Fs> fs_;
};

// The handlers the scenarios drive, by name. Built anew for each scenario.
using HandlerTable = std::unordered_map<std::string, handleFunc>;

// "public share handler" -> publicShareHandler, "public dl handler" -> publicDlHandler.
HandlerTable publicHandlerTable();

// The six share-protection scenarios against the handlers of publicHandlerTable.
void TestPublicShareHandlerAuthentication(testing::T& t);

// The same scenarios against the handlers that handlers() makes, for checking the checks
// themselves with a handler that misbehaves.
void runPublicShareScenarios(testing::T& t, std::function<HandlerTable()> handlers);

// The suite the executable runs: TestPublicShareHandlerAuthentication under kChecksImportPath.
testing::Suite publicShareSuite();

}  // namespace quenlow::http

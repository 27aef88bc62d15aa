/*
 * Runs the public share handlers against a table of links and requests and compares the status
 * code of each reply. Every scenario is run once per handler, in parallel, on a database of its
 * own holding one link, the public user and the settings, with an in-memory file tree put in place
 * of the user's real one. The handler list is passed in as a function, so the same scenarios can
 * be run over other handlers as well.
 */
#include "backend/http/public_share_checks.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/http/public.h"
#include "backend/settings/settings.h"
#include "backend/share/link.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "backend/users/user.h"
#include "platform/fs/mem_fs.h"
#include "platform/web/recorder.h"

namespace quenlow::http {
namespace {

using testing::T;

// The share password is "lanterns"; the hash is a 2y hash of cost 10 made outside this program,
// so that the comparison is checked against a hash this code base did not write.
constexpr char kSharePassword[] = "lanterns";
constexpr char kSharePasswordHash[] =
    "$2y$10$Qm9uZmlyZVNhbHRWYWx1ZOAK5DW3lRqFwxSBabCFHjvphbx0G782a";
constexpr char kShareToken[] = "123";
constexpr char kWrongToken[] = "9876";
constexpr char kWrongPassword[] = "notthepassword";
constexpr char kUserPassword[] = "guest";
constexpr char kSigningKey[] = "key";

// What one scenario sends and expects. Its two sub-scenarios share the link and the request,
// which the handlers only read.
struct Scenario {
  share::Link share;
  web::Request req;
  int expectedStatusCode = 0;
};

// The hash equals the path newHTTPRequest sets, so the request "h" finds this link with the
// sub-path "/", the shared item itself.
share::Link publicLink() {
  return share::Link{
      .Hash = "h", .Path = "", .UserID = 1, .Expire = 0, .PasswordHash = "", .Token = ""};
}

share::Link privateLink() {
  share::Link link = publicLink();
  // The password hash is what closes the link: authenticateShareRequest admits everyone when it is
  // empty, whatever the token says.
  link.PasswordHash = kSharePasswordHash;
  link.Token = kShareToken;
  return link;
}

RequestModifier withRawQuery(std::string query) {
  // Replaces the whole query, so of several such modifiers the last one wins.
  return [query = std::move(query)](web::Request& r) { r.url.raw_query = query; };
}

RequestModifier withHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](web::Request& r) {
    r.header.Set(name, value);
  };
}

std::unordered_map<std::string, std::shared_ptr<Scenario>> scenarioTable(T& t) {
  auto make = [&t](share::Link link, std::vector<RequestModifier> modifiers, int status) {
    return std::make_shared<Scenario>(
        Scenario{std::move(link), newHTTPRequest(t, modifiers), status});
  };
  std::unordered_map<std::string, std::shared_ptr<Scenario>> table;
  table["Public share, no auth required"] = make(publicLink(), {}, 200);
  table["Private share, no auth provided, 401"] = make(privateLink(), {}, 401);
  table["Private share, authentication via token"] =
      make(privateLink(), {withRawQuery(fmt::format("token={}", kShareToken))}, 200);
  // No password is sent, so this 401 comes without a bcrypt comparison and spends nothing from the
  // guessing budgets.
  table["Private share, authentication via invalid token, 401"] =
      make(privateLink(), {withRawQuery(fmt::format("token={}", kWrongToken))}, 401);
  table["Private share, authentication via password"] =
      make(privateLink(), {withHeader("X-SHARE-PASSWORD", kSharePassword)}, 200);
  // The two public handlers share the process-wide budgets, so this scenario spends two failures
  // for the same link. That stays within the client's burst of 5; many more wrong guesses added
  // here would be answered with 429 instead of 401.
  table["Private share, authentication via invalid password, 401"] =
      make(privateLink(), {withHeader("X-SHARE-PASSWORD", kWrongPassword)}, 401);
  return table;
}

// One request on a fresh database in its own directory.
void runSubScenario(T& t, Scenario& tc, const handleFunc& handler) {
  // The two runs of a scenario may overlap, so whatever is written below belongs to this run
  // alone.
  t.Parallel();

  Result<std::unique_ptr<recordstore::Store>> opened =
      recordstore::Store::Open(t.TempDir() + "/db");
  if (!opened.ok()) t.Fatalf("failed to open db: {}", opened.error().message());
  std::shared_ptr<recordstore::Store> db = std::move(*opened);
  // The cleanup captures its own reference to db, so the store still exists when it is closed,
  // even after the locals here are gone.
  t.Cleanup([&t, db] {
    if (Error err = db->Close(); !err.ok()) t.Errorf("failed to close db: {}", err.message());
  });

  Result<storage::Storage> made = database::NewStorage(db);
  if (!made.ok()) t.Fatalf("failed to get storage: {}", made.error().message());
  storage::Storage& store = *made;

  if (Error err = store.Share->Save(tc.share); !err.ok())
    t.Fatalf("failed to save share: {}", err.message());

  // withHashFile looks this account up by name once the visitor is admitted, so the 200 scenarios
  // depend on it while the 401 ones are refused earlier.
  users::User user;
  user.Username = kPublicUsername;
  user.Password = kUserPassword;
  if (Error err = store.Users->Save(user); !err.ok())
    t.Fatalf("failed to save user: {}", err.message());

  settings::Settings s;
  // The view stops before the terminating null, so the stored key has 3 bytes, not the array's 4.
  const std::string_view key = kSigningKey;
  s.Auth.Key.assign(key.begin(), key.end());
  if (Error err = store.Settings->Save(s); !err.ok())
    t.Fatalf("failed to save settings: {}", err.message());

  // Wrapped only after the user has been saved through the plain store, and before handle receives
  // the storage. Users fetched through Get then carry the empty in-memory tree.
  store.Users = std::make_shared<customFSUser>(store.Users, std::make_shared<fs::MemFs>());

  const settings::Server server;
  web::Recorder recorder;
  HttpHandler serve = handle(handler, "", &store, &server);
  // The request is shared with the other sub-scenario of this scenario; the frame and the
  // handlers only read it.
  serve(recorder, tc.req);

  // Only the status is compared; the body and the headers are not looked at.
  if (recorder.status() != tc.expectedStatusCode) {
    t.Errorf("expected status code {}, got status code {}", tc.expectedStatusCode,
             recorder.status());
  }
}

}  // namespace

web::Request newHTTPRequest(T& t, const std::vector<RequestModifier>& requestModifiers,
                            std::source_location at) {
  auto helper = t.Helper(at);
  // The request parser takes only absolute targets; "h" is a relative reference whose path is
  // the text itself, so the path is set after building the rest of the request.
  Result<web::Request> built = web::NewRequest("GET", "/");
  if (!built.ok()) t.Fatalf("failed to construct request: {}", built.error().message());
  web::Request r = std::move(*built);
  r.url = web::URL{.path = "h", .raw_path = "h", .raw_query = ""};
  // Applied last and in order, so a modifier's query or path is not overwritten by the URL set
  // above.
  for (const RequestModifier& modify : requestModifiers) modify(r);
  return r;
}

Result<users::User> customFSUser::Get(std::string_view base_scope, const users::Identifier& id) {
  Result<users::User> user = store_->Get(base_scope, id);
  if (!user.ok()) return user.error();
  // Changes only the returned copy. All users read through this wrapper share the one tree,
  // whatever their scope.
  user->Fs = fs_;
  return user;
}

// Built on each call, not as a namespace-level constant, because the handlers are initialised in
// another source file and the order between files at start-up is not fixed.
HandlerTable publicHandlerTable() {
  return {{"public share handler", publicShareHandler}, {"public dl handler", publicDlHandler}};
}

void TestPublicShareHandlerAuthentication(T& t) { runPublicShareScenarios(t, publicHandlerTable); }

void runPublicShareScenarios(T& t, std::function<HandlerTable()> handlers) {
  t.Parallel();
  for (const auto& [name, tc] : scenarioTable(t)) {
    // Called afresh for each scenario, so every handler can be moved into its closure. Six
    // scenarios and two handlers give 12 sub-checks.
    for (auto& [handlerName, handler] : handlers()) {
      // Copying tc shares ownership of the scenario, so it outlives the temporary table if a
      // parallel run is still going after the loop.
      t.Run(fmt::format("{}: {}", handlerName, name),
            [tc = tc, handler = std::move(handler)](T& t) { runSubScenario(t, *tc, handler); });
    }
  }
}

testing::Suite publicShareSuite() {
  return testing::Suite{
      kChecksImportPath,
      {{"TestPublicShareHandlerAuthentication", TestPublicShareHandlerAuthentication}}};
}

}  // namespace quenlow::http

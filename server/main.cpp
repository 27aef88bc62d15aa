// quenlow: serves the file manager API, and manages its users and database file.
#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "backend/storage/database/tools/record_commands.h"
#include "backend/storage/kvfile/tools/command.h"
#include "platform/crypto/process_init.h"
#include "server/serve.h"
#include "server/serve_flags.h"
#include "server/users_cmd.h"

namespace {

using quenlow::server::ServeFlags;

// "QUENLOW_" and the flag's name in upper case with "_" for "-".
std::string envName(const std::string& flag) {
  std::string out = "QUENLOW_";
  for (char c : flag) out += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A flag that also reads its environment variable; after parsing, bind() copies the value into
// its optional when the flag or the variable gave one.
class Bindings {
 public:
  explicit Bindings(CLI::App* app) : app_(app) {}

  template <typename T>
  void Add(const std::string& flag, std::optional<T>& dest, const std::string& help) {
    auto value = std::make_shared<T>();
    CLI::Option* o = app_->add_option("--" + flag, *value, help)->envname(envName(flag));
    binds_.push_back([o, value, &dest] {
      if (o->count() > 0) dest = *value;
    });
  }
  void AddFlag(const std::string& flag, std::optional<bool>& dest, const std::string& help) {
    auto value = std::make_shared<bool>(false);
    CLI::Option* o = app_->add_flag("--" + flag, *value, help)->envname(envName(flag));
    binds_.push_back([o, value, &dest] {
      if (o->count() > 0) dest = *value;
    });
  }
  void Bind() {
    for (auto& b : binds_) b();
  }

 private:
  CLI::App* app_;
  std::vector<std::function<void()>> binds_;
};

void addDatabase(CLI::App* app, std::string& database) {
  app->add_option("--database", database, "the database file")
      ->envname("QUENLOW_DATABASE")
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  quenlow::crypto::KeepStateUntilExit();
  CLI::App app{"quenlow: a self-hosted, multi-user web file manager"};
  app.require_subcommand(1);

  ServeFlags flags;
  CLI::App* serve = app.add_subcommand("serve", "serve the API");
  Bindings b(serve);
  b.Add("root", flags.root, "the directory served (default ./data, made when missing)");
  b.Add("database", flags.database, "the database file (default ./quenlow.db)");
  b.Add("address", flags.address, "the address to listen on (default 127.0.0.1)");
  b.Add("port", flags.port, "the TCP port (default 8080; 0 picks a free one)");
  b.Add("base-url", flags.base_url, "the URL prefix of every route");
  b.Add("socket", flags.socket, "listen on this Unix socket instead of TCP");
  b.Add("tls-cert", flags.tls_cert, "PEM certificate chain: serve HTTPS");
  b.Add("tls-key", flags.tls_key, "PEM private key of the certificate");
  b.Add("auth-method", flags.auth_method, "password, proxy, noauth or hook (default password)");
  b.Add("auth-header", flags.auth_header, "the user name header of the proxy login");
  b.Add("auth-command", flags.auth_command, "the command of the hook login");
  b.Add("token-expiration", flags.token_expiration, "session token lifetime (default 2h)");
  b.AddFlag("enable-exec", flags.enable_exec, "run the configured hook commands");
  b.AddFlag("type-detection-by-header", flags.type_detection_by_header,
            "detect file types from their content");
  b.Add("indexing-interval", flags.indexing_interval,
        "seconds between indexing passes (0: index once at start)");
  b.AddFlag("signup", flags.signup, "let visitors sign up");
  b.Add("admin-password", flags.admin_password,
        "the administrator's password on a new database (default: random, printed once)");

  std::string database = quenlow::server::kDefaultDatabase;
  CLI::App* users = app.add_subcommand("users", "manage user accounts");
  users->require_subcommand(1);
  users->fallthrough();
  addDatabase(users, database);
  std::string name;
  std::string password;
  std::string scope;
  bool admin = false;
  CLI::App* add = users->add_subcommand("add", "add a user");
  add->add_option("name", name, "user name")->required();
  CLI::Option* add_pw =
      add->add_option("--password", password, "the password (\"-\" reads a line from stdin)");
  add->add_flag("--admin", admin, "with every permission");
  CLI::Option* add_scope = add->add_option("--scope", scope, "the user's directory");
  CLI::App* ls = users->add_subcommand("ls", "list the users");
  CLI::App* rm = users->add_subcommand("rm", "remove a user");
  rm->add_option("user", name, "user name or id")->required();
  CLI::App* passwd = users->add_subcommand("passwd", "set a user's password");
  passwd->add_option("user", name, "user name or id")->required();
  CLI::Option* passwd_pw =
      passwd->add_option("--password", password, "the password (\"-\" reads a line from stdin)");

  CLI::App* db = app.add_subcommand(
      "db", "inspect and edit the database file: quenlow db [--database FILE] COMMAND ARGS...");
  db->prefix_command();
  addDatabase(db, database);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  b.Bind();

  quenlow::server::UsersIo io{std::cin, std::cout, std::cerr};
  auto opt = [](CLI::Option* o, const std::string& v) {
    return o->count() > 0 ? std::optional<std::string>(v) : std::nullopt;
  };
  if (serve->parsed()) return quenlow::server::runServe(flags, std::cerr);
  if (add->parsed()) {
    return quenlow::server::usersAdd(database, name, opt(add_pw, password), admin,
                                     opt(add_scope, scope), io);
  }
  if (ls->parsed()) return quenlow::server::usersList(database, io);
  if (rm->parsed()) return quenlow::server::usersRemove(database, name, io);
  if (passwd->parsed()) {
    return quenlow::server::usersPasswd(database, name, opt(passwd_pw, password), io);
  }
  if (db->parsed()) {
    // The commands of the database tool name the file first; here it comes from --database.
    std::vector<std::string> rest = db->remaining();
    std::vector<std::string> args{"quenlow db"};
    if (!rest.empty()) {
      args.push_back(rest[0]);
      if (rest[0] != "help" && rest[0] != "-h" && rest[0] != "--help") args.push_back(database);
      args.insert(args.end(), rest.begin() + 1, rest.end());
    }
    quenlow::kvfile::tools::Registry registry;
    quenlow::kvfile::tools::RegisterFileCommands(registry);
    quenlow::database::tools::RegisterRecordCommands(registry);
    quenlow::kvfile::tools::Io dbio{std::cout, std::cerr};
    return registry.Main(args, dbio);
  }
  return 2;
}

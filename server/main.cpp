// quenlow: serves the file manager API, and manages its users and database file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/process_init.h"
#include "server/cli_flags.h"
#include "server/config_cmd.h"
#include "server/db_cmd.h"
#include "server/serve.h"
#include "server/serve_flags.h"
#include "server/users_cmd.h"
#include "server/version.h"

namespace {

using quenlow::server::ServeFlags;

// Shared by users, config and db, which all write to the same variable. CLI11 prefers the option
// to the environment variable. The default shown in the help is captured during this call, so
// database must hold its value beforehand.
void addDatabase(CLI::App* app, std::string& database) {
  app->add_option("--database", database, "the database file")
      ->envname("QUENLOW_DATABASE")
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  quenlow::crypto::KeepStateUntilExit();
  CLI::App app{"quenlow: a self-hosted, multi-user web file manager"};
  // Exactly one subcommand; with none or with two the parse fails.
  app.require_subcommand(1);
  app.set_version_flag("--version", quenlow::server::versionText(), "print the version and exit");
  CLI::App* version = app.add_subcommand("version", "print the version and the commit");

  // The options write into local variables during the parse, so everything bound here has to live
  // until the commands have run.
  ServeFlags flags;
  CLI::App* serve = app.add_subcommand("serve", "serve the API");
  quenlow::server::FlagBinder serve_flags(serve);
  quenlow::server::addSettingsFlags(serve_flags, flags);
  quenlow::server::addRunFlags(serve_flags, flags);

  std::string database = quenlow::server::kDefaultDatabase;
  CLI::App* users = app.add_subcommand("users", "manage user accounts");
  users->require_subcommand(1);
  // Must come before the nested subcommands are added, because CLI11 copies this setting into a
  // subcommand when it is created. It lets `quenlow users ls --database FILE` work: ls does not
  // know the option and passes it up to users.
  users->fallthrough();
  addDatabase(users, database);
  // These variables are shared by add, rm and passwd, which cannot clash because a run parses only
  // one of them. For rm and passwd, name may hold an id.
  std::string name;
  std::string password;
  std::string scope;
  bool admin = false;
  CLI::App* add = users->add_subcommand("add", "add a user");
  add->add_option("name", name, "user name")->required();
  // The option itself is kept because its count later tells a password that was not given from an
  // empty one.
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

  CLI::App* config = app.add_subcommand("config", "show or change the stored server settings");
  config->require_subcommand(1);
  config->fallthrough();
  addDatabase(config, database);
  CLI::App* config_show = config->add_subcommand("show", "print the stored settings");
  // Separate from the flags of serve, so nothing bound for a run can slip into the stored
  // settings.
  ServeFlags config_flags;
  CLI::App* config_set = config->add_subcommand(
      "set", "store settings, given as the flags of quenlow serve (not while a server runs)");
  // Only what is given on the command line is stored, never the variables of a service's
  // environment that happen to be set.
  quenlow::server::FlagBinder config_set_flags(config_set, /*read_env=*/false);
  // addRunFlags is not called here: flags that concern a single run are unknown to `config set`
  // and are refused by the parse.
  quenlow::server::addSettingsFlags(config_set_flags, config_flags);

  CLI::App* db = app.add_subcommand(
      "db", "inspect and edit the database file: quenlow db [--database FILE] COMMAND ARGS...");
  // Parsing stops at the first word that is not an option of db, and the rest is kept for
  // remaining(). In `quenlow db --database q.db X --y` the tool receives X and --y untouched,
  // which is also why --database has to stand before the command.
  db->prefix_command();
  addDatabase(db, database);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as exceptions too; exit prints their text and returns 0,
    // and for real errors it prints the message and returns a non-zero code.
    return app.exit(e);
  }
  // The second half of the flag binding: it has to follow the parse and precede any use of flags
  // or config_flags.
  serve_flags.Bind();
  config_set_flags.Bind();

  quenlow::server::UsersIo io{std::cin, std::cout, std::cerr};
  // Turns an option that was not given into nullopt, while `--password ""` yields an empty string.
  auto opt = [](CLI::Option* o, const std::string& v) {
    return o->count() > 0 ? std::optional<std::string>(v) : std::nullopt;
  };
  // Only the innermost subcommands are tested. users and config need no branch of their own, since
  // each requires one of its nested commands.
  if (version->parsed()) {
    std::cout << quenlow::server::versionText() << "\n";
    return 0;
  }
  if (serve->parsed()) return quenlow::server::runServe(flags, std::cerr);
  if (add->parsed()) {
    return quenlow::server::usersAdd(database, name, opt(add_pw, password), admin,
                                     opt(add_scope, scope), io);
  }
  if (config_show->parsed()) return quenlow::server::configShow(database, std::cout, std::cerr);
  if (config_set->parsed()) {
    return quenlow::server::configSet(database, config_flags, std::cout, std::cerr);
  }
  if (ls->parsed()) return quenlow::server::usersList(database, io);
  if (rm->parsed()) return quenlow::server::usersRemove(database, name, io);
  if (passwd->parsed()) {
    return quenlow::server::usersPasswd(database, name, opt(passwd_pw, password), io);
  }
  if (db->parsed()) {
    return quenlow::server::dbCommand(database, db->remaining(), std::cin, std::cout, std::cerr);
  }
  return 2;
}

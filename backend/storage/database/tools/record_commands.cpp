/*
 * Implements the record commands as handlers that take the arguments and return an exit status.
 * The listing commands open the file read-only and print what is stored. The adding commands parse
 * their options and read the password first, then open the file for writing, build the stores with
 * NewStorage, insist on stored settings, save through a store and print the new record as JSON.
 * Malformed options or a missing password line therefore end the command before the database is
 * opened.
 */
#include "backend/storage/database/tools/record_commands.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/settings/settings.h"
#include "backend/share/link.h"
#include "backend/storage/database/config.h"
#include "backend/storage/database/open.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/provision/provision.h"
#include "backend/storage/recordstore/store.h"
#include "backend/users/password.h"
#include "backend/users/user.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/fs/path.h"
#include "platform/json/json.h"

namespace quenlow::database::tools {
namespace {

using kvfile::tools::Fail;
using kvfile::tools::Io;
using kvfile::tools::Usage;

// Positional arguments and --name value / --name=value options; flags take no value.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};

// Sorts the arguments by their leading "--" and by the two sets of known names. {"f.db", "bob",
// "--scope=/srv", "--admin"} gives the positionals f.db and bob, the option scope with the value
// /srv and the flag admin. A repeated option keeps its last value. An unknown name or a missing
// value is reported on io.err and gives nullopt.
std::optional<Args> ParseArgs(const std::vector<std::string>& argv,
                              const std::set<std::string>& with_value,
                              const std::set<std::string>& flags, Io& io) {
  Args a;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A lone "-" or anything with a single dash counts as positional.
    if (!arg.starts_with("--")) {
      a.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2), value;
    bool inline_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      // Taken before the name is cut, and only the first "=" separates: "--password=a=b" gives the
      // value "a=b".
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    // A flag written with a value, such as "--admin=yes", is not accepted here and ends as an
    // unknown option.
    if (flags.count(name) != 0 && !inline_value) {
      a.flags.insert(name);
    } else if (with_value.count(name) != 0) {
      if (!inline_value) {
        if (i + 1 == argv.size()) {
          io.err << fmt::format("option --{} needs a value\n", name);
          return std::nullopt;
        }
        // Takes the next argument whatever it looks like, so a value may itself start with "--";
        // advancing i keeps it from being parsed again.
        value = argv[++i];
      }
      a.options[name] = value;
    } else {
      io.err << fmt::format("unknown option {}\n", arg);
      return std::nullopt;
    }
  }
  return a;
}

// Opens an existing file; a missing one is reported rather than created, so that a mistyped
// path does not leave a stray empty database behind.
std::shared_ptr<recordstore::Store> Open(const std::string& path, bool read_only, Io& io) {
  Result<std::shared_ptr<recordstore::Store>> db = OpenFile(path, {.read_only = read_only});
  if (!db.ok()) {
    io.err << db.error().message() << "\n";
    return nullptr;
  }
  return std::move(*db);
}

// Prints the records of type T in the order All returns them. They are encoded one at a time, so
// lines already printed stay on the output if a later record fails to encode.
template <typename T>
int ListCmd(const std::string& name, const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return Usage(name, "", io);
  auto db = Open(args[0], true, io);
  if (!db) return 1;
  Result<std::vector<T>> all = db->All<T>();
  if (!all.ok()) return Fail(all.error(), io);
  for (const T& rec : *all) {
    Result<std::string> text = json::Encode(rec);
    if (!text.ok()) return Fail(text.error(), io);
    io.out << *text << "\n";
  }
  return 0;
}

// Prints the raw entries of the config bucket without decoding them, so it needs no knowledge of
// their types. A missing bucket and one without plain entries both leave found false and end with
// status 1.
int SettingsCmd(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return Usage("settings", "", io);
  auto db = Open(args[0], true, io);
  if (!db) return 1;
  bool found = false;
  Error err = db->kv().View([&](kvfile::Tx& tx) -> Error {
    kvfile::Bucket* config = tx.Bucket(kConfigBucket);
    if (config == nullptr) return {};
    return config->ForEach([&](std::string_view key, std::string_view value, bool is_bucket) {
      // Nested buckets are passed over, such as the record store's own __kesto_metadata, and do
      // not count as found.
      if (!is_bucket) {
        found = true;
        io.out << kvfile::tools::Printable(key) << " " << kvfile::tools::Printable(value) << "\n";
      }
      return Error();
    });
  });
  if (!err.ok()) return Fail(err, io);
  if (!found) {
    io.err << "no config entries stored\n";
    return 1;
  }
  return 0;
}

// The password option: "-" reads one line from in.
std::optional<std::string> Password(const Args& a, std::istream& in, Io& io) {
  auto it = a.options.find("password");
  // An absent option gives an empty string, not nullopt, which is kept for a failed read. The
  // caller decides what empty means: user-add refuses it, link-add passes it on.
  if (it == a.options.end()) return std::string();
  if (it->second != "-") return it->second;
  std::string line;
  if (!std::getline(in, line)) {
    io.err << "no password on the input\n";
    return std::nullopt;
  }
  // getline removes only the "\n"; with input ending in "\r\n" the "\r" would otherwise become
  // part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The stored settings as the settings store reads them; a database the server never started
// on has none, and nothing can be added to it yet.
Result<settings::Settings> StoredSettings(storage::Storage& stores, const std::string& path) {
  Result<settings::Settings> s = stores.Settings->Get();
  // Only the absence of settings gets the hint to start the server; other errors pass through
  // unchanged.
  if (!s.ok() && Is(s.error(), errors::ErrNotExist)) {
    return Error::New(path + ": no settings stored yet; start the server once");
  }
  return s;
}

int UserAddCmd(const std::vector<std::string>& argv, std::istream& in, Io& io) {
  const std::string usage = "NAME --password P [--admin] [--scope S]";
  std::optional<Args> a = ParseArgs(argv, {"password", "scope"}, {"admin"}, io);
  // The first positional is the database file and the second the name, though the usage text
  // passed here lists only the name.
  if (!a || a->positional.size() != 2) return Usage("user-add", usage, io);
  std::optional<std::string> password = Password(*a, in, io);
  if (!password) return 1;
  if (password->empty()) return Fail(errors::ErrEmptyPassword, io);
  auto db = Open(a->positional[0], false, io);
  if (!db) return 1;
  // The version is written here already, before the settings are looked for, so a run refused for
  // missing settings has still written to the file.
  Result<storage::Storage> stores = NewStorage(db);
  if (!stores.ok()) return Fail(stores.error(), io);
  Result<settings::Settings> stored = StoredSettings(*stores, a->positional[0]);
  if (!stored.ok()) return Fail(stored.error(), io);

  // Left unset without --scope, which stays distinct from an empty scope given as "--scope=".
  std::optional<std::string> scope;
  if (auto it = a->options.find("scope"); it != a->options.end()) scope = it->second;
  users::User u = provision::CommandLineUser(*stored, a->positional[1], *password,
                                             a->flags.count("admin") != 0, scope);
  // Besides storing the record this can create the user's home directory below Server.Root, which
  // is why the root is passed along.
  if (provision::Outcome made =
          provision::CreateUser(*stores->Users, *stored, stored->Server.Root, u);
      !made.ok()) {
    return Fail(made.err, io);
  }
  Result<std::string> text = json::Encode(u);
  if (!text.ok()) return Fail(text.error(), io);
  io.out << *text << "\n";
  return 0;
}

// Builds the link before opening the file, so a bad expiry fails with the database untouched. The
// owner can only be filled in afterwards, because finding the public user takes the users store.
int LinkAddCmd(const std::vector<std::string>& argv, std::istream& in, Io& io) {
  const std::string usage = "PATH [--password P] [--expires N --unit U]";
  std::optional<Args> a = ParseArgs(argv, {"password", "expires", "unit"}, {}, io);
  if (!a || a->positional.size() != 2) return Usage("link-add", usage, io);
  // A unit alone would have no number to apply to, so it is a usage error and not silently
  // ignored.
  if (a->options.count("unit") != 0 && a->options.count("expires") == 0) {
    io.err << "--unit needs --expires\n";
    return Usage("link-add", usage, io);
  }
  std::optional<std::string> password = Password(*a, in, io);
  if (!password) return 1;
  share::CreateBody body;
  body.Password = *password;
  if (auto it = a->options.find("expires"); it != a->options.end()) body.Expires = it->second;
  if (auto it = a->options.find("unit"); it != a->options.end()) body.Unit = it->second;
  // LinkPath brings the argument into rooted form: "docs/" becomes "/docs" and "/a/../b" becomes
  // "/b".
  Result<share::Link> link = provision::NewLink(body, provision::LinkPath("", a->positional[1]), 0);
  if (!link.ok()) return Fail(link.error(), io);

  auto db = Open(a->positional[0], false, io);
  if (!db) return 1;
  Result<storage::Storage> stores = NewStorage(db);
  if (!stores.ok()) return Fail(stores.error(), io);
  Result<settings::Settings> stored = StoredSettings(*stores, a->positional[0]);
  if (!stored.ok()) return Fail(stored.error(), io);
  // The first link added to a database creates this user; later ones find it and reuse its id.
  Result<users::User> owner = provision::PublicUser(*stores->Users, stored->UserDefaults);
  if (!owner.ok()) return Fail(owner.error(), io);
  link->UserID = owner->ID;
  if (Error err = stores->Share->Save(*link); !err.ok()) return Fail(err, io);
  Result<std::string> text = json::Encode(*link);
  if (!text.ok()) return Fail(text.error(), io);
  io.out << *text << "\n";
  return 0;
}

}  // namespace

// The two adding commands capture in by reference, so the stream must outlive the registry.
void RegisterRecordCommands(kvfile::tools::Registry& r, std::istream& in) {
  r.Add({"users", "", "prints every user record as JSON, one a line, in id order",
         [](const std::vector<std::string>& args, Io& io) {
           return ListCmd<users::User>("users", args, io);
         }});
  r.Add({"links", "", "prints every share link as JSON, one a line, in hash order",
         [](const std::vector<std::string>& args, Io& io) {
           return ListCmd<share::Link>("links", args, io);
         }});
  r.Add({"settings", "",
         "prints the config entries (settings, server, login method, version) as NAME JSON",
         SettingsCmd});
  r.Add({"user-add", "NAME --password P [--admin] [--scope S]",
         "adds a user through the users store (password hashed, next id, the stored user "
         "defaults applied); --admin grants every permission; P - reads it from the input",
         [&in](const std::vector<std::string>& args, Io& io) { return UserAddCmd(args, in, io); }});
  r.Add({"link-add", "PATH [--password P] [--expires N --unit U]",
         "adds a share link of PATH for the public user, with a random hash, as share creation "
         "does; U is seconds, minutes, hours or days; P - reads it from the input",
         [&in](const std::vector<std::string>& args, Io& io) { return LinkAddCmd(args, in, io); }});
}

}  // namespace quenlow::database::tools

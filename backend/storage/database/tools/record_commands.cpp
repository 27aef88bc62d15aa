#include "backend/storage/database/tools/record_commands.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/settings/settings.h"
#include "backend/share/link.h"
#include "backend/storage/database/config.h"
#include "backend/storage/database/storage.h"
#include "backend/storage/recordstore/store.h"
#include "backend/users/password.h"
#include "backend/users/user.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/fs/path.h"
#include "platform/json/json.h"

namespace quenlow::database::tools {
namespace {

using kvfile::tools::ExistsOrReport;
using kvfile::tools::Fail;
using kvfile::tools::Io;
using kvfile::tools::Usage;

constexpr std::string_view kPublicUser = "publicUser";

// Positional arguments and --name value / --name=value options; flags take no value.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};

std::optional<Args> ParseArgs(const std::vector<std::string>& argv,
                              const std::set<std::string>& with_value,
                              const std::set<std::string>& flags, Io& io) {
  Args a;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!arg.starts_with("--")) {
      a.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2), value;
    bool inline_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    if (flags.count(name) != 0 && !inline_value) {
      a.flags.insert(name);
    } else if (with_value.count(name) != 0) {
      if (!inline_value) {
        if (i + 1 == argv.size()) {
          io.err << fmt::format("option --{} needs a value\n", name);
          return std::nullopt;
        }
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
  if (!ExistsOrReport(path, io)) return nullptr;
  auto db = recordstore::Store::Open(path, {.read_only = read_only});
  if (!db.ok()) {
    io.err << fmt::format("{}: {}\n", path, db.error().message());
    return nullptr;
  }
  return std::move(*db);
}

template <typename T>
int ListCmd(const std::string& name, const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return Usage(name, "FILE", io);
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

int SettingsCmd(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 1) return Usage("settings", "FILE", io);
  auto db = Open(args[0], true, io);
  if (!db) return 1;
  bool found = false;
  Error err = db->kv().View([&](kvfile::Tx& tx) -> Error {
    kvfile::Bucket* config = tx.Bucket(kConfigBucket);
    if (config == nullptr) return {};
    return config->ForEach([&](std::string_view key, std::string_view value, bool is_bucket) {
      if (!is_bucket) {
        found = true;
        io.out << kvfile::tools::Printable(key) << " " << kvfile::tools::Printable(value) << "\n";
      }
      return Error();
    });
  });
  if (err) return Fail(err, io);
  if (!found) {
    io.err << "no config entries stored\n";
    return 1;
  }
  return 0;
}

// The password option: "-" reads one line from in.
std::optional<std::string> Password(const Args& a, std::istream& in, Io& io) {
  auto it = a.options.find("password");
  if (it == a.options.end()) return std::string();
  if (it->second != "-") return it->second;
  std::string line;
  if (!std::getline(in, line)) {
    io.err << "no password on the input\n";
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The user defaults of the stored settings; none when no settings were saved.
Result<settings::UserDefaults> Defaults(recordstore::Store& db) {
  settings::Settings s;
  Error err = get(db, "settings", s);
  if (err && !Is(err, errors::ErrNotExist)) return err;
  return s.UserDefaults;
}

Result<std::string> RandomText(size_t n) {
  Result<std::string> bytes = crypto::RandomBytes(n);
  if (!bytes.ok()) return bytes.error();
  return crypto::Base64Encode(*bytes, crypto::Base64Encoding::kRawUrl);
}

int UserAddCmd(const std::vector<std::string>& argv, std::istream& in, Io& io) {
  const std::string usage = "FILE NAME --password P [--admin] [--scope S]";
  std::optional<Args> a = ParseArgs(argv, {"password", "scope"}, {"admin"}, io);
  if (!a || a->positional.size() != 2) return Usage("user-add", usage, io);
  std::optional<std::string> password = Password(*a, in, io);
  if (!password) return 1;
  if (password->empty()) return Fail(errors::ErrEmptyPassword, io);
  auto db = Open(a->positional[0], false, io);
  if (!db) return 1;
  Result<settings::UserDefaults> defaults = Defaults(*db);
  if (!defaults.ok()) return Fail(defaults.error(), io);
  Result<storage::Storage> stores = NewStorage(db);
  if (!stores.ok()) return Fail(stores.error(), io);

  users::User u;
  defaults->Apply(u);
  u.Username = a->positional[1];
  u.Password = *password;
  if (auto scope = a->options.find("scope"); scope != a->options.end()) u.Scope = scope->second;
  if (a->flags.count("admin") != 0) {
    u.Perm = users::Permissions{true, true, true, true, true, true, true, true};
  }
  if (Error err = stores->Users->Save(u)) return Fail(err, io);
  Result<std::string> text = json::Encode(u);
  if (!text.ok()) return Fail(text.error(), io);
  io.out << *text << "\n";
  return 0;
}

// The public user share visitors act as, made as share creation makes it when missing.
Result<users::User> PublicUser(storage::Storage& stores, recordstore::Store& db) {
  Result<users::User> found = stores.Users->Get("", users::ByName(std::string(kPublicUser)));
  if (found.ok() || !Is(found.error(), errors::ErrNotExist)) return found;
  Result<settings::UserDefaults> defaults = Defaults(db);
  if (!defaults.ok()) return defaults.error();
  Result<std::string> password = RandomText(24);
  if (!password.ok()) return password.error();
  users::User u;
  defaults->Apply(u);
  u.Username = std::string(kPublicUser);
  u.Password = *password;
  u.Scope = "./";
  u.ViewMode = "normal";
  u.LockPassword = true;
  u.Perm = users::Permissions{};
  u.Perm.Create = true;
  u.Perm.Download = true;
  if (Error err = stores.Users->Save(u)) return err;
  return u;
}

Result<int64_t> ExpiryTime(const std::string& amount, const std::string& unit) {
  std::string_view digits = amount;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return Error::New(fmt::format("invalid --expires \"{}\": not a whole number", amount));
  }
  int64_t seconds = 3600;
  if (unit == "seconds") {
    seconds = 1;
  } else if (unit == "minutes") {
    seconds = 60;
  } else if (unit == "days") {
    seconds = 24 * 3600;
  }
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t offset = 0;
  if (__builtin_mul_overflow(n, seconds, &offset) || __builtin_add_overflow(now, offset, &offset)) {
    return Error::New(fmt::format("invalid --expires {}: too far away", amount));
  }
  return offset;
}

int LinkAddCmd(const std::vector<std::string>& argv, std::istream& in, Io& io) {
  const std::string usage = "FILE PATH [--password P] [--expires N --unit U]";
  std::optional<Args> a = ParseArgs(argv, {"password", "expires", "unit"}, {}, io);
  if (!a || a->positional.size() != 2) return Usage("link-add", usage, io);
  if (a->options.count("unit") != 0 && a->options.count("expires") == 0) {
    io.err << "--unit needs --expires\n";
    return Usage("link-add", usage, io);
  }
  std::optional<std::string> password = Password(*a, in, io);
  if (!password) return 1;

  share::Link link;
  link.Path = fs::Join("/", a->positional[1]);
  if (link.Path == "/") link.Path.clear();
  if (auto expires = a->options.find("expires"); expires != a->options.end()) {
    auto unit = a->options.find("unit");
    Result<int64_t> at = ExpiryTime(expires->second, unit == a->options.end() ? "" : unit->second);
    if (!at.ok()) return Fail(at.error(), io);
    link.Expire = *at;
  }
  if (!password->empty()) {
    Result<std::string> hash = users::HashPwd(*password);
    if (!hash.ok()) return Fail(Wrapf("failed to hash password: %w", hash.error()), io);
    link.PasswordHash = *hash;
    Result<std::string> token = RandomText(24);
    if (!token.ok()) return Fail(token.error(), io);
    link.Token = *token;
  }
  Result<std::string> hash = RandomText(6);
  if (!hash.ok()) return Fail(hash.error(), io);
  link.Hash = *hash;

  auto db = Open(a->positional[0], false, io);
  if (!db) return 1;
  Result<storage::Storage> stores = NewStorage(db);
  if (!stores.ok()) return Fail(stores.error(), io);
  Result<users::User> owner = PublicUser(*stores, *db);
  if (!owner.ok()) return Fail(owner.error(), io);
  link.UserID = owner->ID;
  if (Error err = stores->Share->Save(link)) return Fail(err, io);
  Result<std::string> text = json::Encode(link);
  if (!text.ok()) return Fail(text.error(), io);
  io.out << *text << "\n";
  return 0;
}

}  // namespace

void RegisterRecordCommands(kvfile::tools::Registry& r, std::istream& in) {
  r.Add({"users", "FILE", "prints every user record as JSON, one a line, in id order",
         [](const std::vector<std::string>& args, Io& io) {
           return ListCmd<users::User>("users", args, io);
         }});
  r.Add({"links", "FILE", "prints every share link as JSON, one a line, in hash order",
         [](const std::vector<std::string>& args, Io& io) {
           return ListCmd<share::Link>("links", args, io);
         }});
  r.Add({"settings", "FILE",
         "prints the config entries (settings, server, login method, version) as NAME JSON",
         SettingsCmd});
  r.Add({"user-add", "FILE NAME --password P [--admin] [--scope S]",
         "adds a user through the users store (password hashed, next id, the stored user "
         "defaults applied); --admin grants every permission; P - reads it from the input",
         [&in](const std::vector<std::string>& args, Io& io) { return UserAddCmd(args, in, io); }});
  r.Add({"link-add", "FILE PATH [--password P] [--expires N --unit U]",
         "adds a share link of PATH for the public user, with a random hash, as share creation "
         "does; U is seconds, minutes, hours or days; P - reads it from the input",
         [&in](const std::vector<std::string>& args, Io& io) { return LinkAddCmd(args, in, io); }});
}

}  // namespace quenlow::database::tools

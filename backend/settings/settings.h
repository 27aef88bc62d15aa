// The global settings record and its sections.
//
// One JSON form is both the stored value and the API body; keys follow member order, absent
// lists are null, the hook command table's keys come out in ascending byte order and the signing
// key is padded standard base64.
//
// Thread-safety: plain values owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/rules/rule.h"
#include "backend/users/user.h"
#include "platform/json/json.h"

namespace quenlow::settings {

struct Server {
  uint32_t IndexingInterval = 0;
  int64_t NumImageProcessors = 0;
  std::string Socket;
  std::string TLSKey;
  std::string TLSCert;
  bool EnableThumbnails = false;
  bool ResizePreview = false;
  // Hook commands run only when set.
  bool EnableExec = false;
  // File types are detected from content.
  bool TypeDetectionByHeader = false;
  std::string AuthHook;
  int64_t Port = 0;
  // URL prefix.
  std::string BaseURL;
  std::string Address;
  std::string Log;
  std::string Database;
  // The directory under which every scope lies.
  std::string Root;
  // Where home directories are created, below the root.
  std::string UserHomeBasePath;
  // Create a home directory for a user created without scope.
  bool CreateUserDir = false;

  // Removes one trailing "/" of BaseURL.
  void Clean();

  static const json::Table<Server>& JsonTable();
  friend bool operator==(const Server&, const Server&) = default;
};

struct Recaptcha {
  std::string Host;
  std::string Key;
  std::string Secret;

  static const json::Table<Recaptcha>& JsonTable();
  friend bool operator==(const Recaptcha&, const Recaptcha&) = default;
};

struct Auth {
  // Session token lifetime as a duration text.
  std::string TokenExpirationTime;
  settings::Recaptcha Recaptcha;
  std::string Header;
  std::string Method;
  std::string Command;
  // Visitors may sign up.
  bool Signup = false;
  std::string Shell;
  std::string AdminUsername;
  std::string AdminPassword;
  // The session-token signing key.
  json::Bytes Key;

  static const json::Table<Auth>& JsonTable();
  friend bool operator==(const Auth&, const Auth&) = default;
};

struct Frontend {
  std::string Name;
  bool DisableExternal = false;
  bool DisableUsedPercentage = false;
  std::string Files;
  std::string Color;

  static const json::Table<Frontend>& JsonTable();
  friend bool operator==(const Frontend&, const Frontend&) = default;
};

// Defaults copied onto new users.
struct UserDefaults {
  bool DarkMode = false;
  bool LockPassword = false;
  bool DisableSettings = false;  // left out of the JSON form when false
  std::string Scope;
  std::string Locale;
  std::string ViewMode;
  bool SingleClick = false;
  json::List<rules::Rule> Rules;
  users::Sorting Sorting;
  users::Permissions Perm;
  // Stored and returned, not interpreted.
  users::Permissions Permissions;
  json::List<std::string> Commands;  // left out of the JSON form when absent or empty
  bool HideDotfiles = false;
  bool DateFormat = false;

  // Overwrites the user's preferences with these defaults, whatever he held: DisableSettings,
  // DarkMode, Scope, Locale, ViewMode, SingleClick, Perm, Sorting, Commands (a copy),
  // HideDotfiles and DateFormat. LockPassword, Rules and Permissions are not copied; the user's
  // ID, Username, Password, LockPassword, Rules and file tree stay as they were.
  void Apply(users::User& user) const;

  static const json::Table<UserDefaults>& JsonTable();
  friend bool operator==(const UserDefaults&, const UserDefaults&) = default;
};

struct Settings {
  // Hook command lines per event key ("before_save", "after_upload", ...).
  json::Map<json::List<std::string>> Commands;
  // The shell (program and arguments) hook commands run through; empty runs them directly.
  json::List<std::string> Shell;
  // The global path rules.
  json::List<rules::Rule> Rules;
  settings::Server Server;
  settings::Auth Auth;
  settings::Frontend Frontend;
  // Stored and returned, not interpreted; left out of the JSON form when absent or empty.
  json::List<settings::UserDefaults> Users;
  settings::UserDefaults UserDefaults;

  // The global rules, unchanged.
  const json::List<rules::Rule>& GetRules() const { return Rules; }

  static const json::Table<Settings>& JsonTable();
  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace quenlow::settings

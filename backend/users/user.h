// The user record with its permissions and listing preference.
//
// A User is stored and sent in one JSON form (keys in member order below; "commands" and
// "rules" are null when absent). Fs, the user's file tree, is never serialised: Clean gives the
// user a tree rooted at his scope under a base scope.
//
// Thread-safety: a User is a plain value owned by one thread at a time. Its file tree may be
// shared (Fs implementations are thread-safe).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/rules/rule.h"
#include "platform/error/error.h"
#include "platform/fs/fs.h"
#include "platform/json/json.h"

namespace quenlow::users {

struct Permissions {
  bool Admin = false;
  bool Execute = false;
  bool Create = false;
  bool Rename = false;
  bool Modify = false;
  bool Delete = false;
  bool Share = false;
  bool Download = false;

  // Every permission, the administrator's.
  static Permissions All() { return {true, true, true, true, true, true, true, true}; }

  static const json::Table<Permissions>& JsonTable();
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

struct Sorting {
  std::string By;
  bool Asc = false;

  static const json::Table<Sorting>& JsonTable();
  friend bool operator==(const Sorting&, const Sorting&) = default;
};

struct User {
  bool DarkMode = false;
  bool DisableSettings = false;
  // Storage: the record id, drawn from a counter when 0 on saving.
  uint64_t ID = 0;
  // Storage: unique.
  std::string Username;
  // The bcrypt hash as stored.
  std::string Password;
  // The user's directory, relative to the server root.
  std::string Scope;
  std::string Locale;
  bool LockPassword = false;
  std::string ViewMode;
  bool SingleClick = false;
  Permissions Perm;
  // Regular expressions naming the commands the user may run.
  json::List<std::string> Commands;
  users::Sorting Sorting;
  // Set by Clean, never stored.
  std::shared_ptr<fs::Fs> Fs;
  // The user's own path rules, applied after the global ones.
  json::List<rules::Rule> Rules;
  bool HideDotfiles = false;
  bool DateFormat = false;

  // Gives the user a file tree when he has none: the OS directory made of base_scope and Scope
  // joined and cleaned, Scope unable to climb above base_scope. Nothing is created on disk. Always
  // succeeds.
  Error Clean(std::string_view base_scope);

  // The OS path of a path inside the user's tree: the tree's root directory joined with the
  // cleaned path (which cannot climb above the root). For a tree without OS paths, or without a
  // tree, the cleaned path itself.
  std::string FullPath(std::string_view path) const;

  // Whether the user may run the command line: he needs the execute permission and one of
  // Commands, compiled as a regular expression now, must match somewhere in it. Patterns that do
  // not compile match nothing.
  bool CanExecute(std::string_view command) const;

  // The user's own rules, unchanged.
  const json::List<rules::Rule>& GetRules() const { return Rules; }

  static const json::Table<User>& JsonTable();
  friend bool operator==(const User&, const User&) = default;
};

}  // namespace quenlow::users

/*
 * Describes the JSON form of each settings section and holds two small operations: trimming the
 * base URL and copying defaults onto a user. Every JsonTable pairs a struct's fields with their
 * keys through member pointers. The table for Settings names the sections as members, and their
 * types have tables of their own. The tables are built on the first call and then shared by
 * reference.
 */
#include "backend/settings/settings.h"

namespace quenlow::settings {

using json::Member;

void Server::Clean() {
  // The empty check must come first, as back() on an empty string is undefined. "/files/" becomes
  // "/files", "/" becomes empty, and "/a//" keeps one slash.
  if (!BaseURL.empty() && BaseURL.back() == '/') BaseURL.pop_back();
}

const json::Table<Server>& Server::JsonTable() {
  using S = Server;
  // A local static is initialised once even when several threads call at the same time, and the
  // returned reference stays valid while the program runs. A field added to the struct needs a
  // line here too, or it takes part in comparisons but not in the JSON form. The order of the
  // lines is the order of the keys.
  static const json::Table<S> table(
      "Server",
      {
          Member("IndexingInterval", "indexingInterval", &S::IndexingInterval),
          Member("NumImageProcessors", "numImageProcessors", &S::NumImageProcessors),
          Member("Socket", "socket", &S::Socket),
          Member("TLSKey", "tlsKey", &S::TLSKey),
          Member("TLSCert", "tlsCert", &S::TLSCert),
          Member("EnableThumbnails", "enableThumbnails", &S::EnableThumbnails),
          Member("ResizePreview", "resizePreview", &S::ResizePreview),
          Member("EnableExec", "enableExec", &S::EnableExec),
          Member("TypeDetectionByHeader", "typeDetectionByHeader", &S::TypeDetectionByHeader),
          Member("AuthHook", "authHook", &S::AuthHook),
          Member("Port", "port", &S::Port),
          Member("BaseURL", "baseURL", &S::BaseURL),
          Member("Address", "address", &S::Address),
          Member("Log", "log", &S::Log),
          Member("Database", "database", &S::Database),
          Member("Root", "root", &S::Root),
          Member("UserHomeBasePath", "userHomeBasePath", &S::UserHomeBasePath),
          Member("CreateUserDir", "createUserDir", &S::CreateUserDir),
      });
  return table;
}

const json::Table<Recaptcha>& Recaptcha::JsonTable() {
  using R = Recaptcha;
  // Auth carries this section as a member, so it appears nested under the key "recaptcha" there.
  static const json::Table<R> table("Recaptcha", {
                                                     Member("Host", "host", &R::Host),
                                                     Member("Key", "key", &R::Key),
                                                     Member("Secret", "secret", &R::Secret),
                                                 });
  return table;
}

const json::Table<Auth>& Auth::JsonTable() {
  using A = Auth;
  // &A::Recaptcha is the member, not the type of the same name. Key is a byte string and is
  // written as base64 text, unlike the plain strings around it.
  static const json::Table<A> table(
      "Auth", {
                  Member("TokenExpirationTime", "tokenExpirationTime", &A::TokenExpirationTime),
                  Member("Recaptcha", "recaptcha", &A::Recaptcha),
                  Member("Header", "header", &A::Header),
                  Member("Method", "method", &A::Method),
                  Member("Command", "command", &A::Command),
                  Member("Signup", "signup", &A::Signup),
                  Member("Shell", "shell", &A::Shell),
                  Member("AdminUsername", "adminUsername", &A::AdminUsername),
                  Member("AdminPassword", "adminPassword", &A::AdminPassword),
                  Member("Key", "key", &A::Key),
              });
  return table;
}

const json::Table<Frontend>& Frontend::JsonTable() {
  using F = Frontend;
  static const json::Table<F> table(
      "Frontend",
      {
          Member("Name", "name", &F::Name),
          Member("DisableExternal", "disableExternal", &F::DisableExternal),
          Member("DisableUsedPercentage", "disableUsedPercentage", &F::DisableUsedPercentage),
          Member("Files", "files", &F::Files),
          Member("Color", "color", &F::Color),
      });
  return table;
}

// Scope is overwritten along with the rest, so a scope meant for one user has to be set after this
// call. The text is copied as it is: no directory is created and the path is not cleaned. A new
// preference reaches users only if it gets a line here.
void UserDefaults::Apply(users::User& user) const {
  user.DisableSettings = DisableSettings;
  user.DarkMode = DarkMode;
  user.Scope = Scope;
  user.Locale = Locale;
  user.ViewMode = ViewMode;
  user.SingleClick = SingleClick;
  // Taken from Perm; the similarly named Permissions plays no part in what a user may do.
  user.Perm = Perm;
  user.Sorting = Sorting;
  user.Commands = Commands;
  user.HideDotfiles = HideDotfiles;
  user.DateFormat = DateFormat;
}

const json::Table<UserDefaults>& UserDefaults::JsonTable() {
  using D = UserDefaults;
  // With kOmitEmpty the key is left out when the value is false or the list empty, so an empty
  // Commands list is written just like an absent one. Rules has no such flag, so its key is
  // written even when the list is absent. Perm and Permissions are separate fields under separate
  // keys.
  static const json::Table<D> table(
      "UserDefaults",
      {
          Member("DarkMode", "darkMode", &D::DarkMode),
          Member("LockPassword", "lockPassword", &D::LockPassword),
          Member("DisableSettings", "disableSettings", &D::DisableSettings, json::kOmitEmpty),
          Member("Scope", "scope", &D::Scope),
          Member("Locale", "locale", &D::Locale),
          Member("ViewMode", "viewMode", &D::ViewMode),
          Member("SingleClick", "singleClick", &D::SingleClick),
          Member("Rules", "rules", &D::Rules),
          Member("Sorting", "sorting", &D::Sorting),
          Member("Perm", "perm", &D::Perm),
          Member("Permissions", "permissions", &D::Permissions),
          Member("Commands", "commands", &D::Commands, json::kOmitEmpty),
          Member("HideDotfiles", "hideDotfiles", &D::HideDotfiles),
          Member("DateFormat", "dateFormat", &D::DateFormat),
      });
  return table;
}

const json::Table<Settings>& Settings::JsonTable() {
  using S = Settings;
  // Users and UserDefaults are separate entries: "users" is a list and is left out when empty,
  // while "userDefaults" is a single section and is written in any case. Commands, Shell and Rules
  // keep their keys even when absent, with null as the value.
  static const json::Table<S> table("Settings",
                                    {
                                        Member("Commands", "commands", &S::Commands),
                                        Member("Shell", "shell", &S::Shell),
                                        Member("Rules", "rules", &S::Rules),
                                        Member("Server", "server", &S::Server),
                                        Member("Auth", "auth", &S::Auth),
                                        Member("Frontend", "frontend", &S::Frontend),
                                        Member("Users", "users", &S::Users, json::kOmitEmpty),
                                        Member("UserDefaults", "userDefaults", &S::UserDefaults),
                                    });
  return table;
}

}  // namespace quenlow::settings

/*
 * Shows or changes the settings kept in a database file, one command per process. Both commands go
 * through openWithSettings, which opens the file and loads the settings; setting then lays the
 * flags over them, saves, closes the database and prints the result. Every failure is written to
 * err and becomes the exit status.
 */
#include "server/config_cmd.h"

#include "backend/errors/errors.h"
#include "backend/storage/database/open.h"
#include "backend/storage/database/storage.h"
#include "server/provision.h"

namespace quenlow::server {
namespace {

// Returns the status it is given, so a caller can report and leave in one statement: 1 for trouble
// with the database, 2 for what was typed.
int fail(std::ostream& err, const std::string& message, int status = 1) {
  err << "quenlow config: " << message << "\n";
  return status;
}

void print(const settings::Settings& s, std::ostream& out) {
  for (const auto& [name, value] : describeSettings(s)) out << name << " " << value << "\n";
}

// Opens the database and reads its settings into s; the message of the failure otherwise.
Result<std::shared_ptr<recordstore::Store>> openWithSettings(const std::string& database,
                                                             settings::Settings& s) {
  Result<std::shared_ptr<recordstore::Store>> db = database::OpenFile(database);
  if (!db.ok()) return db.error();
  Result<storage::Storage> store = database::NewStorage(*db);
  if (!store.ok()) return Wrapf("cannot use the database: %w", store.error());
  Error e = loadSettings(*store, s);
  // Split from the other read errors because the user can act on it: running the server once
  // stores the settings.
  if (Is(e, errors::ErrNotExist)) {
    return Error::New(database + ": no settings stored yet; the first `quenlow serve` stores "
                      "the flags it is given");
  }
  if (!e.ok()) return Wrapf("cannot read the settings: %w", e);
  // Only the record store is handed back. The Storage above is local to this function, so
  // configSet builds its own over the same open database.
  return db;
}

}  // namespace

int configShow(const std::string& database, std::ostream& out, std::ostream& err) {
  settings::Settings s;
  Result<std::shared_ptr<recordstore::Store>> db = openWithSettings(database, s);
  if (!db.ok()) return fail(err, db.error().message());
  print(s, out);
  return 0;
}

int configSet(const std::string& database, const ServeFlags& flags, std::ostream& out,
              std::ostream& err) {
  // Tested before the database is opened, so a command without flags gets status 2 even when the
  // file is missing.
  if (!anySettingGiven(flags)) return fail(err, "nothing to set: give the flags to store", 2);
  settings::Settings s;
  Result<std::shared_ptr<recordstore::Store>> db = openWithSettings(database, s);
  if (!db.ok()) return fail(err, db.error().message());
  // s already holds the stored values, so the flags change only what they name. A refusal here is
  // the fault of the command line, hence status 2.
  if (Error e = layerSettings(flags, database, s); !e.ok()) return fail(err, e.message(), 2);
  Result<storage::Storage> store = database::NewStorage(*db);
  if (!store.ok()) return fail(err, store.error().message());
  if (Error e = saveSettings(*store, s); !e.ok()) return fail(err, e.message());
  // Closed by hand before printing, so that an error on closing is reported and the new settings
  // are not listed as if all had gone well.
  if (Error e = (*db)->Close(); !e.ok()) return fail(err, "closing the database: " + e.message());
  print(s, out);
  return 0;
}

}  // namespace quenlow::server

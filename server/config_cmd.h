// `quenlow config show` and `quenlow config set FLAGS...`: the stored server settings, read
// and changed on purpose (a flag of `quenlow serve` lasts only for its run).
//
// Thread-safety: run from main, one at a time.
#pragma once

#include <ostream>
#include <string>

#include "server/serve_flags.h"

namespace quenlow::server {

// Prints each stored setting under its flag's name ("port 8080"), one a line. Status 1 when
// the database is missing, held by a running server, or has no settings yet.
int configShow(const std::string& database, std::ostream& out, std::ostream& err);

// Lays the given flags over the stored settings, checks them as a start would and stores
// them, then prints them as configShow does. Status 2 for no flag or a value refused, 1 for a
// database that is missing, held by a running server, or has no settings yet.
int configSet(const std::string& database, const ServeFlags& flags, std::ostream& out,
              std::ostream& err);

}  // namespace quenlow::server

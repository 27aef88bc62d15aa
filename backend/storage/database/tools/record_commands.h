// The record-level commands of `quenlow db`: views of the users, links and config entries as
// JSON, and additions through the stores, so that a password is hashed and a link gets a random
// hash exactly as the API would do it.
//
//   users        every user record, one JSON object a line, in id order
//   links        every share link, one JSON object a line, in hash order
//   settings     every entry of the config bucket: its name, a blank, its JSON
//   user-add NAME --password P [--admin] [--scope S]
//   link-add PATH [--password P] [--expires N --unit U]
//
// A password given as "-" is read as one line from the input stream, so it need not appear on
// the command line (where other users of the machine can see it).
//
// Thread-safety: a Registry is filled once at start-up; the commands run one at a time.
#pragma once

#include <iostream>
#include <istream>

#include "backend/storage/kvfile/tools/command.h"

namespace quenlow::database::tools {

void RegisterRecordCommands(kvfile::tools::Registry& r, std::istream& in = std::cin);

}  // namespace quenlow::database::tools

#include "platform/mime/mime.h"

namespace quenlow::mime {

const Table& HostTable() {
  // Initialised once, thread-safely, on first use, and never destroyed: detached background
  // threads (stale description refreshes) may still look types up while the process exits.
  static const Table* const table = new Table(Table::Load(DefaultHostFiles()));
  return *table;
}

std::string TypeByExtension(std::string_view ext) { return HostTable().Lookup(ext); }

}  // namespace quenlow::mime

#include "platform/mime/mime.h"

namespace quenlow::mime {

const Table& HostTable() {
  // A function-local static: initialised once, thread-safely, on first use.
  static const Table table = Table::Load(DefaultHostFiles());
  return table;
}

std::string TypeByExtension(std::string_view ext) { return HostTable().Lookup(ext); }

}  // namespace quenlow::mime

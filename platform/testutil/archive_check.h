// An archive read back by two independent readers: the Debian command for its format, and the
// Python reader platform/archive/testdata/read_archive.py (Python's own archive modules). Test-only.
#pragma once

#include <string>
#include <string_view>

#include "platform/testutil/command.h"

namespace quenlow::testutil {

struct ArchiveCheck {
  CommandResult tool;     // the Debian command's test and listing, errors included
  CommandResult listing;  // the Python reader's: one line per member (see read_archive.py)
};

// Checks the archive at path, whose format ext names (".zip", ".tar", ".tar.gz", ".tar.bz2",
// ".tar.xz", ".tar.lz4" or ".tar.sz"; no Debian command reads the last, so its tool part is a
// success with no output). Both parts exit 0 when the archive is sound.
ArchiveCheck CheckArchive(std::string_view ext, const std::string& path);

}  // namespace quenlow::testutil

#include "platform/testutil/archive_check.h"

namespace quenlow::testutil {
namespace {

// The Debian command that tests and lists an archive of format ext.
std::string toolCommand(std::string_view ext, const std::string& path) {
  if (ext == ".zip") return "unzip -tq " + path;
  if (ext == ".tar") return "tar -tf " + path;
  if (ext == ".tar.gz") return "gzip -t " + path + " && tar -tzf " + path;
  if (ext == ".tar.bz2") return "bzip2 -t " + path + " && tar -tjf " + path;
  if (ext == ".tar.xz") return "xz -t " + path + " && tar -tJf " + path;
  if (ext == ".tar.lz4") return "lz4 -qt " + path + " && lz4 -qdc " + path + " | tar -tf -";
  if (ext == ".tar.sz") return "true";  // the Python reader reads the Snappy framing format
  return "false";
}

}  // namespace

ArchiveCheck CheckArchive(std::string_view ext, const std::string& path) {
  ArchiveCheck check;
  check.tool = RunCommand(toolCommand(ext, path) + " 2>&1");
  check.listing = RunCommand(std::string(kPython) + " " + QUENLOW_ARCHIVE_READER + " " +
                             std::string(ext.substr(1)) + " " + path + " 2>&1");
  return check;
}

}  // namespace quenlow::testutil

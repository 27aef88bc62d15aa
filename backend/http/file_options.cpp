/*
 * Gathers the acting user's tree and permission with the server's detection flag into options that
 * point back to d.
 */
#include "backend/http/file_options.h"

#include <utility>

namespace quenlow::http {

files::FileOptions fileOptionsFor(data& d, std::string path) {
  files::FileOptions opts;
  opts.Fs = d.user->Fs;
  opts.Path = std::move(path);
  opts.Modify = d.user->Perm.Modify;
  opts.ReadHeader = d.settings.server().TypeDetectionByHeader;
  opts.Checker = &d;
  return opts;
}

}  // namespace quenlow::http

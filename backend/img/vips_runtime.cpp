#include "backend/img/vips_runtime.h"

#include <vips/vips.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace quenlow::img {
namespace {

// Blocking a class blocks its subclasses, so every loader goes first and the chosen ones come back.
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif", "VipsForeignLoadTiff",
    "VipsForeignLoadWebp", "VipsForeignLoadHeif", "VipsForeignLoadMagick",
};

// libvips warns on standard error about every damaged file it reads; a request's image is
// refused or previewed either way, so the warnings would only fill the server's log.
void ignoreWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

Error startOnce(int threads_per_image) {
  if (VIPS_INIT("quenlow") != 0) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    return Error::New("cannot start libvips: " + message);
  }
  g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                    ignoreWarning, nullptr);
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  vips_concurrency_set(std::max(1, threads_per_image));
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  return {};
}

}  // namespace

Error StartVips(int threads_per_image) {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [&] { result = startOnce(threads_per_image); });
  return result;
}

}  // namespace quenlow::img

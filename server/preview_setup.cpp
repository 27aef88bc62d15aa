/*
 * Turns the cache flags of a serve run into a ready preview service. The size is parsed and the
 * directory is checked against the served root first, so a bad flag is refused before libvips is
 * started or a cache directory is made. Then the cache is opened and handed to the service
 * together with the image processors.
 */
#include "server/preview_setup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "backend/img/preview_cache.h"
#include "backend/img/vips_runtime.h"

namespace quenlow::server {

Result<int64_t> parseByteSize(const std::string& text) {
  auto bad = [&] {
    return Error::New("the cache size (--cache-size) must be a number of bytes, optionally with "
                      "K, M or G: \"" + text + "\"");
  };
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Fifteen digits stay below 10^15, well within int64_t, so stoll cannot throw. Having no digits
  // also covers the empty text, a sign and a bare unit.
  if (digits == 0 || digits > 15) return bad();
  int64_t value = std::stoll(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  // A number without a unit keeps shift 0. "64K" gives value 64 and shift 10, hence 65536.
  int shift = 0;
  if (unit == "K" || unit == "k") shift = 10;
  else if (unit == "M" || unit == "m") shift = 20;
  else if (unit == "G" || unit == "g") shift = 30;
  else if (!unit.empty()) return bad();
  // Compared before shifting, because the shifted value could overflow. With G the limit is
  // INT64_MAX >> 30 = 8589934591, so "8589934592G" is refused although its digits are accepted.
  if (value > (INT64_MAX >> shift)) return bad();
  return value << shift;
}

std::string previewCacheDir(const std::string& database) { return database + ".previews"; }

namespace {

// Whether path lies at or below dir, both made absolute and clean (links are not followed: the
// directory may not exist yet).
bool inside(const std::string& path, const std::string& dir) {
  const std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
  const std::filesystem::path d = std::filesystem::absolute(dir).lexically_normal();
  // Compares whole path elements, not characters: /srv/rootless is not inside /srv/root, because
  // "rootless" and "root" differ as elements. The path is inside when every element of dir was
  // matched.
  auto [dend, pend] = std::mismatch(d.begin(), d.end(), p.begin(), p.end());
  for (; dend != d.end(); ++dend) {
    if (!dend->empty()) return false;  // a trailing "/" leaves an empty element
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<img::PreviewService>> makePreviewService(const ServeFlags& flags,
                                                                const std::string& database,
                                                                const std::string& root,
                                                                img::ImageProcessors& processors) {
  int64_t bytes = kDefaultCacheBytes;
  if (flags.cache_size) {
    Result<int64_t> parsed = parseByteSize(*flags.cache_size);
    if (!parsed.ok()) return parsed.error();
    bytes = *parsed;
  }
  const std::string dir = flags.cache_dir.value_or(previewCacheDir(database));
  // Done before the cache is opened, since opening creates the directory and would leave it among
  // the users' files.
  if (inside(dir, root)) {
    return Error::New("the preview cache (--cache-dir) must not lie inside the root: " + dir);
  }
  // hardware_concurrency may return 0 when the number is unknown.
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  // The division rounds down: 8 cores and 3 processors give 2 threads for an image, while 2 cores
  // and 4 processors give 0, which is raised to 1.
  if (Error err = img::StartVips(std::max(1, cores / processors.count())); !err.ok()) return err;
  // The hottest previews stay in memory too: an eighth of the cache, at most 64 MiB.
  const int64_t memory = std::min<int64_t>(bytes / 8, int64_t(64) << 20);
  // With the default of 512 MiB the memory share is 64 MiB, exactly the cap; a 64 MiB cache keeps
  // 8 MiB in memory.
  Result<std::unique_ptr<img::PreviewCache>> cache = img::PreviewCache::Open(dir, bytes, memory);
  if (!cache.ok()) return Wrapf("cannot open the preview cache: %w", cache.error());
  return std::make_shared<img::PreviewService>(std::move(*cache), processors, img::ResizeLimits{});
}

}  // namespace quenlow::server

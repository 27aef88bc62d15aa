// The memory a stream of requests for paths that do not exist leaves behind in the cache of file
// descriptions.
//
// usage: missing_paths_bench [--paths N] [--threads T]
//
// Describes N (default 1,000,000) distinct missing paths through FileInfoFaster from T threads
// (default 4) and reports the growth of the resident set, in MiB, and whether it stayed under
// 10 MiB (the exit status is 1 when it did not). The descriptions of the paths that do exist and
// the index are left out of the picture: only missing paths are asked for.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/file_cache.h"
#include "platform/fs/os_fs.h"

namespace {

namespace files = quenlow::files;
namespace fs = quenlow::fs;

constexpr double kLimitMiB = 10;

double residentMiB() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long size = 0;
  long resident = 0;
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  long paths = 1000000;
  int threads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--paths") == 0) {
      paths = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      threads = std::max(1, std::atoi(argv[i + 1]));
    } else {
      fmt::print(stderr, "usage: missing_paths_bench [--paths N] [--threads T]\n");
      return 2;
    }
  }

  std::string tmpl = std::filesystem::temp_directory_path() / "quenlow-missing-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string root = tmpl;
  auto tree = std::make_shared<fs::OsFs>(root);
  files::IndexRegistry registry([root] { return root; });
  files::FileCache cache(registry);

  auto describe = [&](long i) {
    files::FileOptions opts;
    opts.Fs = tree;
    opts.Path = fmt::format("/missing/dir-{}/file-{}.txt", i % 1000, i);
    return cache.FileInfoFaster(opts).ok();
  };
  // Warm the allocator and the index before the first measurement.
  for (long i = 0; i < 1000; ++i) describe(-1 - i);

  const double before = residentMiB();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<long> next{0};
  std::atomic<long> found{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (long i; (i = next.fetch_add(1)) < paths;) {
        if (describe(i)) found.fetch_add(1);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double growth = residentMiB() - before;

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  fmt::print("{} missing paths on {} threads: {:.2f} s ({:.0f} requests/s), RSS growth {:.2f} MiB "
             "(limit {:.0f} MiB), path locks left {}, {}\n",
             paths, threads, seconds, static_cast<double>(paths) / seconds, growth, kLimitMiB,
             cache.lockedPaths(), growth < kLimitMiB && found.load() == 0 ? "ok" : "FAILED");
  return growth < kLimitMiB && found.load() == 0 ? 0 : 1;
}

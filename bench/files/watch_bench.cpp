// The index following the tree: the watcher against the figures it is held to.
//
// usage: watch_bench [--tree DIR] [--dirs N] [--files-per-dir N] [--creations N]
//                    [--rsync-files N]
//
// On a generated tree of N directories (default 1,000) of M files each (default 100), made at
// DIR on first use (default /tmp/quenlow-watch-bench-tree-N-M):
// 1. memory: heap held by the index after one pass, and with the watcher (its first pass and
//    its watch table) instead;
// 2. idle CPU: the process's CPU time over 3 s with the watcher running and nothing changing;
// 3. creations: files created one after the other in random directories; the time until each is
//    in the index (what search reads; each is then also looked up by a search and in a listing
//    described before it was created), p50/p99/max;
// 4. rsync: `rsync -a` of N new files (default 20,000, in folders of 100) into the root: the time
//    from rsync's end until the index holds them all, and the latency of describing a
//    100-entry folder (FileInfoFaster) meanwhile, p50/p99;
// 5. periodic passes: the peak heap while passes run one every second, against the heap of the
//    index alone.
// The full-size figures: --dirs 10000 --files-per-dir 100 --rsync-files 100000.
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/file_cache.h"
#include "backend/files/indexer.h"
#include "backend/files/search.h"
#include "backend/files/watcher.h"
#include "platform/fs/os_fs.h"

namespace {

namespace files = quenlow::files;
namespace fs = quenlow::fs;
using Clock = std::chrono::steady_clock;

struct Flags {
  std::string tree;
  int dirs = 1000;
  int files_per_dir = 100;
  int creations = 1000;
  int rsync_files = 20000;
};

void touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

std::string dirName(int d) { return fmt::format("d{:05}", d); }

// dirs folders under root with files_per_dir empty files each; made once, reused after.
bool makeTree(const std::string& root, int dirs, int files_per_dir, const std::string& prefix) {
  std::string done = root + "/.complete";
  if (::access(done.c_str(), F_OK) == 0) return true;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root, ec);
  if (ec) return false;
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "/" + dirName(d);
    if (::mkdir(dir.c_str(), 0755) != 0) return false;
    for (int f = 0; f < files_per_dir; ++f) touch(fmt::format("{}/{}-{:03}.dat", dir, prefix, f));
  }
  touch(done);
  return true;
}

size_t heapInUse() {
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

bool inIndex(files::Index& index, const std::string& key, std::string_view name) {
  quenlow::sync::ReaderLock lock(index.mu);
  auto it = index.Directories.find(key);
  if (it == index.Directories.end()) return false;
  std::string_view rest = it->second.Files;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    if (rest.substr(0, semi) == name) return true;
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
  return false;
}

int64_t numFiles(files::Index& index) {
  quenlow::sync::ReaderLock lock(index.mu);
  return index.NumFiles;
}

std::unique_ptr<files::Watcher> startWatcher(std::shared_ptr<files::Index> index) {
  auto started = files::Watcher::Start(std::move(index));
  if (!started.ok()) {
    fmt::print(stderr, "watcher: {}\n", started.error().message());
    return nullptr;
  }
  std::unique_ptr<files::Watcher> w = std::move(*started);
  w->waitReady(std::chrono::minutes(10));
  return w;
}

int run(const Flags& flags) {
  const std::string root = flags.tree;
  fmt::print("tree {}: {} folders of {} files\n", root, flags.dirs, flags.files_per_dir);
  if (!makeTree(root, flags.dirs, flags.files_per_dir, "f")) {
    fmt::print(stderr, "cannot make the tree at {}\n", root);
    return 1;
  }
  // Leftovers of an earlier run.
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (e.path().filename().string().starts_with("incoming")) std::filesystem::remove_all(e);
  }
  for (int d = 0; d < flags.dirs; ++d) {
    for (const auto& e : std::filesystem::directory_iterator(root + "/" + dirName(d))) {
      if (e.path().filename().string().starts_with("zq")) std::filesystem::remove(e);
    }
  }

  // 1. Memory.
  ::malloc_trim(0);
  size_t base = heapInUse();
  size_t index_alone = 0;
  {
    auto index = std::make_shared<files::Index>(root);
    files::Indexer indexer(index);
    if (!indexer.RunOnce().ok()) return 1;
    index_alone = heapInUse() - base;
  }
  ::malloc_trim(0);
  base = heapInUse();
  // The cache's registry holds the watched index, so that descriptions come from it.
  files::IndexRegistry registry([&] { return root; });
  files::FileCache cache(registry);
  std::shared_ptr<files::Index> index = registry.rootIndex();
  auto t0 = Clock::now();
  std::unique_ptr<files::Watcher> watcher = startWatcher(index);
  if (!watcher) return 1;
  double first_pass = ms(Clock::now() - t0);
  size_t with_watcher = heapInUse() - base;
  fmt::print("\n1. memory: index alone {:.1f} MiB, with the watcher {:.1f} MiB ({:.2f}x; {} "
             "watches, first pass {:.0f} ms)\n",
             index_alone / 1048576.0, with_watcher / 1048576.0,
             static_cast<double>(with_watcher) / static_cast<double>(index_alone),
             watcher->watchCount(), first_pass);

  // 2. Idle CPU.
  double cpu0 = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  fmt::print("2. idle: {:.1f} ms of CPU in 3 s with nothing changing\n",
             (cpuSeconds() - cpu0) * 1000);

  // 3. Creations.
  auto tree = std::make_shared<fs::OsFs>(root);
  std::mt19937 random(42);
  std::vector<double> found_ms;
  int search_misses = 0, listing_misses = 0, timeouts = 0;
  for (int i = 0; i < flags.creations; ++i) {
    const int d = static_cast<int>(random() % static_cast<unsigned>(flags.dirs));
    const std::string key = dirName(d);
    const std::string name = fmt::format("zq{:06}.txt", i);
    files::FileOptions opts;
    opts.Fs = tree;
    opts.Path = "/" + key;
    (void)cache.FileInfoFaster(opts);  // a listing described (and stored) before the creation
    auto start = Clock::now();
    touch(root + "/" + key + "/" + name);
    while (!inIndex(*index, key, name)) {
      if (Clock::now() - start > std::chrono::seconds(5)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!inIndex(*index, key, name)) {
      ++timeouts;
      continue;
    }
    found_ms.push_back(ms(Clock::now() - start));
    if (i % 50 == 0) {  // a search reads what was just checked; a sample keeps the run short
      files::SearchResults r = files::Search(*index, name, "", {});
      if (r.paths.empty()) ++search_misses;
    }
    quenlow::Result<files::FileInfo> listed = cache.FileInfoFaster(opts);
    bool listed_it = false;
    if (listed.ok() && listed->Listing) {
      for (const files::FileInfo& item : listed->Listing->Items) listed_it |= item.Name == name;
    }
    if (!listed_it) ++listing_misses;
  }
  fmt::print("3. {} creations: in the index after p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms; "
             "{} not found within 5 s, {} sampled searches and {} next listings missed it\n",
             flags.creations, percentile(found_ms, 0.5), percentile(found_ms, 0.99),
             percentile(found_ms, 1.0), timeouts, search_misses, listing_misses);

  // 4. rsync.
  if (::access("/usr/bin/rsync", X_OK) == 0) {
    const std::string src = fmt::format("/tmp/quenlow-watch-bench-src-{}", flags.rsync_files);
    const int src_dirs = std::max(1, flags.rsync_files / 100);
    if (!makeTree(src, src_dirs, 100, "r")) return 1;
    std::filesystem::remove(src + "/.complete");
    const int64_t before = numFiles(*index);
    std::atomic<bool> stop{false};
    std::vector<double> latencies;
    std::thread reader([&] {
      files::FileOptions opts;
      opts.Fs = tree;
      opts.Path = "/" + dirName(0);
      while (!stop.load()) {
        auto s = Clock::now();
        (void)cache.FileInfoFaster(opts);
        latencies.push_back(ms(Clock::now() - s));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto start = Clock::now();
    const std::string cmd = fmt::format("rsync -a {}/ {}/incoming/", src, root);
    int status = std::system(cmd.c_str());
    auto ended = Clock::now();
    const int64_t want = before + static_cast<int64_t>(src_dirs) * 100;
    while (numFiles(*index) < want && Clock::now() - ended < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto complete = Clock::now();
    stop.store(true);
    reader.join();
    touch(src + "/.complete");
    fmt::print("4. rsync of {} files (exit {}): {:.0f} ms; index complete {:.0f} ms after it "
               "ended ({} of {} files); 100-entry listing meanwhile p50 {:.2f} ms, p99 {:.2f} "
               "ms over {} requests; {} overflows\n",
               src_dirs * 100, WEXITSTATUS(status), ms(ended - start), ms(complete - ended),
               numFiles(*index) - before, src_dirs * 100, percentile(latencies, 0.5),
               percentile(latencies, 0.99), latencies.size(), watcher->rescans());
    std::filesystem::remove_all(root + "/incoming");
  } else {
    fmt::print("4. rsync: not installed, skipped\n");
  }
  watcher.reset();

  // 5. Periodic passes.
  ::malloc_trim(0);
  base = heapInUse();
  auto passed = std::make_shared<files::Index>(root);
  files::Indexer indexer(passed);
  if (!indexer.RunOnce().ok()) return 1;
  const size_t alone = heapInUse() - base;
  std::atomic<bool> sampling{true};
  size_t peak = 0;
  std::thread sampler([&] {
    while (sampling.load()) {
      peak = std::max(peak, heapInUse() - base);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  (void)indexer.Start(std::chrono::seconds(1));
  indexer.waitForPasses(5);
  indexer.Stop();
  sampling.store(false);
  sampler.join();
  fmt::print("5. passes every second: index {:.1f} MiB, peak while passing {:.1f} MiB ({:.2f}x)\n",
             alone / 1048576.0, peak / 1048576.0,
             static_cast<double>(peak) / static_cast<double>(alone));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--tree") {
      flags.tree = value;
    } else if (flag == "--dirs") {
      flags.dirs = std::max(1, std::atoi(value));
    } else if (flag == "--files-per-dir") {
      flags.files_per_dir = std::max(0, std::atoi(value));
    } else if (flag == "--creations") {
      flags.creations = std::max(0, std::atoi(value));
    } else if (flag == "--rsync-files") {
      flags.rsync_files = std::max(100, std::atoi(value));
    } else {
      fmt::print(stderr, "unknown flag {}\n", flag);
      return 2;
    }
  }
  if (flags.tree.empty()) {
    flags.tree =
        fmt::format("/tmp/quenlow-watch-bench-tree-{}-{}", flags.dirs, flags.files_per_dir);
  }
  return run(flags);
}

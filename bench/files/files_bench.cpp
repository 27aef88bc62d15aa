// Cached file descriptions and indexing passes.
//
// usage: files_bench [--tree DIR] [--skip-index] [--runs N] [Google Benchmark flags]
//
// 1. FileInfoFaster answering from stored descriptions: one file and one directory of 1,000
//    entries, on one thread and on eight (all on the same path, and each on a file of its own).
// 2. One indexing pass over a generated tree of 10,000 directories and 1,000,000 files (made at
//    DIR on first use, default /tmp/quenlow-files-bench-tree), beside `find DIR -printf ''` and,
//    when installed, `fdfind . DIR`, each run N times (default 3) in this run after one warming
//    walk; the best time of each is reported, with the index's heap use per file beyond the
//    name bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/files/file_cache.h"
#include "backend/files/indexer.h"
#include "bench/files/time_program.h"
#include "platform/fs/os_fs.h"

namespace {

namespace files = quenlow::files;
namespace fs = quenlow::fs;

constexpr int kTopDirs = 100;
constexpr int kSubDirs = 99;       // per top directory: 100 + 100 * 99 = 10,000 directories
constexpr int kFilesPerDir = 100;  // 1,000,000 files

// A small tree for the cached descriptions, removed at exit.
struct CacheFixture {
  CacheFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlow-files-bench-XXXXXX");
    root = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    std::filesystem::create_directory(root + "/big");
    for (int i = 0; i < 1000; ++i) touch(fmt::format("{}/big/entry-{:04}.txt", root, i));
    touch(root + "/file.txt");
    for (int i = 0; i < 8; ++i) touch(fmt::format("{}/file-{}.txt", root, i));
    tree = std::make_shared<fs::OsFs>(root);
  }
  ~CacheFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, "hello", 5);
      ::close(fd);
    }
  }

  std::string root;
  std::shared_ptr<fs::Fs> tree;
  files::IndexRegistry registry{[this] { return root; }};
  files::FileCache cache{registry};
};

CacheFixture& cacheFixture() {
  static CacheFixture fixture;
  return fixture;
}

void cached(benchmark::State& state, const std::string& path) {
  CacheFixture& f = cacheFixture();
  files::FileOptions opts;
  opts.Fs = f.tree;
  opts.Path = path;
  if (!f.cache.FileInfoFaster(opts).ok()) {
    state.SkipWithError("cannot describe the path");
    return;
  }
  for (auto _ : state) {
    quenlow::Result<files::FileInfo> info = f.cache.FileInfoFaster(opts);
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CachedFile(benchmark::State& state) { cached(state, "/file.txt"); }
void BM_CachedDir1000(benchmark::State& state) { cached(state, "/big"); }
// Requests for one path text are serialised by its lock; each thread on a path of its own shows
// what the shared parts (registry, index lock) allow.
void BM_CachedFileOwnPath(benchmark::State& state) {
  cached(state, fmt::format("/file-{}.txt", state.thread_index() % 8));
}
BENCHMARK(BM_CachedFile)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CachedFileOwnPath)->Threads(8)->UseRealTime();
BENCHMARK(BM_CachedDir1000)->Threads(1)->Threads(8)->UseRealTime();

// The generated tree for the indexing comparison.
bool makeTree(const std::string& root) {
  std::string done = root + ".complete";
  if (::access(done.c_str(), F_OK) == 0) return true;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (!std::filesystem::create_directories(root, ec)) return false;
  fmt::print(stderr, "generating {} ({} directories, {} files)...\n", root,
             kTopDirs * (1 + kSubDirs), kTopDirs * (1 + kSubDirs) * kFilesPerDir);
  auto fill = [](const std::string& dir) {
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < kFilesPerDir; ++i) {
      std::string name = fmt::format("{}/file-{:04}.txt", dir, i);
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  };
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      for (int top; (top = next.fetch_add(1)) < kTopDirs;) {
        std::string dir = fmt::format("{}/dir-{:03}", root, top);
        fill(dir);
        for (int sub = 0; sub < kSubDirs; ++sub) fill(fmt::format("{}/sub-{:02}", dir, sub));
      }
    });
  }
  for (auto& w : workers) w.join();
  int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

size_t heapInUse() {
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct PassFigures {
  double best = 0;
  int64_t files = 0;
  int64_t dirs = 0;
  double bytes_per_file = 0;  // beyond the name bytes
};

std::optional<PassFigures> timePasses(const std::string& root, unsigned threads, int runs) {
  PassFigures out;
  out.best = 1e300;
  for (int r = 0; r < runs; ++r) {
    ::malloc_trim(0);
    size_t before = heapInUse();
    auto index = std::make_shared<files::Index>(root);
    files::Indexer indexer(index, threads);
    quenlow::Result<files::IndexPass> pass = indexer.RunOnce();
    if (!pass.ok()) {
      fmt::print(stderr, "indexing failed: {}\n", pass.error().message());
      return std::nullopt;
    }
    size_t after = heapInUse();
    quenlow::sync::ReaderLock lock(index->mu);
    double names = 0;
    for (const auto& [key, dir] : index->Directories) {
      names += static_cast<double>(dir.Files.size());
    }
    out.best = std::min(out.best, std::chrono::duration<double>(pass->elapsed).count());
    out.files = pass->files;
    out.dirs = pass->dirs;
    out.bytes_per_file = (static_cast<double>(after - before) - names) / pass->files;
  }
  return out;
}

int runIndexComparison(const std::string& root, int runs) {
  if (!makeTree(root)) {
    fmt::print(stderr, "cannot make the tree at {}\n", root);
    return 1;
  }
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // One walk first, so every contender finds the directories in the kernel's caches.
  (void)quenlow::bench::TimeProgram({"find", root, "-printf", ""});

  auto best = [&](const std::vector<std::string>& argv) -> std::optional<double> {
    std::optional<double> b;
    for (int r = 0; r < runs; ++r) {
      std::optional<double> t = quenlow::bench::TimeProgram(argv);
      if (!t) return std::nullopt;
      b = b ? std::min(*b, *t) : *t;
    }
    return b;
  };
  std::optional<double> find = best({"find", root, "-printf", ""});
  std::optional<double> fd;
  if (onPath("fdfind")) fd = best({"fdfind", ".", root});

  fmt::print("\nindexing {} ({} cores, best of {})\n", root, cores, runs);
  fmt::print("{:<28} {:>10} {:>12}\n", "contender", "seconds", "vs find");
  auto row = [&](const std::string& name, double secs) {
    fmt::print("{:<28} {:>10.3f} {:>11.2f}x\n", name, secs, find ? *find / secs : 0.0);
  };
  if (find) row("find -printf ''", *find);
  if (fd) row("fdfind .", *fd);
  std::vector<unsigned> counts = {1, 4, cores};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::optional<PassFigures> last;
  for (unsigned threads : counts) {
    std::optional<PassFigures> pass = timePasses(root, threads, runs);
    if (!pass) return 1;
    row(fmt::format("indexer, {} threads", threads), pass->best);
    last = pass;
  }
  if (last) {
    fmt::print("index: {} directories, {} files, {:.1f} heap bytes per file beyond the names\n",
               last->dirs, last->files, last->bytes_per_file);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree = "/tmp/quenlow-files-bench-tree";
  bool skip_index = false;
  int runs = 3;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tree" && i + 1 < argc) {
      tree = argv[++i];
    } else if (a == "--skip-index") {
      skip_index = true;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (skip_index) return 0;
  return runIndexComparison(tree, runs);
}

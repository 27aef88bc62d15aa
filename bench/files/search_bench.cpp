// Searches over the picture of 1,000,000 files, beside `grep -c TERM` over a file that holds the
// same 1,000,000 path names (one per line), in the same run.
//
// The picture has the indexer's shape for a tree of 100 top directories with 99 subdirectories
// each (10,000 directories) and 100 files in every one: one entry per directory keyed by its
// location, its file names joined with ";". Ten of the names hold the rare term "holiday"; every
// name holds the common term "file" except those ten.
//
//   BM_Search/rare      walks every name (nothing stops it early), case-insensitive
//   BM_Search/common    stops after more than 100 hits
//   BM_Search/filtered  the common term with a type filter no name passes: every name is a hit
//                       that the filter then rejects
//   BM_SearchTogether/rare/threads:N  the rare search from N threads at once (searches/s)
//   BM_Grep/...         grep -c over the name list, the same terms
//
// Each BM_Search row carries "vs_grep", the median over 9 rounds that alternate one search and
// one run of its grep peer of grep's time over the search's (above 0.5 means within 2x of grep),
// and "load1", the machine's load average while it ran. The peer of the filtered search is the
// same filter as a grep pipeline: the term (case-insensitive, as the search) and then the image
// names among the hits, `grep -i file LIST | grep -ciE '\.(png|jpe?g|...)$'`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/files/search.h"
#include "bench/files/time_program.h"

namespace {

namespace files = quenlow::files;
using Clock = std::chrono::steady_clock;

constexpr int kTops = 100;
constexpr int kSubs = 99;
constexpr int kFilesPerDir = 100;
constexpr int kRareNames = 10;

struct SearchFixture {
  SearchFixture() : index(std::make_shared<files::Index>("/nonexistent-bench-root")) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlow-search-bench-XXXXXX");
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return;
    names_file = tmpl;
    std::string lines;
    int dir_number = 0;
    int rare_left = kRareNames;
    auto add = [&](const std::string& key) {
      std::string names;
      for (int i = 0; i < kFilesPerDir; ++i) {
        // One directory in a thousand gets a rare name, spread over the tree.
        bool rare = i == 42 && rare_left > 0 && dir_number % 1000 == 500;
        std::string name =
            rare ? fmt::format("holiday-{:04}.jpg", i) : fmt::format("file-{:04}.txt", i);
        if (rare) --rare_left;
        if (!names.empty()) names.push_back(';');
        names += name;
        lines += key;
        lines += '/';
        lines += name;
        lines += '\n';
      }
      index->SetDirectoryInfo(key, files::Directory{{}, std::move(names)});
      ++dir_number;
    };
    index->SetDirectoryInfo("/", files::Directory{});
    for (int top = 0; top < kTops; ++top) {
      std::string dir = fmt::format("dir-{:03}", top);
      add(dir);
      for (int sub = 0; sub < kSubs; ++sub) add(fmt::format("{}/sub-{:02}", dir, sub));
    }
    bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    if (!written) names_file.clear();
  }
  ~SearchFixture() {
    if (!names_file.empty()) ::unlink(names_file.c_str());
  }

  std::shared_ptr<files::Index> index;
  std::string names_file;
};

SearchFixture& fixture() {
  static SearchFixture f;
  return f;
}

// A grep peer's command line over the name list.
using PeerCommand = std::vector<std::string> (*)(const std::string& names_file);

std::vector<std::string> grepRare(const std::string& file) { return {"grep", "-c", "holiday", file}; }
std::vector<std::string> grepCommon(const std::string& file) { return {"grep", "-c", "file", file}; }
std::vector<std::string> grepFiltered(const std::string& file) {
  return {"sh", "-c",
          "grep -i file '" + file +
              "' | grep -ciE '\\.(png|jpe?g|gif|bmp|webp|svg|tiff?|ico|avif|heic|heif)$'"};
}

// The wall time of one grep run, output discarded; nullopt when it cannot run. grep exits with 1
// when nothing matches, which is still a run.
std::optional<double> timeGrep(const std::string& term, const std::string& file) {
  return quenlow::bench::TimeProgram({"grep", "-c", term, file}, 1);
}

void BM_Search(benchmark::State& state, const std::string& query, PeerCommand peer) {
  SearchFixture& f = fixture();
  const files::SessionKey session{1, "bench"};
  auto search = [&] {
    const auto start = Clock::now();
    files::SearchResults found = files::Search(*f.index, query, "", session);
    benchmark::DoNotOptimize(found);
    return std::make_pair(std::chrono::duration<double>(Clock::now() - start).count(),
                          found.paths.size());
  };
  size_t hits = 0;
  for (auto _ : state) hits = search().second;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["names"] = kTops * (1 + kSubs) * kFilesPerDir;
  if (f.names_file.empty()) return;
  std::vector<double> ratios;
  for (int round = 0; round < 9; ++round) {
    const double ours = search().first;
    std::optional<double> theirs = quenlow::bench::TimeProgram(peer(f.names_file), 1);
    if (!theirs) return;
    ratios.push_back(*theirs / ours);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["vs_grep"] = ratios[ratios.size() / 2];
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// Searches from several threads at once (each its own session), as concurrent clients make
// them: with the index read under a shared lock the rate grows with the threads.
void BM_SearchTogether(benchmark::State& state, const std::string& query) {
  SearchFixture& f = fixture();
  const files::SessionKey session{static_cast<uint64_t>(state.thread_index()) + 1, "bench"};
  for (auto _ : state) {
    files::SearchResults found = files::Search(*f.index, query, "", session);
    benchmark::DoNotOptimize(found);
  }
  state.counters["searches_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Grep(benchmark::State& state, const std::string& term) {
  if (fixture().names_file.empty()) {
    state.SkipWithError("no name list");
    return;
  }
  for (auto _ : state) {
    std::optional<double> t = timeGrep(term, fixture().names_file);
    if (!t) {
      state.SkipWithError("grep did not run");
      return;
    }
    state.SetIterationTime(*t);
  }
}

BENCHMARK_CAPTURE(BM_Search, rare, std::string("holiday"), grepRare)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, common, std::string("file"), grepCommon)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, filtered, std::string("type:image file"), grepFiltered)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchTogether, rare, std::string("holiday"))
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Grep, rare, std::string("holiday"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Grep, common, std::string("file"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

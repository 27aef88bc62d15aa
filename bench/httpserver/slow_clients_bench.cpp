// With 1,000 clients trickling a request body, 1,000 never reading their replies and 5,000
// connected and silent, how long a new client waits for "/health" and for a 100-entry listing
// (target: p99 under 200 ms). Every client is on loopback; the per-address limit is off, since
// they all come from 127.0.0.1.
//
//   build/release/bench/httpserver/slow_clients_bench
#include <benchmark/benchmark.h>

#include <iostream>

#include "platform/httpserver/crowd.h"

namespace quenlow::httpserver::testing {
namespace {

void BM_NewcomerBesideACrowd(benchmark::State& state) {
  for (auto _ : state) {
    Options o;
    o.max_connections_per_address = 0;
    CrowdFigures f = RunCrowd(o, CrowdSize{}, 1000);
    std::cerr << f.Summary() << "\n";
    if (!f.error.empty()) state.SkipWithError(f.error.c_str());
    state.counters["p50_ms"] = f.Percentile(50);
    state.counters["p99_ms"] = f.Percentile(99);
    state.counters["max_ms"] = f.Percentile(100);
    state.counters["failed"] = static_cast<double>(f.failed);
  }
}
BENCHMARK(BM_NewcomerBesideACrowd)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quenlow::httpserver::testing

BENCHMARK_MAIN();
